#include "db/IniFile.h"

#include <cerrno>
#include <cstdio>

namespace ini {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Code page 1252's bytes 0x80..0x9F and the characters they stand for; the five it leaves
// undefined are missing.
struct Cp1252Extra {
  unsigned codePoint;
  unsigned char byte;
};
const Cp1252Extra kCp1252Extras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
    {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92},
    {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
    {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C},
    {0x017E, 0x9E}, {0x0178, 0x9F},
};

char Cp1252Byte(unsigned codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<char>(codePoint);
  for (const Cp1252Extra& e : kCp1252Extras)
    if (e.codePoint == codePoint) return static_cast<char>(e.byte);
  return '?';
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Utf8ToCp1252(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the range the second byte must fall in (no overlong forms, no surrogates,
    // nothing past U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length != 0 && i + length <= n;
    if (valid) {
      const unsigned char second = static_cast<unsigned char>(utf8[i + 1]);
      valid = second >= low && second <= high;
      for (std::size_t k = 2; valid && k < length; ++k)
        valid = IsContinuation(static_cast<unsigned char>(utf8[i + k]));
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    unsigned codePoint = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += Cp1252Byte(codePoint);
    i += length;
  }
  return out;
}

FileBytes ReadWholeFile(const std::string& path) {
  FileBytes result;
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    result.error = errno;
    return result;
  }
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) {
    result.error = error ? error : EIO;
    return result;
  }
  result.bytes = std::move(bytes);
  return result;
}

std::optional<IniFile> IniFile::Load(const std::string& path) {
  const FileBytes file = ReadWholeFile(path);
  if (!file.bytes) return std::nullopt;
  return Parse(*file.bytes);
}

IniFile IniFile::Parse(const std::string& bytes) {
  const bool utf8 = bytes.compare(0, 3, kUtf8Bom) == 0;
  const std::string text = utf8 ? Utf8ToCp1252(bytes.substr(3)) : bytes;
  IniFile file;
  Section_* current = nullptr;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      file.sections_.push_back(Section_{Trim(line.substr(1, line.size() - 2)), {}});
      current = &file.sections_.back();
      continue;
    }
    if (!current) continue;  // before the first section
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // a bare word names nothing, so it hides no later key
    current->entries.push_back(Entry{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
  }
  return file;
}

bool IniFile::HasSection(const std::string& section) const {
  for (const auto& s : sections_)
    if (EqualsNoCase(s.name, section)) return true;
  return false;
}

std::vector<Entry> IniFile::Section(const std::string& section) const {
  std::vector<Entry> out;
  for (const auto& s : sections_)
    if (EqualsNoCase(s.name, section)) out.insert(out.end(), s.entries.begin(), s.entries.end());
  return out;
}

std::string IniFile::Value(const std::string& section, const std::string& key) const {
  for (const auto& s : sections_) {
    if (!EqualsNoCase(s.name, section)) continue;
    for (const auto& e : s.entries)
      if (EqualsNoCase(e.key, key)) return e.value;
  }
  return "";
}

}  // namespace ini
