// Real processes for the process-ending tests: copies of the sleeper program under chosen names in
// a fresh temporary directory, started and, whatever happens, ended and removed again. Names are
// Unicode, so that a program can carry a letter no code page has; paths are handed back in code
// page 1252 as the process-ending functions take names.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "win/Handle.h"

namespace proctest {

// The sleeper program's Windows path (the build tree seen through drive Z:).
std::wstring SleeperPath();

// Setup failures are thrown as std::runtime_error carrying the system error code.
class Playground {
 public:
  Playground();
  ~Playground();  // terminates what is still running, then removes files and directories
  Playground(const Playground&) = delete;
  Playground& operator=(const Playground&) = delete;

  // Copies the sleeper to the root\subdir\file, creating the directories; subdir may be empty.
  // The index of the placed program.
  std::size_t Place(const std::wstring& subdir, const std::wstring& file);
  // Its path, in code page 1252 ("?" for what it lacks).
  std::string Path(std::size_t placed) const;

  // Starts a placed program and waits until its main() runs; returns the index of the started
  // process. With extra arguments the program is started with them and not waited for.
  std::size_t Start(std::size_t placed, const std::wstring& arguments = std::wstring());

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
  void MakeDirectory(const std::wstring& path);

  std::wstring root_;
  std::vector<std::wstring> directories_;  // in creation order
  std::vector<std::wstring> files_;        // placed programs
  std::vector<Started> started_;
  unsigned counter_ = 0;
};

}  // namespace proctest
