#include "win/DynCalls.h"

#include <string>

#include "win/Paths.h"

namespace win {

namespace {

// GetProcAddress's generic result, as the table's lookup takes it; nothing without a module.
auto FinderIn(HMODULE module) {
  return [module](const char* symbol) -> void* {
    return module ? reinterpret_cast<void*>(::GetProcAddress(module, symbol)) : nullptr;
  };
}

DynCalls LookUp() {
  DynCalls table{};
  {
    const auto find = FinderIn(::GetModuleHandleA("kernel32.dll"));
    WIN_KERNEL32_CALLS(RUNTIME_CALL_LOOKUP)
  }
  {
    const auto find = FinderIn(::GetModuleHandleA("ntdll.dll"));
    WIN_NTDLL_CALLS(RUNTIME_CALL_LOOKUP)
  }
  {
    // Loaded once and kept for the life of the process.
    const auto find = FinderIn(LoadSystemLibrary(L"PSAPI.dll"));
    WIN_PSAPI_CALLS(RUNTIME_CALL_LOOKUP)
  }
  {
    const auto find = FinderIn(::GetModuleHandleA("user32.dll"));
    WIN_USER32_CALLS(RUNTIME_CALL_LOOKUP)
  }
  return table;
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
