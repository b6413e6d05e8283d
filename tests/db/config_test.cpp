// The INI rules and what the parameter list means to the connection.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/Unicode.h"
#include "db/ConnectionConfig.h"
#include "db/IniFile.h"
#include "tests/db/ConfigFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/Throws.h"

namespace {

// One row of the parsing table: a whole file as text and the one lookup made in it. The Table
// suite further down holds the rows.
struct IniCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits only.
  const char* name;
  // A std::string and not a char pointer, because the UTF-16 rows carry zero bytes that would end
  // a C string early.
  std::string text;
  const char* section;
  const char* key;
  // An empty text stands both for a key that is there without a value and for one that is not
  // found, since the lookup answers the two alike.
  const char* expected;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of a
// dump of its bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

// A whole file read and parsed as the configuration reader does; nullopt when it cannot be read.
std::optional<db::ini::IniFile> LoadIni(const std::wstring& path) {
  const db::ini::FileBytes file = db::ini::ReadWholeFile(path);
  // An unreadable file ends here, so it never looks like a file that was read and holds no
  // sections.
  if (!file.bytes) return std::nullopt;
  return db::ini::IniFile::Parse(*file.bytes);
}

// A file as Notepad saves it as "Unicode" (UTF-16, little-endian unless told, with its
// byte-order mark).
std::string Utf16(const std::u16string& text, bool bigEndian = false) {
  // The mark is the code unit 0xFEFF in the chosen byte order, so its two bytes swap in the same
  // way as those of the text that follows.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Works on code units and not on characters: a character above U+FFFF goes out as its two
  // surrogates, and a lone surrogate is written unchanged, which the row Utf16LoneSurrogate needs.
  for (const char16_t unit : text) {
    // U+20AC splits into low 0xAC and high 0x20; little-endian output is then AC 20 and big-endian
    // 20 AC.
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// Carries no state of its own; it only ties the row type to the parameterized test.
class IniRules : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniRules, ReadsValue) {
  const IniCase& c = GetParam();
  // Parsing takes the bytes directly, so these rows touch no file and a failure can only come from
  // the parser or the lookup.
  EXPECT_EQ(db::ini::IniFile::Parse(c.text).Value(c.section, c.key), c.expected);
}

// Each row isolates one rule. Expected texts are code page 1252 bytes, so accented letters typed
// directly in them must be compiled to that code page. A text is split after an escape such as
// \x80 when the next character, here b, is a hexadecimal digit that would otherwise join the
// escape. A surrogate pair counts as one character: U+0141, U+FF02 and U+1F600 give three question
// marks, not four. In Utf16NoFinalLineBreakOddByte the extra byte after the last whole unit
// becomes one question mark, giving "v?".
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
        IniCase{"SectionCaseIgnored", "[brelomixCONNECTION]\nKey=v\n", "BrelomixConnection", "Key",
                "v"},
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
        IniCase{"SameSectionTwiceJoined", "[S]\nA=1\n[T]\nB=2\n[s]\nKey=v\n", "S", "Key", "v"},
        IniCase{"BareWordHidesNoLaterKey", "[S]\nDatabase\nDatabase=x\n", "S", "Database", "x"},
        IniCase{"BareWordIsNoKey", "[S]\nDatabase\n", "S", "Database", ""},
        // Notepad's "UTF-8": a byte-order mark, then UTF-8 text turned into code page 1252.
        IniCase{"ByteOrderMarkBeforeSection", "\xEF\xBB\xBF[S]\r\nKey=v\r\n", "S", "Key", "v"},
        IniCase{"ByteOrderMarkBeforeComment", "\xEF\xBB\xBF; note\n[S]\nKey=v\n", "S", "Key", "v"},
        IniCase{"ByteOrderMarkFileIsUtf8",
                "\xEF\xBB\xBF[S]\nKey=C:\\INSTALA\xC3\x87\xC3\x83O\\\xE2\x82\xAC\n", "S", "Key",
                "C:\\INSTALAÇÃO\\€"},
        IniCase{"ByteOrderMarkFileNoCp1252Form",
                "\xEF\xBB\xBF[S]\nKey=a\xC4\x80"
                "b\xF0\x9F\x98\x80"
                "c\n",
                "S", "Key", "a?b?c"},
        IniCase{"ByteOrderMarkSectionNameConverted", "\xEF\xBB\xBF[Se\xC3\xA7\xC3\xA3o]\nKey=v\n",
                "Seção", "Key", "v"},
        IniCase{"WithoutByteOrderMarkBytesKept", "[S]\nKey=INSTALA\xC7\xC3O \xC3\x87\n", "S", "Key",
                "INSTALA\xC7\xC3O \xC3\x87"},
        IniCase{"ByteOrderMarkOnlyAtStart", "[S]\n\xEF\xBB\xBFKey=v\n", "S", "Key", ""},
        // Notepad's "Unicode": UTF-16 after its byte-order mark, turned into code page 1252.
        IniCase{"Utf16Plain", Utf16(u"[BrelomixConnection]\r\nDatabase=C:\\DADOS\\X.FDB\r\n"),
                "BrelomixConnection", "Database", "C:\\DADOS\\X.FDB"},
        IniCase{"Utf16RulesAsEver",
                Utf16(u"; note\r\n  [ s ]  \r\n\tKey  =  a=b \r\nKey=second\r\n"), "S", "Key",
                "a=b"},
        IniCase{"Utf16Cp1252Characters",
                Utf16(u"[Se\u00E7\u00E3o]\nKey=C:\\INSTALA\u00C7\u00C3O\\\u20AC\u201C\n"), "Seção",
                "Key", "C:\\INSTALAÇÃO\\€“"},
        IniCase{"Utf16NoCp1252Form", Utf16(u"[S]\nKey=\u0141\uFF02\U0001F600z\n"), "S", "Key",
                "???z"},
        IniCase{"Utf16LoneSurrogate",
                Utf16(std::u16string(u"[S]\nKey=a") + char16_t(0xD800) + u"b\n"), "S", "Key",
                "a?b"},
        IniCase{"Utf16NoFinalLineBreakOddByte", Utf16(u"[S]\nKey=v") + "x", "S", "Key", "v?"},
        IniCase{"Utf16BigEndian", Utf16(u"[S]\r\nKey=\u00C7\r\n", true), "S", "Key", "Ç"},
        IniCase{"Utf16WithoutByteOrderMarkNotRead", Utf16(u"[S]\nKey=v\n").substr(2), "S", "Key",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Four lines must leave no trace in the entries of S: x=0 stands before any section, "plain line"
// has no equals sign, ";c" is a comment and C=3 belongs to T. What remains is B then A, in file
// order and not sorted.
TEST(IniFile, SectionKeepsFileOrderWithoutBareWords) {
  const auto f = db::ini::IniFile::Parse("x=0\n[S]\nB = 2\nplain line\nA=1\n;c\n[T]\nC=3\n");
  const auto entries = f.Section("s");
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "B");
  EXPECT_EQ(entries[0].value, "2");
  EXPECT_EQ(entries[1].key, "A");
  EXPECT_EQ(entries[1].value, "1");
  // Asked in lower case for [T], so section names ignore case here as they do in Section and
  // Value.
  EXPECT_TRUE(f.HasSection("t"));
  EXPECT_FALSE(f.HasSection("U"));
  // An absent section gives an empty list and no error; HasSection is the way to tell it from a
  // section without entries.
  EXPECT_TRUE(f.Section("U").empty());
}

TEST(IniFile, LoadMissingFileIsNullopt) {
  // The directory is missing as well as the file, so nothing on the test machine can make this
  // path readable.
  EXPECT_FALSE(LoadIni(L"/nonexistent/dir/dbxconnections.ini").has_value());
  const db::ini::FileBytes missing = db::ini::ReadWholeFile(L"/nonexistent/dir/dbxconnections.ini");
  EXPECT_FALSE(missing.bytes.has_value());
  // The reader hands back the system's error number beside the empty bytes, which lets a caller
  // tell a file that does not exist from one that exists but cannot be read.
  EXPECT_EQ(missing.error, ENOENT);
}

TEST(Utf8ToCp1252, EachCharacterItsByteOrAQuestionMark) {
  struct Case {
    const char* utf8;
    const char* cp1252;
  } cases[] = {
      {"plain ASCII ;=[]", "plain ASCII ;=[]"},
      {"\xC3\x81gua \xC3\xA7\xC3\xA3o \xC3\xBF \xC2\xA0", "Água ção ÿ \xA0"},
      // The characters code page 1252 keeps at 0x80..0x9F.
      {"\xE2\x82\xAC \xE2\x80\x9C\xE2\x80\x9D \xE2\x80\x94 \xC5\x92 \xC5\xB8 \xE2\x84\xA2",
       "\x80 \x93\x94 \x97 \x8C \x9F \x99"},
      // No form in code page 1252: one question mark per character.
      {"\xC4\x80 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC2\x81", "? ? ? ?"},
      // Broken sequences: one question mark per byte that starts no valid character.
      {"\x80", "?"},
      {"a\xC3", "a?"},
      {"\xC3(", "?("},
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // past U+10FFFF
      {"\xE2\x82", "??"},            // cut short
  };
  // The input is added to the failure message because the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(base::unicode::Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

// ---------------------------------------------------------------------------------------------

db::Params P(std::initializer_list<std::pair<const char*, const char*>> kv) {
  // Keeps the order given and any repeated key, which the first-match test of ParamValue depends
  // on.
  db::Params p;
  for (const auto& e : kv) p.push_back({e.first, e.second});
  return p;
}

TEST(Options, DefaultsAndTrimming) {
  // Database is the one entry given, so every other value checked below is a default. The second
  // argument is the driver's name, from which the key of the isolation entry is formed.
  const auto o = db::OptionsFromParams(P({{"Database", "  /data/x.fdb  "}}), "Interbase");
  EXPECT_EQ(o.database, "/data/x.fdb");
  EXPECT_EQ(o.sqlDialect, 3);
  EXPECT_FALSE(o.waitOnLocks);
  EXPECT_EQ(o.isolation, db::Isolation::ReadCommitted);
  EXPECT_EQ(o.roleName, "");
  EXPECT_EQ(o.serverCharSet, "");
}

TEST(Options, StoredListValues) {
  // A full list as a connection would store it. Entries without a check below, such as
  // CommitRetain or Trim Char, still matter: their presence must not make the call throw. " 1 "
  // shows that blanks around a number are dropped before it is read.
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
  EXPECT_TRUE(o.waitOnLocks);
}

TEST(Options, BooleansOnlyForTrue) {
  // The whole trimmed text has to be the word true in any case. "TRUE1" shows that a matching
  // beginning is not enough, and "1" and "yes" that other usual spellings mean off and raise no
  // error.
  for (const auto& [text, on] : std::vector<std::pair<const char*, bool>>{{"True", true},
                                                                          {" TRUE ", true},
                                                                          {"true", true},
                                                                          {"False", false},
                                                                          {"1", false},
                                                                          {"yes", false},
                                                                          {"TRUE1", false},
                                                                          {"", false}}) {
    // Database has to be present even though it is not under test, because without it the call
    // throws before giving any options.
    const auto o =
        db::OptionsFromParams(P({{"Database", "x"}, {"WaitOnLocks", text}}), "Interbase");
    EXPECT_EQ(o.waitOnLocks, on) << text;
  }
}

TEST(Options, IsolationFromDriverKey) {
  // An unknown text is not an error but falls back to ReadCommitted. "Repeatable Read" with its
  // inner blank is such a text: only the outer blanks are trimmed. The spelling "ReadCommited"
  // leads to the same level as the fallback.
  for (const auto& [text, iso] : std::vector<std::pair<const char*, db::Isolation>>{
           {"RepeatableRead", db::Isolation::RepeatableRead},
           {" REPEATABLEREAD ", db::Isolation::RepeatableRead},
           {"DirtyRead", db::Isolation::DirtyRead},
           {"ReadCommited", db::Isolation::ReadCommitted},
           {"Repeatable Read", db::Isolation::ReadCommitted},
           {"", db::Isolation::ReadCommitted}}) {
    // The key is written in lower case on purpose, so that the lookup is seen to ignore case for
    // the key as well as for the value.
    EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"interbase transisolation", text}}),
                                    "Interbase")
                  .isolation,
              iso)
        << text;
  }
  // The key follows the driver's name.
  EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"Interbase TransIsolation", "DirtyRead"}}),
                                  "Other")
                .isolation,
            db::Isolation::ReadCommitted);
}

