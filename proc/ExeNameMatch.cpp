#include "proc/ExeNameMatch.h"

#include "base/Path.h"
#include "base/Text.h"

namespace proc {

std::string FileNamePart(const std::string& path) {
  // The name follows the last "\" or ":", wherever that ":" stands: no file name holds one, so a
  // name with a ":" is never taken for a bare file name. A "/" stays part of the name: the paths
  // the system lists use "\" only.
  using namespace base::path;
  return FileName(path, Slash::PartOfName, Colon::Separates);
}

bool IsFileNameMode(const std::string& name) { return FileNamePart(name) == name; }

bool ExeMatches(const std::string& name, const std::string& exePath) {
  // Only a-z fold; bytes of code page 1252 above 127 (accented letters) stay as they are.
  return IsFileNameMode(name) ? base::text::EqualsNoCase(FileNamePart(exePath), name)
                              : base::text::EqualsNoCase(exePath, name);
}

}  // namespace proc
