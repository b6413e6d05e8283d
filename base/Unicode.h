// The program's two kinds of string. Texts (shown, logged, compared with the fixed texts) are
// std::string in code page 1252. Paths and the command line are std::wstring: UTF-16 on Windows,
// exactly as the W functions hand them over and take them; elsewhere one code point per element.
// These are the only conversions between them, and none picks a look-alike: a character code page
// 1252 lacks becomes "?".
#pragma once
#include <string>

namespace base::unicode {

// A text for the log or a window: each character its code page 1252 byte, else "?" (a surrogate
// pair is one character, a lone surrogate one "?").
std::string ToCp1252(const std::wstring& text);
// Code page 1252 bytes as Unicode; the five bytes that code page leaves undefined become the
// control characters of the same number, as the system's own conversion does.
std::wstring FromCp1252(const std::string& text);

// UTF-8 in code page 1252. A character that code page lacks, and each byte of a broken sequence,
// becomes "?".
std::string Utf8ToCp1252(const std::string& utf8);
// UTF-16 bytes (little-endian unless told) in code page 1252. A character that code page lacks, a
// lone surrogate and an odd last byte become "?".
std::string Utf16ToCp1252(const std::string& bytes, bool bigEndian = false);

// Unicode text as UTF-8 and back: the file names of systems that name files in bytes. A lone
// surrogate becomes U+FFFD; so does each byte of a broken sequence.
std::string ToUtf8(const std::wstring& text);
// For the tests, which name their files in UTF-8.
std::wstring FromUtf8(const std::string& utf8);

}  // namespace base::unicode
