// Writing where nobody may read, under Wine: a pipe that nobody reads holds the writer up only
// until the bound, and every later write is dropped at once; a pipe that is read takes every
// line; no handle at all takes nothing and is no failure.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "win/BoundedOutput.h"
#include "win/Handle.h"

namespace {

struct Pipe {
  win::Handle read, write;
  Pipe() {
    HANDLE r = nullptr, w = nullptr;
    EXPECT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
    read.Reset(r);
    write.Reset(w);
  }
};

DWORD WINAPI ReadAll(void* pipe) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  return 0;
}

TEST(BoundedOutput, GivesUpOnAPipeNobodyReadsAndDropsWhatComesAfter) {
  Pipe pipe;
  win::BoundedOutput out(pipe.write.Get(), 500);
  // More than any pipe holds.
  EXPECT_FALSE(out.Write(std::string(4 << 20, 'x')));
  EXPECT_FALSE(out.Write("and this\r\n"));
}

TEST(BoundedOutput, WritesEveryLineToAPipeThatIsRead) {
  Pipe pipe;
  const win::Handle reader(::CreateThread(nullptr, 0, &ReadAll, pipe.read.Get(), 0, nullptr));
  ASSERT_TRUE(reader);
  win::BoundedOutput out(pipe.write.Get(), 30000);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(out.Write(std::string(1000, 'y'))) << i;
  pipe.write.Reset();
  EXPECT_EQ(::WaitForSingleObject(reader.Get(), 30000), WAIT_OBJECT_0);
}

TEST(BoundedOutput, TakesNothingWhereThereIsNoOutput) {
  for (const HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    win::BoundedOutput out(none, 0);
    EXPECT_TRUE(out.Write("line\r\n"));
  }
}

}  // namespace
