// The system's own words for an error code: the one place a Win32 error becomes text.
#pragma once
#include <windows.h>

#include <string>

#include "base/Unicode.h"

namespace win {

struct SystemError {
  DWORD code = 0;
  // FormatMessage's text in code page 1252, as every text shown, without its trailing line break;
  // empty when the system has none.
  std::string text;

  // The text, or "System error. Code: N." when the system has none.
  std::string Message() const {
    return text.empty() ? "System error. Code: " + std::to_string(code) + "." : text;
  }
};

// Defined here: one object fewer in the executable, whose unwind tables take room of their own.
inline SystemError DescribeError(DWORD code) {
  wchar_t buffer[1024] = {};
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' ||
                   buffer[n - 1] == L'\t'))
    --n;
  return {code, base::unicode::ToCp1252(std::wstring(buffer, n))};
}

// The calling thread's last error, read as its first act: call it on the line after the call
// that failed, before anything else can set it.
inline SystemError LastError() { return DescribeError(::GetLastError()); }

}  // namespace win
