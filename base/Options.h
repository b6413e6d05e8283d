// The command-line options an installer can pass. Without any, the program behaves as it always
// did. Options are matched without case and start with "/" or "-". The command line is read as
// the system holds it, in Unicode (GetCommandLineW): a character no code page has, say a
// full-width quote, is itself and never stands in for a quote, a slash or a letter.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace base {

struct Options {
  bool silent = false;                  // /SILENT
  bool verySilent = false;              // /VERYSILENT
  bool check = false;                   // /CHECK: only report whether this PC is up to date
  std::optional<std::wstring> logFile;  // /LOG="file" (or /LOG=file); absent: the default log
  std::vector<std::wstring> unknown;    // every other argument, as given, kept for the log
};

// The arguments as the C runtime splits a Windows command line: blanks and tabs separate them
// outside double quotes; quotes group and are dropped; 2n backslashes before a quote give n and
// the quote groups, 2n+1 give n and a literal quote; "" inside quotes is a literal quote; other
// backslashes are kept. The first argument, the program, knows no backslash rules: its quotes
// only group and are dropped, and it ends at the first blank or tab outside them, so a closing
// quote with more text right after it does not end it ("C:\a b\u.exe"/SILENT is one argument).
// Only blanks, tabs, quotes and backslashes mean anything; every other character is the argument's.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The options of a raw command line (GetCommandLineW's form: the program first, quoted or not).
// The last /LOG wins; /LOG alone or with nothing after "=" keeps the default log.
Options ParseCommandLine(const std::wstring& commandLine);

// The options as one line for the log: "/SILENT /LOG="x.log" ignored: "/FOO" "bar"", or "none";
// in code page 1252, "?" for a character it lacks.
std::string DescribeOptions(const Options& options);

}  // namespace base
