#include "app/win/Worker.h"

#include <process.h>

#include <utility>
#include <vector>

#include "app/win/Handle.h"

namespace win {

// Shared by the waiting thread and the work's thread; whichever lets go last frees it, so a call
// left behind never uses what the waiting thread has already given up.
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

namespace {

struct Locked {
  explicit Locked(CRITICAL_SECTION& section) : s(section) { ::EnterCriticalSection(&s); }
  ~Locked() { ::LeaveCriticalSection(&s); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  CRITICAL_SECTION& s;
};

unsigned __stdcall RunCall(void* arg) {
  // The thread's own reference, taken over from Call.
  std::unique_ptr<std::shared_ptr<Worker::CallState>> owned(
      static_cast<std::shared_ptr<Worker::CallState>*>(arg));
  const std::shared_ptr<Worker::CallState> call = *owned;
  try {
    call->work(Worker::Post(call));
  } catch (...) {
    // The work reports what it found through its own values; nothing may escape the thread.
  }
  ::SetEvent(call->done.Get());
  return 0;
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

void Worker::Post::operator()(std::function<void()> note) const {
  {
    Locked locked(call_->lock);
    if (!call_->listening) return;
    call_->notes.push_back(std::move(note));
  }
  ::SetEvent(call_->noted.Get());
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

  // The C run-time's own thread start, as the work uses the run-time.
  auto* threadRef = new std::shared_ptr<CallState>(call);
  const uintptr_t started = ::_beginthreadex(nullptr, 0, &RunCall, threadRef, 0, nullptr);
  if (!started) {
    delete threadRef;
    return Ended::NotRun;
  }
  // Nobody joins the thread: it ends by itself, or with the process.
  const Handle thread(reinterpret_cast<HANDLE>(started));

  const HANDLE waitFor[] = {call->done.Get(), call->noted.Get()};
  const DWORD count = 2;
  const DWORD start = ::GetTickCount();
  for (;;) {
    const DWORD elapsed = ::GetTickCount() - start;
    const DWORD left = elapsed >= boundMs ? 0 : boundMs - elapsed;
    const DWORD result = pump ? ::MsgWaitForMultipleObjects(count, waitFor, FALSE, left, QS_ALLINPUT)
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
