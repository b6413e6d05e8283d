// A small reader for the two connection INI files. Rules: every line trimmed; empty lines and lines
// starting with ";" skipped; "[name]" opens a section (name trimmed, matched without case); inside
// a section blanks around the first "=" are dropped, and a line without "=" defines no key; lines
// before the first section are ignored; keys are looked up without case. A file that starts with
// a byte-order mark is read as UTF-8 (Notepad's "UTF-8") or UTF-16 (its "Unicode", little-endian,
// and "Unicode big endian") and turned into code page 1252, "?" for a character it lacks; any
// other file is taken byte for byte.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace db::ini {

struct Entry {
  std::string key;    // text before the first "=", trimmed
  std::string value;  // text after the first "=", trimmed
};

// A whole file's bytes, or the C library's error number when it could not be opened or read.
struct FileBytes {
  std::optional<std::string> bytes;
  int error = 0;
};
FileBytes ReadWholeFile(const std::wstring& path);

class IniFile {
 public:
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

std::string Trim(const std::string& s);  // blanks, tabs, CR, LF

}  // namespace db::ini
