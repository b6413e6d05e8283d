// The INI rules and what the parameter list means to the connection.
#include <gtest/gtest.h>

#include "db/ConnectionConfig.h"
#include "db/IniFile.h"

namespace {

// An expected value of "" covers an empty value, a missing key and a missing section alike, since
// Value gives the same result for all three.
struct IniCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;
};

class IniRules : public ::testing::TestWithParam<IniCase> {};

// Parses from memory, so no case depends on a file.
TEST_P(IniRules, ReadsValue) {
  const IniCase& c = GetParam();
  EXPECT_EQ(ini::IniFile::Parse(c.text).Value(c.section, c.key), c.expected);
}

// In OnlyFirstEqualsSplits, "Key = a=b " splits at the first equals sign and both halves are
// trimmed, giving "Key" and "a=b". In SameSectionTwiceJoined, [S] and [s] are one section, so Key
// is found although it stands in the second part. A repeated key behaves differently from a
// repeated section: the first entry wins.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRules,
    ::testing::Values(
        IniCase{"Plain", "[S]\nKey=v\n", "S", "Key", "v"},
        IniCase{"LineTrimmed", "  [S]  \n\t Key=v \t\n", "S", "Key", "v"},
        IniCase{"BlanksAroundEquals", "[S]\nKey   =   some value \n", "S", "Key", "some value"},
        IniCase{"OnlyFirstEqualsSplits", "[S]\nKey = a=b \n", "S", "Key", "a=b"},
        IniCase{"InnerBlanksKept", "[S]\nInterbase TransIsolation = Read  Commited\n", "S",
                "Interbase TransIsolation", "Read  Commited"},
        IniCase{"KeyCaseIgnored", "[S]\nDataBase=x\n", "S", "DATABASE", "x"},
        IniCase{"SectionCaseIgnored", "[brelomixCONNECTION]\nKey=v\n", "BrelomixConnection", "Key", "v"},
        IniCase{"SectionNameTrimmed", "[  S  ]\nKey=v\n", "S", "Key", "v"},
        IniCase{"CommentSkipped", "[S]\n;Key=commented\n  ; Key=also\nKey=v\n", "S", "Key", "v"},
        IniCase{"CommentAfterBlanks", "[S]\n   ;Key=commented\n", "S", "Key", ""},
        IniCase{"EmptyLinesSkipped", "\n\n[S]\n\n\nKey=v\n\n", "S", "Key", "v"},
        IniCase{"BeforeFirstSectionIgnored", "Key=outside\n[S]\nOther=1\n", "S", "Key", ""},
        IniCase{"OtherSectionNotRead", "[T]\nKey=t\n[S]\nOther=1\n", "S", "Key", ""},
        IniCase{"MissingSection", "[T]\nKey=t\n", "S", "Key", ""},
        IniCase{"FirstEntryWins", "[S]\nKey=first\nKey=second\n", "S", "Key", "first"},
        IniCase{"EmptyValue", "[S]\nKey=\n", "S", "Key", ""},
        IniCase{"CrLfLines", "[S]\r\nKey=v\r\nNext=w\r\n", "S", "Next", "w"},
        IniCase{"NoFinalLineBreak", "[S]\nKey=v", "S", "Key", "v"},
        IniCase{"BracketedValueIsNotASection", "[S]\nKey=[x]\n", "S", "Key", "[x]"},
        IniCase{"SameSectionTwiceJoined", "[S]\nA=1\n[T]\nB=2\n[s]\nKey=v\n", "S", "Key", "v"}),
    [](const auto& info) { return std::string(info.param.name); });

// Of the lines given, x=0 comes before any section, ;c is a comment and C belongs to T, so three
// entries remain. B before A shows that the order is that of the file, not of the alphabet. A line
// without an equals sign becomes a key with an empty value.
TEST(IniFile, SectionKeepsFileOrderAndLinesWithoutEquals) {
  const auto f = ini::IniFile::Parse("x=0\n[S]\nB = 2\nA=1\nplain line\n;c\n[T]\nC=3\n");
  const auto entries = f.Section("s");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key, "B");
  EXPECT_EQ(entries[0].value, "2");
  EXPECT_EQ(entries[1].key, "A");
  EXPECT_EQ(entries[2].key, "plain line");
  EXPECT_EQ(entries[2].value, "");
  EXPECT_TRUE(f.HasSection("t"));
  EXPECT_FALSE(f.HasSection("U"));
  // An unknown section gives an empty list, not an error; HasSection is what tells it from one
  // that is present but empty.
  EXPECT_TRUE(f.Section("U").empty());
}

