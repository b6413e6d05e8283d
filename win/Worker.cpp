#include "win/Worker.h"

#include <process.h>

#include <utility>
#include <vector>

#include "win/Handle.h"

namespace win {

namespace {
struct Locked {
  explicit Locked(CRITICAL_SECTION& section) : s(section) { ::EnterCriticalSection(&s); }
  ~Locked() { ::LeaveCriticalSection(&s); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  CRITICAL_SECTION& s;
};
}  // namespace

// One call, shared by the waiting thread and the worker's thread; whichever lets go last frees
// it, so a call left behind never uses what the waiting thread has already given up.
struct Worker::CallState {
  CallState() { ::InitializeCriticalSection(&lock); }
  ~CallState() { ::DeleteCriticalSection(&lock); }
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

  Work work;
  Handle done;   // manual reset: the work has ended
  Handle noted;  // auto reset: a note is waiting
  CRITICAL_SECTION lock;
  std::vector<std::function<void()>> notes;  // under lock
  bool listening = true;                     // under lock: notes are still run
};

// What the worker's thread serves: the next call, and whether to end once idle.
struct Worker::ThreadState {
  ThreadState() { ::InitializeCriticalSection(&lock); }
  ~ThreadState() { ::DeleteCriticalSection(&lock); }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  Handle wake;  // auto reset: a call or the request to end is waiting
  Handle thread;
  CRITICAL_SECTION lock;
  std::shared_ptr<CallState> next;  // under lock
  bool end = false;                 // under lock
};

namespace {

unsigned __stdcall Serve(void* arg) {
  // The thread's own reference, taken over from Call.
  std::unique_ptr<std::shared_ptr<Worker::ThreadState>> owned(
      static_cast<std::shared_ptr<Worker::ThreadState>*>(arg));
  const std::shared_ptr<Worker::ThreadState> state = *owned;
  for (;;) {
    ::WaitForSingleObject(state->wake.Get(), INFINITE);
    std::shared_ptr<Worker::CallState> call;
    bool end = false;
    {
      Locked locked(state->lock);
      call.swap(state->next);
      end = state->end;
    }
    if (call) {
      try {
        call->work(Worker::Post(call));
      } catch (...) {
        // The work reports what it found through its own values; nothing may escape the thread.
      }
      ::SetEvent(call->done.Get());
    }
    if (end) return 0;
  }
}

// Runs the notes posted so far, on the calling thread.
void RunNotes(Worker::CallState& call) {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      Locked locked(call.lock);
      batch.swap(call.notes);
    }
    if (batch.empty()) return;
    for (const auto& note : batch) note();
  }
}

}  // namespace

bool Worker::Post::operator()(std::function<void()> note) const {
  {
    Locked locked(call_->lock);
    if (!call_->listening) return false;
    call_->notes.push_back(std::move(note));
  }
  ::SetEvent(call_->noted.Get());
  return true;
}

Worker::~Worker() {
  if (!thread_) return;
  {
    Locked locked(thread_->lock);
    thread_->end = true;
  }
  ::SetEvent(thread_->wake.Get());
}

bool Worker::Stuck() const {
  return leftBehind_ && ::WaitForSingleObject(leftBehind_->done.Get(), 0) != WAIT_OBJECT_0;
}

Worker::Ended Worker::Call(Work work, DWORD boundMs, const std::function<void()>& pump) {
  if (Stuck()) return Ended::NotRun;
  leftBehind_.reset();

  auto call = std::make_shared<CallState>();
  call->work = std::move(work);
  call->done.Reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  call->noted.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!call->done || !call->noted) return Ended::NotRun;

  if (!thread_) {
    auto state = std::make_shared<ThreadState>();
    state->wake.Reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!state->wake) return Ended::NotRun;
    // The C run-time's own thread start, as the work uses the run-time.
    auto* threadRef = new std::shared_ptr<ThreadState>(state);
    const uintptr_t started = ::_beginthreadex(nullptr, 0, &Serve, threadRef, 0, nullptr);
    if (!started) {
      delete threadRef;
      return Ended::NotRun;
    }
    state->thread.Reset(reinterpret_cast<HANDLE>(started));
    thread_ = state;
  }
  {
    Locked locked(thread_->lock);
    thread_->next = call;
  }
  ::SetEvent(thread_->wake.Get());

  const HANDLE waitFor[] = {call->done.Get(), call->noted.Get()};
  const DWORD count = 2;
  const DWORD start = ::GetTickCount();
  for (;;) {
    const DWORD elapsed = ::GetTickCount() - start;
    const DWORD left = elapsed >= boundMs ? 0 : boundMs - elapsed;
    const DWORD result = pump
                             ? ::MsgWaitForMultipleObjects(count, waitFor, FALSE, left, QS_ALLINPUT)
                             : ::WaitForMultipleObjects(count, waitFor, FALSE, left);
    if (result == WAIT_OBJECT_0) {
      RunNotes(*call);
      return Ended::InTime;
    }
    if (result == WAIT_OBJECT_0 + 1) {
      RunNotes(*call);
      continue;
    }
    if (pump && result == WAIT_OBJECT_0 + count) {
      pump();
      continue;
    }
    break;  // the bound passed (or the wait failed)
  }
  if (::WaitForSingleObject(call->done.Get(), 0) == WAIT_OBJECT_0) {
    RunNotes(*call);
    return Ended::InTime;
  }
  // What was told before the bound still counts; what comes later is not listened to.
  {
    Locked locked(call->lock);
    call->listening = false;
  }
  RunNotes(*call);
  leftBehind_ = call;
  return Ended::LeftBehind;
}

}  // namespace win
