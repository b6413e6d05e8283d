// Real processes for the process-ending tests: copies of the sleeper program under chosen names in
// a fresh temporary directory, started and, whatever happens, ended and removed again.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/win/Handle.h"

namespace proctest {

// The sleeper program's Windows path (the build tree seen through drive Z:).
std::string SleeperPath();

// Setup failures are thrown as std::runtime_error carrying the system error code.
class Playground {
 public:
  Playground();
  ~Playground();  // terminates what is still running, then removes files and directories
  Playground(const Playground&) = delete;
  Playground& operator=(const Playground&) = delete;

  const std::string& Root() const { return root_; }

  // Copies the sleeper to Root()\subdir\file, creating the directories; subdir may be empty.
  std::string Place(const std::string& subdir, const std::string& file);

  // Starts path and waits until its main() runs; returns its index. With extra arguments the
  // program is started with them and not waited for.
  std::size_t Start(const std::string& path, const std::string& arguments = std::string());

  HANDLE Process(std::size_t index) const { return started_[index].process.Get(); }
  DWORD ProcessId(std::size_t index) const { return started_[index].id; }
  std::size_t Count() const { return started_.size(); }

  // Whether the process ended within waitMs; its exit code goes to exitCode.
  bool Ended(std::size_t index, DWORD waitMs, DWORD& exitCode) const;

 private:
  struct Started {
    win::Handle process;
    DWORD id = 0;
  };
  void MakeDirectory(const std::string& path);

  std::string root_;
  std::vector<std::string> directories_;  // in creation order
  std::vector<std::string> files_;
  std::vector<Started> started_;
  unsigned counter_ = 0;
};

}  // namespace proctest
