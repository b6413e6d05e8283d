// The log writer under Wine: real files that other programs hold open.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/Log.h"
#include "base/System.h"
#include "tests/support/Files.h"
#include "win/Handle.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDirectory;

// ".old" held open by another program cannot be replaced: the grown log goes to ".old.1".
TEST(Log, OldFileInUseIsPassedOver) {
  const std::wstring path = TempDirectory() + L"log win rotation.log";
  const std::wstring old = path + L".old";
  // Files left by an aborted run would spoil the exact comparisons below.
  for (const std::wstring& p : {path, old, path + L".old.1"}) ::DeleteFileW(p.c_str());
  // The filler alone is kLogRotateBytes long, so the line in front of it takes the file past that
  // size.
  const std::string grown =
      base::LogLine(base::LocalNow(), 1, "earlier run") + std::string(base::kLogRotateBytes, 'x');
  ASSERT_TRUE(base::sys::Append(path, grown, base::kLogMostBytes));
  const std::string older = base::LogLine(base::LocalNow(), 2, "older run");
  ASSERT_TRUE(base::sys::Append(old, older, base::kLogMostBytes));
  {
    // Sharing for reading only, without FILE_SHARE_DELETE, makes Windows refuse to rename or
    // delete the file while this handle is open. The block closes it before the files are read
    // back and deleted.
    const win::FileHandle held(::CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.Valid());
    base::Log log(path);
    log.Rotate();
    log.Write("this run");
  }
  EXPECT_EQ(ReadFile(old), older);
  EXPECT_EQ(ReadFile(path + L".old.1"), grown);
  const std::string now = ReadFile(path);
  EXPECT_NE(now.find("] this run\r\n"), std::string::npos) << now;
  // One short line fits in 100 bytes; the grown text must not be here as well.
  EXPECT_LT(now.size(), 100u);
  for (const std::wstring& p : {path, old, path + L".old.1"}) ::DeleteFileW(p.c_str());
}

}  // namespace
