// Work off the window's thread, under Wine with real threads: a start returns at once and the
// waiting thread runs the work's notes when Ready says so; calls never overlap or nest; a call
// past its bound is left behind and blocks the next one until it has ended.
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
      10000);

  EXPECT_EQ(ended, Ended::InTime);
  EXPECT_NE(workThread, 0u);
  EXPECT_NE(workThread, here);
  EXPECT_EQ(notes, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(noteThreads, (std::vector<DWORD>(3, here)));
  EXPECT_FALSE(worker.Stuck());

  // Every call runs on the same thread.
  DWORD secondThread = 0;
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { secondThread = ThreadId(); }, 10000),
            Ended::InTime);
  EXPECT_EQ(secondThread, workThread);
}

// A start hands the work over and returns: the work is still waiting for this thread when it
// does. Its notes run here, in order, as Ready tells; the last RunNotes says the call has ended.
TEST(Worker, StartReturnsAtOnceAndReadyBringsTheNotesAndTheEnd) {
  win::Worker worker;
  const win::Handle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::string> notes;
  ASSERT_TRUE(worker.Start([&, r = release.Get()](const win::Worker::Post& post) {
    post([&] { notes.push_back("waiting"); });
    ::WaitForSingleObject(r, INFINITE);
    post([&] { notes.push_back("released"); });
  }));
  ASSERT_EQ(::WaitForSingleObject(worker.Ready(), 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(worker.RunNotes());
  EXPECT_EQ(notes, std::vector<std::string>{"waiting"});

  ::SetEvent(release.Get());
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i)
    if (::WaitForSingleObject(worker.Ready(), 10000) == WAIT_OBJECT_0) ended = worker.RunNotes();
  EXPECT_TRUE(ended);
  EXPECT_EQ(notes, (std::vector<std::string>{"waiting", "released"}));
}

// One call at a time: a second start, a blocking call, or a call made by the work itself on the
// worker's thread is refused while a call runs, and nothing of it runs.
TEST(Worker, RefusesACallWhileOneRuns) {
  win::Worker worker;
  const win::Handle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  int ran = 0;
  Ended nested = Ended::InTime;
  ASSERT_TRUE(worker.Start([&, r = release.Get()](const win::Worker::Post&) {
    nested = worker.Call([&](const win::Worker::Post&) { ++ran; }, 1000);
    ::WaitForSingleObject(r, INFINITE);
  }));
  EXPECT_FALSE(worker.Start([&](const win::Worker::Post&) { ++ran; }));
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { ++ran; }, 1000), Ended::NotRun);
  ::SetEvent(release.Get());
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i)
    if (::WaitForSingleObject(worker.Ready(), 10000) == WAIT_OBJECT_0) ended = worker.RunNotes();
  ASSERT_TRUE(ended);
  EXPECT_EQ(nested, Ended::NotRun);
  EXPECT_EQ(ran, 0);
  // Once it has ended, calls run again.
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { ++ran; }, 10000), Ended::InTime);
  EXPECT_EQ(ran, 1);
}

TEST(Worker, LeavesWorkPastItsBoundBehindAndStartsNoMoreUntilItEnds) {
  win::Worker worker;
  const win::Handle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win::Handle toldLate(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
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
      200);

  EXPECT_EQ(ended, Ended::LeftBehind);
  EXPECT_EQ(notes, std::vector<std::string>{"before the bound"});
  EXPECT_TRUE(worker.Stuck());
  bool ran = false;
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { ran = true; }, 10000), Ended::NotRun);
  EXPECT_FALSE(ran);

  // Once the work left behind has ended, what it told late is dropped and calls run again.
  ::SetEvent(release.Get());
  ASSERT_EQ(::WaitForSingleObject(toldLate.Get(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(takenBefore);
  EXPECT_FALSE(takenAfter);
  for (int i = 0; i < 1000 && worker.Stuck(); ++i) ::Sleep(10);
  EXPECT_FALSE(worker.Stuck());
  EXPECT_EQ(worker.Call([&](const win::Worker::Post&) { ran = true; }, 10000), Ended::InTime);
  EXPECT_TRUE(ran);
  EXPECT_EQ(notes, std::vector<std::string>{"before the bound"});
}

}  // namespace
