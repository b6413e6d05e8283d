// The log writer under Wine: real files that other programs hold open.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/System.h"
#include "base/Unicode.h"
#include "tests/support/Files.h"
#include "win/Handle.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDirectory;

// ".old" held open by another program cannot be replaced: the grown log goes to ".old.1".
TEST(Log, OldFileInUseIsPassedOver) {
  const std::wstring path = TempDirectory() + L"log win rotation.log";
  const std::wstring old = path + L".old";
  for (const std::wstring& p : {path, old, path + L".old.1"}) ::DeleteFileW(p.c_str());
  const std::string grown =
      base::LogLine(base::LocalNow(), 1, "earlier run") + std::string(base::kLogRotateBytes, 'x');
  ASSERT_TRUE(base::sys::Append(path, grown, base::kLogMostBytes).Written());
  const std::string older = base::LogLine(base::LocalNow(), 2, "older run");
  ASSERT_TRUE(base::sys::Append(old, older, base::kLogMostBytes).Written());
  {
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
  EXPECT_LT(now.size(), 100u);
  for (const std::wstring& p : {path, old, path + L".old.1"}) ::DeleteFileW(p.c_str());
}

// A log that another program holds open without sharing what the log needs is passed over with
// the system's reason, not taken for a file of somebody else's; it is left exactly as it is.
TEST(Log, HeldByAnotherProgramIsPassedOverWithTheSystemsReason) {
  const std::wstring path = TempDirectory() + L"log win held.log";
  const std::wstring fallback = TempDirectory() + L"log win held default.log";
  const std::string earlier = base::LogLine(base::LocalNow(), 1, "earlier run");
  const struct {
    const char* name;
    DWORD access, share;
  } holders[] = {
      {"sharing nothing", GENERIC_READ | GENERIC_WRITE, 0},
      {"sharing reading only", GENERIC_READ, FILE_SHARE_READ},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    for (const std::wstring& p : {path, fallback}) ::DeleteFileW(p.c_str());
    ASSERT_TRUE(base::sys::Append(path, earlier, base::kLogMostBytes).Written());
    {
      const win::FileHandle held(::CreateFileW(path.c_str(), holder.access, holder.share, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(held.Valid());
      base::Log log(path, fallback);
      log.Rotate();
      log.Write("this run");
      EXPECT_EQ(log.Path(), fallback);
    }
    EXPECT_EQ(ReadFile(path), earlier);
    const std::string text = ReadFile(fallback);
    const std::string note =
        "] Log: \"" + base::unicode::ToCp1252(path) + "\" cannot be opened (error 32: ";
    const std::size_t at = text.find(note);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(text.find("] this run\r\n"), at) << text;
    const std::string rest = text.substr(at + note.size());
    const std::string end = "): left alone, this log is written instead\r\n";
    // The system's own words for a sharing violation come between.
    ASSERT_GT(rest.size(), end.size()) << text;
    EXPECT_EQ(rest.substr(rest.size() - end.size()), end) << text;
  }
  for (const std::wstring& p : {path, fallback}) ::DeleteFileW(p.c_str());
}

// One of several copies appending to the same log at once.
struct Writer {
  std::wstring path;
  unsigned long id;
  static constexpr int kLines = 150;
  static DWORD WINAPI Run(void* self) {
    const Writer& w = *static_cast<Writer*>(self);
    base::Log log(w.path, L"", base::LocalNow, w.id);
    for (int i = 0; i < kLines; ++i)
      log.Write("line " + std::to_string(i) + " " + std::string(60, static_cast<char>('a' + w.id)));
    return 0;
  }
};

// Copies appending at once, each line in one write: every line arrives whole, none over another.
TEST(Log, LinesOfWritersAtOnceNeverMix) {
  const std::wstring path = TempDirectory() + L"log win at once.log";
  ::DeleteFileW(path.c_str());
  constexpr unsigned long kWriters = 4;
  Writer writers[kWriters];
  std::vector<win::Handle> threads;
  for (unsigned long w = 0; w < kWriters; ++w) {
    writers[w] = Writer{path, w};
    threads.emplace_back(::CreateThread(nullptr, 0, &Writer::Run, &writers[w], 0, nullptr));
    ASSERT_TRUE(threads.back().Valid());
  }
  for (const win::Handle& t : threads) ::WaitForSingleObject(t.Get(), INFINITE);
  const std::string text = ReadFile(path);
  ::DeleteFileW(path.c_str());
  int lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a torn last line";
    const std::string line = text.substr(at, end - at);
    ASSERT_TRUE(base::StartsWithLogLine(line)) << line;
    const unsigned long w = std::stoul(line.substr(line.find(" [") + 2));
    ASSERT_LT(w, kWriters) << line;
    EXPECT_EQ(line.substr(line.size() - 61), " " + std::string(60, static_cast<char>('a' + w)))
        << line;
    at = end + 2;
  }
  EXPECT_EQ(lines, static_cast<int>(kWriters) * Writer::kLines);
}

}  // namespace
