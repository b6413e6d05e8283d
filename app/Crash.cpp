#include "app/Crash.h"

#include <windows.h>

#include <string>

#include "app/Run.h"
#include "app/ExitCodes.h"
#include "base/Unicode.h"
#include "win/Exit.h"
#include "win/Paths.h"

namespace app {

namespace {

// The filter gets no context of its own: the run it logs to.
Run* crashRun = nullptr;
LONG crashing = 0;

std::string Hex(ULONG_PTR value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = static_cast<int>(sizeof value) * 8 - 4; shift >= 0; shift -= 4)
    text += digits[(value >> shift) & 0xF];
  return "0x" + text;
}

// The module whose image holds address, found from the memory itself: the loader's own lists
// may be in the state the crash left them.
std::string ModuleAt(const void* address) {
  MEMORY_BASIC_INFORMATION memory{};
  if (!address || ::VirtualQuery(address, &memory, sizeof memory) == 0 ||
      memory.Type != MEM_IMAGE || !memory.AllocationBase)
    return std::string();
  return base::unicode::ToCp1252(win::ModulePath(static_cast<HMODULE>(memory.AllocationBase)));
}

LONG WINAPI Crashed(EXCEPTION_POINTERS* info) {
  const unsigned crashedCode = static_cast<unsigned>(ExitCode::Crashed);
  // A second crash, while the first is logged, ends the process as it is.
  if (::InterlockedExchange(&crashing, 1) != 0) win::EndNow(crashedCode);
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  const unsigned long code = record ? record->ExceptionCode : 0;
  const void* address = record ? record->ExceptionAddress : nullptr;
  const int exitCode = crashRun ? crashRun->Crashed(code, Hex(reinterpret_cast<ULONG_PTR>(address)),
                                                    ModuleAt(address))
                                : static_cast<int>(crashedCode);
  win::EndNow(static_cast<unsigned>(exitCode));
}

}  // namespace

void EndCrashesQuietly(Run& run) {
  crashRun = &run;
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(&Crashed);
}

}  // namespace app
