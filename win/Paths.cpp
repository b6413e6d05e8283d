/*
 * Adapts the Win32 path queries to ReadPath's fill(buffer, size) form, and sorts existing paths
 * into files and directories by one attribute bit.
 */
#include "win/Paths.h"

#include <optional>

namespace win {

std::wstring ModulePath(HMODULE module) {
  // A cut path comes back as the size given: 261 of 261 fails ReadPath's n + 1 < size test, so it
  // retries with 522.
  return ReadPath<wchar_t>(
      [module](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(module, buffer, size); });
}

std::wstring SystemDirectory() {
  return ReadPath<wchar_t>([](wchar_t* buffer, DWORD size) {
    return static_cast<DWORD>(::GetSystemDirectoryW(buffer, size));
  });
}

std::wstring WindowsDirectory() {
  return ReadPath<wchar_t>([](wchar_t* buffer, DWORD size) {
    return static_cast<DWORD>(::GetWindowsDirectoryW(buffer, size));
  });
}

std::wstring CurrentDirectory() {
  // This call takes the size first, hence the swapped arguments.
  return ReadPath<wchar_t>(
      [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

namespace {
// The path's attributes; none when the system cannot tell them.
std::optional<DWORD> AttributesOf(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // The failure value has every bit set, so unfiltered it would pass IsDirectory's test.
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}
}  // namespace

bool IsFile(const std::wstring& path) {
  const std::optional<DWORD> attributes = AttributesOf(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::wstring& path) {
  const std::optional<DWORD> attributes = AttributesOf(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace win
