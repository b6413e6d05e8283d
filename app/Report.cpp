/*
 * Builds the texts of the error and completion reports and the default caption, on single-byte
 * strings whose letters follow code page 1252.
 */
#include "app/Report.h"

#include "app/Texts.h"
#include "base/Path.h"
#include "base/Text.h"

namespace app {

std::string ErrorReportText(const std::string& message) {
  std::string text = message;
  // Compared as unsigned, because é (0xE9) is negative in a signed char and would sort before the
  // full stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

std::string CompletionFailedText(const std::vector<std::string>& problems) {
  std::string text = kCompletionFailed;
  if (!problems.empty()) text += "\r\n" + base::text::JoinLines(problems);
  return text;
}

namespace {
char LowerCp1252(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
  // Accented capitals of code page 1252 (À..Þ except ×), and Š Œ Ž Ÿ.
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<char>(u + 32);
  // These capitals lie 16 below their small letters, not 32: 0x8A becomes 0x9A.
  if (u == 0x8A || u == 0x8C || u == 0x8E) return static_cast<char>(u + 16);
  if (u == 0x9F) return static_cast<char>(0xFF);
  return c;
}
}  // namespace

std::string DefaultApplicationTitle(const std::string& exePath) {
  std::string name = base::path::FileName(exePath);
  std::string::size_type dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  // Starts at 1 to keep the first character's case: SETUP.v2.exe is cut to SETUP and becomes
  // Setup.
  for (std::string::size_type i = 1; i < name.size(); ++i) name[i] = LowerCp1252(name[i]);
  return name;
}

}  // namespace app
