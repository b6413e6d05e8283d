/* The sibling the client loads by bare name; SIBLING_NUMBER tells the copies apart. */
#include <windows.h>

__declspec(dllexport) int WINAPI Which(void) { return SIBLING_NUMBER; }
