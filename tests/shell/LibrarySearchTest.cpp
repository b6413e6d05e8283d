// Where the configured client library is looked for: never in the current directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LibrarySearch.h"

namespace {

using libsearch::Candidates;
using libsearch::Directories;
using Paths = std::vector<std::string>;

const Directories kDirs{"C:\\Programa\\", "C:\\WINDOWS\\system32", "C:\\WINDOWS", ""};

Directories WithPath(const std::string& path) {
  Directories d = kDirs;
  d.path = path;
  return d;
}

TEST(LibrarySearch, ExecutableThenSystemThenWindowsThenPath) {
  EXPECT_EQ(Candidates("gds32.dll", WithPath("D:\\Firebird\\bin;E:/fb/")),
            (Paths{"C:\\Programa\\gds32.dll", "C:\\WINDOWS\\system32\\gds32.dll",
                   "C:\\WINDOWS\\gds32.dll", "D:\\Firebird\\bin\\gds32.dll", "E:/fb/gds32.dll"}));
}

TEST(LibrarySearch, PathEntriesThatDependOnTheCurrentDirectoryAreSkipped) {
  const struct {
    const char* path;
    Paths fromPath;
  } cases[] = {
      {"", {}},
      {".", {}},
      {".\\bin;bin;..\\lib", {}},
      {"\\Firebird", {}},                 // root of the current drive
      {"D:Firebird", {}},                 // relative to D:'s current directory
      {";;D:\\fb;;", {"D:\\fb\\gds32.dll"}},
      {"\"D:\\fb\"", {}},                 // taken as written, as the system does
      {"\\\\server\\share\\fb", {"\\\\server\\share\\fb\\gds32.dll"}},
  };
  const Paths fixed = Candidates("gds32.dll", kDirs);
  ASSERT_EQ(fixed.size(), 3u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Paths expected = fixed;
    expected.insert(expected.end(), c.fromPath.begin(), c.fromPath.end());
    EXPECT_EQ(Candidates("gds32.dll", WithPath(c.path)), expected);
  }
}

TEST(LibrarySearch, AbsoluteNameIsTakenAsItIs) {
  EXPECT_EQ(Candidates("D:\\Firebird\\fbclient.dll", WithPath("E:\\fb")),
            Paths{"D:\\Firebird\\fbclient.dll"});
  EXPECT_EQ(Candidates("\\\\srv\\fb\\gds32.dll", kDirs), Paths{"\\\\srv\\fb\\gds32.dll"});
}

TEST(LibrarySearch, NoNameNoCandidates) { EXPECT_TRUE(Candidates("", WithPath("D:\\fb")).empty()); }

TEST(LibrarySearch, UnknownDirectoriesAreLeftOut) {
  // A directory the system could not report must not turn into a relative one.
  EXPECT_EQ(Candidates("gds32.dll", Directories{"", "C:\\WINDOWS\\system32", "", ""}),
            Paths{"C:\\WINDOWS\\system32\\gds32.dll"});
}

}  // namespace