// A file that cannot be opened is reported through the empty optional, not through an exception.
TEST(IniFile, LoadMissingFileIsNullopt) {
  EXPECT_FALSE(ini::IniFile::Load("/nonexistent/dir/dbxconnections.ini").has_value());
}

// ---------------------------------------------------------------------------------------------

db::Params P(std::initializer_list<std::pair<const char*, const char*>> kv) {
  db::Params p;
  for (const auto& e : kv) p.push_back({e.first, e.second});
  return p;
}

// Only Database is given, so everything else checked here is a default. The path loses its outer
// blanks.
TEST(Options, DefaultsAndTrimming) {
  const auto o = db::OptionsFromParams(P({{"Database", "  /data/x.fdb  "}}), "Interbase");
  EXPECT_EQ(o.database, "/data/x.fdb");
  EXPECT_EQ(o.sqlDialect, 3);
  EXPECT_EQ(o.blobSize, -1);
  EXPECT_FALSE(o.waitOnLocks);
  EXPECT_EQ(o.isolation, db::Isolation::ReadCommitted);
  // Not given is a third state beside true and false, so autoCommit is an optional and the other
  // switches are plain booleans.
  EXPECT_FALSE(o.autoCommit.has_value());
  EXPECT_EQ(o.roleName, "");
  EXPECT_EQ(o.serverCharSet, "");
}

// Several values differ from the defaults on purpose, such as dialect 1 against 3 and WaitOnLocks
// True against false, so a key that was not read would show. The blanks in " 1 " and "  err.res "
// check trimming for numbers and texts.
TEST(Options, StoredListValues) {
  const auto o = db::OptionsFromParams(P({{"DriverName", "Interbase"},
                                          {"Database", "h:/x.fdb"},
                                          {"RoleName", "RoleName"},
                                          {"User_Name", "sysdba"},
                                          {"Password", "pw"},
                                          {"ServerCharSet", "WIN1252"},
                                          {"SQLDialect", " 1 "},
                                          {"BlobSize", "-1"},
                                          {"CommitRetain", "False"},
                                          {"WaitOnLocks", "True"},
                                          {"ErrorResourceFile", "  err.res "},
                                          {"LocaleCode", "0416"},
                                          {"Interbase TransIsolation", "ReadCommited"},
                                          {"Trim Char", "False"}}),
                                       "Interbase");
  EXPECT_EQ(o.userName, "sysdba");
  EXPECT_EQ(o.password, "pw");
  EXPECT_EQ(o.roleName, "RoleName");
  EXPECT_EQ(o.serverCharSet, "WIN1252");
  EXPECT_EQ(o.sqlDialect, 1);
  EXPECT_FALSE(o.commitRetain);
  EXPECT_TRUE(o.waitOnLocks);
  EXPECT_FALSE(o.trimChar);
  EXPECT_EQ(o.errorResourceFile, "err.res");
  // The code is read as hexadecimal: 0416 is 1046 in decimal, not 416.
  EXPECT_EQ(o.localeCode, 0x416u);
}

// Only the word true, in any case and with outer blanks removed, switches an option on. Other
// text, even 1 or yes, means false and raises no error, and TRUE1 shows that a matching start is
// not enough.
TEST(Options, BooleansOnlyForTrue) {
  for (const auto& [text, on] : std::vector<std::pair<const char*, bool>>{
           {"True", true}, {" TRUE ", true}, {"true", true}, {"False", false}, {"1", false},
           {"yes", false}, {"TRUE1", false}, {"", false}}) {
    const auto o = db::OptionsFromParams(
        P({{"Database", "x"}, {"WaitOnLocks", text}, {"CommitRetain", text}, {"Trim Char", text}}),
        "Interbase");
    EXPECT_EQ(o.waitOnLocks, on) << text;
    EXPECT_EQ(o.commitRetain, on) << text;
    EXPECT_EQ(o.trimChar, on) << text;
  }
}

