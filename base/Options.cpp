/*
 * Turns the raw command line into an Options value, and that value into one line of text for the
 * log. ParseCommandLine has SplitCommandLine cut the line into arguments, skips the program, and
 * sorts each remaining one into a flag, the log file or the unknown list. DescribeOptions works
 * from the finished Options alone, so it shows what was understood, not the order typed.
 */
#include "base/Options.h"

#include "base/Text.h"
#include "base/Unicode.h"

namespace base {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Option names are ASCII: no other letter is taken for one of theirs.
using text::EqualsNoCase;

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program: no backslash rules, only quotes.
  std::wstring program;
  bool quoted = false;
  for (; i < n && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == L'"')
      quoted = !quoted;
    else
      program += line[i];
  }
  // Pushed even when the line is empty, so element 0 is there in every result and the options
  // start at index 1.
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::wstring arg;
    quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == L'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == L'\\') ++slashes, ++i;
        // A run of backslashes is counted whole because its meaning depends on what follows. Three
        // before a quote add one backslash and a literal quote, consumed here; two add one
        // backslash and leave the quote for the next pass, where it opens or closes a group.
        if (i < n && line[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (line[i] == L'"') {
        // The group stays open after a doubled quote: "a""b c" is the single argument a"b c. A
        // group that is never closed runs to the end of the line.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    // Reached once something other than a blank was seen, so a bare "" yields an empty argument
    // instead of vanishing.
    args.push_back(arg);
  }
  return args;
}

namespace {
// /CHECK, also with something after it (/CHECK=1, /CHECK:yes): a detection rule written so must
// never update the PC it only meant to ask about.
bool NamesTheCheck(const std::wstring& arg) {
  // The caller has checked for a leading "/" or "-" and at least one more character, so starting
  // at 1 is in range. For /CHECK:yes, end is 6 and the five letters between are compared.
  const std::size_t end = arg.find_first_of(L"=:");
  return EqualsNoCase(arg.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1),
                      "CHECK");
}
}  // namespace

Options ParseCommandLine(const std::wstring& commandLine) {
  Options options;
  const std::vector<std::wstring> args = SplitCommandLine(commandLine);
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::wstring& arg = args[k];
    const bool isOption = arg.size() > 1 && (arg[0] == L'/' || arg[0] == L'-');
    // Only the first "=" splits: /LOG=a=b gives the name LOG and the file a=b.
    const std::size_t eq = arg.find(L'=');
    const std::wstring name =
        isOption ? arg.substr(1, eq == std::wstring::npos ? std::wstring::npos : eq - 1)
                 : std::wstring();
    // A flag given a value is not taken as the flag: /SILENT=1 falls through to the unknown list.
    if (isOption && eq == std::wstring::npos && EqualsNoCase(name, "SILENT")) {
      options.silent = true;
    } else if (isOption && eq == std::wstring::npos && EqualsNoCase(name, "VERYSILENT")) {
      options.verySilent = true;
    } else if (isOption && NamesTheCheck(arg)) {
      options.check = true;
    } else if (isOption && EqualsNoCase(name, "LOG")) {
      const std::wstring file = eq == std::wstring::npos ? std::wstring() : arg.substr(eq + 1);
      if (file.empty())
        options.logFile.reset();
      else
        options.logFile = file;
    } else {
      options.unknown.push_back(arg);
    }
  }
  return options;
}

std::string DescribeOptions(const Options& options) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (options.silent) add("/SILENT");
  if (options.verySilent) add("/VERYSILENT");
  if (options.check) add("/CHECK");
  if (options.logFile) add("/LOG=\"" + unicode::ToCp1252(*options.logFile) + "\"");
  if (!options.unknown.empty()) {
    add("ignored:");
    for (const std::wstring& arg : options.unknown) add("\"" + unicode::ToCp1252(arg) + "\"");
  }
  return text.empty() ? "none" : text;
}

}  // namespace base
