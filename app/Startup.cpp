#include "app/Startup.h"

#include <windows.h>

#include <string>

#include "app/ExitCodes.h"
#include "app/FixedTexts.h"
#include "app/Run.h"
#include "base/Unicode.h"
#include "win/DynCalls.h"
#include "win/Faults.h"
#include "win/Paths.h"

#ifndef UPDATER_VERSION
#error "UPDATER_VERSION names this program's version"
#endif

namespace app {

namespace {

const UCHAR kWorkstation = 1;  // VER_NT_WORKSTATION

std::string WindowsVersion() {
  win::OsVersionInfo v{};
  v.size = sizeof v;
  if (win::dyn::RtlGetVersion(&v) != 0) return "Windows version unknown";
  return logline::WindowsText(v.major, v.minor, v.build, v.servicePackMajor,
                              v.productType != kWorkstation);
}

bool Windows64() {
  if (sizeof(void*) == 8) return true;
  BOOL wow64 = FALSE;
  return win::dyn::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

std::string UserName() {
  wchar_t name[257] = L"";  // UNLEN + 1
  DWORD size = sizeof name / sizeof name[0];
  return ::GetUserNameW(name, &size) ? base::unicode::ToCp1252(name) : std::string();
}

std::string Hex(ULONG_PTR value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = static_cast<int>(sizeof value) * 8 - 4; shift >= 0; shift -= 4)
    text += digits[(value >> shift) & 0xF];
  return "0x" + text;
}

}  // namespace

base::Options ProcessOptions() {
  const wchar_t* line = ::GetCommandLineW();
  return base::ParseCommandLine(line ? line : L"");
}

std::wstring DefaultLogPath() {
  const std::wstring temp = win::ReadPath<wchar_t>(
      [](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
  return temp.empty() ? std::wstring() : temp + base::unicode::FromCp1252(kLogFileName);
}

std::wstring LogPath(const base::Options& options) {
  return options.logFile ? *options.logFile : DefaultLogPath();
}

logline::StartFacts GatherStartFacts(const base::Options& options) {
  logline::StartFacts f;
  f.version = UPDATER_VERSION;
  f.executable = base::unicode::ToCp1252(win::ExecutablePath());
  f.currentDirectory = base::unicode::ToCp1252(win::CurrentDirectory());
  f.user = UserName();
  f.windows = WindowsVersion();
  f.bits = logline::BitsText(static_cast<int>(sizeof(void*) * 8), Windows64());
  f.options = base::DescribeOptions(options);
  return f;
}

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

db::OpenOutcome OpenDatabase(db::TDM& dm, Run& run) {
  const db::OpenOutcome open =
      dm.DataModuleCreate([&run](const db::OpenNews& news) { run.Hear(news); });
  run.OpenEnded(open);
  return open;
}

void CloseDatabase(db::TDM& dm, Run& run) { run.Closed(dm.Close()); }

}  // namespace app
