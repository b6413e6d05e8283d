// Calls that may block for long (the database's) run on a thread of their own, so that the
// window's thread never blocks on them: it starts a call and goes back to its message loop, which
// waits on the call's Ready handle together with its messages. The same thread serves every call,
// from the first to the end of the process: a library that keeps state per thread (the embedded
// database engine does) sees one thread only.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>

namespace win {

class Worker {
 private:
  struct CallState;
  struct ThreadState;

 public:
  // Given to the work: hands a note to the waiting thread, which runs it in RunNotes. Once the call
  // is left behind, notes are dropped and false comes back. Work whose step the waiting thread
  // must hear of before it happens (a commit about to be sent) posts first and skips the step
  // on false.
  class Post {
   public:
    bool operator()(std::function<void()> note) const;

   private:
    friend class Worker;
    explicit Post(std::shared_ptr<CallState> call) : call_(std::move(call)) {}
    std::shared_ptr<CallState> call_;
  };
  using Work = std::function<void(const Post&)>;

  enum class Ended {
    InTime,      // the work ended within the bound
    LeftBehind,  // the bound passed first: the work goes on alone and the worker is stuck
    NotRun,      // a call is still running, or no thread could be started
  };

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Lets the thread end once it is idle, without waiting for it: a call left behind keeps what
  // it uses alive by itself.
  ~Worker();

  // Starts work on the worker's thread (started by the first call) and returns at once. False
  // when no thread could be had, or when the last call has not ended (still waited for, or left
  // behind): calls never overlap or nest.
  bool Start(Work work);
  // Signalled whenever the running call has a note waiting or has ended.
  HANDLE Ready() const;
  // Runs the notes posted so far, on this thread; true once the call has ended and its last
  // note has run.
  bool RunNotes();
  // The waiting thread stops waiting: later notes are dropped, and no call starts until this one
  // has ended.
  void LeaveBehind();

  // Start, then wait here at most boundMs running the notes, for the times no window is up.
  Ended Call(Work work, DWORD boundMs);

  // A call left behind has not ended yet.
  bool Stuck() const;

 private:
  static unsigned __stdcall Serve(void* arg);
  static void SettleNotes(void* context);
  bool Busy() const;
  bool StartThread();

  std::shared_ptr<ThreadState> thread_;
  std::shared_ptr<CallState> call_;  // the last call started
  bool leftBehind_ = false;
};

}  // namespace win
