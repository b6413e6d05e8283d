// The run log: its lines, appending across runs, the rotation past 1 MB, and that a log which
// cannot be written never stops the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Log.h"
#include "app/Options.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Pins down the log's exact bytes by giving app::Log a clock that returns the same instant on each
// call, so the expected entries open with the same 23-character time and a blank. The LogLine
// tests take the format alone. The file tests write through app::Log into a fresh TempDir and read
// the file back, since rotation and appending show only on disk. The last test covers the
// sentences built by app::logline, which are plain strings without time or line end until they are
// written.
const app::LocalTime kWhen{2026, 12, 16, 18, 2, 3, 123};
app::LocalTime FixedClock() { return kWhen; }

// A line break of whichever kind, a lone \n, a lone \r or the pair \r\n, becomes one " | ". The
// pair must count as one break, or a Windows message would show two separators. An entry thus
// holds a single CR LF, at its end, and stays one line for whoever searches the log.
TEST(LogLine, TimeFirstThenTheTextOnOneLineEndingInCrLf) {
  EXPECT_EQ(app::LogLine(kWhen, "Start"), "2026-12-16 18:02:03.123 Start\r\n");
  // Single digits are padded with zeros, the milliseconds to three places (6 gives 006), so times
  // line up and sort as text. Empty text still leaves the blank after the time.
  EXPECT_EQ(app::LogLine(app::LocalTime{2027, 1, 2, 3, 4, 5, 6}, ""), "2027-01-02 03:04:05.006 \r\n");
  // A clock the system could not turn into local time.
  EXPECT_EQ(app::LogLine(app::LocalTime{}, "x"), "0000-00-00 00:00:00.000 x\r\n");
  // The client library's messages and the completion report come with line breaks of their own.
  EXPECT_EQ(app::LogLine(kWhen, "I/O error\n-open\r\nAtualização NÃO Concluída !\rx"),
            "2026-12-16 18:02:03.123 I/O error | -open | Atualização NÃO Concluída ! | x\r\n");
}

TEST(LogLine, LocalNowIsAPlausibleTime) {
  const app::LocalTime t = app::LocalNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  // A second of 60 is allowed because C library time structures can report a leap second.
  EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond < 1000);
}

TEST(Log, EachRunAppends) {
  TempDir dir;
  const std::string path = dir.Path() + "run.log";
  // The temporary is destroyed at the end of this statement, so the first run is over before the
  // second Log is created on the same path.
  app::Log(path, FixedClock).Write("first run");
  app::Log second(path, FixedClock);
  second.Write("second run");
  // The four trailing blanks belong to the message and must reach the file: the log does not trim
  // its text.
  second.Write("Atualização Concluída com êxito    ");
  EXPECT_EQ(ReadFile(path),
            "2026-12-16 18:02:03.123 first run\r\n"
            "2026-12-16 18:02:03.123 second run\r\n"
            "2026-12-16 18:02:03.123 Atualização Concluída com êxito    \r\n");
}

// The members depend on their order: dir_ creates the directory, path_ is built from it and old_
// from path_. Reordering them would use a member before it is initialised. GoogleTest builds a new
// fixture for each test, so no log or .old file carries over.
class LogRotation : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string path_ = dir_.Path() + "run.log";
  const std::string old_ = path_ + ".old";
};

TEST_F(LogRotation, PastOneMegabyteTheFileBecomesOldReplacingTheOlder) {
  // One byte over the limit is the smallest size that rotates; the test with exactly
  // kLogRotateBytes covers the other side of the boundary.
  const std::string big(app::kLogRotateBytes + 1, 'x');
  WriteFile(path_, big);
  WriteFile(old_, "older run\r\n");
  app::Log log(path_, FixedClock);
  log.Write("new run");
  // The second line must join the first in the new file. Had this write rotated again, .old would
  // hold "new run" instead of the big file.
  log.Write("same run");
  EXPECT_EQ(ReadFile(old_), big);
  EXPECT_EQ(ReadFile(path_), "2026-12-16 18:02:03.123 new run\r\n2026-12-16 18:02:03.123 same run\r\n");
}

TEST_F(LogRotation, UpToOneMegabyteTheFileGrows) {
  const std::string full(app::kLogRotateBytes, 'x');
  WriteFile(path_, full);
  app::Log(path_, FixedClock).Write("next");
  EXPECT_FALSE(std::filesystem::exists(old_));
  EXPECT_EQ(ReadFile(path_), full + "2026-12-16 18:02:03.123 next\r\n");
}

// Rotation is looked at once, when a run first writes: a run's own lines are never split.
TEST_F(LogRotation, NotInTheMiddleOfARun) {
  // Starts 10 bytes below the limit. The first entry takes 42 bytes (24 for time and blank, 16 of
  // text, 2 for CR LF), leaving the file 32 bytes over it. The second write of the same Log
  // therefore meets an oversized file and must still append.
  WriteFile(path_, std::string(app::kLogRotateBytes - 10, 'x'));
  app::Log log(path_, FixedClock);
  log.Write("passes the limit");
  log.Write("still this run");
  EXPECT_FALSE(std::filesystem::exists(old_));
}

