// What the registration stages did, as the update sequence needs to know it; no Windows needed.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/System.h"

namespace sdk {

// The script file was created but could not be written whole (a full disk). The error report
// shows "Stream write error"; the log adds the file, the system's reason and whether the file
// was removed, so that no half script is left to be run by hand.
class ScriptNotWritten : public base::Error {
 public:
  ScriptNotWritten(std::string path, base::sys::SystemError why, bool removed)
      : base::Error("Stream write error"),
        path_(std::move(path)),
        why_(std::move(why)),
        removed_(removed) {}
  const std::string& Path() const { return path_; }  // full path, code page 1252
  const base::sys::SystemError& Why() const { return why_; }
  bool Removed() const { return removed_; }

 private:
  std::string path_;
  base::sys::SystemError why_;
  bool removed_;
};

enum class RegistrationStatus {
  Registered,       // the interpreter ended with exit code 0
  NoFramework,      // nothing written: no .NET Framework directory holding RegAsm.exe
  NoAssembly,       // nothing written: no SDK_Inner_REP.dll beside the executable
  PathUnsupported,  // nothing written: a directory the OEM code page cannot hold, or one the
                    // interpreter's command line would expand
  Written,          // written, not yet started
  NotStarted,       // written, but the interpreter could not be started
  Failed,           // ended with a non-zero exit code (exitCode)
  NotConfirmed,     // did not end within 120 s
};

struct RegistrationOutcome {
  RegistrationStatus status = RegistrationStatus::Written;
  unsigned long exitCode = 0;      // the interpreter's, when it ended
  std::string scriptPath;          // full path for the log, in code page 1252 ("?" for what it
                                   // lacks); empty when none written
  std::string frameworkDir;        // the framework directory chosen; empty when none
  std::vector<std::string> lines;  // the script's lines as the window shows them (code page
                                   // 1252); empty when none written
  // NotStarted: why the system did not start the interpreter, for the log.
  std::optional<base::SystemError> startError;
};

}  // namespace sdk