// Only checked, never used: any hexadecimal number of up to 32 bits passes, or none at all
// (what fails is in FailuresSayWhereAndKeepThePasswordOut).
TEST(Options, LocaleCodeHexadecimal) {
  // The limit applies to the value and not to the number of digits: "000000010" has nine digits
  // but is only 0x10, while "100000000", also nine digits, is refused in the failure table.
  for (const char* text : {"", "0000", " 0416 ", "00ff", "FFFFFFFF", "000000010"})
    EXPECT_NO_THROW(db::OptionsFromParams(P({{"Database", "x"}, {"LocaleCode", text}}), "I"))
        << text;
}

// Only checked, never used: any whole number of 32 bits passes, or none at all.
TEST(Options, BlobSizeWholeNumberOf32Bits) {
  // The two ends of the signed 32-bit range are included; the failure table holds their neighbours
  // 2147483648 and -2147483649. Leading zeros do not count towards the size, however many there
  // are.
  for (const char* text : {"", "   ", "-1", "0", "+0012", "2147483647", "-2147483648",
                           "000000000000000000002147483647"})
    EXPECT_NO_THROW(db::OptionsFromParams(P({{"Database", "x"}, {"BlobSize", text}}), "I")) << text;
}

TEST(Options, SQLDialectOneTwoOrThree) {
  // Blank text gives the default 3, just like a missing entry. A sign and leading zeros are
  // accepted, so "+3" and "03" are both 3.
  for (const auto& [text, dialect] : std::vector<std::pair<const char*, int>>{
           {"", 3}, {"  ", 3}, {"1", 1}, {" 2 ", 2}, {"3", 3}, {"+3", 3}, {"03", 3}}) {
    EXPECT_EQ(db::OptionsFromParams(P({{"Database", "x"}, {"SQLDialect", text}}), "I").sqlDialect,
              dialect)
        << text;
  }
}

