/*
 * Turns the raw bytes of an INI file into sections of trimmed key and value pairs and answers
 * lookups on them. Reading and parsing are separate steps: ReadWholeFile hands back bytes or an
 * error number, and Parse, which touches no disk, converts them to one code page before splitting
 * lines. Repeated sections stay separate in storage and are brought together only when looked up.
 */
#include "db/IniFile.h"

#include <cerrno>
#include <cstdio>

#include "base/System.h"
#include "base/Text.h"
#include "base/Unicode.h"

namespace db::ini {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
using base::text::EqualsNoCase;

const char kUtf8Bom[] = "\xEF\xBB\xBF";
const char kUtf16LeBom[] = "\xFF\xFE";
const char kUtf16BeBom[] = "\xFE\xFF";

// The file's text in code page 1252: by its byte-order mark, UTF-8 or UTF-16 (Notepad's "UTF-8",
// "Unicode" and "Unicode big endian") turned into it; without one, the bytes as they are.
std::string TextOf(const std::string& bytes) {
  if (bytes.compare(0, 3, kUtf8Bom) == 0) return base::unicode::Utf8ToCp1252(bytes.substr(3));
  if (bytes.compare(0, 2, kUtf16LeBom) == 0) return base::unicode::Utf16ToCp1252(bytes.substr(2));
  if (bytes.compare(0, 2, kUtf16BeBom) == 0)
    return base::unicode::Utf16ToCp1252(bytes.substr(2), true);
  return bytes;
}
}  // namespace

// Narrows a half-open range from both ends: " a b " gives b=1, e=4 and so "a b". All-blank input
// meets at b == e and yields an empty string.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

FileBytes ReadWholeFile(const std::wstring& path) {
  FileBytes result;
  // Cleared so that an earlier call's leftover error is not reported as this one's.
  errno = 0;
  const base::sys::File f = base::sys::OpenFile(path, "rb");
  if (!f) {
    result.error = errno;
    return result;
  }
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f.Get())) > 0) bytes.append(buffer, got);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  const bool failed = std::ferror(f.Get()) != 0;
  const int error = errno;
  if (failed) {
    result.error = error ? error : EIO;
    return result;
  }
  // An empty file still sets bytes, to an empty string, which keeps it distinct from a failure.
  result.bytes = std::move(bytes);
  return result;
}

IniFile IniFile::Parse(const std::string& bytes) {
  const std::string text = TextOf(bytes);
  IniFile file;
  Section_* current = nullptr;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    // CRLF yields an extra empty line, skipped below. At the last line end is text.size(), so pos
    // passes it and the loop stops.
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      file.sections_.push_back(Section_{Trim(line.substr(1, line.size() - 2)), {}});
      // push_back may move the sections, so the pointer is taken afresh after each one.
      current = &file.sections_.back();
      continue;
    }
    if (!current) continue;  // before the first section
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // a bare word names nothing, so it hides no later key
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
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

// A same-named later section is still searched when an earlier one lacks the key.
std::string IniFile::Value(const std::string& section, const std::string& key) const {
  for (const auto& s : sections_) {
    if (!EqualsNoCase(s.name, section)) continue;
    for (const auto& e : s.entries)
      if (EqualsNoCase(e.key, key)) return e.value;
  }
  return "";
}

}  // namespace db::ini
