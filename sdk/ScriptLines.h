// The registration script's five lines; no Windows needed.
#pragma once
#include <string>
#include <vector>

namespace sdk {

// The script, written in the current directory, and the assembly it registers, beside the
// executable.
inline constexpr const char kScriptName[] = "registraTOPDATA.bat";
inline constexpr const char kSdkAssembly[] = "SDK_Inner_REP.dll";
// Its simple name, the file's without ".dll", as its registration's Assembly value names it.
inline constexpr const char kSdkAssemblyName[] = "SDK_Inner_REP";
// The registration tool the script calls, in the framework directory.
inline constexpr const char kRegAsm[] = "RegAsm.exe";

struct Framework {
  const char* directory;  // tested for RegAsm.exe
  const char* cdLine;     // line 3 of the script
};

// Tried in this order; the first directory that holds RegAsm.exe is used. Fixed paths on drive C:,
// not derived from the system's Windows directory.
inline constexpr Framework kFrameworks[2] = {
    {"C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319",
     "cd C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\"},
    {"C:\\WINDOWS\\Microsoft.NET\\Framework\\v2.0.50727",
     "cd C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\"},
};

// D: the executable's path without its last component (base/Path.h); the separator before the
// file name is kept only when the character before it is "\" or ":" (a drive root keeps its
// separator).
std::string ScriptDirectory(const std::string& exePath);
// The same rule on a Unicode path, so that no trail byte of a multi-byte code page is taken
// for a separator.
std::wstring ScriptDirectory(const std::wstring& exePath);

// The five lines (without line ends) for a framework's change-directory line and D. A "%" in D is
// doubled so that the command interpreter passes it on unchanged.
std::vector<std::string> ScriptLines(const std::string& cdLine, const std::string& d);

// The lines joined, each followed by CR LF.
std::string ScriptText(const std::vector<std::string>& lines);

// How the interpreter is pointed at the script so that the script's change-directory line, which
// has no drive switch, leaves it in the framework directory.
struct ScriptLaunch {
  std::wstring workDir;  // the interpreter's starting directory
  std::wstring target;   // the script as its command line names it
  std::wstring
      driveVariable;  // an "=X:=directory" entry the interpreter's environment needs, or empty
};

// The interpreter expands %NAME% on its command line, also inside values it expanded, so a
// script path holding "%" never goes there: from the framework's drive the script is named
// ".\name" in its own directory (the change-directory line then works), from another drive as
// "X:name", relative to the current directory that drive X: gets through the environment. A UNC
// path, which the interpreter cannot start in and no drive stands for, is named in full from the
// framework directory.
ScriptLaunch LaunchFor(const std::wstring& scriptPath, const std::wstring& frameworkDir);

// False for a UNC path holding two "%" or more: named in full on the command line, the part
// between them could expand into another path, so such a script is never written or started.
bool CanBeLaunched(const std::wstring& scriptPath);

}  // namespace sdk
