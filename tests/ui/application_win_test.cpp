// The one message loop and the main window under Wine, with the messages sent as the system sends
// them: each wait ends when its handle is signalled or its time has passed, whichever comes first,
// in the order they happen; window messages are handled meanwhile; Terminate ends the loop, a quit
// message posted by anyone else does not; the session's end reaches the run whichever window the
// system asks; a window disabled by a message box is not closed.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/Unit1.h"
#include "win/Handle.h"

namespace {

int g_ticks = 0;
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

DWORD WINAPI SetHalfASecondLater(void* event) {
  ::Sleep(500);
  ::SetEvent(event);
  return 0;
}

TEST(MessageLoop, EndsEachWaitWhenItsHandleIsSignalledOrItsTimeHasPassed) {
  ui::TApplication application(true, true, {});
  application.Initialize(::GetModuleHandleW(nullptr));
  const win::Handle soon(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const win::Handle never(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::string> ended;
  std::vector<DWORD> at;
  const DWORD start = ::GetTickCount();
  auto note = [&](const std::string& what) {
    ended.push_back(what);
    at.push_back(::GetTickCount() - start);
  };
  ASSERT_TRUE(application.WaitFor(soon.Get(), 10000, [&](bool signalled) {
    note(signalled ? "soon: signalled" : "soon: timed out");
  }));
  ASSERT_TRUE(application.WaitFor(never.Get(), 1200, [&](bool signalled) {
    note(signalled ? "never: signalled" : "never: timed out");
    application.Terminate();
  }));
  ASSERT_TRUE(application.WaitFor(nullptr, 100, [&](bool) { note("timer"); }));
  g_ticks = 0;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, &Tick);
  const win::Handle setter(
      ::CreateThread(nullptr, 0, &SetHalfASecondLater, soon.Get(), 0, nullptr));
  ASSERT_TRUE(setter);

  application.Run();
  ::WaitForSingleObject(setter.Get(), 10000);
  ::KillTimer(nullptr, timer);

  EXPECT_EQ(ended, (std::vector<std::string>{"timer", "soon: signalled", "never: timed out"}));
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[0], 100u - 20u);
  EXPECT_GE(at[1], 500u - 20u);
  EXPECT_GE(at[2], 1200u - 20u);
  // The loop handled the thread's timer messages while it waited.
  EXPECT_GT(g_ticks, 0);
}

// The loop holds a few waits at a time; one more is refused, never lost unheard.
TEST(MessageLoop, RefusesAWaitPastItsRoom) {
  ui::TApplication application(true, true, {});
  for (std::size_t i = 0; i < ui::TApplication::kMaxWaits; ++i)
    EXPECT_TRUE(application.WaitFor(nullptr, 1000, [](bool) {}));
  EXPECT_FALSE(application.WaitFor(nullptr, 1000, [](bool) {}));
}

// A quit message the run did not post is heard, and the loop goes on until Terminate.
TEST(MessageLoop, GoesOnPastAQuitMessageItDidNotPost) {
  ui::TApplication application(true, true, {});
  application.Initialize(::GetModuleHandleW(nullptr));
  int stray = 0;
  bool waitEnded = false;
  application.OnStrayQuit([&] { ++stray; });
  ASSERT_TRUE(application.WaitFor(nullptr, 300, [&](bool) {
    waitEnded = true;
    application.Terminate();
  }));
  ::PostQuitMessage(0);

  application.Run();

  EXPECT_EQ(stray, 1);
  EXPECT_TRUE(waitEnded) << "the loop ended at the stray quit message";
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.Initialize(::GetModuleHandleW(nullptr));
    ui::TForm1::Handlers handlers;
    handlers.closing = [this] {
      ++closing_;
      return false;
    };
    handlers.sessionQuery = [this] {
      ++queries_;
      return agree_;
    };
    handlers.sessionEnd = [this] { ++ends_; };
    form_ = std::make_unique<ui::TForm1>(application_, handlers);
  }

  ui::TApplication application_{true, true, {}};
  std::unique_ptr<ui::TForm1> form_;
  int closing_ = 0, queries_ = 0, ends_ = 0;
  bool agree_ = false;
};

TEST_F(MainWindow, HearsTheSessionsEndWhicheverWindowTheSystemAsks) {
  for (const HWND asked : {form_->Handle(), application_.Handle()}) {
    agree_ = false;
    EXPECT_EQ(::SendMessageW(asked, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    agree_ = true;
    EXPECT_EQ(::SendMessageW(asked, WM_QUERYENDSESSION, 0, 0), TRUE);
    // The session goes on: nothing to do.
    ::SendMessageW(asked, WM_ENDSESSION, FALSE, 0);
    ::SendMessageW(asked, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL);
  }
  EXPECT_EQ(queries_, 4);
  EXPECT_EQ(ends_, 2);
}

TEST_F(MainWindow, StaysWhileAMessageBoxHasDisabledIt) {
  ::EnableWindow(form_->Handle(), FALSE);
  ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(closing_, 0) << "a close reached the run while the window was disabled";
  ::EnableWindow(form_->Handle(), TRUE);
  ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(closing_, 1);
  EXPECT_TRUE(::IsWindow(form_->Handle()));  // the run said no
}

}  // namespace
