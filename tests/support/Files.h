// Whole-file reading and writing for every test, native and under Wine.
#pragma once
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// The file's bytes; empty when it is missing or cannot be read (a test then fails on what it
// expected to find there).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// Replaces the file's bytes; throws when it cannot, so the test stops there.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

#ifdef _WIN32
// The system's directory for temporary files, with its trailing separator.
inline std::wstring TempDirectory() {
  wchar_t buffer[MAX_PATH + 1] = L"";
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, n);
}
#endif

}  // namespace testsupport
