// Where the configured client library is looked for: never in the current directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/LibrarySearch.h"

namespace {

using win::libsearch::Candidates;
using win::libsearch::Directories;
using Paths = std::vector<std::wstring>;

const Directories kDirs{L"C:\\Programa\\", L"C:\\WINDOWS\\system32", L"C:\\WINDOWS", L""};

Directories WithPath(const std::wstring& path) {
  Directories d = kDirs;
  d.path = path;
  return d;
}

TEST(LibrarySearch, ExecutableThenSystemThenWindowsThenPath) {
  EXPECT_EQ(
      Candidates(L"gds32.dll", WithPath(L"D:\\Firebird\\bin;E:/fb/")),
      (Paths{L"C:\\Programa\\gds32.dll", L"C:\\WINDOWS\\system32\\gds32.dll",
             L"C:\\WINDOWS\\gds32.dll", L"D:\\Firebird\\bin\\gds32.dll", L"E:/fb/gds32.dll"}));
}

TEST(LibrarySearch, PathEntriesThatDependOnTheCurrentDirectoryAreSkipped) {
  const struct {
    const wchar_t* path;
    Paths fromPath;
  } cases[] = {
      {L"", {}},
      {L".", {}},
      {L".\\bin;bin;..\\lib", {}},
      {L"\\Firebird", {}},  // root of the current drive
      {L"D:Firebird", {}},  // relative to D:'s current directory
      {L";;D:\\fb;;", {L"D:\\fb\\gds32.dll"}},
      {L"\"D:\\fb\"", {}},  // taken as written, as the system does
      {L"\\\\server\\share\\fb", {L"\\\\server\\share\\fb\\gds32.dll"}},
  };
  const Paths fixed = Candidates(L"gds32.dll", kDirs);
  ASSERT_EQ(fixed.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Paths expected = fixed;
    expected.insert(expected.end(), c.fromPath.begin(), c.fromPath.end());
    EXPECT_EQ(Candidates(L"gds32.dll", WithPath(c.path)), expected);
  }
}

TEST(LibrarySearch, AbsoluteNameIsTakenAsItIs) {
  EXPECT_EQ(Candidates(L"D:\\Firebird\\fbclient.dll", WithPath(L"E:\\fb")),
            Paths{L"D:\\Firebird\\fbclient.dll"});
  EXPECT_EQ(Candidates(L"\\\\srv\\fb\\gds32.dll", kDirs), Paths{L"\\\\srv\\fb\\gds32.dll"});
}

TEST(LibrarySearch, NoNameNoCandidates) {
  EXPECT_TRUE(Candidates(L"", WithPath(L"D:\\fb")).empty());
}

TEST(LibrarySearch, UnknownDirectoriesAreLeftOut) {
  // A directory the system could not report must not turn into a relative one.
  EXPECT_EQ(Candidates(L"gds32.dll", Directories{L"", L"C:\\WINDOWS\\system32", L"", L""}),
            Paths{L"C:\\WINDOWS\\system32\\gds32.dll"});
}

}  // namespace
