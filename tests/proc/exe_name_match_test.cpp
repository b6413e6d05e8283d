/*
 * Checks how a program name is compared with an executable's path, on plain strings and without
 * starting a process. Two tables drive it: one runs pairs of name and path through ExeMatches, the
 * other checks IsFileNameMode and FileNamePart on names alone. The rows expect a name without "\"
 * or ":" to be compared with the file name at the end of the path, and any other name with the
 * whole path. Either way ASCII letters match in both cases, while other bytes must be equal.
 */
#include "proc/ExeNameMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
  const char* what;
  std::string name;
  std::string exePath;
  bool matches;
};

TEST(ExeNameMatch, ComparesAsTheNameSelects) {
  // "C:Zivuz.tmp" stands on both sides here: as a path its file name is "Zivuz.tmp", as a name the
  // colon asks for the whole text. "[" (0x5B) and "{" (0x7B) differ by 0x20, just like "A" and
  // "a", so folding by that bit alone would wrongly join them.
  const MatchCase cases[] = {
      {"same file name in any directory", "Zivuz.tmp", "C:\\Apps\\Zivuz.tmp", true},
      {"file name with other ASCII case", "ZIVUZ.TMP", "c:\\apps\\zivuz.tmp", true},
      {"bare file name as path", "Zivuz.tmp", "Zivuz.tmp", true},
      {"other extension", "Zivuz.tmp", "C:\\Apps\\Zivuz.exe", false},
      {"name without extension", "Zivuz", "C:\\Apps\\Zivuz.tmp", false},
      {"name is only the end of the file name", "uz.tmp", "C:\\Apps\\Zivuz.tmp", false},
      {"name is only the start of the file name", "Zivuz.tm", "C:\\Apps\\Zivuz.tmp", false},
      {"trailing blank counts", "Zivuz.tmp ", "C:\\Apps\\Zivuz.tmp", false},
      {"directory of that name does not count", "Zivuz.tmp", "C:\\Zivuz.tmp\\other.exe", false},
      {"file name after a drive colon", "Zivuz.tmp", "C:Zivuz.tmp", true},
      {"full path, other ASCII case", "C:\\Apps\\Zivuz.tmp", "c:\\APPS\\zivuz.TMP", true},
      {"full path, other drive", "C:\\Apps\\Zivuz.tmp", "D:\\Apps\\Zivuz.tmp", false},
      {"full path, deeper directory", "C:\\Apps\\Zivuz.tmp", "C:\\Apps\\Sub\\Zivuz.tmp", false},
      {"full path, path ends with the name", "Apps\\Zivuz.tmp", "C:\\Apps\\Zivuz.tmp", false},
      {"drive-relative name is a full path", "C:Zivuz.tmp", "C:\\Apps\\Zivuz.tmp", false},
      {"drive-relative name against the same text", "C:Zivuz.tmp", "c:ZIVUZ.tmp", true},
      {"accented letters in the same case", "AÇÃO.tmp", "C:\\x\\aÇÃo.TMP", true},
      {"accented capitals against small letters", "AÇÃO.tmp", "C:\\x\\Ação.tmp", false},
      {"accented small letters against capitals", "ação.tmp", "C:\\x\\AÇÃO.tmp", false},
      {"bytes 0x20 apart outside a-z stay distinct", "x[1].tmp", "C:\\x\\x{1}.tmp", false},
      {"@ and ` stay distinct", "@.tmp", "C:\\x\\`.tmp", false},
      {"empty name matches no real path", "", "C:\\x\\a.exe", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(proc::ExeMatches(c.name, c.exePath), c.matches)
        << c.what << ": name \"" << c.name << "\", path \"" << c.exePath << "\"";
  }
}

TEST(ExeNameMatch, ModeAndFileNamePart) {
  struct ModeCase {
    std::string name;
    bool fileNameMode;
    std::string fileNamePart;
  };
  const ModeCase cases[] = {
      {"Zivuz.tmp", true, "Zivuz.tmp"},
      {"C:\\Apps\\Zivuz.tmp", false, "Zivuz.tmp"},
      {"\\Zivuz.tmp", false, "Zivuz.tmp"},
      {"C:Zivuz.tmp", false, "Zivuz.tmp"},
      {"ab:c.tmp", false, "c.tmp"},  // a ":" separates wherever it stands
      {"C:\\Apps\\", false, ""},
      {"dir/Zivuz.tmp", true, "dir/Zivuz.tmp"},  // only "\" and ":" separate
      {"", true, ""},
  };
  for (const ModeCase& c : cases) {
    // A name in file-name mode has no separator, so FileNamePart must hand it back whole;
    // "C:\Apps\" ends in one and leaves an empty part.
    EXPECT_EQ(proc::IsFileNameMode(c.name), c.fileNameMode) << "\"" << c.name << "\"";
    EXPECT_EQ(proc::FileNamePart(c.name), c.fileNamePart) << "\"" << c.name << "\"";
  }
}

}  // namespace
