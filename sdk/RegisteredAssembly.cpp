#include "sdk/RegisteredAssembly.h"

#include <windows.h>

#include <iterator>

#include "base/Unicode.h"
#include "base/Path.h"
#include "sdk/ScriptLines.h"
#include "win/Handle.h"
#include "win/Paths.h"

namespace sdk {

namespace {

// The 32-bit view on 64-bit Windows; 32-bit Windows has only that one and ignores the flag.
constexpr REGSAM kView32 = KEY_WOW64_32KEY;

// A value the registry holds as text, when it names the assembly.
bool ValueNames(HKEY key, const wchar_t* name, const char* simpleName, std::wstring& value) {
  wchar_t buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The stored text need not end with a null.
  buffer[size / sizeof(wchar_t)] = L'\0';
  if (!AssemblyValueNames(buffer, simpleName)) return false;
  value = buffer;
  return true;
}

}  // namespace

std::vector<std::wstring> RegisteredAssemblyValues(const char* simpleName) {
  std::vector<std::wstring> values;
  HKEY opened = nullptr;
  // No class key at all: nothing is registered.
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ENUMERATE_SUB_KEYS | kView32, &opened) !=
      ERROR_SUCCESS)
    return values;
  const win::RegistryKey classes(opened);
  static const wchar_t kServer[] = L"\\InprocServer32";
  // Class keys are GUIDs; a longer name is no class of RegAsm's and is skipped.
  constexpr DWORD kLongest = 255;
  wchar_t path[kLongest + 1 + std::size(kServer)];
  for (DWORD index = 0;; ++index) {
    DWORD length = kLongest + 1;
    const LONG next =
        ::RegEnumKeyExW(classes.Get(), index, path, &length, nullptr, nullptr, nullptr, nullptr);
    if (next == ERROR_MORE_DATA) continue;
    if (next != ERROR_SUCCESS) return values;  // every class seen
    for (std::size_t i = 0; i < std::size(kServer); ++i) path[length + i] = kServer[i];
    HKEY server = nullptr;
    if (::RegOpenKeyExW(classes.Get(), path, 0, KEY_QUERY_VALUE | kView32, &server) !=
        ERROR_SUCCESS)
      continue;
    const win::RegistryKey serverKey(server);
    std::wstring value;
    if (ValueNames(serverKey.Get(), L"Assembly", simpleName, value)) values.push_back(value);
  }
}

AssemblyBeside AssemblyBesideExecutable() {
  return ReadAssemblyFile(base::path::DirectoryWithSeparator(win::ExecutablePath()) +
                          base::unicode::FromCp1252(kSdkAssembly));
}

}  // namespace sdk
