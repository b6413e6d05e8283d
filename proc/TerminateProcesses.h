// Ending running processes by executable name (Win32).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

namespace proc {

// The package program's temporary name: a copy left running under it would fight the update.
inline constexpr const char kStaleExeName[] = "Zivuz_Brelomix_Pacote_Topdata.tmp";

enum class ListingMethod {
  ByPlatform,     // as GetVersionExA's platform identifier says: 1 snapshot, 2 process status
  Snapshot,       // ToolHelp snapshot (Windows 9x family)
  ProcessStatus,  // EnumProcesses / EnumProcessModules / GetModuleFileNameExW (NT family)
};

// A running process whose executable matched, and whether ending it went through.
struct EndedProcess {
  unsigned long id;
  std::string path;  // as the listing gave it, in code page 1252 ("?" for what it lacks)
  bool ended;
  std::optional<base::SystemError> why = std::nullopt;  // the system's reason when not ended
};

// Whether the calling process is ended too when its executable matches.
enum class Caller { Ended, Spared };

// Ends every running process whose executable matches name (the caller too, unless spared) and
// returns the matches; a spared caller is not among them. Executables are listed by their
// Unicode names and compared in code page 1252 without look-alikes: a letter that code page
// lacks never passes for one it has. Raises no error of its own.
std::vector<EndedProcess> TerminateProcessesByExeName(
    const std::string& name, ListingMethod method = ListingMethod::ByPlatform,
    Caller caller = Caller::Ended);

// Identifiers of all running processes from EnumProcesses, starting with room for firstCapacity
// and listing again in a larger buffer while the list fills it. Empty when listing fails.
std::vector<unsigned long> ListProcessIds(std::size_t firstCapacity = 1024);

}  // namespace proc