// A fault names the file, the section, the key and the rule, and never a value.
TEST(Options, FailuresSayWhereAndKeepThePasswordOut) {
  // A marker that occurs nowhere else in the expected messages, so finding it in an error text
  // proves that a value leaked.
  const std::string secret = "S3cret-Marker";
  // 250 characters and the 13 of the marker make 263, past the limit of 255. One row puts it under
  // User_Name, so that the user name is held to the same secrecy as the password.
  const std::string longSecret = std::string(250, 'p') + secret;
  // The numbers probe how the range is checked. 65539 is 65536 + 3 and would pass as 3 if it were
  // cut to 16 bits first. 99999999999999999999 does not fit in 64 bits, yet it must be reported as
  // out of range and not as something other than a number. A lone "-" has no digits and so is no
  // number at all.
  const struct Case {
    db::Params params;
    const char* key;
    const char* rule;
  } cases[] = {
      {P({{"Password", secret.c_str()}}), "Database", "missing or empty"},
      {P({{"Database", "   "}, {"Password", secret.c_str()}}), "Database", "missing or empty"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "three"}}), "SQLDialect",
       "not a whole number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "3.0"}}), "SQLDialect",
       "not a whole number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "-"}}), "SQLDialect",
       "not a whole number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "65539"}}), "SQLDialect",
       "must be 1, 2 or 3"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "-1"}}), "SQLDialect",
       "must be 1, 2 or 3"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "0"}}), "SQLDialect",
       "must be 1, 2 or 3"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "4"}}), "SQLDialect",
       "must be 1, 2 or 3"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "x1"}}), "BlobSize",
       "not a whole number"},
      // A number past the bounds is named as such, however many digits it has.
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"SQLDialect", "99999999999999999999"}}),
       "SQLDialect", "must be 1, 2 or 3"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "2147483648"}}), "BlobSize",
       "too large (at most 2147483647)"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "99999999999"}}),
       "BlobSize", "too large (at most 2147483647)"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "+99999999999999999999"}}),
       "BlobSize", "too large (at most 2147483647)"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "-2147483649"}}),
       "BlobSize", "too small (at least -2147483648)"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "-99999999999999999999"}}),
       "BlobSize", "too small (at least -2147483648)"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"BlobSize", "-"}}), "BlobSize",
       "not a whole number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"LocaleCode", "zz"}}), "LocaleCode",
       "not a hexadecimal number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"LocaleCode", "0x0416"}}), "LocaleCode",
       "not a hexadecimal number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"LocaleCode", "04 16"}}), "LocaleCode",
       "not a hexadecimal number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"LocaleCode", "-1"}}), "LocaleCode",
       "not a hexadecimal number"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"LocaleCode", "100000000"}}),
       "LocaleCode", "too large (at most FFFFFFFF)"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"LocaleCode", "FFFFFFFFFFFFFFFFFFFF"}}),
       "LocaleCode", "too large (at most FFFFFFFF)"},
      {P({{"Database", "x"}, {"Password", longSecret.c_str()}}), "Password",
       "longer than 255 characters"},
      {P({{"Database", "x"}, {"Password", secret.c_str()}, {"User_Name", longSecret.c_str()}}),
       "User_Name", "longer than 255 characters"},
  };
  // The rows have no names of their own; the key in the label below tells which group failed.
  for (const Case& c : cases) {
    testsupport::ExpectThrown<db::EDatabaseError>(
        [&] {
          // The file and section are plain labels for the message here; no such file is created.
          // Other calls in these tests leave them out.
          db::OptionsFromParams(c.params, "Interbase", "C:\\UPD\\dbxconnections.ini",
                                "BrelomixConnection");
        },
        std::string("no error for ") + c.key,
        [&](const db::EDatabaseError& e) {
          EXPECT_EQ(e.Kind(), db::ErrorKind::Configuration);
          // An ASSERT, because the next line reads through the optional. Inside the lambda it
          // leaves only the lambda, so the remaining rows still run.
          ASSERT_TRUE(e.Fault().has_value());
          EXPECT_EQ(e.Fault()->key, c.key);
          // The full text is compared, so its layout is fixed too: file, section in brackets, key,
          // colon, rule. For the dialect 4 that is "C:\UPD\dbxconnections.ini [BrelomixConnection]
          // SQLDialect: must be 1, 2 or 3".
          EXPECT_EQ(std::string(e.what()),
                    std::string("C:\\UPD\\dbxconnections.ini [BrelomixConnection] ") + c.key +
                        ": " + c.rule);
          EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        });
  }
}

