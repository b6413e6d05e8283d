// The script stages of the update sequence (Win32).
#pragma once
#include <windows.h>

#include <functional>
#include <iterator>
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

class RegistrationScript {
 public:
  // Fills memo with the script's lines and saves them as "registraTOPDATA.bat" in the current
  // directory, replacing any file there. The file stays open, refusing writing and deletion by
  // others, until the interpreter that runs it has ended. When registration cannot work (no
  // framework directory holding RegAsm.exe, no assembly beside the executable, a directory the
  // OEM code page cannot hold) nothing is written and the reason is kept for RunRegistrationScript.
  // Throws std::runtime_error, whose text names the file's full path and the system's reason, when
  // the file cannot be created or written. Returns what was written (status NotStarted, with the
  // script's path and framework directory), or why nothing was.
  RegistrationOutcome WriteRegistrationScript(HWND memo, const ScriptSetup& setup = {});

  // Pauses 1000 ms, then runs the script this run wrote (nothing otherwise) with the command
  // interpreter in a console window of its own and waits for it, until it ends or the wait limit
  // passes. During the pause and the wait, pump is called whenever window messages arrive. Never
  // throws.
  RegistrationOutcome RunRegistrationScript(const std::function<void()>& pump = {});

  bool Written() const { return !scriptPath_.empty(); }
  const std::wstring& ScriptPath() const { return scriptPath_; }

 private:
  // What the last WriteRegistrationScript left: the script, or why there is none.
  RegistrationOutcome WhatWasWritten() const;
  RegistrationStatus refusal_ = RegistrationStatus::NotStarted;  // when nothing was written
  std::wstring scriptPath_;    // full path of the file this run wrote
  std::wstring frameworkDir_;  // the framework directory its change-directory line names
  std::wstring interpreter_;
  DWORD waitLimitMs_ = 0;
  WORD consoleShow_ = SW_SHOWNORMAL;
  win::FileHandle script_;  // the written file, held while it may still run
};

}  // namespace sdk
