// The one handle owner: each handle closed exactly once, never its kind's empty value nor zero.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "base/Unique.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::vector<int> closed;

// A kind whose empty value is -1, as INVALID_HANDLE_VALUE is for files.
struct MinusOneEmpty {
  using Type = int;
  static Type Empty() { return -1; }
  static void Close(Type h) { closed.push_back(h); }
};
using Owner = base::Unique<MinusOneEmpty>;

TEST(Unique, ClosesEachHandleOnceWhateverMovesItThrough) {
  closed.clear();
  {
    Owner a(7);
    Owner b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(a.Get(), -1);
    Owner c(9);
    c = std::move(b);  // 9 goes now, 7 with c
    EXPECT_EQ(closed, std::vector<int>{9});
    c = std::move(c);
    EXPECT_EQ(c.Get(), 7);
    Owner d(11);
    EXPECT_EQ(d.Release(), 11);  // the caller owns it now
    d.Reset(12);
    d.Reset(13);
  }
  EXPECT_EQ(closed, (std::vector<int>{9, 12, 13, 7}));
}

TEST(Unique, NeitherTheEmptyValueNorZeroIsClosed) {
  closed.clear();
  {
    Owner none;
    Owner failed(-1);
    Owner zero(0);
    EXPECT_FALSE(none);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(zero);
    EXPECT_TRUE(Owner(5));
  }
  EXPECT_EQ(closed, std::vector<int>{5});
}

// A close that fails and says so, as CloseHandle or fclose may.
struct FailingClose {
  using Type = int;
  static Type Empty() { return 0; }
  static void Close(Type) {
    errno = EBADF;
#ifdef _WIN32
    ::SetLastError(ERROR_INVALID_HANDLE);
#endif
  }
};

// The caller's failure is what it reads after an owner went: the close's own is dropped.
TEST(Unique, ClosingKeepsTheLastError) {
  errno = ENOENT;
#ifdef _WIN32
  ::SetLastError(ERROR_FILE_NOT_FOUND);
#endif
  {
    base::Unique<FailingClose> owner(3);
    owner.Reset(4);
  }
  EXPECT_EQ(errno, ENOENT);
#ifdef _WIN32
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
#endif
}

}  // namespace
