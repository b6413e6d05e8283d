// Where a Windows path splits into its directory and its last component: one rule for every
// caller. "\" and "/" separate, and so does a drive's ":" ("C:x.exe"); a ":" anywhere else
// belongs to the name, unless the caller takes every ":" as a separator.
#pragma once
#include <string>

namespace base::path {

// "/" is part of a name only where a name is compared whole, slashes and all (the stale copies'
// executable name): a caller that needs it says so.
enum class Slash { Separates, PartOfName };

// Any ":" ends what comes before a name where the name may hold none: the stale copies'
// executable name.
enum class Colon { OfADriveOnly, Separates };

template <class Char>
bool IsSeparator(Char c, Slash slash = Slash::Separates, Colon colon = Colon::OfADriveOnly) {
  return c == Char('\\') || (slash == Slash::Separates && c == Char('/')) ||
         (colon == Colon::Separates && c == Char(':'));
}

// A drive letter and its ":" open the path: "C:", "c:\x", "C:x.exe".
template <class String>
bool StartsWithDrive(const String& path) {
  using Char = typename String::value_type;
  return path.size() >= 2 && path[1] == Char(':') &&
         ((path[0] >= Char('A') && path[0] <= Char('Z')) ||
          (path[0] >= Char('a') && path[0] <= Char('z')));
}

// Where the last component starts: just after the last separator, or 0.
template <class String>
typename String::size_type NameStart(const String& path, Slash slash = Slash::Separates,
                                     Colon colon = Colon::OfADriveOnly) {
  for (auto i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1], slash, colon)) return i;
  return StartsWithDrive(path) ? 2 : 0;
}

// The last component: "x.exe" of "C:\a\x.exe".
template <class String>
String FileName(const String& path, Slash slash = Slash::Separates,
                Colon colon = Colon::OfADriveOnly) {
  return path.substr(NameStart(path, slash, colon));
}

// Everything before the last component, its separator included: "C:\a\" of "C:\a\x.exe".
template <class String>
String DirectoryWithSeparator(const String& path) {
  return path.substr(0, NameStart(path));
}

}  // namespace base::path
