// The thread's last error (errno; on Windows also GetLastError), kept across cleanup: closing a
// handle may overwrite it, and a caller about to read why its own call failed must see that
// call's reason, not the close's. Header only: every program that holds an owner has it, whether
// it links the ground or not.
#pragma once
#include <cerrno>

#ifdef _WIN32
// The two kernel32 calls, as the system declares them; the ground does not include windows.h.
extern "C" {
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall SetLastError(unsigned long code);
}
#endif

namespace base {

// Saves the last error when made and puts it back when it goes.
class KeepLastError {
 public:
#ifdef _WIN32
  KeepLastError() : errno_(errno), system_(::GetLastError()) {}
  ~KeepLastError() {
    ::SetLastError(system_);
    errno = errno_;
  }
#else
  KeepLastError() : errno_(errno) {}
  ~KeepLastError() { errno = errno_; }
#endif
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  int errno_;
#ifdef _WIN32
  unsigned long system_;
#endif
};

}  // namespace base
