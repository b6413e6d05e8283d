// Work off the window's thread, under Wine with real threads: the waiting thread keeps handling
// its messages and runs the work's notes; a call past its bound is left behind and blocks the
// next one until it has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win/Handle.h"
#include "win/Worker.h"

namespace {

using Ended = win::Worker::Ended;

DWORD ThreadId() { return ::GetCurrentThreadId(); }

TEST(Worker, RunsTheWorkOnItsThreadAndItsNotesHereBeforeReturning) {
  win::Worker worker;
  const DWORD here = ThreadId();
  DWORD workThread = 0;
  std::vector<std::string> notes;
  std::vector<DWORD> noteThreads;
  const Ended ended = worker.Call(
      [&](const win::Worker::Post& post) {
        workThread = ThreadId();
        for (const char* n : {"first", "second", "third"})
          post([&, n] {
            notes.push_back(n);
            noteThreads.push_back(ThreadId());
          });
      },
      10000, [] {});

  EXPECT_EQ(ended, Ended::InTime);
  EXPECT_NE(workThread, 0u);
  EXPECT_NE(workThread, here);
  EXPECT_EQ(notes, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(noteThreads, (std::vector<DWORD>(3, here)));
  EXPECT_FALSE(worker.Stuck());

  // Every call runs on the same thread.
  DWORD secondThread = 0;
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { secondThread = ThreadId(); }, 10000, {}),
            Ended::InTime);
  EXPECT_EQ(secondThread, workThread);
}

// While the work runs, messages that arrive for this thread's windows are handled.
TEST(Worker, PumpsWhileItWaits) {
  win::Worker worker;
  const win::Handle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // The work waits until a message posted to this thread has been handled here.
  MSG queue;
  ::PeekMessageA(&queue, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its message queue
  ASSERT_TRUE(::PostThreadMessageA(ThreadId(), WM_APP, 0, 0));
  int handled = 0;
  const Ended ended = worker.Call(
      [&](const win::Worker::Post&) { ::WaitForSingleObject(release.Get(), 10000); }, 10000,
      [&] {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
          if (msg.message == WM_APP) {
            ++handled;
            ::SetEvent(release.Get());
          }
      });
  EXPECT_EQ(ended, Ended::InTime);
  EXPECT_EQ(handled, 1);
}

TEST(Worker, LeavesWorkPastItsBoundBehindAndStartsNoMoreUntilItEnds) {
  win::Worker worker;
  const win::Handle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const win::Handle toldLate(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::string> notes;
  // Whether each note was taken: the work can tell that nobody hears it any more.
  bool takenBefore = false, takenAfter = true;
  const Ended ended = worker.Call(
      [&, r = release.Get(), late = toldLate.Get()](const win::Worker::Post& post) {
        takenBefore = post([&] { notes.push_back("before the bound"); });
        ::WaitForSingleObject(r, INFINITE);
        takenAfter = post([&] { notes.push_back("after the bound"); });
        ::SetEvent(late);
      },
      200, [] {});

  EXPECT_EQ(ended, Ended::LeftBehind);
  EXPECT_EQ(notes, std::vector<std::string>{"before the bound"});
  EXPECT_TRUE(worker.Stuck());
  bool ran = false;
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { ran = true; }, 10000, {}), Ended::NotRun);
  EXPECT_FALSE(ran);

  // Once the work left behind has ended, what it told late is dropped and calls run again.
  ::SetEvent(release.Get());
  ASSERT_EQ(::WaitForSingleObject(toldLate.Get(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(takenBefore);
  EXPECT_FALSE(takenAfter);
  for (int i = 0; i < 1000 && worker.Stuck(); ++i) ::Sleep(10);
  EXPECT_FALSE(worker.Stuck());
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { ran = true; }, 10000, {}), Ended::InTime);
  EXPECT_TRUE(ran);
  EXPECT_EQ(notes, std::vector<std::string>{"before the bound"});
}

}  // namespace
