// The script stages of the update sequence (Win32): write the script, then start it and hear how
// it ended. Nothing here waits: the caller's loop waits for the script's process.
#pragma once
#include <windows.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sdk/Registration.h"
#include "sdk/ScriptLines.h"
#include "win/Handle.h"

namespace sdk {

// Where the script stage looks. The defaults are the program's own; tests point them elsewhere.
struct ScriptSetup {
  std::vector<Framework> frameworks{std::begin(kFrameworks), std::end(kFrameworks)};
  std::wstring exePath;      // empty: the running executable's own path
  std::wstring interpreter;  // empty: cmd.exe in the system directory
  DWORD waitLimitMs = 120000;
  WORD consoleShow = SW_SHOWNORMAL;  // how the script's console window shows
};

// How long the sequence pauses between writing the script and starting it.
inline constexpr DWORD kPauseBeforeScriptMs = 1000;

class RegistrationScript {
 public:
  // Saves the script's lines as "registraTOPDATA.bat" in the current directory, replacing any
  // file there. The file stays open, refusing writing and deletion by others, until the
  // interpreter that runs it has ended. When registration cannot work (no framework directory
  // holding RegAsm.exe, no assembly beside the executable, a directory the OEM code page cannot
  // hold) nothing is written and the reason is kept for RunRegistrationScript. Throws
  // base::Error, whose text names the file's full path and the system's reason, when the file
  // cannot be created; ScriptNotWritten when it cannot be written whole. Returns what was
  // written (status Written, with the script's path, framework directory and lines), or why
  // nothing was.
  RegistrationOutcome WriteRegistrationScript(const ScriptSetup& setup = {});

  // Starts the script this run wrote (nothing otherwise) with the command interpreter in a
  // console window of its own. Returns its process, for the caller to wait for at most
  // WaitLimitMs(); empty when nothing was started (ScriptEnded says why, with the system's
  // reason when the interpreter could not be started). Never throws.
  win::Handle RunRegistrationScript();
  DWORD WaitLimitMs() const { return waitLimitMs_; }
  // How the script ended: process is what RunRegistrationScript returned, and the wait for it is
  // over (ended or not).
  RegistrationOutcome ScriptEnded(HANDLE process);

  // For the tests: whether the last WriteRegistrationScript wrote a script, and where.
  bool Written() const { return !scriptPath_.empty(); }
  const std::wstring& ScriptPath() const { return scriptPath_; }

 private:
  // What the last WriteRegistrationScript left: the script, or why there is none.
  RegistrationOutcome WhatWasWritten() const;
  // Why nothing may be written for this setup; none when nothing stands against it.
  std::optional<RegistrationStatus> Refusal(const ScriptSetup& setup, const Framework*& framework,
                                            std::wstring& directory,
                                            std::string& oemDirectory) const;

  // Why the last WriteRegistrationScript wrote nothing; none when it wrote the script.
  std::optional<RegistrationStatus> refusal_;
  std::wstring scriptPath_;    // full path of the file this run wrote
  std::wstring frameworkDir_;  // the framework directory its change-directory line names
  std::vector<std::string> lines_;
  std::wstring interpreter_;
  DWORD waitLimitMs_ = 0;
  WORD consoleShow_ = SW_SHOWNORMAL;
  win::FileHandle script_;  // the written file, held while it may still run
  // Why the last RunRegistrationScript could not start the interpreter.
  std::optional<base::SystemError> startError_;
};

}  // namespace sdk
