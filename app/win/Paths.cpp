/*
 * Asks Windows for the program's own path and the system directories through ReadPath, so a result
 * too long for the first buffer is fetched again and a failure gives an empty string.
 */
#include "app/win/Paths.h"

namespace win {

std::string ExecutablePath() {
  return ReadPath<char>([](char* buffer, DWORD size) {
    return ::GetModuleFileNameA(nullptr, buffer, size);
  });
}

std::wstring ExecutablePathW() {
  return ReadPath<wchar_t>([](wchar_t* buffer, DWORD size) {
    return ::GetModuleFileNameW(nullptr, buffer, size);
  });
}

std::string DirectoryOf(const std::string& path) {
  // The separator is kept: C:\App\x.dll gives C:\App\, C:x.dll gives C: and a bare x.dll gives an
  // empty string.
  const std::string::size_type sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string SystemDirectory() {
  return ReadPath<char>([](char* buffer, DWORD size) {
    return static_cast<DWORD>(::GetSystemDirectoryA(buffer, size));
  });
}

std::string WindowsDirectory() {
  return ReadPath<char>([](char* buffer, DWORD size) {
    return static_cast<DWORD>(::GetWindowsDirectoryA(buffer, size));
  });
}

}  // namespace win
