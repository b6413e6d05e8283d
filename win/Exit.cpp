#include "win/Exit.h"

#include <windows.h>

namespace win {

void EndNow(unsigned code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  // Not reached: a process that ends itself does not return from the call.
  ::ExitProcess(code);
}

}  // namespace win