// ReadCommited, with one t, is the spelling the connections file uses. It gives ReadCommitted, as
// do the empty text and "Repeatable Read", whose inner blank keeps it from matching. The
// lower-case key shows that the lookup ignores case. For the driver Other the key starting with
// Interbase is not consulted, so its DirtyRead has no effect.
TEST(Options, IsolationFromDriverKey) {
  for (const auto& [text, iso] : std::vector<std::pair<const char*, db::Isolation>>{
           {"RepeatableRead", db::Isolation::RepeatableRead},
           {" REPEATABLEREAD ", db::Isolation::RepeatableRead},
           {"DirtyRead", db::Isolation::DirtyRead},
           {"ReadCommited", db::Isolation::ReadCommitted},
           {"Repeatable Read", db::Isolation::ReadCommitted},
           {"", db::Isolation::ReadCommitted}}) {
    EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"interbase transisolation", text}}), "Interbase")
                  .isolation,
              iso)
        << text;
  }
  // The key follows the driver's name.
  EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"Interbase TransIsolation", "DirtyRead"}}), "Other")
                .isolation,
            db::Isolation::ReadCommitted);
}

// A value of blanks counts as not given.
TEST(Options, AutoCommitOnlyWhenGiven) {
  EXPECT_FALSE(db::OptionsFromParams(P({{"Database", "x"}, {"AutoCommit", "  "}}), "Interbase").autoCommit);
  EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"AutoCommit", "true"}}), "Interbase").autoCommit,
            std::optional<bool>(true));
  // Compared with a filled optional because EXPECT_FALSE on the optional itself would test only
  // whether a value is present, and a given False is one.
  EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"AutoCommit", "False"}}), "Interbase").autoCommit,
            std::optional<bool>(false));
}

// Text that is not a number gives 0 here, whereas SQLDialect and BlobSize reject such text with an
// exception.
TEST(Options, LocaleCodeLenient) {
  EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"LocaleCode", "zz"}}), "I").localeCode, 0u);
  EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"LocaleCode", "00ff"}}), "I").localeCode, 0xFFu);
}

// The first two lists fail for want of a database name, the others for a bad number. "3.0" shows
// that the whole text must be an integer, and 99999999999 lies beyond 2147483647, the largest
// 32-bit value, so range is checked as well as form.
TEST(Options, FailuresKeepThePasswordOut) {
  const char* secret = "S3cret-Marker";
  for (const auto& params : std::vector<db::Params>{
           P({{"Password", secret}}),
           P({{"Database", "   "}, {"Password", secret}}),
           P({{"Database", "x"}, {"Password", secret}, {"SQLDialect", "three"}}),
           P({{"Database", "x"}, {"Password", secret}, {"SQLDialect", "3.0"}}),
           P({{"Database", "x"}, {"Password", secret}, {"SQLDialect", "-"}}),
           P({{"Database", "x"}, {"Password", secret}, {"BlobSize", "x1"}}),
           P({{"Database", "x"}, {"Password", secret}, {"BlobSize", "99999999999"}})}) {
    // Written as try and catch because the message itself has to be examined. ADD_FAILURE does not
    // end the test, so the remaining lists are still tried; an exception of another type would
    // escape and fail the test.
    try {
      db::OptionsFromParams(params, "Interbase");
      ADD_FAILURE() << "no error for a bad parameter list";
    } catch (const db::EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
}

// Both keys match when case is ignored, and the earlier one supplies the value. A missing key
// gives the empty string.
TEST(Options, ParamValueFirstMatchWithoutCase) {
  const auto p = P({{"password", "a"}, {"PASSWORD", "b"}});
  EXPECT_EQ(db::ParamValue(p, "Password"), "a");
  EXPECT_EQ(db::ParamValue(p, "User_Name"), "");
}

}  // namespace
