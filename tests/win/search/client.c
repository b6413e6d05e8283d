/* A client library that loads a sibling by bare name when it is used, not when it is loaded (as a
   database client loads its compression library or a plugin). */
#include <windows.h>

typedef int(WINAPI* WhichFn)(void);

/* Which sibling answered (its number), 0 when none could be loaded. */
__declspec(dllexport) int WINAPI WhichSibling(void) {
  HMODULE sibling = LoadLibraryA("sibling.dll");
  if (!sibling) return 0;
  WhichFn which = (WhichFn)(void (*)(void))GetProcAddress(sibling, "Which");
  const int answer = which ? which() : -1;
  FreeLibrary(sibling);
  return answer;
}
