// Starts a program for a test. Wine's process start fails now and then, under load, with an
// internal error before the program has run at all: one more try after a short pause, so a case
// never fails on the start of its own helper program. Any other failure is the caller's to report.
#pragma once
#include <windows.h>

namespace testsupport {

// CreateProcessW's own arguments; false with *error set when the program did not start.
inline bool StartProcess(const wchar_t* exe, wchar_t* commandLine, BOOL inheritHandles,
                         const wchar_t* directory, STARTUPINFOW& startup, PROCESS_INFORMATION& info,
                         DWORD& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (CreateProcessW(exe, commandLine, nullptr, nullptr, inheritHandles, 0, nullptr, directory,
                       &startup, &info)) {
      error = ERROR_SUCCESS;
      return true;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) return false;
  }
  return false;
}

}  // namespace testsupport
