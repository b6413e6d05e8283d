// Whether the SDK assembly is registered for COM as the framework's RegAsm.exe registers it: a
// class key HKCR\CLSID\{guid} whose InprocServer32 names the assembly in its Assembly value.
#pragma once
#include <string>

#include "base/Text.h"

namespace sdk {

// True when an Assembly value ("SDK_Inner_REP, Version=1.0.0.0, Culture=neutral, ...") names the
// assembly simpleName: its part before the first comma, blanks around it dropped, equals it
// without regard to ASCII case (the framework compares assembly names so).
inline bool AssemblyValueNames(const std::wstring& value, const std::string& simpleName) {
  const std::wstring first = value.substr(0, value.find(L','));
  const std::size_t begin = first.find_first_not_of(L" \t");
  if (begin == std::wstring::npos) return false;
  const std::size_t end = first.find_last_not_of(L" \t");
  return base::text::EqualsNoCase(std::wstring_view(first).substr(begin, end - begin + 1),
                                  simpleName);
}

struct RegisteredAssembly {
  bool found = false;
  std::string classId;  // the first class key found, "{…}"; empty when none
  std::string problem;  // why the registry could not be read, when it could not; else empty
};

// Looks through HKCR\CLSID in the registry's 32-bit view, where the 32-bit framework's RegAsm.exe
// writes (the 64-bit build reads that view too), for a class of the assembly simpleName.
RegisteredAssembly FindRegisteredAssembly(const std::string& simpleName);

// SDK_Inner_REP.dll beside the executable, as the script stage looks for it: its full path in
// code page 1252, and whether a file (not a directory) is there.
struct AssemblyFile {
  bool present = false;
  std::string path;
};
AssemblyFile FindAssemblyBesideExecutable();

}  // namespace sdk
