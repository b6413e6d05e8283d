// A failed call of the system told as base::Error: the shown text as given, the thread's last
// error kept beside it for the log, and no reason when the call set none.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/Error.h"
#include "base/System.h"
#include "tests/support/Throws.h"

namespace {

TEST(ThrowLastError, KeepsTheShownTextAndTheSystemsReasonApart) {
  struct Case {
    DWORD lastError;
    std::string logTail;  // what the log line gains
  };
  const std::string accessDenied = base::sys::DescribeError(ERROR_ACCESS_DENIED).text;
  ASSERT_FALSE(accessDenied.empty());
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, " (error 5: " + accessDenied + ")"},
      // 0's words say success: a call that set no error gives no reason.
      {ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastError);
    testsupport::ExpectThrown<base::Error>(
        [&] {
          ::SetLastError(c.lastError);
          base::sys::ThrowLastError("Error creating window");
        },
        "returned",
        [&](const base::Error& e) {
          EXPECT_STREQ(e.what(), "Error creating window");
          EXPECT_EQ(e.Why().has_value(), c.lastError != 0);
          EXPECT_EQ(base::LoggedReason(e.Why()), c.logTail);
        });
  }
}

}  // namespace
