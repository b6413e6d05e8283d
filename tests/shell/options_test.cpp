// The command-line options, from the raw command line as the system hands it over.
#include <gtest/gtest.h>

#include "app/Options.h"

namespace {

// Covers the way from a raw command line to the log's description of it. SplitCommandLine is
// checked for cutting the line into arguments, ParseCommandLine for sorting them into known
// options and unknown ones, and DescribeOptions for turning the result back into text. Each row of
// the table gives one command line and the complete result expected, so an option set by mistake
// fails as surely as one missed.
struct OptionsCase {
  const char* name;
  const char* commandLine;
  bool silent;
  bool verySilent;
  const char* logFile;  // nullptr: the default log
  // Arguments not recognised, in the order given and with their quotes already removed.
  std::vector<std::string> unknown;
};

// GoogleTest finds this overload through the argument's type and uses it to show a failing case by
// name instead of as raw bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class OptionsTable : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTable, Parse) {
  const OptionsCase& c = GetParam();
  const app::Options o = app::ParseCommandLine(c.commandLine);
  EXPECT_EQ(o.silent, c.silent);
  EXPECT_EQ(o.verySilent, c.verySilent);
  if (c.logFile) {
    // Compared as an optional, so a missing value fails the check instead of being dereferenced.
    EXPECT_EQ(o.logFile, std::optional<std::string>(c.logFile));
  } else {
    // The message is evaluated only when the check fails, which is when logFile has a value to
    // dereference.
    EXPECT_FALSE(o.logFile.has_value()) << *o.logFile;
  }
  EXPECT_EQ(o.unknown, c.unknown);
}

// The first argument is the program and is never read as an option, even when /SILENT follows its
// closing quote without a blank. For the log file the last /LOG counts, and a bare or empty one
// goes back to the default: "/LOG=a.log /LOG" leaves no value. The file must follow the equals
// sign, so in "/LOG run.log" the name ends up among the unknown. One slash or one dash introduces
// an option, hence "--silent" is unknown. The row names become test names, so they must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsTable,
    ::testing::Values(
        OptionsCase{"NoneAtAll", "Zivuz_Brelomix_Pacote_Topdata.exe", false, false, nullptr, {}},
        OptionsCase{"EmptyCommandLine", "", false, false, nullptr, {}},
        OptionsCase{"QuotedProgramWithBlanks", "\"C:\\Program Files\\Upd\\updater.exe\" /SILENT", true, false, nullptr, {}},
        OptionsCase{"ProgramWithoutQuotes", "C:\\UPD\\updater.exe   /VERYSILENT  ", false, true, nullptr, {}},
        OptionsCase{"CaseAndDashIgnored", "u.exe /verysilent -Silent", true, true, nullptr, {}},
        OptionsCase{"TabsSeparate", "u.exe\t/SILENT\t-VERYSILENT", true, true, nullptr, {}},
        OptionsCase{"LogQuoted", "u.exe /LOG=\"C:\\My Logs\\run.log\"", false, false, "C:\\My Logs\\run.log", {}},
        OptionsCase{"LogWholeArgumentQuoted", "u.exe \"/LOG=C:\\My Logs\\run.log\"", false, false, "C:\\My Logs\\run.log", {}},
        OptionsCase{"LogPlain", "u.exe -log=run.log /SILENT", true, false, "run.log", {}},
        OptionsCase{"LogLastWins", "u.exe /LOG=a.log /Log=b.log", false, false, "b.log", {}},
        OptionsCase{"LogAloneIsTheDefault", "u.exe /LOG=a.log /LOG", false, false, nullptr, {}},
        OptionsCase{"LogEmptyIsTheDefault", "u.exe /LOG=", false, false, nullptr, {}},
        OptionsCase{"LogAlsoAfterBlank", "u.exe /LOG run.log", false, false, nullptr, {"run.log"}},
        OptionsCase{"UnknownKeptAsGiven", "u.exe /FOO bar \"two words\" /SILENT", true, false, nullptr,
                    {"/FOO", "bar", "two words"}},
        OptionsCase{"NearMissesAreUnknown", "u.exe /SILENT=1 /SILENTX --silent / - SILENT", false, false, nullptr,
                    {"/SILENT=1", "/SILENTX", "--silent", "/", "-", "SILENT"}},
        OptionsCase{"ProgramQuoteDoesNotEndIt", "\"C:\\a b\\u.exe\"/SILENT", false, false, nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Backslashes matter only in front of a quote, where each pair gives one backslash and an odd one
// left over makes the quote literal. A directory ending in a backslash must therefore double it
// before the closing quote. The literals here are escaped once more for C++, so four backslashes
// in the source are two on the command line.
TEST(SplitCommandLine, FollowsTheRuntimeRulesForQuotesAndBackslashes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"p.exe a b", {"p.exe", "a", "b"}},
      {"\"C:\\x y\\p.exe\" a", {"C:\\x y\\p.exe", "a"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p /LOG=\"C:\\logs\\\\\"", {"p", "/LOG=C:\\logs\\"}},       // 2 backslashes, quote: one, and the quote closes
      {"p C:\\a\\\"b", {"p", "C:\\a\"b"}},                        // 1 backslash, quote: a literal quote
      {"p C:\\a\\\\\\\"b", {"p", "C:\\a\\\"b"}},                  // 3 backslashes, quote: one and a literal quote
      {"p C:\\dir\\ x", {"p", "C:\\dir\\", "x"}},                 // backslashes before anything else are kept
      {"p \"a \"\"b\"\" c\"", {"p", "a \"b\" c"}},                // "" inside quotes
      {"p \"\"", {"p", ""}},                                      // an empty argument
      {"p a\"b c\"d", {"p", "ab cd"}},                            // quotes inside an argument group
      {"\"p q\"", {"p q"}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(DescribeOptions, OneLineForTheLog) {
  EXPECT_EQ(app::DescribeOptions(app::ParseCommandLine("u.exe")), "none");
  // The order is fixed, whatever the order given: /verysilent comes last here but is printed
  // second. Known options appear in upper case with a slash, and the unknown follow as typed, each
  // in quotes.
  EXPECT_EQ(app::DescribeOptions(app::ParseCommandLine("u.exe -silent /x /LOG=\"C:\\a b.log\" y /verysilent")),
            "/SILENT /VERYSILENT /LOG=\"C:\\a b.log\" ignored: \"/x\" \"y\"");
}

}  // namespace
