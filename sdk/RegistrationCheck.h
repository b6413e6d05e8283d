// Whether the registration the registry holds is the one of the assembly beside the executable:
// the same simple name and the same version, the version read from the file's own metadata. No
// Windows needed: the registry's values come in as text.
#pragma once
#include <string>
#include <vector>

#include "sdk/AssemblyMetadata.h"

namespace sdk {

// The assembly file beside the executable.
struct AssemblyBeside {
  bool present = false;       // a file (not a directory) is there
  AssemblyIdentity identity;  // what its metadata says, when present
};

// Reads the file at path, at most 64 MB of it; a larger one, or one that cannot be read, is
// Unreadable, with why.
AssemblyBeside ReadAssemblyFile(const std::wstring& path);

// The version an Assembly value ("SDK_Inner_REP, Version=1.0.0.0, Culture=neutral, ...") names:
// its Version= part, four numbers of at most 65535 separated by dots. False when there is no such
// part or it is not that.
bool AssemblyValueVersion(const wchar_t* value, AssemblyVersion& version);

enum class RegistrationFinding {
  Present,            // a class names the assembly with the version beside
  NotRegistered,      // no class names the assembly
  OtherVersion,       // classes name it, none with the version beside
  NoFileBeside,       // classes name it, but there is no file beside to compare with
  FileNotAssembly,    // the file beside is not a .NET assembly
  FileUnreadable,     // the file beside is one, but its version cannot be read
  FileOtherAssembly,  // the file beside is another assembly
};

struct RegistrationCheck {
  RegistrationFinding finding = RegistrationFinding::NotRegistered;
  // The versions the classes name, readable ones only, each once, in the registry's order,
  // joined by " and " ("1.0.0.0 and 1.1.0.0"); empty when none can be read.
  std::string registered;
  std::string beside;    // the version of the file beside, when read
  const char* why = "";  // FileNotAssembly, FileUnreadable: the reader's reason
  bool Present() const { return finding == RegistrationFinding::Present; }
};

// values: the Assembly values of the classes that name the assembly simpleName (see
// AssemblyValueNames), in the registry's order. A file beside that is no assembly of that name,
// or whose version cannot be read, is never registered: what is wrong with it comes first.
RegistrationCheck CheckRegistration(const AssemblyBeside& beside,
                                    const std::vector<std::wstring>& values,
                                    const char* simpleName);

}  // namespace sdk
