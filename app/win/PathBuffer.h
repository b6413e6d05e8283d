// The one way we read a path that a Win32 call writes into a caller's buffer.
#pragma once
#include <windows.h>

#include <algorithm>
#include <string>

namespace win {

// Calls fill(buffer, size) -> characters written (0 on failure; the size needed, or the whole
// buffer, when it was too small), growing the buffer until the path fits, so a long path is never
// cut off. Empty on failure.
template <class Fill>
std::string ReadPath(Fill fill) {
  const DWORD kLongest = 32768;
  for (DWORD size = MAX_PATH + 1;;) {
    std::string path(size, '\0');
    const DWORD written = fill(&path[0], size);
    if (written == 0) return std::string();
    if (written + 1 < size) {
      path.resize(written);
      return path;
    }
    if (size == kLongest) return std::string();
    size = std::min(std::max(size * 2, written + 1), kLongest);
  }
}

}  // namespace win
