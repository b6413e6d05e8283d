/*
 * Converts strings in two halves that meet at code points: a decoder walks the input and calls
 * emit once per character, and the lambda passed in writes that character in the target encoding.
 * Malformed input reaches the lambda as kNoCharacter, so each target picks its own substitute: "?"
 * for code page 1252, U+FFFD for Unicode. FromCp1252 needs no decoder, since one byte is one
 * character there. No state is kept between calls, and bad input is replaced, not reported.
 */
#include "base/Unicode.h"

namespace base::unicode {

namespace {

constexpr unsigned kReplacement = 0xFFFD;
// Lies above U+10FFFF, so no decoded character can equal it, and Cp1252Byte turns it into "?"
// without a test of its own.
constexpr unsigned kNoCharacter = 0xFFFFFFFF;  // a lone surrogate or a broken sequence

// Code page 1252's bytes 0x80..0x9F and the characters they stand for; the five it leaves
// undefined are missing.
struct Cp1252Extra {
  unsigned codePoint;
  unsigned char byte;
};
const Cp1252Extra kCp1252Extras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

// U+0080 to U+009F fall through to the table and end as "?", because 1252 uses those bytes for
// other characters.
char Cp1252Byte(unsigned codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
    return static_cast<char>(codePoint);
  for (const Cp1252Extra& e : kCp1252Extras)
    if (e.codePoint == codePoint) return static_cast<char>(e.byte);
  return '?';
}

bool IsHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls emit(codePoint) for each character of UTF-16 code units read by unit(i), i < count;
// kNoCharacter for a lone surrogate.
template <class Unit, class Emit>
void DecodeUtf16(std::size_t count, Unit unit, Emit emit) {
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned u = unit(i);
    // The bound is tested before unit(i + 1), which does no checking itself. A high surrogate
    // without its partner uses up one unit only, so the unit after it is still decoded on its own.
    if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(unit(i + 1))) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      emit(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      emit(IsHighSurrogate(u) || IsLowSurrogate(u) ? kNoCharacter : u);
    }
  }
}

// Each character of a wide string: UTF-16 where wchar_t has 16 bits, code points elsewhere.
template <class Emit>
void DecodeWide(const std::wstring& text, Emit emit) {
  if (sizeof(wchar_t) == 2) {
    DecodeUtf16(
        text.size(), [&](std::size_t i) { return static_cast<unsigned>(text[i]) & 0xFFFF; }, emit);
    return;
  }
  for (const wchar_t c : text) {
    const unsigned u = static_cast<unsigned>(c);
    // A negative value, where wchar_t is signed, becomes a huge unsigned one and is caught by the
    // upper limit.
    emit(IsHighSurrogate(u) || IsLowSurrogate(u) || u > 0x10FFFF ? kNoCharacter : u);
  }
}

void AppendWide(std::wstring& out, unsigned codePoint) {
  if (sizeof(wchar_t) == 2 && codePoint > 0xFFFF) {
    // The reverse of the sum in DecodeUtf16: 0x1F600 leaves 0xF600, whose upper ten bits give D83D
    // and lower ten DE00.
    codePoint -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (codePoint >> 10));
    out += static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF));
  } else {
    out += static_cast<wchar_t>(codePoint);
  }
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Calls emit(codePoint) for each character of UTF-8 text; kNoCharacter for each byte that starts
// no valid character (no overlong forms, no surrogates, nothing past U+10FFFF).
template <class Emit>
void DecodeUtf8(const std::string& utf8, Emit emit) {
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      emit(lead);
      ++i;
      continue;
    }
    // Stays 0 for a byte that cannot lead: a continuation byte, C0 or C1 (overlong only), or F5
    // and above.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range the second byte must fall in
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrowed second byte rejects bad values before decoding: after E0 or F0 a lower one
      // would be overlong, after ED a higher one would be a surrogate, after F4 it would pass
      // U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Must come before the reads below: a sequence cut off by the end of the text is invalid, not
    // read past.
    bool valid = length != 0 && i + length <= n;
    if (valid) {
      const unsigned char second = static_cast<unsigned char>(utf8[i + 1]);
      valid = second >= low && second <= high;
      for (std::size_t k = 2; valid && k < length; ++k)
        valid = IsContinuation(static_cast<unsigned char>(utf8[i + k]));
    }
    if (!valid) {
      emit(kNoCharacter);
      // Moves on by one byte, not by length, so a good character after a broken start is kept: E2
      // 82 41 emits kNoCharacter twice, then "A".
      ++i;
      continue;
    }
    // Keeps the lead's payload bits: five, four or three for lengths 2, 3 and 4. E2 82 AC starts
    // as 2, then becomes 0x82, then 0x20AC.
    unsigned codePoint = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    emit(codePoint);
    i += length;
  }
}

}  // namespace

std::string ToCp1252(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  DecodeWide(text, [&](unsigned c) { out += Cp1252Byte(c); });
  return out;
}

std::wstring FromCp1252(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    unsigned codePoint = byte;
    for (const Cp1252Extra& e : kCp1252Extras)
      if (e.byte == byte) codePoint = e.codePoint;
    out += static_cast<wchar_t>(codePoint);
  }
  return out;
}

std::string Utf8ToCp1252(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](unsigned c) { out += Cp1252Byte(c); });
  return out;
}

std::string Utf16ToCp1252(const std::string& bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2 + 1);
  const auto unit = [&](std::size_t i) {
    const unsigned first = static_cast<unsigned char>(bytes[2 * i]);
    const unsigned second = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  // The halved size leaves an odd last byte out, so unit never reads beyond the end; that byte
  // gets its "?" below.
  DecodeUtf16(bytes.size() / 2, unit, [&](unsigned c) { out += Cp1252Byte(c); });
  if (bytes.size() % 2) out += '?';
  return out;
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  DecodeWide(text, [&](unsigned c) {
    // Has to precede the range tests, or the marker would be written by the four-byte branch as if
    // it were a character.
    if (c == kNoCharacter) c = kReplacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  });
  return out;
}

std::wstring FromUtf8(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](unsigned c) { AppendWide(out, c == kNoCharacter ? kReplacement : c); });
  return out;
}

}  // namespace base::unicode
