// The command-line options, from the raw command line as the system hands it over (in Unicode).
#include <gtest/gtest.h>

#include "base/Options.h"

namespace {

// One row of the table: a raw command line and what each field of the parsed options must then
// hold. The two silent flags are independent, so a line that gives both options expects both to be
// true.
struct OptionsCase {
  const char* name;
  const wchar_t* commandLine;
  bool silent;
  bool verySilent;
  const wchar_t* logFile;  // nullptr: the default log
  // The arguments that are no option, in the order given and without their grouping quotes: /FOO
  // bar "two words" leaves three entries, the last one being two words with its blank.
  std::vector<std::wstring> unknown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OptionsCase. Without it a failing row would be shown as a dump of its bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the row type to TEST_P, and the instantiation below supplies the
// rows.
class OptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTable, Parse) {
  const OptionsCase& c = GetParam();
  // The line goes in whole, program name included. The parser must drop that first argument, or
  // the row with nothing but a program name would report it as unknown.
  const base::Options o = base::ParseCommandLine(c.commandLine);
  EXPECT_EQ(o.silent, c.silent);
  EXPECT_EQ(o.verySilent, c.verySilent);
  // The null check has to come first, since a std::wstring cannot be built from a null pointer.
  if (c.logFile) {
    // Comparing with an optional makes a missing log file an ordinary failure, where dereferencing
    // an empty optional would be undefined.
    EXPECT_EQ(o.logFile, std::optional<std::wstring>(c.logFile));
  } else {
    // The streamed value is evaluated only when the expectation fails, which is just when the
    // optional holds something to dereference.
    EXPECT_FALSE(o.logFile.has_value()) << *o.logFile;
  }
  // Vectors compare by length, order and content, so an extra, lost or reordered argument fails
  // the row.
  EXPECT_EQ(o.unknown, c.unknown);
}

// The lambda at the end makes each row's name part of the test's name, so names must be unique and
// hold only characters that GoogleTest accepts there, without blanks or dashes. Of the rows for
// the log, /LOG=a.log /LOG ends with no file because the later bare option takes back the earlier
// one, and /LOG run.log leaves run.log unknown because a value counts only after the equals sign.
// In the row where /SILENT touches the closing quote of the program, no blank separates them, so
// it belongs to the program's name and sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsTable,
    ::testing::Values(
        OptionsCase{"NoneAtAll", L"Zivuz_Brelomix_Pacote_Topdata.exe", false, false, nullptr, {}},
        OptionsCase{"EmptyCommandLine", L"", false, false, nullptr, {}},
        OptionsCase{"QuotedProgramWithBlanks",
                    L"\"C:\\Program Files\\Upd\\updater.exe\" /SILENT",
                    true,
                    false,
                    nullptr,
                    {}},
        OptionsCase{"ProgramWithoutQuotes",
                    L"C:\\UPD\\updater.exe   /VERYSILENT  ",
                    false,
                    true,
                    nullptr,
                    {}},
        OptionsCase{"CaseAndDashIgnored", L"u.exe /verysilent -Silent", true, true, nullptr, {}},
        OptionsCase{"TabsSeparate", L"u.exe\t/SILENT\t-VERYSILENT", true, true, nullptr, {}},
        OptionsCase{"LogQuoted",
                    L"u.exe /LOG=\"C:\\My Logs\\run.log\"",
                    false,
                    false,
                    L"C:\\My Logs\\run.log",
                    {}},
        OptionsCase{"LogWholeArgumentQuoted",
                    L"u.exe \"/LOG=C:\\My Logs\\run.log\"",
                    false,
                    false,
                    L"C:\\My Logs\\run.log",
                    {}},
        OptionsCase{"LogPlain", L"u.exe -log=run.log /SILENT", true, false, L"run.log", {}},
        OptionsCase{"LogLastWins", L"u.exe /LOG=a.log /Log=b.log", false, false, L"b.log", {}},
        OptionsCase{"LogAloneIsTheDefault", L"u.exe /LOG=a.log /LOG", false, false, nullptr, {}},
        OptionsCase{"LogEmptyIsTheDefault", L"u.exe /LOG=", false, false, nullptr, {}},
        OptionsCase{
            "LogAlsoAfterBlank", L"u.exe /LOG run.log", false, false, nullptr, {L"run.log"}},
        OptionsCase{"UnknownKeptAsGiven",
                    L"u.exe /FOO bar \"two words\" /SILENT",
                    true,
                    false,
                    nullptr,
                    {L"/FOO", L"bar", L"two words"}},
        OptionsCase{"NearMissesAreUnknown",
                    L"u.exe /SILENT=1 /SILENTX --silent / - SILENT",
                    false,
                    false,
                    nullptr,
                    {L"/SILENT=1", L"/SILENTX", L"--silent", L"/", L"-", L"SILENT"}},
        OptionsCase{
            "ProgramQuoteDoesNotEndIt", L"\"C:\\a b\\u.exe\"/SILENT", false, false, nullptr, {}},
        // Characters no code page of ours has are themselves: a full-width quote neither groups
        // nor ends an argument, so nothing can be smuggled in or hidden by one.
        OptionsCase{"FullWidthQuotesInsideOneArgument",
                    L"u.exe \"/Z=q\uFF02 /SILENT x\uFF02\"",
                    false,
                    false,
                    nullptr,
                    {L"/Z=q\uFF02 /SILENT x\uFF02"}},
        OptionsCase{"FullWidthQuotesGroupNothing",
                    L"u.exe /Z=\uFF02a /SILENT b\uFF02",
                    true,
                    false,
                    nullptr,
                    {L"/Z=\uFF02a", L"b\uFF02"}},
        OptionsCase{"FullWidthSlashAndLettersAreNoOption",
                    L"u.exe \uFF0FSILENT /\uFF33ILENT /S\u0130LENT",
                    false,
                    false,
                    nullptr,
                    {L"\uFF0FSILENT", L"/\uFF33ILENT", L"/S\u0130LENT"}},
        OptionsCase{"LogNamesAnyCharacter",
                    L"u.exe /LOG=\"C:\\Logs\\\u0141\u00F3d\u017A \U0001F600.log\"",
                    false,
                    false,
                    L"C:\\Logs\\\u0141\u00F3d\u017A \U0001F600.log",
                    {}},
        OptionsCase{
            "ProgramUnderAnyDirectory",
            L"\"C:\\\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B\\u.exe\" /SILENT",
            true,
            false,
            nullptr,
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests the splitting alone, before an argument has a meaning as an option. Quotes group and
// vanish, while backslashes are special only in front of a quote: an even run gives half as many
// and leaves the quote its grouping role, an odd run gives half, rounded down, and a literal
// quote.
TEST(SplitCommandLine, FollowsTheRuntimeRulesForQuotesAndBackslashes) {
  struct Case {
    const wchar_t* line;
    // The program name is the first entry here, unlike in the parsed options, which leave it out.
    std::vector<std::wstring> args;
  } cases[] = {
      {L"p.exe a b", {L"p.exe", L"a", L"b"}},
      {L"\"C:\\x y\\p.exe\" a", {L"C:\\x y\\p.exe", L"a"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p /LOG=\"C:\\logs\\\\\"",
       {L"p", L"/LOG=C:\\logs\\"}},            // 2 backslashes, quote: one, and the quote closes
      {L"p C:\\a\\\"b", {L"p", L"C:\\a\"b"}},  // 1 backslash, quote: a literal quote
      {L"p C:\\a\\\\\\\"b",
       {L"p", L"C:\\a\\\"b"}},  // 3 backslashes, quote: one and a literal quote
      {L"p C:\\dir\\ x", {L"p", L"C:\\dir\\", L"x"}},  // backslashes before anything else are kept
      {L"p \"a \"\"b\"\" c\"", {L"p", L"a \"b\" c"}},  // "" inside quotes
      {L"p \"\"", {L"p", L""}},                        // an empty argument
      {L"p a\"b c\"d", {L"p", L"ab cd"}},              // quotes inside an argument group
      {L"\"p q\"", {L"p q"}},
      // Look-alikes of the characters that mean something are plain characters.
      {L"p a\uFF02b c\uFF02", {L"p", L"a\uFF02b", L"c\uFF02"}},  // full-width quote
      {L"p \"a\uFF02 b\"", {L"p", L"a\uFF02 b"}},
      {L"p a\\\\\uFF02 b", {L"p", L"a\\\\\uFF02", L"b"}},        // backslashes before it are kept
      {L"p a\u201Cb c\u201D", {L"p", L"a\u201Cb", L"c\u201D"}},  // typographic quotes
      {L"p a\uFF3C\"b c\"", {L"p", L"a\uFF3Cb c"}},        // full-width backslash escapes nothing
      {L"p a\u3000b\u00A0c", {L"p", L"a\u3000b\u00A0c"}},  // other blanks do not separate
      {L"\"C:\\\u0141\u00F3d\u017A\\p.exe\" \U0001F600",
       {L"C:\\\u0141\u00F3d\u017A\\p.exe", L"\U0001F600"}},
  };
  // An expectation, not an assertion, so a failing row does not hide the rows after it; the
  // streamed line tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(base::SplitCommandLine(c.line), c.args) << c.line;
}

// The unknown list is checked too, because /CHECK=1 must count as the option and not also be
// listed as ignored. A letter after the name makes another word: /CHECKX sets nothing and is
// unknown, as is CHECK without a slash or dash.
TEST(CheckOption, SetByItsNameInAnyCaseWithTheOtherOptionsAndWithAnythingAfterIt) {
  struct Case {
    const wchar_t* line;
    bool check;
    std::vector<std::wstring> unknown;
  } cases[] = {
      {L"u.exe /CHECK", true, {}},
      {L"u.exe -check /LOG=c.log", true, {}},
      {L"u.exe /VERYSILENT /Check", true, {}},
      // A detection rule with a typo only asks; it never updates the PC.
      {L"u.exe /CHECK=1", true, {}},
      {L"u.exe -check:yes", true, {}},
      {L"u.exe /CHECKX CHECK", false, {L"/CHECKX", L"CHECK"}},
      {L"u.exe \uFF0FCHECK", false, {L"\uFF0FCHECK"}},
  };
  for (const Case& c : cases) {
    const base::Options o = base::ParseCommandLine(c.line);
    // These rows have no names, so the command line itself identifies a failure.
    EXPECT_EQ(o.check, c.check) << c.line;
    EXPECT_EQ(o.unknown, c.unknown) << c.line;
  }
  // The description is normalised: the option comes out in capitals and the log file gains quotes
  // it did not have.
  EXPECT_EQ(base::DescribeOptions(base::ParseCommandLine(L"u.exe /check /LOG=c.log")),
            "/CHECK /LOG=\"c.log\"");
}

// The order of the text is fixed and does not follow the command line: /SILENT, /VERYSILENT, /LOG,
// then the ignored arguments, each in quotes. In the second case /verysilent is given last but
// printed before /LOG.
TEST(DescribeOptions, OneLineForTheLogInCodePage1252) {
  // With nothing set and nothing ignored the text is a word, not an empty string.
  EXPECT_EQ(base::DescribeOptions(base::ParseCommandLine(L"u.exe")), "none");
  EXPECT_EQ(base::DescribeOptions(
                base::ParseCommandLine(L"u.exe -silent /x /LOG=\"C:\\a b.log\" y /verysilent")),
            "/SILENT /VERYSILENT /LOG=\"C:\\a b.log\" ignored: \"/x\" \"y\"");
  // What code page 1252 lacks is a question mark, never a look-alike.
  EXPECT_EQ(base::DescribeOptions(base::ParseCommandLine(
                L"u.exe \"/Z=q\uFF02 /SILENT x\uFF02\" /LOG=C:\\\u0141\u00F3d\u017A.log")),
            "/LOG=\"C:\\?ód?.log\" ignored: \"/Z=q? /SILENT x?\"");
}

}  // namespace
