// The SDK assembly's registration for COM as the framework's RegAsm.exe writes it (a class key
// HKCR\CLSID\{guid} whose InprocServer32 names the assembly and its version in its Assembly
// value), and the assembly beside the executable; RegistrationCheck.h weighs one against the
// other.
#pragma once
#include <string>
#include <vector>

#include "sdk/RegistrationCheck.h"

namespace sdk {

// True when an Assembly value ("SDK_Inner_REP, Version=1.0.0.0, Culture=neutral, ...") names the
// assembly simpleName: its part before the first comma, blanks around it dropped, equals it
// without regard to ASCII case (the framework compares assembly names so).
inline bool AssemblyValueNames(const wchar_t* value, const char* simpleName) {
  while (*value == L' ' || *value == L'\t') ++value;
  for (; *simpleName; ++value, ++simpleName) {
    const wchar_t a = *value >= L'a' && *value <= L'z' ? *value - L'a' + L'A' : *value;
    const char b = *simpleName >= 'a' && *simpleName <= 'z' ? *simpleName - 'a' + 'A' : *simpleName;
    if (a != static_cast<unsigned char>(b)) return false;
  }
  while (*value == L' ' || *value == L'\t') ++value;
  return *value == L',' || *value == L'\0';
}

// The Assembly values of the classes in HKCR\CLSID that name the assembly simpleName, each
// InprocServer32's own (the one an activation without a version takes; the subkeys RegAsm.exe
// adds per version are not read), in the registry's 32-bit view where the 32-bit framework's
// RegAsm.exe writes (the 64-bit build reads that view too). A registry that cannot be read
// holds none.
std::vector<std::wstring> RegisteredAssemblyValues(const char* simpleName);

// SDK_Inner_REP.dll beside the executable, as the script stage looks for it (a file, not a
// directory), and what its metadata says.
AssemblyBeside AssemblyBesideExecutable();

}  // namespace sdk
