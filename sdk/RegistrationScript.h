// The script stages of the update sequence (Win32).
#pragma once
#include <windows.h>

#include <iterator>
#include <string>
#include <vector>

#include "sdk/ScriptLines.h"

namespace sdk {

// Where the script stage looks. The defaults are the program's own; tests point them elsewhere.
struct ScriptSetup {
  std::vector<Framework> frameworks{std::begin(kFrameworks), std::end(kFrameworks)};
  std::wstring exePath;  // empty: the running executable's own path
};

class RegistrationScript {
 public:
  // Fills memo with the script's lines and saves them as "registraTOPDATA.bat" in the current
  // directory, replacing any file there. When registration cannot work (no framework directory,
  // no assembly beside the executable, a directory the OEM code page cannot hold) nothing is
  // written and a problem line is added. Throws std::runtime_error, whose text names the file's
  // full path and the system's reason, when the file cannot be created or written.
  void WriteRegistrationScript(HWND memo, std::vector<std::string>& problems);
  void WriteRegistrationScript(HWND memo, std::vector<std::string>& problems,
                               const ScriptSetup& setup);

  // Pauses 1000 ms, then starts the script this run wrote (nothing otherwise) in a console
  // window of its own, without waiting. Never throws.
  void RunRegistrationScript();

  bool Written() const { return !scriptPath_.empty(); }
  const std::wstring& ScriptPath() const { return scriptPath_; }

 private:
  std::wstring scriptPath_;    // full path of the file this run wrote
  std::wstring frameworkDir_;  // the framework directory its change-directory line names
};

}  // namespace sdk
