// The one-copy guard under Wine, with real named objects: a name that cannot be had as our mutex
// refuses the run as a held mutex does; a free or abandoned one is ours.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "win/Handle.h"
#include "win/OneCopy.h"

namespace {

// A name of this process's own, so that runs of the tests never meet.
std::string UniqueName(const char* what) {
  return std::string("OneCopyTest.") + what + "." + std::to_string(::GetCurrentProcessId());
}

// Runs f on a thread of its own and waits for it to end.
void OnOtherThread(std::function<void()> f) {
  struct Call {
    static DWORD WINAPI Run(void* arg) {
      (*static_cast<std::function<void()>*>(arg))();
      return 0;
    }
  };
  const win::Handle thread(::CreateThread(nullptr, 0, &Call::Run, &f, 0, nullptr));
  ASSERT_TRUE(thread);
  ::WaitForSingleObject(thread.Get(), INFINITE);
}

TEST(OneCopy, ClaimsAFreeNameAndHoldsIt) {
  const std::string name = UniqueName("free");
  const win::OneCopyClaim claim = win::ClaimOneCopy(name.c_str());
  EXPECT_FALSE(claim.refused) << claim.why;
  ASSERT_TRUE(claim.mutex);
  // Another thread (as another copy would) finds it held.
  OnOtherThread([&] {
    const win::OneCopyClaim second = win::ClaimOneCopy(name.c_str());
    EXPECT_TRUE(second.refused);
    EXPECT_EQ(second.why, "mutex " + name + " is held");
  });
}

TEST(OneCopy, TakesOverAMutexWhoseOwnerEndedWithoutLettingGo) {
  const std::string name = UniqueName("abandoned");
  win::Handle kept;
  OnOtherThread([&] {
    kept.Reset(::CreateMutexA(nullptr, TRUE, name.c_str()));  // owned, never released
  });
  ASSERT_TRUE(kept);
  const win::OneCopyClaim claim = win::ClaimOneCopy(name.c_str());
  EXPECT_FALSE(claim.refused) << claim.why;
}

// Another kind of object under the name: the mutex cannot be created, and the run must not go on
// unguarded.
TEST(OneCopy, NameHeldByAnotherKindOfObjectRefusesWithTheReason) {
  struct Case {
    const char* kind;
    std::function<HANDLE(const char*)> create;
  };
  const Case cases[] = {
      {"event", [](const char* n) { return ::CreateEventA(nullptr, TRUE, FALSE, n); }},
      {"semaphore", [](const char* n) { return ::CreateSemaphoreA(nullptr, 0, 1, n); }},
  };
  for (const Case& c : cases) {
    const std::string name = UniqueName(c.kind);
    const win::Handle squatter(c.create(name.c_str()));
    ASSERT_TRUE(squatter) << c.kind;
    const win::OneCopyClaim claim = win::ClaimOneCopy(name.c_str());
    EXPECT_TRUE(claim.refused) << c.kind;
    EXPECT_FALSE(claim.mutex) << c.kind;
    EXPECT_EQ(claim.why.rfind("the name " + name + " cannot be had as a mutex: error 6", 0), 0u)
        << c.kind << ": " << claim.why;
  }
}

}  // namespace
