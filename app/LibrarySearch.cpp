/*
 * Turns a library name into an ordered list of full paths to try: three fixed directories, then
 * the search path's entries. Directories that are not absolute are dropped, so no candidate
 * depends on the current directory.
 */
#include "app/LibrarySearch.h"

namespace libsearch {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// dir must not be empty, since back() needs a character; both uses test IsAbsolute first.
std::string Join(const std::string& dir, const std::string& name) {
  return IsSeparator(dir.back()) ? dir + name : dir + "\\" + name;
}

}  // namespace

bool IsAbsolute(const std::string& path) {
  // "C:\x" passes; "C:x" does not, being relative to that drive's current directory.
  const bool driveRoot = path.size() >= 3 &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                         path[1] == ':' && IsSeparator(path[2]);
  const bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  return driveRoot || unc;
}

std::vector<std::string> Candidates(const std::string& name, const Directories& dirs) {
  if (name.empty()) return {};
  if (IsAbsolute(name)) return {name};
  std::vector<std::string> out;
  for (const std::string* dir : {&dirs.executable, &dirs.system, &dirs.windows})
    if (IsAbsolute(*dir)) out.push_back(Join(*dir, name));
  std::string::size_type start = 0;
  // An empty entry fails IsAbsolute: "C:\a;;D:\b" gives two candidates.
  while (start <= dirs.path.size()) {
    std::string::size_type end = dirs.path.find(';', start);
    if (end == std::string::npos) end = dirs.path.size();
    const std::string entry = dirs.path.substr(start, end - start);
    if (IsAbsolute(entry)) out.push_back(Join(entry, name));
    start = end + 1;
  }
  return out;
}

}  // namespace libsearch
