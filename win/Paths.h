// Paths the system reports, and the one way we read them from calls that fill a caller's buffer.
// Paths are Unicode (std::wstring) and go through the W functions; they become code page 1252
// text (base::unicode::ToCp1252) only where they are shown or logged.
#pragma once
#include <windows.h>

#include <algorithm>
#include <string>

namespace win {

// The longest path the system hands out, with its ending zero.
inline constexpr DWORD kLongestPath = 32768;

// Calls fill(buffer, size), which returns what the call returned: 0 on failure, otherwise the
// characters written or, when the buffer was short, the size it needs. Calls differ in how they
// tell a short buffer (some cut the text and return the size they were given), so a result that
// reaches the buffer's last character is taken as cut and read again into a larger buffer.
// Empty on failure.
template <class Char, class Fill>
std::basic_string<Char> ReadPath(Fill fill) {
  std::basic_string<Char> buffer;
  for (DWORD size = MAX_PATH + 1;;) {
    buffer.assign(size, Char());
    const DWORD n = fill(&buffer[0], size);
    if (n == 0) return std::basic_string<Char>();
    if (n + 1 < size) {
      buffer.resize(n);
      return buffer;
    }
    if (size == kLongestPath) return std::basic_string<Char>();
    size = std::min(std::max(n + 1, size * 2), kLongestPath);
  }
}

// A loaded module's full path, as the system reports it; the executable's for a null module.
std::wstring ModulePath(HMODULE module);
// The running executable's full path, as the system reports it for the module.
inline std::wstring ExecutablePath() { return ModulePath(nullptr); }
// The system and Windows directories, without a trailing separator.
std::wstring SystemDirectory();
std::wstring WindowsDirectory();
std::wstring CurrentDirectory();

// True when the path names an existing file (not a directory); false also when the system cannot
// say.
bool IsFile(const std::wstring& path);
// True when the path names an existing directory; false also when the system cannot say.
bool IsDirectory(const std::wstring& path);

}  // namespace win
