// GoogleTest's own configuration point, taken ahead of its empty default for the MinGW builds.
// We build with the win32 thread model (the posix one imports functions Windows XP lacks), whose
// GCC 12 standard library has no std::mutex or std::condition_variable; GoogleTest needs them
// only for its Notification, given here on a Win32 event instead.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include "win/Handle.h"

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { ::SetEvent(event_.Get()); }
  void WaitForNotification() { ::WaitForSingleObject(event_.Get(), INFINITE); }

 private:
  ::win::Handle event_;
};

}  // namespace internal
}  // namespace testing
#endif