TEST(Options, ParamValueFirstMatchWithoutCase) {
  // Both keys match "Password" when case is ignored, so only their order decides, and the earlier
  // one gives "a".
  const auto p = P({{"password", "a"}, {"PASSWORD", "b"}});
  EXPECT_EQ(db::ParamValue(p, "Password"), "a");
  // An absent key reads as empty text, so a caller cannot tell it from an entry without a value.
  EXPECT_EQ(db::ParamValue(p, "User_Name"), "");
}

// ---------------------------------------------------------------------------------------------
// Reading the two files: the first rule broken is named by file, section, key and rule, before
// any library is loaded or database reached, and the text holds no value from the files.

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is changed, so the text to find has to be specific enough to hit the
  // intended entry.
  const std::size_t at = text.find(from);
  // Without this a changed template would leave the text as it was, and the case would no longer
  // test its rule. ADD_FAILURE is used because the ASSERT macros cannot return from a function
  // that has a result.
  if (at == std::string::npos) ADD_FAILURE() << "\"" << from << "\" not in the file";
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Written into the connection file as its password and then searched for in each error text.
const std::string kSecret = "S3cret-Marker";

// One way to break a valid pair of files, and the message it must lead to.
struct ConfigFailure {
  const char* name;
  // Changes the files: connections text, drivers text; an empty text means no file.
  std::function<void(std::string& connections, std::string& drivers)> change;
  // Matched as a part of the message, so the temporary directory in front of the file name need
  // not be known.
  std::string says;  // the file, section, key and rule
};

