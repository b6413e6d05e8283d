#include "sdk/RegistrationScript.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "base/Path.h"
#include "base/System.h"
#include "base/Unicode.h"
#include "win/Handle.h"
#include "win/Paths.h"

namespace sdk {
namespace {

std::wstring FullPathOf(const wchar_t* name) {
  const std::wstring full = win::ReadPath<wchar_t>([name](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(name, size, buffer, nullptr);
  });
  return full.empty() ? name : full;
}

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// Converts to a code page; *lossy (when given) tells whether any character had no exact byte
// form there.
std::string ToCodePage(const std::wstring& text, UINT codePage, bool* lossy) {
  if (lossy) *lossy = false;
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // A UTF-8 code page holds every character and refuses the default-character arguments.
  const bool exact = codePage == CP_UTF8;
  const DWORD flags = exact ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultArg = (lossy && !exact) ? &usedDefault : nullptr;
  const int size =
      WideCharToMultiByte(codePage, flags, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    if (lossy) *lossy = true;
    return std::string();
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, text.c_str(), length, &bytes[0], size, nullptr,
                      usedDefaultArg);
  if (lossy && usedDefault) *lossy = true;
  return bytes;
}

// Creates (or replaces) the file and writes the bytes; throws on failure (ScriptNotWritten when
// the bytes could not all be written). The handle comes back open: it shares reading only, so
// the interpreter can read the file while nobody else can rewrite, rename or delete it. Holding
// write access needs the interpreter to share writing, which it does.
win::FileHandle SaveScript(const std::wstring& fullPath, const std::string& bytes) {
  win::FileHandle file(CreateFileW(fullPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const base::SystemError error = base::sys::LastError();
  if (!file.Valid()) {
    throw base::Error(
        "Cannot create file \"" + base::unicode::ToCp1252(fullPath) + "\". " + error.Message(),
        error);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const BOOL ok = WriteFile(file.Get(), bytes.data() + done,
                              static_cast<DWORD>(bytes.size() - done), &written, nullptr);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok || written == 0) {
      // A part of the script must never be left to run: the file goes.
      file.Reset();
      const bool removed = DeleteFileW(fullPath.c_str()) != FALSE;
      throw ScriptNotWritten(base::unicode::ToCp1252(fullPath), base::sys::DescribeError(code),
                             removed);
    }
    done += written;
  }
  return file;
}

std::wstring Interpreter() {
  const std::wstring systemDir = win::ReadPath<wchar_t>(
      [](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
  return systemDir.empty() ? std::wstring() : systemDir + L"\\cmd.exe";
}

// This process's environment block with entry ("NAME=value") added, replacing one of that name.
std::wstring EnvironmentWith(const std::wstring& entry) {
  const std::wstring name = entry.substr(0, entry.find(L'=', 1) + 1);
  std::wstring block = entry + L'\0';
  const win::EnvironmentBlock inherited(GetEnvironmentStringsW());
  if (inherited) {
    for (const wchar_t* p = inherited.Get(); *p; p += std::wcslen(p) + 1) {
      if (_wcsnicmp(p, name.c_str(), name.size()) != 0) block.append(p, std::wcslen(p) + 1);
    }
  }
  block += L'\0';
  return block;
}

}  // namespace

std::optional<RegistrationStatus> RegistrationScript::Refusal(const ScriptSetup& setup,
                                                              const Framework*& framework,
                                                              std::wstring& d,
                                                              std::string& oemD) const {
  // A framework directory without the tool would only run a script that cannot register.
  framework = nullptr;
  for (const Framework& candidate : setup.frameworks) {
    const std::wstring directory = Widen(candidate.directory);
    if (win::IsDirectory(directory) && win::IsFile(directory + L"\\" + Widen(kRegAsm))) {
      framework = &candidate;
      break;
    }
  }
  if (!framework) return RegistrationStatus::NoFramework;

  const std::wstring exePath = setup.exePath.empty() ? win::ExecutablePath() : setup.exePath;
  // The assembly must lie beside the executable, or registering it cannot work.
  const std::wstring besideExe = base::path::DirectoryWithSeparator(exePath) + Widen(kSdkAssembly);
  if (exePath.empty() || !win::IsFile(besideExe)) return RegistrationStatus::NoAssembly;

  // The interpreter reads batch files in the OEM code page: the file's bytes are written in it,
  // and a directory it cannot hold exactly is refused rather than mangled.
  d = ScriptDirectory(exePath);
  bool lossy = false;
  oemD = ToCodePage(d, GetOEMCP(), &lossy);
  if (lossy || (oemD.empty() && !d.empty())) return RegistrationStatus::PathUnsupported;
  return std::nullopt;
}

RegistrationOutcome RegistrationScript::WriteRegistrationScript(const ScriptSetup& setup) {
  // Only a script written now may be started later; an old file in the directory never is.
  script_.Reset();
  scriptPath_.clear();
  frameworkDir_.clear();
  lines_.clear();
  interpreter_ = setup.interpreter;
  waitLimitMs_ = setup.waitLimitMs;
  consoleShow_ = setup.consoleShow;

  const Framework* framework = nullptr;
  std::wstring d;
  std::string oemD;
  refusal_ = Refusal(setup, framework, d, oemD);
  if (framework) frameworkDir_ = Widen(framework->directory);
  if (refusal_) return WhatWasWritten();

  const std::wstring fullPath = FullPathOf(Widen(kScriptName).c_str());
  if (!CanBeLaunched(fullPath)) {
    refusal_ = RegistrationStatus::PathUnsupported;
    return WhatWasWritten();
  }

  script_ = SaveScript(fullPath, ScriptText(ScriptLines(framework->cdLine, oemD)));
  scriptPath_ = fullPath;
  // The window shows the lines in code page 1252, as every text shown.
  lines_ = ScriptLines(framework->cdLine, base::unicode::ToCp1252(d));
  return WhatWasWritten();
}

RegistrationOutcome RegistrationScript::WhatWasWritten() const {
  RegistrationOutcome outcome;
  outcome.scriptPath = base::unicode::ToCp1252(scriptPath_);
  outcome.frameworkDir = base::unicode::ToCp1252(frameworkDir_);
  outcome.status = refusal_.value_or(RegistrationStatus::Written);
  outcome.lines = lines_;
  return outcome;
}

win::Handle RegistrationScript::RunRegistrationScript() {
  // Only a file still held since it was written is run: its bytes are the ones written.
  startError_.reset();
  if (scriptPath_.empty() || !script_.Valid()) return win::Handle();

  // The interpreter from the system directory, given by path, so that no cmd.exe elsewhere on
  // the search path is run.
  const std::wstring interpreter = interpreter_.empty() ? Interpreter() : interpreter_;
  const ScriptLaunch launch = LaunchFor(scriptPath_, frameworkDir_);
  // "/c" drops the outermost pair of quotes; the inner pair keeps blanks in one word.
  std::wstring commandLine = L"cmd.exe /c \"\"" + launch.target + L"\"\"";
  std::wstring environment;
  if (!launch.driveVariable.empty()) environment = EnvironmentWith(launch.driveVariable);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = consoleShow_;
  PROCESS_INFORMATION info = {};
  const bool started =
      !interpreter.empty() && CreateProcessW(interpreter.c_str(), &commandLine[0], nullptr, nullptr,
                                             FALSE, CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT,
                                             environment.empty() ? nullptr : &environment[0],
                                             launch.workDir.c_str(), &startup, &info);
  if (!started) {
    // Without an interpreter path (no system directory) there is no call to give a reason.
    if (!interpreter.empty()) startError_ = base::sys::LastError();
    script_.Reset();
    return win::Handle();
  }
  const win::Handle thread(info.hThread);
  return win::Handle(info.hProcess);
}

RegistrationOutcome RegistrationScript::ScriptEnded(HANDLE process) {
  RegistrationOutcome outcome = WhatWasWritten();
  if (!process) {
    // Written, and never run: the interpreter could not be started.
    if (outcome.status == RegistrationStatus::Written) {
      outcome.status = RegistrationStatus::NotStarted;
      outcome.startError = startError_;
    }
    return outcome;
  }
  // Still running: the file stays held until this object goes, as the script may yet read it.
  DWORD exitCode = 0;
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &exitCode)) {
    outcome.status = RegistrationStatus::NotConfirmed;
    return outcome;
  }
  script_.Reset();
  // The interpreter ends with the exit code of the script's last command, the registering call.
  outcome.exitCode = exitCode;
  outcome.status = exitCode == 0 ? RegistrationStatus::Registered : RegistrationStatus::Failed;
  return outcome;
}

}  // namespace sdk
