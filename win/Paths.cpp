#include "win/Paths.h"

namespace win {

std::wstring ModulePath(HMODULE module) {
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
  return ReadPath<wchar_t>(
      [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

namespace {
// The path's attributes, when the system can tell them.
bool AttributesOf(const std::wstring& path, DWORD& attributes) {
  attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES;
}
}  // namespace

bool IsFile(const std::wstring& path) {
  DWORD attributes = 0;
  return AttributesOf(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = 0;
  return AttributesOf(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace win
