/*
 * Plain character-by-character work with no locale or code page lookup: the comparisons fold ASCII
 * letters only, and the line helpers build a new string and leave their input alone.
 */
#include "base/Text.h"

#include <type_traits>

namespace base::text {

namespace {

template <class Char>
unsigned long FoldAscii(Char c) {
  using Unsigned = std::make_unsigned_t<Char>;
  // Without the unsigned step a signed char 0xE9 would widen to a huge value and not equal the
  // wide character 0x00E9.
  const unsigned long u = static_cast<Unsigned>(c);
  return (u >= 'a' && u <= 'z') ? u - 'a' + 'A' : u;
}

template <class CharA, class CharB>
bool Equals(std::basic_string_view<CharA> a, std::basic_string_view<CharB> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) { return Equals(a, b); }

bool EqualsNoCase(std::wstring_view a, std::string_view b) { return Equals(a, b); }

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

std::string OneLine(std::string_view text, std::string_view separator) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF is consumed as one break, so "a\r\n\r\nb" gets two separators, not four.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += separator;
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace base::text
