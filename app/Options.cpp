/*
 * Turns a command line into Options, and Options back into readable text. SplitCommandLine cuts
 * the line into arguments by its quoting rules; ParseCommandLine skips the program name and sorts
 * the rest into known options and unknown ones. No argument stops the parsing: what is not
 * recognised is kept word for word, and DescribeOptions lists it as ignored.
 */
#include "app/Options.h"

namespace app {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  // Both texts must end together, so "SILENTX" does not match "SILENT".
  return i == a.size() && !b[i];
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program: no backslash rules, only quotes.
  std::string program;
  bool quoted = false;
  for (; i < n && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else
      program += line[i];
  }
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      // Backslashes are special only in front of a quote. Each pair gives one backslash, and an
      // odd one left over makes the quote literal: three and a quote give one backslash and a
      // quote. After an even number the quote stays unread, and the next turn treats it as opening
      // or closing. Elsewhere, as in C:\dir, they are kept as they are.
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // Inside quotes a doubled quote gives one quote and the quoting goes on: "a""b" becomes
        // a"b.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    // Added even when empty, so a bare "" still counts as an argument.
    args.push_back(arg);
  }
  return args;
}

Options ParseCommandLine(const std::string& commandLine) {
  Options options;
  const std::vector<std::string> args = SplitCommandLine(commandLine);
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    const bool isOption = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-');
    const std::size_t eq = arg.find('=');
    // In /LOG=a.txt the equals sign is at 4, so the name is the 3 characters after the slash. An
    // option starts with a slash or dash, so eq is at least 1 here and eq - 1 cannot wrap.
    const std::string name = isOption ? arg.substr(1, eq == std::string::npos ? std::string::npos : eq - 1) : "";
    // The silent options take no value: /SILENT=1 goes to unknown.
    if (isOption && eq == std::string::npos && EqualsNoCase(name, "SILENT")) {
      options.silent = true;
    } else if (isOption && eq == std::string::npos && EqualsNoCase(name, "VERYSILENT")) {
      options.verySilent = true;
    } else if (isOption && EqualsNoCase(name, "LOG")) {
      const std::string file = eq == std::string::npos ? "" : arg.substr(eq + 1);
      // The last /LOG wins, and one without a file name drops a name given earlier.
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
  if (options.logFile) add("/LOG=\"" + *options.logFile + "\"");
  if (!options.unknown.empty()) {
    add("ignored:");
    for (const std::string& arg : options.unknown) add("\"" + arg + "\"");
  }
  return text.empty() ? "none" : text;
}

}  // namespace app
