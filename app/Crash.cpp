#include "app/Crash.h"

#include <windows.h>

#include <string>

#include "app/ExitCodes.h"
#include "app/Run.h"
#include "base/Unicode.h"
#include "win/Faults.h"

namespace app {

namespace {

std::string Hex(ULONG_PTR value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = static_cast<int>(sizeof value) * 8 - 4; shift >= 0; shift -= 4)
    text += digits[(value >> shift) & 0xF];
  return "0x" + text;
}

}  // namespace

void EndCrashesQuietly(Run& run) {
  const unsigned crashed = static_cast<unsigned>(ExitCode::Crashed);
  win::EndFaultsThroughWatcher(
      [&run](const win::Fault& fault) -> unsigned {
        // Only the database's thread is watched for its end (win::Worker).
        if (fault.code == 0)
          return static_cast<unsigned>(run.DatabaseThreadEnded(fault.threadExitCode));
        return static_cast<unsigned>(run.Crashed(fault.code,
                                                 Hex(reinterpret_cast<ULONG_PTR>(fault.address)),
                                                 base::unicode::ToCp1252(fault.module)));
      },
      crashed);
}

}  // namespace app
