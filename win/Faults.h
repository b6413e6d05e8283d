// Faults nobody handles, on any thread and in any module, end the process through one path: the
// faulting thread only hands the fault over and waits; a watcher thread, with a whole stack of its
// own, tells it and ends the process. A thread that must not end while the process runs (the
// database's) is watched too: its end, with or without a fault the system could report, is told
// the same way, at once.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace win {

// The exception code that names an unhandled C++ exception of this program's own run-time
// (what its throw raises), and the one abort() stands for.
constexpr unsigned long kCppExceptionCode = 0x20474343UL;
constexpr unsigned long kAbortCode = 0x40000015UL;  // the system's "fatal application exit"

// What ended the process.
struct Fault {
  unsigned long code = 0;            // the exception's code; 0 when a watched thread just ended
  const void* address = nullptr;     // where it was raised
  std::wstring module;               // the image that holds address, empty when none does
  unsigned long threadExitCode = 0;  // a watched thread that ended: its exit code
};

// Tells a fault (the log) and returns the process's exit code. It runs on the watcher's thread
// while the faulting thread waits.
using FaultReport = std::function<unsigned(const Fault&)>;

// Installs the one path, for the whole process and for good: no fault box of the system, the
// top-level filter, a first look at every exception (the system swallows faults inside window
// procedures and hooks on 64-bit systems, and inside a library's DllMain), the C++ terminate
// handler and abort(). Faults of the processor on the calling thread (the window's) are ended as
// soon as they are raised. If report has not returned within a few seconds the process ends
// anyway with fallbackCode. Returns false when no watcher thread could be had: then the faulting
// thread tells the fault itself.
bool EndFaultsThroughWatcher(FaultReport report, unsigned fallbackCode);

// Reserves room on the calling thread's stack for a stack overflow to be handed over at all.
void ReserveStackForFaults();

// For a thread that must not end while the process runs. While this object lives, the thread's
// end is told as a crash, and so is each fault of the processor on it, as soon as it is raised,
// whatever handler would catch it. Made and destroyed on the thread itself; once destroyed, the
// thread may end without a crash being told. Before its end is told, settle (when given) runs on
// the watcher's thread with context: what the thread handed over before it ended may still be on
// its way to the log, and settle waits for that, within a bound of its own.
class WatchThisThread {
 public:
  explicit WatchThisThread(void (*settle)(void*) = nullptr, void* context = nullptr);
  ~WatchThisThread();
  WatchThisThread(const WatchThisThread&) = delete;
  WatchThisThread& operator=(const WatchThisThread&) = delete;

 private:
  int slot_;
};

}  // namespace win
