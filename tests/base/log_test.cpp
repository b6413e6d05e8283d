// The run log: its lines, appending across runs, which files it writes and moves aside, and that
// a log which cannot be written never stops the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Log.h"
#include "base/Unicode.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const base::LocalTime kWhen{2026, 12, 16, 18, 2, 3, 123};
base::LocalTime FixedClock() { return kWhen; }
constexpr unsigned long kPid = 4242;

std::wstring Wide(const std::string& utf8) { return base::unicode::FromUtf8(utf8); }

TEST(LogLine, TimeAndProcessIdFirstThenTheTextOnOneLineEndingInCrLf) {
  EXPECT_EQ(base::LogLine(kWhen, 1234, "Start"), "2026-12-16 18:02:03.123 [1234] Start\r\n");
  EXPECT_EQ(base::LogLine(base::LocalTime{2027, 1, 2, 3, 4, 5, 6}, 4294967295UL, ""),
            "2027-01-02 03:04:05.006 [4294967295] \r\n");
  // A clock the system could not turn into local time.
  EXPECT_EQ(base::LogLine(base::LocalTime{}, 1, "x"), "0000-00-00 00:00:00.000 [1] x\r\n");
  // The client library's messages and the completion report come with line breaks of their own.
  EXPECT_EQ(base::LogLine(kWhen, 7, "I/O error\n-open\r\nAtualização NÃO Concluída !\rx"),
            "2026-12-16 18:02:03.123 [7] I/O error | -open | Atualização NÃO Concluída ! | x\r\n");
}

