#include "win/Worker.h"

#include <process.h>

#include <atomic>
#include <utility>
#include <vector>

#include "base/Ticks.h"
#include "win/CriticalSection.h"
#include "win/Faults.h"
#include "win/Handle.h"

namespace win {

// One call, shared by the waiting thread and the worker's thread; whichever lets go last frees
// it, so a call left behind never uses what the waiting thread has already given up.
struct Worker::CallState {
  Work work;
  Handle done;   // manual reset: the work has ended
  Handle ready;  // auto reset: a note is waiting, or the work has ended
  Handle heard;  // manual reset: every note posted so far has run
  CriticalSection lock;
  std::vector<std::function<void()>> notes;  // under lock
  std::size_t unheard = 0;                   // under lock: posted and not yet run
  bool listening = true;                     // under lock: notes are still run
};

namespace {
// How long the end of the worker's thread waits to be told while its notes are still unheard:
// the waiting thread runs them as soon as it gets a core, a blocked one never.
const DWORD kSettleMs = 2000;
}  // namespace

// What the worker's thread serves: the next call, and whether to end once idle.
struct Worker::ThreadState {
  Handle wake;  // auto reset: a call or the request to end is waiting
  Handle thread;
  CriticalSection lock;
  std::shared_ptr<CallState> next;  // under lock
  bool end = false;                 // under lock
  // The call being worked: read, without the lock, once the thread has ended in it (a lock it
  // died holding would never be free). The thread's own reference keeps it alive then.
  std::atomic<CallState*> current{nullptr};
};

// Before the end of the worker's thread is told as a crash: what its call told before (the client
// library loaded, say) is heard first, so the log has it ahead of the crash line.
void Worker::SettleNotes(void* context) {
  const ThreadState* state = static_cast<const ThreadState*>(context);
  if (const CallState* call = state->current.load())
    ::WaitForSingleObject(call->heard.Get(), kSettleMs);
}

unsigned __stdcall Worker::Serve(void* arg) {
  // The thread's own reference, taken over from StartThread.
  std::unique_ptr<std::shared_ptr<ThreadState>> owned(
      static_cast<std::shared_ptr<ThreadState>*>(arg));
  const std::shared_ptr<ThreadState> state = *owned;
  // A stack overflow in the work must leave room to be handed over, and a fault here (the
  // system's loader would swallow one in a library's DllMain) or this thread's end before the
  // worker lets it end is a crash, told at once, not a call that failed or never answers.
  ReserveStackForFaults();
  const WatchThisThread watched(&SettleNotes, state.get());
  for (;;) {
    ::WaitForSingleObject(state->wake.Get(), INFINITE);
    std::shared_ptr<CallState> call;
    bool end = false;
    {
      CriticalSection::Lock locked(state->lock);
      call.swap(state->next);
      end = state->end;
    }
    if (call) {
      state->current = call.get();
      try {
        call->work(Post(call));
      } catch (...) {
        // The work reports what it found through its own values; nothing may escape the thread.
      }
      state->current = nullptr;
      ::SetEvent(call->done.Get());
      ::SetEvent(call->ready.Get());
    }
    if (end) return 0;
  }
}

bool Worker::Post::operator()(std::function<void()> note) const {
  {
    CriticalSection::Lock locked(call_->lock);
    if (!call_->listening) return false;
    call_->notes.push_back(std::move(note));
    ++call_->unheard;
    ::ResetEvent(call_->heard.Get());
  }
  ::SetEvent(call_->ready.Get());
  return true;
}

Worker::~Worker() {
  if (!thread_) return;
  {
    CriticalSection::Lock locked(thread_->lock);
    thread_->end = true;
  }
  ::SetEvent(thread_->wake.Get());
}

bool Worker::Busy() const {
  return call_ && ::WaitForSingleObject(call_->done.Get(), 0) != WAIT_OBJECT_0;
}

bool Worker::Stuck() const { return leftBehind_ && Busy(); }

HANDLE Worker::Ready() const { return call_ ? call_->ready.Get() : nullptr; }

bool Worker::StartThread() {
  auto state = std::make_shared<ThreadState>();
  state->wake.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!state->wake) return false;
  // The C run-time's own thread start, as the work uses the run-time.
  auto* threadRef = new std::shared_ptr<ThreadState>(state);
  const uintptr_t started = ::_beginthreadex(nullptr, 0, &Serve, threadRef, 0, nullptr);
  if (!started) {
    delete threadRef;
    return false;
  }
  state->thread.Reset(reinterpret_cast<HANDLE>(started));
  thread_ = state;
  return true;
}

bool Worker::Start(Work work) {
  if (Busy()) return false;
  auto call = std::make_shared<CallState>();
  call->work = std::move(work);
  call->done.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  call->ready.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  call->heard.Reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!call->done || !call->ready || !call->heard) return false;
  if (!thread_ && !StartThread()) return false;

  call_ = call;
  leftBehind_ = false;
  {
    CriticalSection::Lock locked(thread_->lock);
    thread_->next = call;
  }
  ::SetEvent(thread_->wake.Get());
  return true;
}

bool Worker::RunNotes() {
  if (!call_) return true;
  // Seen before the last batch is taken: every note the work posted is in it.
  const bool ended = ::WaitForSingleObject(call_->done.Get(), 0) == WAIT_OBJECT_0;
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      CriticalSection::Lock locked(call_->lock);
      batch.swap(call_->notes);
    }
    if (batch.empty()) return ended;
    for (const auto& note : batch) note();
    CriticalSection::Lock locked(call_->lock);
    call_->unheard -= batch.size();
    if (call_->unheard == 0) ::SetEvent(call_->heard.Get());
  }
}

void Worker::LeaveBehind() {
  if (!call_) return;
  // What was told before still counts; what comes later is not listened to.
  {
    CriticalSection::Lock locked(call_->lock);
    call_->listening = false;
  }
  RunNotes();
  leftBehind_ = true;
}

Worker::Ended Worker::Call(Work work, DWORD boundMs) {
  if (!Start(std::move(work))) return Ended::NotRun;
  const DWORD start = ::GetTickCount();
  for (;;) {
    const DWORD left = base::MillisecondsLeft(start, boundMs, ::GetTickCount());
    if (::WaitForSingleObject(Ready(), left) != WAIT_OBJECT_0) break;
    if (RunNotes()) return Ended::InTime;
  }
  if (RunNotes()) return Ended::InTime;
  LeaveBehind();
  return Ended::LeftBehind;
}

}  // namespace win
