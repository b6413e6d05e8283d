// The system's own words for an error code.
#pragma once
#include <windows.h>

#include <string>

#include "base/Unicode.h"

namespace win {

// FormatMessage's text for error, in code page 1252 as every text shown, without its trailing
// line break; "System error. Code: N." when the system has none. Defined here: one object fewer
// in the executable, whose unwind tables take room of their own.
inline std::string SystemMessage(DWORD error) {
  wchar_t buffer[1024] = {};
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   error, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  std::string reason = base::unicode::ToCp1252(std::wstring(buffer, n));
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ' ||
                             reason.back() == '\t')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "System error. Code: " + std::to_string(error) + ".";
  return reason;
}

}  // namespace win
