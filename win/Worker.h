// Calls that may block for long (the database's) run on a thread of their own, so that the
// window's thread never blocks on them: it waits a bounded time and keeps handling its messages.
// The same thread serves every call, from the first to the end of the process: a library that
// keeps state per thread (the embedded database engine does) sees one thread only.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>

namespace win {

class Worker {
 public:
  struct CallState;
  struct ThreadState;

  // Given to the work: hands a note to the waiting thread, which runs it there while it waits,
  // or before Call returns. Notes posted once the waiting thread has stopped waiting are dropped.
  // True when the note was taken, so it will run: work that must not act unheard asks first.
  class Post {
   public:
    explicit Post(std::shared_ptr<CallState> call) : call_(std::move(call)) {}
    bool operator()(std::function<void()> note) const;

   private:
    std::shared_ptr<CallState> call_;
  };
  using Work = std::function<void(const Post&)>;

  enum class Ended {
    InTime,      // the work ended within the bound
    LeftBehind,  // the bound passed first: the work goes on alone and the worker is stuck
    NotRun,      // the worker is stuck, or no thread could be started
  };

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Lets the thread end once it is idle, without waiting for it: a call left behind keeps what
  // it uses alive by itself.
  ~Worker();

  // Runs work on the worker's thread (started by the first call) and waits at most boundMs for
  // it, calling pump whenever window messages arrive (none are handled when pump is empty) and
  // running the work's notes. While a call left behind still runs, no other starts.
  Ended Call(Work work, DWORD boundMs, const std::function<void()>& pump);

  // A call left behind has not ended yet.
  bool Stuck() const;

 private:
  std::shared_ptr<ThreadState> thread_;
  std::shared_ptr<CallState> leftBehind_;
};

}  // namespace win