// Control bytes of a logged value (an INI value holding NUL, ESC, BEL) never reach the log raw,
// and the escape reads back one way only: paths keep their backslashes.
TEST(LogLine, ControlBytesAreEscapedSoThatTheTextReadsBack) {
  const struct {
    std::string text, logged;
  } cases[] = {
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1B[2Jcleared", "\\x1B[2Jcleared"},
      {"bell\x07", "bell\\x07"},
      {"del\x7F", "del\\x7F"},
      {"\x01\x1F\tx", "\\x01\\x1F\\x09x"},
      // Line breaks stay the event's separator.
      {"one\r\ntwo\rthree\nfour", "one | two | three | four"},
      // Code page 1252's own letters and signs, 0x80 and up, are text.
      {"Atualiza\xE7\xE3o \x80 \x81 \xFF", "Atualiza\xE7\xE3o \x80 \x81 \xFF"},
      // A backslash is itself, unless it would read as an escape.
      {"C:\\ZIVUZ BRELOMIX\\DADOS\\x.FDB", "C:\\ZIVUZ BRELOMIX\\DADOS\\x.FDB"},
      {"C:\\xampp\\x1\\x", "C:\\xampp\\x1\\x"},
      {"C:\\x1B", "C:\\x5Cx1B"},
      {"C:\\xab\\x5C", "C:\\x5Cxab\\x5Cx5C"},
      {"\\X41 \\\\", "\\X41 \\\\"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::LogText(c.text), c.logged) << c.logged;
  EXPECT_EQ(base::LogLine(kWhen, 5, std::string("Database \"C:\\a\0\x1B.fdb\"", 21)),
            "2026-12-16 18:02:03.123 [5] Database \"C:\\a\\x00\\x1B.fdb\"\r\n");
}

TEST(LogLine, LocalNowIsAPlausibleTime) {
  const base::LocalTime t = base::LocalNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
              t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond < 1000);
}

// What makes a file this program's log: its first line.
TEST(LogLine, WhatStartsWithALineOfThisLog) {
  const struct {
    const char* bytes;
    bool ours;
  } cases[] = {
      {"2026-12-16 18:02:03.123 [1234] Refused: another copy is running\r\n", true},
      {"2026-12-16 18:02:03.123 [0] x", true},
      // Lines written before they carried a process id: a file began with a run's start.
      {"2026-12-16 18:02:03.123 Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; executable ...", true},
      {"2026-12-16 18:02:03.123 Model TOPDATA INNER REP (27): stored\r\n", false},
      {"2026-12-16 18:02:03.123 [] x", false},
      {"2026-12-16 18:02:03.123 [12x] x", false},
      {"2026-12-16 18:02:03.123 [12]x", false},
      {"2026-12-16 18:02:03 [1] x", false},
      {"2026/12/16 18:02:03.123 [1] x", false},
      {"x2026-12-16 18:02:03.123 [1] x", false},
      {"MZ\x90\x00\x03", false},
      {"\xEF\xBB\xBF"
       "2026-12-16 18:02:03.123 [1] x",
       false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::StartsWithLogLine(c.bytes), c.ours) << c.bytes;
}

TEST(Log, EachRunAppends) {
  TempDir dir;
  const std::wstring path = Wide(dir.Path() + "run.log");
  base::Log(path, L"", FixedClock, 1).Write("first run");
  base::Log second(path, L"", FixedClock, 2);
  second.Write("second run");
  second.Write("Atualização Concluída com êxito    ");
  EXPECT_EQ(ReadFile(dir.Path() + "run.log"),
            "2026-12-16 18:02:03.123 [1] first run\r\n"
            "2026-12-16 18:02:03.123 [2] second run\r\n"
            "2026-12-16 18:02:03.123 [2] Atualização Concluída com êxito    \r\n");
}

// A line torn by an earlier run (a full disk, a process ended in the middle of a write) is never
// continued: the next line starts on a line of its own.
TEST(Log, NextLineNeverGluesOntoATornOne) {
  TempDir dir;
  const std::string earlier =
      "2026-12-15 09:00:00.000 [3] Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; user \"roo";
  for (const std::string& torn : {earlier, earlier + "\r"}) {
    WriteFile(dir.Path() + "run.log", torn);
    base::Log log(Wide(dir.Path() + "run.log"), L"", FixedClock, kPid);
    log.Write("first");
    log.Write("second");
    EXPECT_EQ(
        ReadFile(dir.Path() + "run.log"),
        torn + "\r\n" + base::LogLine(kWhen, kPid, "first") + base::LogLine(kWhen, kPid, "second"));
  }
}

TEST(Log, WritesTheFileByItsUnicodeName) {
  TempDir dir;
  base::Log log(Wide(dir.Path()) + L"\u0141\u00F3d\u017A \u041B\u043E\u0433.log", L"", FixedClock,
                kPid);
  log.Write("line");
  EXPECT_EQ(ReadFile(dir.Path() + u8"\u0141\u00F3d\u017A \u041B\u043E\u0433.log"),
            "2026-12-16 18:02:03.123 [4242] line\r\n");
}

TEST(Log, ThatCannotBeWrittenNeverThrows) {
  TempDir dir;
  const std::string missingDir = dir.Path() + "no-such-dir/run.log";
  const std::string directory = dir.Path() + "a-directory.log";
  std::filesystem::create_directory(directory);
  for (const std::string& path : {missingDir, directory, std::string()}) {
    base::Log log(Wide(path), L"", FixedClock);
    EXPECT_NO_THROW(log.Write("line")) << path;
    EXPECT_NO_THROW(log.Rotate()) << path;
    EXPECT_NO_THROW(log.Write(std::string(3 * base::kLogRotateBytes, 'y'))) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "no-such-dir"));
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_TRUE(std::filesystem::is_empty(directory));
}

// ---- which file is written, and which is moved aside ----------------------------------------

// A file's state: its bytes, or one of these.
const std::string kMissing = "<missing>";
const std::string kDirectory = "<directory>";

std::string Line(const std::string& text, unsigned long pid = kPid) {
  return base::LogLine(kWhen, pid, text);
}

// Megabytes of filler stand in the table as "{cN}" (N bytes c) and are spelled out only when a file
// is written or compared: the table, built before any test runs, stays small.
std::string Filler(std::size_t n, char c = 'x') {
  return "{" + std::string(1, c) + std::to_string(n) + "}";
}
std::string Expand(const std::string& state) {
  std::string out;
  for (std::size_t i = 0; i < state.size();) {
    const std::size_t open = state.find('{', i);
    const std::size_t close = open == std::string::npos ? open : state.find('}', open);
    if (close == std::string::npos) return out + state.substr(i);
    out += state.substr(i, open - i);
    out.append(std::stoul(state.substr(open + 2, close - open - 2)), state[open + 1]);
    i = close + 1;
  }
  return out;
}

// Logs of this program and files that are not, each past 1 MB.
const std::string kBigLog = Line("Start: earlier run", 77) + Filler(base::kLogRotateBytes) + "\r\n";
const std::string kBigOldFormatLog =
    "2026-01-02 03:04:05.006 Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; options: none\r\n" +
    Filler(base::kLogRotateBytes);
const std::string kBigForeign = "MZ\x90" + Filler(base::kLogRotateBytes + 1, '\0');
const std::string kOlderLog = Line("Start: a run long ago", 12);
const std::string kSmallForeign = "notes\r\n" + Line("not first", 1);
// What a run writes.
const std::string kRun = Line("new run");

enum class Fallback { None, OtherFile, SameFile };

struct Files {
  std::string log = kMissing;  // run.log
  std::string old = kMissing;  // run.log.old
  std::string old1 = kMissing;
  std::string old2 = kMissing;
  std::string old3 = kMissing;
  std::string fallback = kMissing;     // default.log
  std::string fallbackOld = kMissing;  // default.log.old
};

struct RotationCase {
  const char* name;
  Files before;
  Fallback fallback;
  bool holdsMutex;  // this copy holds the one-copy mutex: it calls Rotate before its first line
  Files after;      // "@LEFT@" stands for the note naming run.log as left alone
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

Files F(std::string log, std::string old = kMissing, std::string old1 = kMissing,
        std::string old2 = kMissing, std::string old3 = kMissing, std::string fallback = kMissing,
        std::string fallbackOld = kMissing) {
  return Files{log, old, old1, old2, old3, fallback, fallbackOld};
}

class LogRotation : public ::testing::TestWithParam<RotationCase> {
 protected:
  void Put(const std::string& name, const std::string& state) {
    const std::string path = dir_.Path() + name;
    if (state == kDirectory)
      std::filesystem::create_directories(path + "/in-the-way");
    else if (state != kMissing)
      WriteFile(path, Expand(state));
  }
  std::string Got(const std::string& name) {
    const std::string path = dir_.Path() + name;
    if (!std::filesystem::exists(path)) return kMissing;
    if (std::filesystem::is_directory(path)) return kDirectory;
    return ReadFile(path);
  }
  std::string Expected(std::string state) {
    const std::string token = "@LEFT@";
    const auto at = state.find(token);
    if (at != std::string::npos)
      state.replace(at, token.size(), Line(base::LogLeftAlone(dir_.Path() + "run.log")));
    return Expand(state);
  }
  TempDir dir_;
};

TEST_P(LogRotation, MovesAsideOnlyOurGrownLogAndWritesOnlyALog) {
  const RotationCase& c = GetParam();
  const char* names[] = {"run.log",       "run.log.old", "run.log.old.1",  "run.log.old.2",
                         "run.log.old.3", "default.log", "default.log.old"};
  const std::string Files::*fields[] = {&Files::log,        &Files::old,  &Files::old1,
                                        &Files::old2,       &Files::old3, &Files::fallback,
                                        &Files::fallbackOld};
  for (int i = 0; i < 7; ++i) Put(names[i], c.before.*fields[i]);

  const std::wstring path = Wide(dir_.Path() + "run.log");
  const std::wstring fallback = c.fallback == Fallback::None ? std::wstring()
                                : c.fallback == Fallback::SameFile
                                    ? path
                                    : Wide(dir_.Path() + "default.log");
  base::Log log(path, fallback, FixedClock, kPid);
  if (c.holdsMutex) log.Rotate();
  log.Write("new run");

  for (int i = 0; i < 7; ++i) {
    const std::string got = Got(names[i]), expected = Expected(c.after.*fields[i]);
    // Whole megabytes are not worth printing.
    EXPECT_TRUE(got == expected) << names[i] << ": " << got.size() << " bytes, starting "
                                 << got.substr(0, 60) << "; expected " << expected.size()
                                 << " bytes, starting " << expected.substr(0, 60);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogRotation,
    ::testing::Values(
        RotationCase{"NewFile", F(kMissing), Fallback::None, true, F(kRun)},
        RotationCase{"EmptyFileIsWritten", F(""), Fallback::OtherFile, true, F(kRun)},
        RotationCase{
            "UpToOneMegabyteTheLogGrows",
            F(kOlderLog + Filler(base::kLogRotateBytes - kOlderLog.size() - 2) + "\r\n"),
            Fallback::None, true,
            F(kOlderLog + Filler(base::kLogRotateBytes - kOlderLog.size() - 2) + "\r\n" + kRun)},
        RotationCase{"PastOneMegabyteTheLogBecomesOld", F(kBigLog), Fallback::None, true,
                     F(kRun, kBigLog)},
        RotationCase{"OlderOldLogIsReplaced", F(kBigLog, kOlderLog), Fallback::OtherFile, true,
                     F(kRun, kBigLog)},
        RotationCase{"EmptyOldIsReplaced", F(kBigLog, ""), Fallback::None, true, F(kRun, kBigLog)},
        RotationCase{"LogOfTheFormerFormatIsOurs", F(kBigOldFormatLog), Fallback::None, true,
                     F(kRun, kBigOldFormatLog)},
        // A refused copy writes its lines into the running copy's file and never moves it.
        RotationCase{"WithoutTheMutexNeverMoved", F(kBigLog, kOlderLog), Fallback::None, false,
                     F(kBigLog + kRun, kOlderLog)},
        // Not a log of ours: left exactly as it is, never written, never moved.
        RotationCase{"ForeignFileWithoutFallbackKeepsNoLog", F(kBigForeign), Fallback::None, true,
                     F(kBigForeign)},
        RotationCase{"ForeignFileFallsBackToTheDefault", F(kBigForeign), Fallback::OtherFile, true,
                     F(kBigForeign, kMissing, kMissing, kMissing, kMissing, kRun + "@LEFT@")},
        RotationCase{"SmallForeignFileAlsoLeftAlone", F(kSmallForeign), Fallback::OtherFile, false,
                     F(kSmallForeign, kMissing, kMissing, kMissing, kMissing, kRun + "@LEFT@")},
        RotationCase{"DirectoryInItsPlaceFallsBack", F(kDirectory), Fallback::OtherFile, true,
                     F(kDirectory, kMissing, kMissing, kMissing, kMissing, kRun + "@LEFT@")},
        RotationCase{
            "FallbackOfOursIsRotatedInstead",
            F(kBigForeign, kMissing, kMissing, kMissing, kMissing, kBigLog), Fallback::OtherFile,
            true, F(kBigForeign, kMissing, kMissing, kMissing, kMissing, kRun + "@LEFT@", kBigLog)},
        RotationCase{"FallbackAlsoForeignKeepsNoLog",
                     F(kBigForeign, kMissing, kMissing, kMissing, kMissing, kSmallForeign),
                     Fallback::OtherFile, true,
                     F(kBigForeign, kMissing, kMissing, kMissing, kMissing, kSmallForeign)},
        RotationCase{"FallbackToTheSameFileKeepsNoLog", F(kBigForeign), Fallback::SameFile, true,
                     F(kBigForeign)},
        // An older file aside that cannot be replaced, or is not ours to replace: the next name.
        RotationCase{"OldThatIsADirectory", F(kBigLog, kDirectory), Fallback::None, true,
                     F(kRun, kDirectory, kBigLog)},
        RotationCase{"OldThatIsNotOurs", F(kBigLog, kSmallForeign, kOlderLog), Fallback::None, true,
                     F(kRun, kSmallForeign, kBigLog)},
        RotationCase{"OnlyTheLastNameIsFree",
                     F(kBigLog, kDirectory, kDirectory, kBigForeign, kOlderLog), Fallback::None,
                     true, F(kRun, kDirectory, kDirectory, kBigForeign, kBigLog)},
        // Nowhere to move it: it stays and takes lines until 2 MB.
        RotationCase{"NoNameFreeKeepsWriting",
                     F(kBigLog, kDirectory, kDirectory, kDirectory, kDirectory), Fallback::None,
                     true, F(kBigLog + kRun, kDirectory, kDirectory, kDirectory, kDirectory)},
        RotationCase{"AtTwoMegabytesNothingMoreIsWritten",
                     F(kBigLog + Filler(base::kLogMostBytes - Expand(kBigLog).size() - 10),
                       kDirectory, kDirectory, kDirectory, kDirectory),
                     Fallback::None, true,
                     F(kBigLog + Filler(base::kLogMostBytes - Expand(kBigLog).size() - 10),
                       kDirectory, kDirectory, kDirectory, kDirectory)}),
    [](const auto& info) { return std::string(info.param.name); });

// The first line that does not fit ends the log: one last line says so, and no later line is
// written, however short.
TEST(Log, NeverGrowsPastTwoMegabytesAndSaysWhereItStopped) {
  TempDir dir;
  const std::wstring path = Wide(dir.Path() + "run.log");
  base::Log log(path, L"", FixedClock, kPid);
  const std::string chunk(700 * 1024, 'y');
  for (int i = 0; i < 3; ++i) log.Write(chunk);
  log.Write("short");
  const std::string text = ReadFile(dir.Path() + "run.log");
  EXPECT_LE(text.size(), base::kLogMostBytes);
  EXPECT_EQ(text, Line(chunk) + Line(chunk) +
                      Line("Log: full at 2097152 bytes: no line after this one is written"));
}

}  // namespace

namespace {

TEST(LogPath, WhatNamesADevice) {
  struct Case {
    const wchar_t* path;
    bool device;
  };
  const Case cases[] = {
      {L"CON", true},
      {L"con.log", true},
      {L"C:\\Logs\\nul", true},
      {L"prn .txt", true},
      {L"C:AUX", true},
      {L"COM1", true},
      {L"lpt9.log", true},
      {L"CONIN$", true},
      {L"conout$", true},
      {L"\\\\.\\pipe\\x", true},
      {L"//./COM3", true},
      // Either slash in each place of the device namespace's start.
      {L"//./pipe/x", true},
      {L"\\\\./pipe/x", true},
      {L"/\\.\\x", true},
      {L"\\\\.", true},
      {L"\\\\..\\x.log", false},
      {L"\\\\?\\C:\\Logs\\run.log", false},
      // A ":" ends a device's name as an extension does.
      {L"CON:", true},
      {L"com1:", true},
      {L"C:\\Logs/LPT1:", true},
      {L"COM1:9600,n,8,1", true},
      {L"NUL :", true},
      {L"C:\\Logs\\run.log:CON", false},
      {L"C:\\Logs\\CONSOLE:", false},
      {L"COM10", false},
      {L"LPT0", false},
      {L"CONSOLE.log", false},
      {L"C:\\CON\\run.log", false},
      {L"run.log", false},
      {L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::NamesADevice(c.path), c.device) << base::unicode::ToUtf8(c.path);
}

// /LOG=CON in a program without a console wrote nowhere: the default log is written instead,
// saying why.
TEST(Log, NamingADeviceWritesTheFallbackAndSaysWhy) {
  TempDir dir;
  const std::wstring fallback = Wide(dir.Path() + "default.log");
  base::Log log(L"CON", fallback, FixedClock, kPid);
  log.Write("first");
  log.Write("second");
  EXPECT_EQ(log.Path(), fallback);
  EXPECT_EQ(ReadFile(dir.Path() + "default.log"),
            Line("first") +
                Line("Log: \"CON\" names a device, not a file: this log is written instead") +
                Line("second"));
}

}  // namespace

namespace {

// ---- a disk that fills up ------------------------------------------------------------------

constexpr std::size_t kPage = 4096;  // tmpfs gives room a page at a time

// An earlier run's lines, whole, that leave `room` bytes in their last page.
std::string EarlierRunLeaving(std::size_t room) {
  const std::string first = Line("Start: earlier run", 3);
  const std::string last = Line("Exit code 0 (the update completed)", 3);
  const std::size_t fill = 2 * kPage - room - first.size() - last.size();
  return first + Line(std::string(fill - Line("", 3).size(), 'm'), 3) + last;
}

struct FullDiskCase {
  const char* name;
  std::size_t room;  // free bytes left in the log's last page once the disk is full
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class LogOnAFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// The lines that do not fit leave nothing of themselves behind; once there is room again, the
// next line says how many were lost and why, and every line is whole.
TEST_P(LogOnAFullDisk, KeepsNoPartOfALineAndSaysWhatWasLost) {
  testsupport::SmallFileSystem disk(16 * kPage);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string path = disk.Path() + "run.log";
  const std::string earlier = EarlierRunLeaving(GetParam().room);
  ASSERT_EQ(earlier.size() % kPage, (kPage - GetParam().room) % kPage);
  WriteFile(path, earlier);
  disk.Fill();

  base::Log log(Wide(path), L"", FixedClock, kPid);
  log.Write("Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; executable \"C:\\a.exe\"");
  log.Write("Model TOPDATA INNER REP (27): stored");
  EXPECT_EQ(ReadFile(path), earlier) << "a part of a line stayed in the file";

  disk.Free();
  log.Write("Exit code 0 (the update completed)");
  EXPECT_EQ(ReadFile(path),
            earlier +
                Line("Log: 2 lines before this one could not be written (error 28: No space left "
                     "on device)") +
                Line("Exit code 0 (the update completed)"));
}

INSTANTIATE_TEST_SUITE_P(Room, LogOnAFullDisk,
                         ::testing::Values(FullDiskCase{"NoneLeft", 0},
                                           // The system takes what fits and refuses the rest.
                                           FullDiskCase{"LessThanALine", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
