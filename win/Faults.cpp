#include "win/Faults.h"

#include <process.h>

#include <csignal>
#include <exception>

#include "win/DynCalls.h"
#include "win/Exit.h"
#include "win/Paths.h"

namespace win {

namespace {

// How long the faulting thread waits for the fault to be told before it ends the process itself:
// the watcher may be held by what the fault left held (the loader's lock, the heap's).
const DWORD kTellMs = 10000;
// Room a stack overflow leaves for the system to raise it and for the hand-over; the tell itself
// runs on the watcher's stack.
const ULONG kStackReserve = 64 * 1024;
const int kSlots = 8;
// The system's own callback filter flag of the user-mode exception policy (Windows 7 SP1).
const DWORD kCallbackFilterEnabled = 0x1;

// The process's one fault path; set once, never freed, as faults may come while it ends.
struct State {
  FaultReport* report = nullptr;
  unsigned fallbackCode = 1;
  DWORD windowThread = 0;
  DWORD watcherThread = 0;
  HANDLE faultRaised = nullptr;     // manual reset: code and address are set
  HANDLE watchedChanged = nullptr;  // auto reset: a slot was taken or let go
  volatile LONG faulted = 0;        // the first fault (or end) has claimed the path
  volatile unsigned long code = 0;
  const void* volatile address = nullptr;
  // For an exception a program raises itself (a C++ throw, abort()), the calls that led to it,
  // taken on the faulting thread: where it was raised is a system library's code.
  void* frames[62] = {};
  volatile USHORT frameCount = 0;
  CRITICAL_SECTION lock;  // the slots
  struct Slot {
    HANDLE thread = nullptr;
    bool watched = false;   // false with a thread: let go, its end is no fault
    volatile DWORD id = 0;  // while watched: its faults end the run as they are raised
    void (*settle)(void*) = nullptr;  // run before its end is told
    void* context = nullptr;
  } slots[kSlots];
};
State state;

std::wstring ModuleAt(const void* address) {
  // Found from the memory itself: the loader's own lists may be in the state the fault left them.
  MEMORY_BASIC_INFORMATION memory{};
  if (!address || ::VirtualQuery(address, &memory, sizeof memory) == 0 ||
      memory.Type != MEM_IMAGE || !memory.AllocationBase)
    return std::wstring();
  const HMODULE module = static_cast<HMODULE>(memory.AllocationBase);
  // Its name read from the process's memory, not asked of the loader, whose lock the faulting
  // thread may hold (a fault in a library's DllMain).
  const std::wstring path = ReadPath<wchar_t>([module](wchar_t* buffer, DWORD size) {
    return dyn::GetModuleFileNameExW(::GetCurrentProcess(), module, buffer, size);
  });
  return path.empty() ? ModulePath(module) : path;
}

// The image that holds address, by its base.
const void* ImageAt(const void* address) {
  MEMORY_BASIC_INFORMATION memory{};
  if (!address || ::VirtualQuery(address, &memory, sizeof memory) == 0 || memory.Type != MEM_IMAGE)
    return nullptr;
  return memory.AllocationBase;
}

bool Raised(unsigned long code) {
  return code == kCppExceptionCode || code == kAbortCode || code == 0xE06D7363UL;
}

// Paths differ in case only in their ASCII letters here: the Windows directory and a module in it.
std::wstring Lower(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

// For a raised exception, the first call outside this program's fault path and outside the
// system's libraries: the module that raised it. Null when the calls say nothing more.
const void* Raiser() {
  const USHORT count = state.frameCount;
  const void* own = ImageAt(reinterpret_cast<const void*>(&Raiser));
  USHORT i = 0;
  while (i < count && ImageAt(state.frames[i]) == own) ++i;  // the fault path's own calls
  std::wstring windows = Lower(WindowsDirectory());
  if (!windows.empty()) windows += L'\\';
  for (; i < count; ++i) {
    const std::wstring module = Lower(ModuleAt(state.frames[i]));
    if (!module.empty() && (windows.empty() || module.compare(0, windows.size(), windows) != 0))
      return state.frames[i];
  }
  return nullptr;
}

[[noreturn]] void Tell(Fault fault) {
  if (Raised(fault.code))
    if (const void* raiser = Raiser()) fault.address = raiser;
  fault.module = ModuleAt(fault.address);
  EndNow((*state.report)(fault));
}

// On the faulting thread: as little as can be done on an exhausted stack, then wait to be ended.
[[noreturn]] void Faulted(unsigned long code, const void* address) {
  // A fault while a fault is told (the watcher's own included) ends the process as it is.
  if (::GetCurrentThreadId() == state.watcherThread) EndNow(state.fallbackCode);
  if (::InterlockedCompareExchange(&state.faulted, 1, 0) != 0) {
    ::Sleep(kTellMs);
    EndNow(state.fallbackCode);
  }
  state.code = code;
  state.address = address;
  if (Raised(code)) state.frameCount = ::RtlCaptureStackBackTrace(0, 62, state.frames, nullptr);
  if (!state.watcherThread) {
    Fault fault;
    fault.code = code;
    fault.address = address;
    Tell(fault);
  }
  ::SetEvent(state.faultRaised);
  ::Sleep(kTellMs);
  EndNow(state.fallbackCode);
}

// Faults of the processor and the system's memory, which no part of this program expects to be
// handled; C++ exceptions and the system's notices are not among them.
bool HardwareFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

// The window's thread, or a watched one.
bool OwnThread(DWORD id) {
  if (id == state.windowThread) return true;
  for (const State::Slot& slot : state.slots)
    if (slot.id == id) return true;
  return false;
}

// The first look at every exception, before any handler of a frame. On the program's own threads
// the system would swallow a fault: its callback dispatcher (window procedures, hooks on the
// window's thread) and its loader (a library's DllMain, on the database's thread: the load then
// just fails, and the run ends as a database not opened, which sites retry). Such a fault ends
// the run here. A stack overflow ends it here on any thread: later there may be no stack left to
// do it.
LONG CALLBACK FirstLook(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  if (!record) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD code = record->ExceptionCode;
  if (code == EXCEPTION_STACK_OVERFLOW ||
      (HardwareFault(code) && OwnThread(::GetCurrentThreadId())))
    Faulted(code, record->ExceptionAddress);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI Unhandled(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  Faulted(record ? record->ExceptionCode : 0, record ? record->ExceptionAddress : nullptr);
}

[[noreturn]] void Terminated() { Faulted(kCppExceptionCode, __builtin_return_address(0)); }

void Aborted(int) { Faulted(kAbortCode, __builtin_return_address(0)); }

unsigned __stdcall Watch(void*) {
  for (;;) {
    HANDLE handles[2 + kSlots] = {state.faultRaised, state.watchedChanged};
    int slotOf[2 + kSlots] = {-1, -1};
    DWORD count = 2;
    {
      ::EnterCriticalSection(&state.lock);
      for (int i = 0; i < kSlots; ++i) {
        State::Slot& slot = state.slots[i];
        if (!slot.thread) continue;
        if (slot.watched) {
          slotOf[count] = i;
          handles[count++] = slot.thread;
        } else if (::WaitForSingleObject(slot.thread, 0) == WAIT_OBJECT_0) {
          ::CloseHandle(slot.thread);  // let go and ended: the slot is free again
          slot.thread = nullptr;
        }
      }
      ::LeaveCriticalSection(&state.lock);
    }
    const DWORD waited = ::WaitForMultipleObjects(count, handles, FALSE, 1000);
    if (waited == WAIT_OBJECT_0) {
      Fault fault;
      fault.code = state.code;
      fault.address = state.address;
      Tell(fault);
    }
    if (waited < WAIT_OBJECT_0 + 2 || waited >= WAIT_OBJECT_0 + count) continue;
    const int i = slotOf[waited - WAIT_OBJECT_0];
    Fault fault;
    void (*settle)(void*) = nullptr;
    void* context = nullptr;
    {
      ::EnterCriticalSection(&state.lock);
      const bool died = state.slots[i].watched;
      DWORD exitCode = 0;
      if (died) ::GetExitCodeThread(state.slots[i].thread, &exitCode);
      settle = state.slots[i].settle;
      context = state.slots[i].context;
      ::LeaveCriticalSection(&state.lock);
      if (!died) continue;
      fault.threadExitCode = exitCode;
    }
    // A thread that faulted waits to be ended, so this end had no fault to tell but its own,
    // unless one was raised meanwhile: then that one is told.
    if (::InterlockedCompareExchange(&state.faulted, 1, 0) != 0) continue;
    if (settle) settle(context);
    Tell(fault);
  }
}

}  // namespace

void ReserveStackForFaults() {
  ULONG size = kStackReserve;
  dyn::SetThreadStackGuarantee(&size);
}

bool EndFaultsThroughWatcher(FaultReport report, unsigned fallbackCode) {
  state.report = new FaultReport(std::move(report));
  state.fallbackCode = fallbackCode;
  state.windowThread = ::GetCurrentThreadId();
  ::InitializeCriticalSection(&state.lock);
  // Nobody may have to answer a fault: unattended runs would wait behind the box for ever.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Also looks up the run-time table now, loading what it needs: the watcher must not need the
  // loader later.
  ReserveStackForFaults();
  // Where the system lets a program say so, exceptions in callbacks are not swallowed.
  DWORD policy = 0;
  if (dyn::GetProcessUserModeExceptionPolicy(&policy))
    dyn::SetProcessUserModeExceptionPolicy(policy & ~kCallbackFilterEnabled);

  state.faultRaised = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state.watchedChanged = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (state.faultRaised && state.watchedChanged) {
    unsigned id = 0;
    const uintptr_t watcher = ::_beginthreadex(nullptr, 0, &Watch, nullptr, 0, &id);
    if (watcher) {
      state.watcherThread = id;
      ::CloseHandle(reinterpret_cast<HANDLE>(watcher));
    }
  }
  ::AddVectoredExceptionHandler(1, &FirstLook);
  ::SetUnhandledExceptionFilter(&Unhandled);
  std::set_terminate(&Terminated);
  std::signal(SIGABRT, &Aborted);
  return state.watcherThread != 0;
}

WatchThisThread::WatchThisThread(void (*settle)(void*), void* context) : slot_(-1) {
  if (!state.watcherThread) return;
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                         SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0))
    return;
  ::EnterCriticalSection(&state.lock);
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    if (state.slots[i].thread) continue;
    state.slots[i].thread = self;
    state.slots[i].watched = true;
    state.slots[i].id = ::GetCurrentThreadId();
    state.slots[i].settle = settle;
    state.slots[i].context = context;
    slot_ = i;
  }
  ::LeaveCriticalSection(&state.lock);
  if (slot_ < 0) ::CloseHandle(self);
  ::SetEvent(state.watchedChanged);
}

WatchThisThread::~WatchThisThread() {
  if (slot_ < 0) return;
  ::EnterCriticalSection(&state.lock);
  state.slots[slot_].watched = false;
  state.slots[slot_].id = 0;
  state.slots[slot_].settle = nullptr;
  state.slots[slot_].context = nullptr;
  ::LeaveCriticalSection(&state.lock);
  ::SetEvent(state.watchedChanged);
}

}  // namespace win
