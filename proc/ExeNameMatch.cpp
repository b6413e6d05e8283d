#include "proc/ExeNameMatch.h"

namespace proc {

namespace {

char AsciiUpper(char c) {
  // Only a-z fold; bytes of code page 1252 above 127 (accented letters) stay as they are.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string FileNamePart(const std::string& path) {
  const std::string::size_type sep = path.find_last_of("\\:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool IsFileNameMode(const std::string& name) {
  return FileNamePart(name) == name;
}

bool SameTextAsciiNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool ExeMatches(const std::string& name, const std::string& exePath) {
  return IsFileNameMode(name) ? SameTextAsciiNoCase(FileNamePart(exePath), name)
                              : SameTextAsciiNoCase(exePath, name);
}

}  // namespace proc
