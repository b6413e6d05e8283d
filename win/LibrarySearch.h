// Where a library named by the configuration is looked for on Windows. The current directory is
// never one of the places: a library planted there must not be the one loaded.
#pragma once
#include <string>
#include <vector>

namespace win::libsearch {

struct Directories {
  std::wstring executable;  // the running executable's directory
  std::wstring system;      // the system directory
  std::wstring windows;     // the Windows directory
  std::wstring path;        // the PATH variable as it is, entries separated by ";"
};

// A Windows path that names the same place whatever the current directory and drive are:
// "X:\..." or "X:/..." or "\\server\...".
bool IsAbsolute(const std::wstring& path);

// The full paths to try, in order: an absolute name as it is; otherwise the name in the
// executable's directory, the system directory, the Windows directory, then each absolute
// directory of PATH (empty and relative entries are skipped).
std::vector<std::wstring> Candidates(const std::wstring& name, const Directories& dirs);

}  // namespace win::libsearch
