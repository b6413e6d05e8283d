// Functions that not every Windows version from XP onwards has, looked up at run time in one
// place. Each library comes from the system directory; a function that is missing stays null.
#pragma once
#include <windows.h>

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

struct DynCalls {
  // kernel32: Windows 8, or Windows 7 / Server 2008 R2 with update KB2533623.
  BOOL(WINAPI* SetDefaultDllDirectories)(DWORD flags);
  // kernel32: Windows XP SP1.
  BOOL(WINAPI* SetDllDirectoryA)(LPCSTR path);
  // kernel32: Windows Vista.
  BOOL(WINAPI* QueryFullProcessImageNameW)(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
  // kernel32: Windows XP SP2.
  BOOL(WINAPI* IsWow64Process)(HANDLE process, PBOOL wow64);
  // ntdll: the real version, where GetVersionEx stops at what the manifest names.
  LONG(WINAPI* RtlGetVersion)(OsVersionInfo* info);
  // kernel32, ToolHelp: present on the Windows 9x family and from Windows 2000.
  HANDLE(WINAPI* CreateToolhelp32Snapshot)(DWORD flags, DWORD processId);
  BOOL(WINAPI* Process32FirstW)(HANDLE snapshot, ProcessEntryW* entry);
  BOOL(WINAPI* Process32NextW)(HANDLE snapshot, ProcessEntryW* entry);
  // PSAPI.dll: the NT family.
  BOOL(WINAPI* EnumProcesses)(DWORD* ids, DWORD bytes, DWORD* bytesUsed);
  BOOL(WINAPI* EnumProcessModules)(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);
  DWORD(WINAPI* GetModuleFileNameExW)(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
};

// Looked up on first use and kept for the life of the process.
const DynCalls& Dyn();

// A system library by its full path in the system directory; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace win
