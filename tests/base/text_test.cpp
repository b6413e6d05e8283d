// The text and path helpers every layer shares.
#include <gtest/gtest.h>

#include "base/Path.h"
#include "base/Text.h"

namespace {

using base::path::Slash;

// Letter case in ASCII is a difference of 0x20, but that difference counts only between letters,
// which the last two rows hold to.
TEST(Text, EqualsNoCaseFoldsOnlyAsciiLetters) {
  const struct {
    // Plain C strings end at the first zero byte, so texts that contain one are tested apart,
    // after the loop.
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"WaitOnLocks", "WAITONLOCKS", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"ação", "AÇÃO", false},  // code page 1252 letters are never folded
      {"AÇÃO", "aÇÃo", true},
      {"[", "{", false},  // 0x20 apart, not letters
      {"@", "`", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::text::EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  // The explicit length of 3 keeps the zero byte and what follows it. The texts differ only after
  // the zero, so a comparison that stopped there would wrongly call them equal.
  EXPECT_FALSE(base::text::EqualsNoCase(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_TRUE(base::text::EqualsNoCase(std::string("a\0B", 3), std::string("A\0b", 3)));
}

TEST(Text, EqualsNoCaseWideAgainstAnAsciiName) {
  EXPECT_TRUE(base::text::EqualsNoCase(L"verySilent", "VERYSILENT"));
  // Blanks are not trimmed: a trailing one makes the texts differ.
  EXPECT_FALSE(base::text::EqualsNoCase(L"SILENT ", "SILENT"));
  EXPECT_FALSE(base::text::EqualsNoCase(L"\u0130OG", "IOG"));  // a dotted capital is no I
  EXPECT_FALSE(base::text::EqualsNoCase(L"\uFF2C", "L"));      // nor a full-width letter an L
  // U+0141 cut down to its low byte is 0x41, the letter A, so the wide character must be compared
  // whole.
  EXPECT_FALSE(base::text::EqualsNoCase(std::wstring(L"\u0141"), std::string("A")));
}

TEST(Text, JoinLinesPutsCrLfBetweenOnly) {
  // An empty list and a list of one empty line give the same text, so the result cannot tell them
  // apart.
  EXPECT_EQ(base::text::JoinLines({}), "");
  EXPECT_EQ(base::text::JoinLines({""}), "");
  EXPECT_EQ(base::text::JoinLines({"a"}), "a");
  // The empty middle line still counts, which puts two line ends in a row.
  EXPECT_EQ(base::text::JoinLines({"a", "", "b"}), "a\r\n\r\nb");
}

// Breaks are neither merged nor trimmed. In the longest row LF, CR LF and the final CR are three
// breaks, so three separators come out, the last with nothing after it.
TEST(Text, OneLineTurnsEachBreakIntoTheSeparator) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"one", "one"},    {"a\nb", "a | b"},      {"a\r\nb", "a | b"},  // CR LF is one break
      {"a\rb", "a | b"}, {"a\n\nb", "a |  | b"}, {"a\n\r\nb\r", "a |  | b | "}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::text::OneLine(c.text, " | "), c.line) << c.text;
  EXPECT_EQ(base::text::OneLine("lock conflict\ndeadlock\n", "; "), "lock conflict; deadlock; ");
}

// Both functions cut at the same place, so in each row directory and name put together give the
// path again.
TEST(Path, SplitsAtSlashesAndAfterADrivesColon) {
  const struct {
    const char* path;
    const char* directory;  // with its separator
    const char* name;
  } cases[] = {
      {"C:\\a\\x.exe", "C:\\a\\", "x.exe"},
      {"C:/a/x.exe", "C:/a/", "x.exe"},
      {"C:\\a/x.exe", "C:\\a/", "x.exe"},
      {"C:x.exe", "C:", "x.exe"},
      {"C:\\", "C:\\", ""},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\", "x"},
      {"x.exe", "", "x.exe"},
      {"", "", ""},
      {"C:\\a\\x.exe:stream", "C:\\a\\", "x.exe:stream"},  // only a drive's colon separates
      {"1:x", "", "1:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::path::DirectoryWithSeparator(std::string(c.path)), c.directory) << c.path;
    EXPECT_EQ(base::path::FileName(std::string(c.path)), c.name) << c.path;
  }
  // The wide overload follows the same rule.
  EXPECT_EQ(base::path::FileName(std::wstring(L"C:\\Rel\u00f3gio\\\u20ac.exe")), L"\u20ac.exe");
}

TEST(Path, SlashCanBePartOfTheNameAndEveryColonCanSeparate) {
  using base::path::Colon;
  // Only the backslash cuts here, so the name keeps its slash.
  EXPECT_EQ(base::path::FileName(std::string("C:\\a/x.exe"), Slash::PartOfName), "a/x.exe");
  // The drive's colon separates whatever is chosen for the slash.
  EXPECT_EQ(base::path::FileName(std::string("C:a/x.exe"), Slash::PartOfName), "a/x.exe");
  EXPECT_EQ(base::path::FileName(std::string("dir/x"), Slash::PartOfName), "dir/x");
  EXPECT_EQ(base::path::FileName(std::string("C:\\a\\x.exe:s"), Slash::Separates, Colon::Separates),
            "s");
  // The same text stays whole in the table above, where the colon after a digit is no drive's.
  EXPECT_EQ(base::path::FileName(std::string("1:x"), Slash::Separates, Colon::Separates), "x");
  // A colon at the very end leaves an empty name.
  EXPECT_EQ(base::path::FileName(std::wstring(L"C:\\d/COM1:"), Slash::Separates, Colon::Separates),
            L"");
  EXPECT_EQ(base::path::FileName(std::string("a/b:c"), Slash::PartOfName, Colon::Separates), "c");
}

}  // namespace
