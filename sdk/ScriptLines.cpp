#include "sdk/ScriptLines.h"

#include "base/Path.h"
#include "base/Text.h"

namespace sdk {
namespace {

template <typename String>
String DirectoryOf(const String& path) {
  using Char = typename String::value_type;
  const auto start = base::path::NameStart(path);
  if (start == 0) return String();
  // "C:\x.exe" keeps "C:\"; "C:\a\x.exe" gives "C:\a".
  const auto last = start - 1;
  if (base::path::IsSeparator(path[last]) && last > 0 && !base::path::IsSeparator(path[last - 1]) &&
      path[last - 1] != Char(':')) {
    return path.substr(0, last);
  }
  return path.substr(0, start);
}

// The upper-case drive letter a path starts with, or 0.
wchar_t DriveOf(const std::wstring& path) {
  if (path.size() < 2 || path[1] != L':') return 0;
  const wchar_t c = path[0];
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
  return (c >= L'A' && c <= L'Z') ? c : 0;
}

}  // namespace

std::string ScriptDirectory(const std::string& exePath) { return DirectoryOf(exePath); }

std::wstring ScriptDirectory(const std::wstring& exePath) { return DirectoryOf(exePath); }

std::vector<std::string> ScriptLines(const std::string& cdLine, const std::string& d) {
  // The interpreter expands "%" in a batch file even between double quotes; "%%" stands for one.
  std::string escaped;
  escaped.reserve(d.size());
  for (char c : d) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  const std::string assembly = "\"" + escaped + "\\" + kSdkAssembly + "\"";
  return {
      "@echo off",
      "runas>nul",
      cdLine,
      std::string(kRegAsm) + " " + assembly + " /u",
      std::string(kRegAsm) + " " + assembly,
  };
}

std::string ScriptText(const std::vector<std::string>& lines) {
  return lines.empty() ? std::string() : base::text::JoinLines(lines) + "\r\n";
}

bool CanBeLaunched(const std::wstring& scriptPath) {
  if (DriveOf(scriptPath)) return true;
  int percents = 0;
  for (wchar_t c : scriptPath) percents += c == L'%';
  return percents < 2;
}

ScriptLaunch LaunchFor(const std::wstring& scriptPath, const std::wstring& frameworkDir) {
  if (scriptPath.find(L'%') == std::wstring::npos) return {frameworkDir, scriptPath, L""};
  const std::wstring name = base::path::FileName(scriptPath);
  const std::wstring dir = ScriptDirectory(scriptPath);
  const wchar_t drive = DriveOf(scriptPath);
  const wchar_t frameworkDrive = DriveOf(frameworkDir);
  if (drive && frameworkDrive && drive != frameworkDrive) {
    const std::wstring letter = std::wstring(1, drive) + L":";
    return {frameworkDir, letter + name, L"=" + letter + L"=" + dir};
  }
  // The interpreter refuses to start in a UNC directory (it falls back to the Windows directory,
  // where ".\name" is not found), and no drive can stand for one: the script is named by its
  // full path from the framework directory (CanBeLaunched keeps "%NAME%" out of it).
  if (!drive) return {frameworkDir, scriptPath, L""};
  return {dir, L".\\" + name, L""};
}

}  // namespace sdk
