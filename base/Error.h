// The program's own exception, and why a call of the system failed. Messages are in code page
// 1252, like every text.
// Size: see docs/building.md, "Executable size".
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace base {

// Why a call of the system failed: its code (GetLastError on Windows, errno elsewhere) and the
// system's own words for it, without a trailing line break; empty when the system has none.
// Made by base::sys::DescribeError and LastError, the one place an error code becomes text.
struct SystemError {
  unsigned long code = 0;
  std::string text;

  // The text, or "System error. Code: N." when the system has none: what a user is shown.
  std::string Message() const {
    return text.empty() ? "System error. Code: " + std::to_string(code) + "." : text;
  }
  // "error N: text" (or "error N"): how the log gives a reason.
  std::string Logged() const {
    return "error " + std::to_string(code) + (text.empty() ? std::string() : ": " + text);
  }
};

// " (error N: text)" to end a log line with, or nothing when there is no reason.
inline std::string LoggedReason(const std::optional<SystemError>& why) {
  return why ? " (" + why->Logged() + ")" : std::string();
}

// what() is the text a user is shown; Why() keeps the system's reason when a failed call of the
// system caused the error, so that the log can give its code.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, SystemError why)
      : message_(std::move(message)), why_(std::move(why)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::optional<SystemError>& Why() const noexcept { return why_; }

 private:
  std::string message_;
  std::optional<SystemError> why_;
};

}  // namespace base
