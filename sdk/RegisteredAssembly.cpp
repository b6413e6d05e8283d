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

// Whether a value the registry holds as text names the assembly.
bool ValueNames(HKEY key, const wchar_t* name, const char* simpleName) {
  wchar_t buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The stored text need not end with a null.
  buffer[size / sizeof(wchar_t)] = L'\0';
  return AssemblyValueNames(buffer, simpleName);
}

}  // namespace

bool AssemblyRegistered(const char* simpleName) {
  HKEY opened = nullptr;
  // No class key at all: nothing is registered.
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ENUMERATE_SUB_KEYS | kView32, &opened) !=
      ERROR_SUCCESS)
    return false;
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
    if (next != ERROR_SUCCESS) return false;  // every class seen
    for (std::size_t i = 0; i < std::size(kServer); ++i) path[length + i] = kServer[i];
    HKEY server = nullptr;
    if (::RegOpenKeyExW(classes.Get(), path, 0, KEY_QUERY_VALUE | kView32, &server) !=
        ERROR_SUCCESS)
      continue;
    const win::RegistryKey serverKey(server);
    if (ValueNames(serverKey.Get(), L"Assembly", simpleName)) return true;
  }
}

bool AssemblyBesideExecutable() {
  const std::wstring path = base::path::DirectoryWithSeparator(win::ExecutablePath()) +
                            base::unicode::FromCp1252(kSdkAssembly);
  return win::IsFile(path);
}

}  // namespace sdk