void PrintTo(const ConfigFailure& c, std::ostream* os) { *os << c.name; }

class ReadConfigFails : public ::testing::TestWithParam<ConfigFailure> {};

TEST_P(ReadConfigFails, SaysWhereAndWhyWithoutThePassword) {
  const ConfigFailure& c = GetParam();
  // A new directory for each case, so a file left out by one case cannot be supplied by another.
  testsupport::TempDir config;
  // Both texts start out valid; the case's change is then the only reason for a failure.
  std::string connections = dbtest::ConnectionsIni("/data/embedded.fdb", kSecret);
  std::string drivers = dbtest::DriversIni();
  // Must run before the writing below, which looks at the changed texts to decide whether each
  // file exists at all.
  c.change(connections, drivers);
  if (!connections.empty())
    testsupport::WriteFile(config.Path() + db::kConnectionsIni, connections);
  // Names are joined to the path without a separator, here and above, so Path() has to end with
  // one.
  if (!drivers.empty()) testsupport::WriteFile(config.Path() + db::kDriversIni, drivers);

  testsupport::ExpectThrown<db::EDatabaseError>(
      [&] {
        // The path is converted because the reader takes it as wide text, while the temporary
        // directory gives UTF-8.
        db::ReadConnectionConfig(base::unicode::FromUtf8(config.Path()), db::kConnectionName);
      },
      "read",
      [&](const db::EDatabaseError& e) {
        const std::string text = e.what();
        EXPECT_EQ(e.Kind(), db::ErrorKind::Configuration) << text;
        EXPECT_TRUE(e.Fault().has_value()) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // The message deliberately leaves out the error text, which would put the password into
        // the test log.
        EXPECT_EQ(text.find(kSecret), std::string::npos) << "error text shows the password";
        // A key directly followed by an equals sign would mean that a raw line of the file was
        // quoted. A message that merely names the key, as in "Password: longer", does not match.
        EXPECT_EQ(text.find("User_Name="), std::string::npos) << text;
        EXPECT_EQ(text.find("Password="), std::string::npos) << text;
      });
}

