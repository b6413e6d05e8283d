// The owners of every Win32 resource the program holds: base::Unique with a policy per kind,
// each knowing its own empty value and how it is closed.
#pragma once
#include <windows.h>

#include "base/Unique.h"

namespace win {

namespace policy {
struct Kernel {
  using Type = HANDLE;
  static Type Empty() { return nullptr; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct KernelInvalidEmpty : Kernel {
  static Type Empty() { return INVALID_HANDLE_VALUE; }
};
template <class T>
struct GdiObject {
  using Type = T;
  static Type Empty() { return nullptr; }
  static void Close(Type h) { ::DeleteObject(h); }
};
struct Window {
  using Type = HWND;
  static Type Empty() { return nullptr; }
  static void Close(Type h) { ::DestroyWindow(h); }
};
struct EnvironmentStrings {
  using Type = wchar_t*;
  static Type Empty() { return nullptr; }
  static void Close(Type block) { ::FreeEnvironmentStringsW(block); }
};
struct RegistryKey {
  using Type = HKEY;
  static Type Empty() { return nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};
}  // namespace policy

// OpenProcess, CreateMutex, CreateEvent, CreateProcess's process and thread: null when empty.
using Handle = base::Unique<policy::Kernel>;
// CreateFile and ToolHelp snapshots: INVALID_HANDLE_VALUE when empty.
using FileHandle = base::Unique<policy::KernelInvalidEmpty>;
// Fonts: deleted with DeleteObject.
using Font = base::Unique<policy::GdiObject<HFONT>>;
// A window this program created and must destroy, unless the system already has.
using Window = base::Unique<policy::Window>;
// GetEnvironmentStringsW's block: freed with FreeEnvironmentStringsW.
using EnvironmentBlock = base::Unique<policy::EnvironmentStrings>;
// A registry key opened by RegOpenKeyEx: closed with RegCloseKey.
using RegistryKey = base::Unique<policy::RegistryKey>;

}  // namespace win
