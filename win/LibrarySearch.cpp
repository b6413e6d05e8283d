/*
 * Builds candidate paths from text alone, without asking the disk whether they exist; each
 * directory must pass the same absolute test before the name is joined to it.
 */
#include "win/LibrarySearch.h"

#include "base/Path.h"

namespace win::libsearch {

namespace {

using base::path::IsSeparator;

// dir must not be empty, since back() needs a character; IsAbsolute ensures that beforehand.
std::wstring Join(const std::wstring& dir, const std::wstring& name) {
  return IsSeparator(dir.back()) ? dir + name : dir + L"\\" + name;
}

}  // namespace

bool IsAbsolute(const std::wstring& path) {
  // C:\lib passes but C:lib does not: it depends on that drive's current directory.
  const bool driveRoot =
      path.size() >= 3 && base::path::StartsWithDrive(path) && IsSeparator(path[2]);
  const bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  return driveRoot || unc;
}

std::vector<std::wstring> Candidates(const std::wstring& name, const Directories& dirs) {
  if (name.empty()) return {};
  if (IsAbsolute(name)) return {name};
  std::vector<std::wstring> out;
  for (const std::wstring* dir : {&dirs.executable, &dirs.system, &dirs.windows})
    if (IsAbsolute(*dir)) out.push_back(Join(*dir, name));
  std::wstring::size_type start = 0;
  while (start <= dirs.path.size()) {
    std::wstring::size_type end = dirs.path.find(L';', start);
    if (end == std::wstring::npos) end = dirs.path.size();
    const std::wstring entry = dirs.path.substr(start, end - start);
    if (IsAbsolute(entry)) out.push_back(Join(entry, name));
    // For "C:\a;D:\b" start goes 0, 5, 10, and 10 exceeds the length 9, ending the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace win::libsearch