TEST_F(LogRotation, AnOldFileThatCannotBeReplacedKeepsTheLinesComing) {
  const std::string big(app::kLogRotateBytes + 1, 'x');
  WriteFile(path_, big);
  // Creates a directory under the .old name with another one inside it. A directory that is not
  // empty can be neither overwritten by a rename nor removed by a plain delete, so the rotation
  // has to fail and the oversized log keeps growing.
  std::filesystem::create_directories(old_ + "/in-the-way");
  app::Log(path_, FixedClock).Write("new run");
  EXPECT_EQ(ReadFile(path_), big + "2026-12-16 18:02:03.123 new run\r\n");
}

TEST(Log, ThatCannotBeWrittenNeverThrows) {
  TempDir dir;
  const std::string missingDir = dir.Path() + "no-such-dir/run.log";
  const std::string directory = dir.Path() + "a-directory.log";
  std::filesystem::create_directory(directory);
  // Three ways to fail: the parent directory is missing, the path is itself a directory, and the
  // path is empty.
  for (const std::string& path : {missingDir, directory, std::string()}) {
    app::Log log(path, FixedClock);
    EXPECT_NO_THROW(log.Write("line")) << path;
    // A second write, by itself three times the rotation limit, checks that an earlier failure and
    // a large text do not change the outcome.
    EXPECT_NO_THROW(log.Write(std::string(3 * app::kLogRotateBytes, 'y'))) << path;
  }
  // Failing must also leave nothing behind: the missing parent is not created, and the directory
  // standing at the log's path is neither replaced nor filled.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "no-such-dir"));
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_TRUE(std::filesystem::is_empty(directory));
}

// What support reads: each event with what it needs to tell the cause.
TEST(LogLines, SayWhatSupportAsksFor) {
  // The facts are filled in by hand, so the expected sentence does not depend on the machine
  // running the test.
  app::logline::StartFacts facts;
  facts.version = "1.0.0";
  facts.executable = "C:\\Instalação\\Zivuz_Brelomix_Pacote_Topdata.exe";
  facts.currentDirectory = "Z:\\Instalação 100%";
  facts.user = "joão";
  facts.windows = app::logline::WindowsText(5, 1, 2600, 3, false);
  facts.bits = app::logline::BitsText(32, true);
  facts.options = app::DescribeOptions(app::ParseCommandLine("u.exe /SILENT /X"));
  EXPECT_EQ(app::logline::Start(facts),
            "Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; executable \"C:\\Instalação\\Zivuz_Brelomix_Pacote_Topdata.exe\"; "
            "current directory \"Z:\\Instalação 100%\"; user \"joão\"; Windows 5.1 build 2600 Service Pack 3; "
            "32-bit program on 64-bit Windows; options: /SILENT ignored: \"/X\"");
  // A service pack of 0 is left out instead of being printed, and the last argument adds "server".
  EXPECT_EQ(app::logline::WindowsText(10, 0, 17763, 0, true), "Windows 10.0 build 17763 server");
  EXPECT_EQ(app::logline::BitsText(64, true), "64-bit program on 64-bit Windows");

  EXPECT_EQ(app::logline::ConfigurationRead("C:\\U\\dbxconnections.ini", "C:\\U\\dbxdrivers.ini", "Interbase",
                                            "gds32.dll", "C:\\DADOS\\X.FDB"),
            "Configuration read: \"C:\\U\\dbxconnections.ini\" [BrelomixConnection], \"C:\\U\\dbxdrivers.ini\" "
            "[Interbase]; client library \"gds32.dll\"; database \"C:\\DADOS\\X.FDB\"");
  // The message's own line break survives here; folding it into " | " is the work of LogLine.
  EXPECT_EQ(app::logline::DatabaseRefused("Your user name and password are not defined.\nAsk your administrator",
                                          335544472L),
            "Database not opened: Your user name and password are not defined.\nAsk your administrator "
            "(error code 335544472)");
  EXPECT_EQ(app::logline::StaleCopy(4242, "C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp", true),
            "Stale copy ended: process 4242 \"C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp\"");
  EXPECT_EQ(app::logline::Model("TOPDATA INNER REP", 27, false, "lock conflict"),
            "Model TOPDATA INNER REP (27): not stored: lock conflict");
  EXPECT_EQ(app::logline::Model("TOPDATA INNER REP PLUS", 14, true), "Model TOPDATA INNER REP PLUS (14): stored");
  // The code lies above 2147483647, the largest signed 32-bit value, so it must be printed as
  // unsigned or it would appear negative.
  EXPECT_EQ(app::logline::ScriptFinished(3221225477UL), "Script ended: interpreter exit code 3221225477");
  EXPECT_EQ(app::logline::Exit(app::ExitCode::DatabaseNotOpened), "Exit code 2 (database not opened)");
  EXPECT_EQ(app::logline::Exit(app::ExitCode::ClosedBeforeStart),
            "Exit code 4 (window closed before the update started)");
}

}  // namespace