// A change of one connection entry's value.
std::function<void(std::string&, std::string&)> Entry(std::string from, std::string to) {
  // Captured by value because the lambda is stored in the table and runs long after the parameters
  // of Entry are gone. The driver text is left alone.
  return [from, to](std::string& c, std::string&) { c = Replace(c, from, to); };
}
// A change of the driver file.
std::function<void(std::string&, std::string&)> Driver(std::string from, std::string to) {
  // Leaves the connection text valid, so reading gets past the first file and fails in the second.
  return [from, to](std::string&, std::string& d) { d = Replace(d, from, to); };
}

// The beginning shared by messages about the connection section. A colon follows for a fault of
// the section itself, a blank and the key for a fault of one entry.
const std::string kSection = std::string(db::kConnectionsIni) + " [BrelomixConnection]";
const std::string kDriver = std::string(db::kDriversIni) + " [Interbase]";

// Entries go missing in two ways: the line is removed, or the key is renamed, as Database= to
// Data_base=. A value of blanks only must be reported like a missing one. BlobSize 4294967296 is 2
// to the power 32 and would become 0 if cut to 32 bits, so it shows that the size is checked
// before any narrowing. "0416x" and "-1k" begin as valid numbers and must fail for what follows.
// OtherDriverFunc stops at the colon and so leaves the wording of its rule open.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadConfigFails,
    ::testing::Values(
        ConfigFailure{"NoConnectionFile", [](std::string& c, std::string&) { c.clear(); },
                      std::string(db::kConnectionsIni) + ": not found"},
        ConfigFailure{"NoSection", Entry("[BrelomixConnection]", "[OtherConnection]"),
                      kSection + ": section missing"},
        ConfigFailure{"NoDriverName", Entry("DriverName=Interbase\n", ""),
                      kSection + " DriverName: missing or empty"},
        ConfigFailure{"EmptyDriverName", Entry("DriverName=Interbase", "DriverName=  "),
                      kSection + " DriverName: missing or empty"},
        ConfigFailure{"NoDatabase", Entry("Database=", "Data_base="),
                      kSection + " Database: missing or empty"},
        ConfigFailure{"NoDriverFile", [](std::string&, std::string& d) { d.clear(); },
                      std::string(db::kDriversIni) + ": not found"},
        ConfigFailure{"NoDriverSection", Driver("[Interbase]", "[Firebird]"),
                      kDriver + ": section missing"},
        ConfigFailure{"NoLibraryName", Driver("LibraryName=dbexpint.dll\n", ""),
                      kDriver + " LibraryName: missing or empty"},
        ConfigFailure{"NoVendorLib", Driver("VendorLib=libfbclient.so.2", "VendorLib=   "),
                      kDriver + " VendorLib: missing or empty"},
        ConfigFailure{"SQLDialectNotANumber", Entry("SQLDialect=3", "SQLDialect=three"),
                      kSection + " SQLDialect: not a whole number"},
        ConfigFailure{"SQLDialect65539", Entry("SQLDialect=3", "SQLDialect=65539"),
                      kSection + " SQLDialect: must be 1, 2 or 3"},
        ConfigFailure{"SQLDialectMinusOne", Entry("SQLDialect=3", "SQLDialect=-1"),
                      kSection + " SQLDialect: must be 1, 2 or 3"},
        ConfigFailure{"SQLDialectZero", Entry("SQLDialect=3", "SQLDialect=0"),
                      kSection + " SQLDialect: must be 1, 2 or 3"},
        ConfigFailure{"LocaleCodeNotHex", Entry("LocaleCode=0000", "LocaleCode=0416x"),
                      kSection + " LocaleCode: not a hexadecimal number"},
        ConfigFailure{"BlobSizeNotANumber", Entry("BlobSize=-1", "BlobSize=-1k"),
                      kSection + " BlobSize: not a whole number"},
        ConfigFailure{"BlobSizeTooLarge", Entry("BlobSize=-1", "BlobSize=4294967296"),
                      kSection + " BlobSize: too large (at most 2147483647)"},
        ConfigFailure{"OtherDriverFunc", Driver("getSQLDriverINTERBASE", "getSQLDriverMYSQL"),
                      kDriver + " GetDriverFunc: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the product wrote often leave a number empty: such an entry counts as absent.
TEST(ReadConfig, EmptyNumbersCountAsAbsent) {
  testsupport::TempDir config;
  std::string connections = dbtest::ConnectionsIni("/data/embedded.fdb", kSecret);
  // Each text must match the template exactly, value included; otherwise Replace reports a
  // failure.
  for (const char* entry : {"SQLDialect=3", "BlobSize=-1", "LocaleCode=0000"}) {
    // Built from two pointers, the start and the place just after the equals sign, so
    // "SQLDialect=3" gives "SQLDialect=". Each entry in the list therefore needs an equals sign.
    const std::string key(entry, std::strchr(entry, '=') + 1);
    // Puts two blanks where the value was, so trimming is tested along with emptiness.
    connections = Replace(connections, entry, key + "  ");
  }
  testsupport::WriteFile(config.Path() + db::kConnectionsIni, connections);
  testsupport::WriteFile(config.Path() + db::kDriversIni, dbtest::DriversIni());

  // For BlobSize and LocaleCode the test is that this call does not throw; an exception here fails
  // it.
  const db::ConnectionConfig c =
      db::ReadConnectionConfig(base::unicode::FromUtf8(config.Path()), db::kConnectionName);
  // The default, since the file no longer gives a dialect.
  EXPECT_EQ(c.options.sqlDialect, 3);
}

// A directory where the file should be: the file is named and the system's reason given.
TEST(ReadConfig, ConnectionFileThatCannotBeReadIsNamed) {
  testsupport::TempDir config;
  // The name exists but cannot be read as a file, which sets this case apart from "not found". No
  // driver file is written, because reading has to stop at the first one.
  std::filesystem::create_directory(config.Path() + db::kConnectionsIni);
  testsupport::ExpectThrown<db::EDatabaseError>(
      [&] {
        db::ReadConnectionConfig(base::unicode::FromUtf8(config.Path()), db::kConnectionName);
      },
      "read",
      [&](const db::EDatabaseError& e) {
        ASSERT_TRUE(e.Fault().has_value());
        // The fault carries the full path and not just the file name, so that the user can see
        // which directory was used.
        EXPECT_EQ(e.Fault()->file, config.Path() + db::kConnectionsIni);
        // rfind with position 0 tests only the start of the text. The system's reason follows the
        // bracket and differs between platforms, so it is not compared.
        EXPECT_EQ(e.Fault()->rule.rfind("cannot be read (", 0), 0u) << e.what();
      });
}

}  // namespace
