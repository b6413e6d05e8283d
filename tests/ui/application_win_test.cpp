// The one message loop, under Wine: each wait ends when its handle is signalled or its time has
// passed, whichever comes first, in the order they happen; window messages are handled meanwhile;
// Terminate ends the loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ui/Application.h"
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

}  // namespace
