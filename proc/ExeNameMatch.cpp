#include "proc/ExeNameMatch.h"

#include "base/Path.h"
#include "base/Text.h"

namespace proc {

std::string FileNamePart(const std::string& path) {
  // A "/" stays part of the name: the name to end has always been compared so, and the paths the
  // system lists use "\" only, so no listed path is split differently for it.
  return base::path::FileName(path, base::path::Slash::PartOfName);
}

bool IsFileNameMode(const std::string& name) { return FileNamePart(name) == name; }

bool ExeMatches(const std::string& name, const std::string& exePath) {
  // Only a-z fold; bytes of code page 1252 above 127 (accented letters) stay as they are.
  return IsFileNameMode(name) ? base::text::EqualsNoCase(FileNamePart(exePath), name)
                              : base::text::EqualsNoCase(exePath, name);
}

}  // namespace proc
