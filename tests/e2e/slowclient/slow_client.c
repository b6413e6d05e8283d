/* A client library whose load takes 90 s: its DllMain sleeps on attach, holding the process's
   loader lock, as a client on a stalled network share does. Nothing else is ever reached. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) Sleep(90000);
  return TRUE;
}
