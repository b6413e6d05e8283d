// A small reader for the two connection INI files. Rules: every line trimmed; empty lines and lines
// starting with ";" skipped; "[name]" opens a section (name trimmed, matched without case); inside a
// section blanks around the first "=" are dropped; lines before the first section are ignored; keys
// are looked up without case.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ini {

struct Entry {
  std::string key;    // text before the first "=", trimmed (the whole line when there is none)
  std::string value;  // text after the first "=", trimmed
};

class IniFile {
 public:
  // Reads the whole file; nullopt when it cannot be opened.
  static std::optional<IniFile> Load(const std::string& path);
  static IniFile Parse(const std::string& text);

  bool HasSection(const std::string& section) const;
  // The section's entries in file order (several sections of one name are joined in order).
  std::vector<Entry> Section(const std::string& section) const;
  // The first entry of that key in that section; empty when there is none.
  std::string Value(const std::string& section, const std::string& key) const;

 private:
  struct Section_ {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section_> sections_;
};

bool EqualsNoCase(const std::string& a, const std::string& b);  // ASCII letters only
std::string Trim(const std::string& s);                          // blanks, tabs, CR, LF

}  // namespace ini
