// The conversions between Unicode paths and code page 1252 texts: each character its own byte or
// a question mark, never a look-alike.
#include <gtest/gtest.h>

#include "base/Unicode.h"

namespace {

TEST(Unicode, ToCp1252EachCharacterItsByteOrAQuestionMark) {
  const struct {
    std::wstring text;
    std::string cp1252;
  } cases[] = {
      {L"C:\\Instalação 100%\\a.log", "C:\\Instalação 100%\\a.log"},
      {L"\u20AC \u201C\u201D \u2014 \u0152 \u0178 \u2122 \u00FF",
       "\x80 \x93\x94 \x97 \x8C \x9F \x99 \xFF"},
      // Look-alikes of quotes, slashes and letters are not taken for them.
      {L"\uFF02\uFF0F\uFF3C\uFF33\u0130\u0131\u2215\u2044", "????????"},
      {L"\u0141\u00F3d\u017A \u041B\u043E\u0433 \u4E2D", "?ód? ??? ?"},
      // One character outside the basic plane is one question mark.
      {L"a\U0001F600b", "a?b"},
      // Code page 1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined.
      {L"\u0081\u008D\u009D", "???"},
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(base::unicode::ToCp1252(c.text), c.cp1252) << c.cp1252;
}

TEST(Unicode, ToCp1252TakesALoneSurrogateForOneQuestionMark) {
  // Windows file names may hold them; built from code units, as the system hands them over.
  std::wstring text = L"a";
  text += static_cast<wchar_t>(0xD800);
  text += L"b";
  text += static_cast<wchar_t>(0xDC00);
  EXPECT_EQ(base::unicode::ToCp1252(text), "a?b?");
}

TEST(Unicode, FromCp1252ThenBackIsTheSameText) {
  std::string every;
  for (int b = 1; b < 256; ++b)
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
      every += static_cast<char>(b);
  EXPECT_EQ(base::unicode::ToCp1252(base::unicode::FromCp1252(every)), every);
  EXPECT_EQ(base::unicode::FromCp1252("\x80\x93\xC3"), L"\u20AC\u201C\u00C3");
}

TEST(Unicode, Utf16BytesInCodePage1252) {
  const struct {
    std::string bytes;
    bool bigEndian;
    std::string cp1252;
  } cases[] = {
      {std::string("[\0S\0]\0", 6), false, "[S]"},
      {std::string("\0[\0S\0]", 6), true, "[S]"},
      {std::string("\xC7\0\xC3\0\xAC\x20", 6), false, "ÇÃ\x80"},
      {std::string("\x02\xFF\x41\x01", 4), false, "??"},  // full-width quote, Ł
      {std::string("\x3D\xD8\x00\xDE", 4), false, "?"},   // a surrogate pair: one character
      {std::string("\x3D\xD8"
                   "a\0",
                   4),
       false, "?a"},  // a lone high surrogate
      {std::string("\x00\xDE"
                   "a\0",
                   4),
       false, "?a"},                          // a lone low surrogate
      {std::string("a\0b", 3), false, "a?"},  // an odd last byte
      {std::string(), false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::unicode::Utf16ToCp1252(c.bytes, c.bigEndian), c.cp1252) << c.cp1252;
}

TEST(Unicode, Utf8FileNamesBothWays) {
  const std::wstring name = L"/tmp/\u0141\u00F3d\u017A \u041B\u043E\u0433 \U0001F600.log";
  const std::string utf8 =
      "/tmp/\xC5\x81\xC3\xB3"
      "d\xC5\xBA \xD0\x9B\xD0\xBE\xD0\xB3 \xF0\x9F\x98\x80.log";
  EXPECT_EQ(base::unicode::ToUtf8(name), utf8);
  EXPECT_EQ(base::unicode::FromUtf8(utf8), name);
  EXPECT_EQ(base::unicode::FromUtf8("a\xC3(b"), L"a\uFFFD(b");
}

}  // namespace
