// Functions that not every Windows version from XP onwards has, looked up at run time in one
// place: one list per library (base/RuntimeCalls.h). Each library comes from the system
// directory; a function that is missing stays null, and its wrapper gives a harmless value.
#pragma once
#include <windows.h>

#include "base/RuntimeCalls.h"

namespace win {

// The Unicode process record of the ToolHelp functions (PROCESSENTRY32W).
struct ProcessEntryW {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};

// The version record RtlGetVersion fills (RTL_OSVERSIONINFOEXW).
struct OsVersionInfo {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform;
  WCHAR servicePackText[128];
  USHORT servicePackMajor;
  USHORT servicePackMinor;
  USHORT suiteMask;
  UCHAR productType;
  UCHAR reserved;
};

// kernel32, looked up in the module every process has loaded.
#define WIN_KERNEL32_CALLS(X)                                                             \
  /* Windows 8, or Windows 7 / Server 2008 R2 with update KB2533623. */                   \
  X(BOOL, WINAPI, SetDefaultDllDirectories, "SetDefaultDllDirectories", (DWORD), FALSE)   \
  X(PVOID, WINAPI, AddDllDirectory, "AddDllDirectory", (PCWSTR), nullptr)                 \
  /* Windows XP SP1. */                                                                   \
  X(BOOL, WINAPI, SetDllDirectoryA, "SetDllDirectoryA", (LPCSTR), FALSE)                  \
  X(BOOL, WINAPI, SetDllDirectoryW, "SetDllDirectoryW", (LPCWSTR), FALSE)                 \
  /* Windows Vista. */                                                                    \
  X(BOOL, WINAPI, QueryFullProcessImageNameW, "QueryFullProcessImageNameW",               \
    (HANDLE, DWORD, LPWSTR, PDWORD), FALSE)                                               \
  /* Windows XP SP2. */                                                                   \
  X(BOOL, WINAPI, IsWow64Process, "IsWow64Process", (HANDLE, PBOOL), FALSE)               \
  /* ToolHelp: the Windows 9x family and Windows 2000 onwards. */                         \
  X(HANDLE, WINAPI, CreateToolhelp32Snapshot, "CreateToolhelp32Snapshot", (DWORD, DWORD), \
    INVALID_HANDLE_VALUE)                                                                 \
  X(BOOL, WINAPI, Process32FirstW, "Process32FirstW", (HANDLE, ProcessEntryW*), FALSE)    \
  X(BOOL, WINAPI, Process32NextW, "Process32NextW", (HANDLE, ProcessEntryW*), FALSE)     \
  /* Windows Vista, Server 2003 SP1. */                                                   \
  X(BOOL, WINAPI, SetThreadStackGuarantee, "SetThreadStackGuarantee", (PULONG), FALSE)    \
  /* Windows 7 SP1 (and Vista, Server 2008 with update KB976038). */                      \
  X(BOOL, WINAPI, GetProcessUserModeExceptionPolicy, "GetProcessUserModeExceptionPolicy", \
    (LPDWORD), FALSE)                                                                     \
  X(BOOL, WINAPI, SetProcessUserModeExceptionPolicy, "SetProcessUserModeExceptionPolicy", \
    (DWORD), FALSE)

// ntdll: the real version, where GetVersionEx stops at what the manifest names. Missing, it
// answers STATUS_NOT_IMPLEMENTED.
#define WIN_NTDLL_CALLS(X) \
  X(LONG, WINAPI, RtlGetVersion, "RtlGetVersion", (OsVersionInfo*), LONG(0xC0000002L))

// PSAPI.dll, loaded from the system directory: the NT family.
#define WIN_PSAPI_CALLS(X)                                                                         \
  X(BOOL, WINAPI, EnumProcesses, "EnumProcesses", (DWORD*, DWORD, DWORD*), FALSE)                  \
  X(BOOL, WINAPI, EnumProcessModules, "EnumProcessModules", (HANDLE, HMODULE*, DWORD, DWORD*),     \
    FALSE)                                                                                         \
  X(DWORD, WINAPI, GetModuleFileNameExW, "GetModuleFileNameExW", (HANDLE, HMODULE, LPWSTR, DWORD), \
    0)

// user32, looked up in the module every windowed process has loaded.
#define WIN_USER32_CALLS(X)                                                                       \
  /* Windows Vista: the reason the system shows while a program holds the session's end. */       \
  X(BOOL, WINAPI, ShutdownBlockReasonCreate, "ShutdownBlockReasonCreate", (HWND, LPCWSTR), FALSE) \
  X(BOOL, WINAPI, ShutdownBlockReasonDestroy, "ShutdownBlockReasonDestroy", (HWND), FALSE)

struct DynCalls {
  WIN_KERNEL32_CALLS(RUNTIME_CALL_POINTER)
  WIN_NTDLL_CALLS(RUNTIME_CALL_POINTER)
  WIN_PSAPI_CALLS(RUNTIME_CALL_POINTER)
  WIN_USER32_CALLS(RUNTIME_CALL_POINTER)
};

// Looked up on first use and kept for the life of the process. Ask it whether a function is
// there only to choose a way; to call one, use its wrapper below.
const DynCalls& Dyn();

// One wrapper per function, of the same name: the call, or the harmless value (with
// ERROR_PROC_NOT_FOUND as the last error) when the system lacks it.
namespace dyn {
#define WIN_DYN_WRAPPER(ret, conv, name, symbol, params, missing) \
  template <class... Args>                                        \
  ret name(Args... args) {                                        \
    if (const auto f = Dyn().name) return f(args...);             \
    ::SetLastError(ERROR_PROC_NOT_FOUND);                         \
    return missing;                                               \
  }
WIN_KERNEL32_CALLS(WIN_DYN_WRAPPER)
WIN_NTDLL_CALLS(WIN_DYN_WRAPPER)
WIN_PSAPI_CALLS(WIN_DYN_WRAPPER)
WIN_USER32_CALLS(WIN_DYN_WRAPPER)
#undef WIN_DYN_WRAPPER
}  // namespace dyn

// A system library by its full path in the system directory; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace win
