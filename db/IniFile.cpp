#include "db/IniFile.h"

#include <cstdio>
#include <memory>

namespace ini {

namespace {
// The file's bytes through C stdio: iostreams would bring their locale machinery into a program
// that must stay small.
std::optional<std::string> ReadBytes(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                           &std::fclose);
  if (!in) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) bytes.append(chunk, n);
  if (std::ferror(in.get())) return std::nullopt;
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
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

std::optional<IniFile> IniFile::Load(const std::string& path) {
  std::optional<std::string> bytes = ReadBytes(path);
  if (!bytes) return std::nullopt;
  return Parse(*bytes);
}

IniFile IniFile::Parse(const std::string& text) {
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
    if (eq == std::string::npos)
      current->entries.push_back(Entry{line, ""});
    else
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
