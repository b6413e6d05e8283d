#include "win/DynCalls.h"

#include <string>

#include "win/Paths.h"

namespace win {

namespace {

template <class Fn>
void Bind(HMODULE module, const char* name, Fn& slot) {
  // GetProcAddress's generic result becomes the function's own type.
  slot = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                : nullptr;
}

DynCalls LookUp() {
  DynCalls d{};
  const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
  Bind(kernel32, "SetDefaultDllDirectories", d.SetDefaultDllDirectories);
  Bind(kernel32, "SetDllDirectoryA", d.SetDllDirectoryA);
  Bind(kernel32, "QueryFullProcessImageNameW", d.QueryFullProcessImageNameW);
  Bind(kernel32, "IsWow64Process", d.IsWow64Process);
  Bind(::GetModuleHandleA("ntdll.dll"), "RtlGetVersion", d.RtlGetVersion);
  Bind(kernel32, "CreateToolhelp32Snapshot", d.CreateToolhelp32Snapshot);
  Bind(kernel32, "Process32FirstW", d.Process32FirstW);
  Bind(kernel32, "Process32NextW", d.Process32NextW);
  // Loaded once and kept for the life of the process.
  const HMODULE psapi = LoadSystemLibrary(L"PSAPI.dll");
  Bind(psapi, "EnumProcesses", d.EnumProcesses);
  Bind(psapi, "EnumProcessModules", d.EnumProcessModules);
  Bind(psapi, "GetModuleFileNameExW", d.GetModuleFileNameExW);
  return d;
}

}  // namespace

const DynCalls& Dyn() {
  static const DynCalls calls = LookUp();
  return calls;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  const std::wstring dir = SystemDirectory();
  if (dir.empty()) return nullptr;
  return ::LoadLibraryW((dir + L"\\" + name).c_str());
}

}  // namespace win
