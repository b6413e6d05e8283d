// Ends real processes under real names, through each way of listing them.
#include "proc/TerminateProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/proc/ProcessPlayground.h"

namespace proc {
// Readable test names and failure reports.
void PrintTo(ListingMethod method, std::ostream* os) {
  // googletest finds this overload through the namespace of ListingMethod, so it has to stay in
  // proc. The texts become parts of test names and may hold only letters, digits and underscores.
  switch (method) {
    case ListingMethod::Snapshot:
      *os << "Snapshot";
      break;
    case ListingMethod::ProcessStatus:
      *os << "ProcessStatus";
      break;
    default:
      *os << "ByPlatform";
      break;
  }
}
}  // namespace proc

namespace {

using proc::ListingMethod;
using proctest::Playground;

// Four 80-character directories: every path below them is well over 300 characters.
std::wstring LongDirectory() {
  std::wstring dir;
  // The letters d, e, f and g give four names, with three separators 4 * 80 + 3 = 323 characters.
  for (wchar_t c = L'd'; c < L'h'; ++c) {
    if (!dir.empty()) dir += L"\\";
    dir += std::wstring(80, c);
  }
  return dir;
}

// Leaves bytes outside a-z alone. Matching folds ASCII letters only, so an accented letter raised
// here would turn a name that should match into one that does not.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

struct Placed {
  std::wstring dir;
  std::wstring file;
};

// One scenario. placed and ended run in parallel: ended[i] says whether the program placed[i] must
// be gone after the call. found has to be true exactly when some element of ended is.
struct EndCase {
  const char* label;
  std::vector<Placed> placed;
  // The name passed, made from the started programs' paths.
  std::string (*name)(const std::vector<std::string>& paths);
  bool found;
  std::vector<bool> ended;  // per placed program
};

// Built on first use, because the suite's instantiation below already asks for the size while
// static objects are being initialised. Each row added here becomes one test per listing method.
const std::vector<EndCase>& Cases() {
  static const std::vector<EndCase> cases = {
      {"ExactNameInAnotherDirectory",
       {{L"a", L"pxExact.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "pxExact.exe"; },
       true,
       {true}},
      {"NameInCapitals",
       {{L"a", L"pxCaps.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "PXCAPS.EXE"; },
       true,
       {true}},
      {"SameBaseNameWithOtherExtensionIsSpared",
       {{L"a", L"pxExt.exe"}, {L"b", L"pxExt.tmp"}},
       [](const std::vector<std::string>&) -> std::string { return "pxExt.tmp"; },
       true,
       {false, true}},
      {"NameWithDirectoryEndsOnlyThatPath",
       {{L"a", L"pxDir.exe"}, {L"b", L"pxDir.exe"}},
       [](const std::vector<std::string>& p) { return p[0]; },
       true,
       {true, false}},
      {"NameWithDirectoryInCapitals",
       {{L"a", L"pxDir.exe"}, {L"b", L"pxDir.exe"}},
       [](const std::vector<std::string>& p) { return AsciiUpper(p[1]); },
       true,
       {false, true}},
      {"TwoMatchesAreBothEnded",
       {{L"a", L"pxTwo.exe"}, {L"b\\c", L"PXTWO.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "pxTwo.exe"; },
       true,
       {true, true}},
      {"NoMatchEndsNothing",
       {{L"a", L"pxNone.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "xNone.exe"; },
       false,
       {false}},
      {"AccentedLettersInTheSameCase",
       {{L"a", L"pxAção.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "PXAçãO.EXE"; },
       true,
       {true}},
      {"AccentedLettersInAnotherCase",
       {{L"a", L"pxAção.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "PXAÇÃO.EXE"; },
       false,
       {false}},
      {"LongDirectoryByFileName",
       {{LongDirectory(), L"pxLong.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "pxLong.exe"; },
       true,
       {true}},
      {"LongDirectoryByFullPath",
       {{LongDirectory(), L"pxLong.exe"}},
       [](const std::vector<std::string>& p) { return p[0]; },
       true,
       {true}},
      // Letters code page 1252 lacks (a full-width t, a Cyrillic o) are never taken for the ones
      // they look like.
      {"LookAlikeLettersAreSpared",
       {{L"a", L"pxLook.\uff54mp"}, {L"b", L"pxL\u043eok.tmp"}, {L"c", L"pxLook.tmp"}},
       [](const std::vector<std::string>&) -> std::string { return "pxLook.tmp"; },
       true,
       {false, false, true}},
      {"LookAlikeLetterInTheDirectory",
       {{L"\u0434ir", L"pxDirLook.exe"}},
       [](const std::vector<std::string>&) -> std::string { return "pxDirLook.exe"; },
       true,
       {true}},
  };
  return cases;
}

// The parameter is a listing method and an index into Cases(), so 3 methods and 13 rows make 39
// tests.
class EndByName : public testing::TestWithParam<std::tuple<ListingMethod, std::size_t>> {};

TEST_P(EndByName, EndsExactlyTheMatches) {
  const ListingMethod method = std::get<0>(GetParam());
  const EndCase& c = Cases()[std::get<1>(GetParam())];
  Playground playground;
  std::vector<std::string> paths;
  for (const Placed& p : c.placed) {
    const std::size_t placed = playground.Place(p.dir, p.file);
    paths.push_back(playground.Path(placed));
    playground.Start(placed);
  }
  if (c.placed.front().dir == LongDirectory()) {
    ASSERT_GT(paths.front().size(), 300u) << "the long-path cases need a path beyond 300";
  }
  const std::string name = c.name(paths);

  const std::vector<proc::EndedProcess> matched = proc::TerminateProcessesByExeName(name, method);
  EXPECT_EQ(!matched.empty(), c.found) << "name: " << name;
  // Each match is reported once, by its id, as ended, with the path it was matched on.
  std::vector<unsigned long> expectedIds, matchedIds;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (c.ended[i]) expectedIds.push_back(playground.ProcessId(i));
  for (const proc::EndedProcess& m : matched) {
    matchedIds.push_back(m.id);
    EXPECT_TRUE(m.ended) << m.path;
    EXPECT_FALSE(m.why.has_value()) << m.why->Logged();
    EXPECT_FALSE(m.path.empty());
  }
  std::sort(expectedIds.begin(), expectedIds.end());
  std::sort(matchedIds.begin(), matchedIds.end());
  EXPECT_EQ(matchedIds, expectedIds) << "name: " << name;

  // Those that must end first, so that a stray termination of the others has had time to land.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!c.ended[i]) continue;
    DWORD exitCode = 1;
    EXPECT_TRUE(playground.Ended(i, 10000, exitCode)) << paths[i] << " still runs";
    EXPECT_EQ(exitCode, 0u) << paths[i];
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (c.ended[i]) continue;
    DWORD exitCode = 1;
    EXPECT_FALSE(playground.Ended(i, 300, exitCode)) << paths[i] << " was ended";
  }
}

INSTANTIATE_TEST_SUITE_P(AllMethods, EndByName,
                         testing::Combine(testing::Values(ListingMethod::Snapshot,
                                                          ListingMethod::ProcessStatus,
                                                          ListingMethod::ByPlatform),
                                          testing::Range<std::size_t>(0, Cases().size())),
                         [](const testing::TestParamInfo<EndByName::ParamType>& info) {
                           // Gives names such as Snapshot_NameInCapitals, with the method's text
                           // coming from PrintTo above.
                           return testing::PrintToString(std::get<0>(info.param)) + "_" +
                                  Cases()[std::get<1>(info.param)].label;
                         });

// The sleeper ends everything named like itself, then exits with 7 if it is still alive: ended
// with the others by default, spared when it asks (the update started under the stale name).
TEST(EndByNameCaller, TheCallerEndsItselfWhenItMatchesUnlessSpared) {
  struct Case {
    const wchar_t* option;
    DWORD callerExit;
    const char* why;
  };
  const Case cases[] = {{L"--end-self", 0, "7: the caller spared itself"},
                        {L"--spare-self", 7, "0: the caller ended itself; 8: it was listed"}};
  for (const Case& c : cases) {
    Playground playground;
    // This one is started first and waited for, so it is certain to be running when the caller
    // lists the processes. The two file names differ in case only and therefore match each other.
    const std::size_t otherPlaced = playground.Place(L"other", L"pxSelf.exe");
    const std::string other = playground.Path(otherPlaced);
    playground.Start(otherPlaced);
    // A start with arguments is not waited for. The caller may already have ended itself when
    // Start returns, so its exit code is the only thing to go by.
    const std::size_t self = playground.Start(playground.Place(L"self", L"PXSELF.EXE"), c.option);
    DWORD exitCode = 1;
    ASSERT_TRUE(playground.Ended(self, 20000, exitCode));
    EXPECT_EQ(exitCode, c.callerExit) << c.why;
    // Index 0 is the other program, the first one started. It must end in both cases, because
    // sparing concerns the caller alone.
    ASSERT_TRUE(playground.Ended(0, 10000, exitCode)) << other << " still runs";
    EXPECT_EQ(exitCode, 0u);
  }
}

TEST(ProcessList, ListsAgainWhenTheBufferFills) {
  Playground playground;
  const std::size_t placed = playground.Place(L"", L"pxList.exe");
  // Three sleepers and this test make the four processes that cannot fit into a first buffer of
  // two.
  for (int i = 0; i < 3; ++i) playground.Start(placed);

  // Room for two identifiers, with at least four processes running.
  const std::vector<unsigned long> ids = proc::ListProcessIds(2);
  const auto listed = [&ids](unsigned long id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  EXPECT_TRUE(listed(GetCurrentProcessId()));
  for (std::size_t i = 0; i < playground.Count(); ++i) {
    EXPECT_TRUE(listed(playground.ProcessId(i))) << "process " << playground.ProcessId(i);
  }
  // Listing again must replace the first, cut-off result; appending to it could report an id
  // twice.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), GetCurrentProcessId()), 1);
}

}  // namespace
