// Text helpers every layer uses: one copy each.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

// Equal when ASCII a-z are taken as A-Z; every other character, accented letters of code page
// 1252 included, must match exactly. Names in files, options and process lists are compared so.
bool EqualsNoCase(std::string_view a, std::string_view b);
// A wide text against an ASCII name (an option's).
bool EqualsNoCase(std::wstring_view a, std::string_view b);

// The lines with CR LF between them (none after the last).
std::string JoinLines(const std::vector<std::string>& lines);

// The text on one line: every line break (CR LF, CR or LF) becomes separator.
std::string OneLine(std::string_view text, std::string_view separator);

}  // namespace base::text
