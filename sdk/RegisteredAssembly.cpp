#include "sdk/RegisteredAssembly.h"

#include <windows.h>

#include <iterator>

#include "base/Unicode.h"
#include "base/Path.h"
#include "sdk/ScriptLines.h"
#include "win/Handle.h"
#include "win/Paths.h"
#include "win/SystemMessage.h"

namespace sdk {

namespace {

// The 32-bit view on 64-bit Windows; 32-bit Windows has only that one and ignores the flag.
constexpr REGSAM kView32 = KEY_WOW64_32KEY;

// A value the registry holds as text, or empty when there is none of that kind.
std::wstring StringValue(HKEY key, const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  // The stored text need not end with a null.
  buffer[size / sizeof(wchar_t)] = L'\0';
  return buffer;
}

}  // namespace

RegisteredAssembly FindRegisteredAssembly(const std::string& simpleName) {
  RegisteredAssembly result;
  HKEY opened = nullptr;
  const LONG status =
      ::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ENUMERATE_SUB_KEYS | kView32, &opened);
  if (status != ERROR_SUCCESS) {
    // No class registered at all reads as "not registered"; anything else is a fault to name.
    if (status != ERROR_FILE_NOT_FOUND)
      result.problem = "HKCR\\CLSID: " + win::DescribeError(static_cast<DWORD>(status)).Message();
    return result;
  }
  const win::RegistryKey classes(opened);
  for (DWORD index = 0;; ++index) {
    // Class keys are GUIDs; a longer name is no class of RegAsm's and is skipped.
    wchar_t name[256];
    DWORD length = static_cast<DWORD>(std::size(name));
    const LONG next =
        ::RegEnumKeyExW(classes.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (next == ERROR_MORE_DATA) continue;
    if (next != ERROR_SUCCESS) {
      if (next != ERROR_NO_MORE_ITEMS)
        result.problem = "HKCR\\CLSID: " + win::DescribeError(static_cast<DWORD>(next)).Message();
      break;
    }
    const std::wstring serverPath = std::wstring(name, length) + L"\\InprocServer32";
    HKEY server = nullptr;
    if (::RegOpenKeyExW(classes.Get(), serverPath.c_str(), 0, KEY_QUERY_VALUE | kView32, &server) !=
        ERROR_SUCCESS)
      continue;
    const win::RegistryKey serverKey(server);
    if (AssemblyValueNames(StringValue(serverKey.Get(), L"Assembly"), simpleName)) {
      result.found = true;
      result.classId = base::unicode::ToCp1252(std::wstring(name, length));
      result.problem.clear();
      return result;
    }
  }
  return result;
}

AssemblyFile FindAssemblyBesideExecutable() {
  const std::wstring path = base::path::DirectoryWithSeparator(win::ExecutablePath()) +
                            base::unicode::FromCp1252(kSdkAssembly);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return {attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
          base::unicode::ToCp1252(path)};
}

}  // namespace sdk
