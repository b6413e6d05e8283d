/*
 * Turns the process's command line into options and collects the log's path and the start facts
 * from Windows. ProcessOptions comes first, since both the path and the facts draw on its result.
 * A failed query leaves an empty or fallback value instead of stopping the run.
 */
#include "app/win/LogWin.h"

#include <windows.h>

#include "app/Texts.h"
#include "app/win/Application.h"
#include "app/win/DynCalls.h"
#include "app/win/Paths.h"

#ifndef UPDATER_VERSION
#error "UPDATER_VERSION names this program's version"
#endif

namespace app {

namespace {

const UCHAR kWorkstation = 1;  // VER_NT_WORKSTATION

std::string WindowsVersion() {
  win::OsVersionInfo v{};
  v.size = sizeof v;
  // Zero means success here, and unlike GetVersionEx the answer does not depend on the program's
  // manifest.
  const auto rtlGetVersion = win::Dyn().RtlGetVersion;
  if (!rtlGetVersion || rtlGetVersion(&v) != 0) return "Windows version unknown";
  return logline::WindowsText(v.major, v.minor, v.build, v.servicePackMajor, v.productType != kWorkstation);
}

bool Windows64() {
  // A 64-bit process proves a 64-bit system; a 32-bit one must ask whether it runs under WOW64,
  // and a missing or failed call counts as no.
  if (sizeof(void*) == 8) return true;
  const auto isWow64 = win::Dyn().IsWow64Process;
  BOOL wow64 = FALSE;
  return isWow64 && isWow64(::GetCurrentProcess(), &wow64) && wow64;
}

std::string UserName() {
  char name[257] = "";  // UNLEN + 1
  DWORD size = sizeof name;
  return ::GetUserNameA(name, &size) ? std::string(name) : std::string();
}

}  // namespace

Options ProcessOptions() {
  const char* line = ::GetCommandLineA();
  return ParseCommandLine(line ? line : "");
}

std::string LogPath(const Options& options) {
  if (options.logFile) return *options.logFile;
  const std::string temp = win::ReadPath<char>([](char* buffer, DWORD size) { return ::GetTempPathA(size, buffer); });
  // GetTempPathA ends its result with a backslash, so the name is appended directly.
  return temp.empty() ? std::string() : temp + texts::kLogFileName;
}

logline::StartFacts GatherStartFacts(const Options& options) {
  logline::StartFacts f;
  f.version = UPDATER_VERSION;
  f.executable = win::ExecutablePath();
  f.currentDirectory = win::ReadPath<char>([](char* buffer, DWORD size) { return ::GetCurrentDirectoryA(size, buffer); });
  f.user = UserName();
  f.windows = WindowsVersion();
  f.bits = logline::BitsText(static_cast<int>(sizeof(void*) * 8), Windows64());
  f.options = DescribeOptions(options);
  return f;
}

}  // namespace app
