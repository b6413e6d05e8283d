// A disk that fills up: the log named on it keeps no part of a line, and a script that cannot be
// written whole stops the update with its error report while the log says which file and why.
#include <stdlib.h>

#include <string>

#include "base/Log.h"
#include "tests/e2e/updater_run.h"
#include "tests/support/SmallFileSystem.h"

namespace e2e {
namespace {

constexpr std::size_t kPage = 4096;  // tmpfs gives room a page at a time

// The updater reaches a small file system of the case's own; the 32-bit runner shows it inside
// its root.
class FullDisk : public UpdaterRun {
 protected:
  void SetUp() override {
    UpdaterRun::SetUp();
    if (HasFatalFailure()) return;
    if (!disk_.Mounted()) GTEST_SKIP() << disk_.Why();
    const std::string dir = disk_.Path().substr(0, disk_.Path().size() - 1);
    setenv("WINE32_BIND", dir.c_str(), 1);
    diskWin_ = WinPath(dir);
  }
  void TearDown() override {
    unsetenv("WINE32_BIND");
    UpdaterRun::TearDown();
  }

  testsupport::SmallFileSystem disk_{16 * kPage};
  std::string diskWin_;  // its mount point as the updater names it
};

// Lines as an earlier version left them on a full disk: a whole one, then a torn one (its write
// stopped short), the file leaving `room` bytes in its last page.
std::string EarlierLogLeaving(std::size_t room) {
  const std::string torn =
      "2026-12-15 09:00:00.000 [7] Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; user \"roo";
  const std::size_t stamp = base::LogLine(base::LocalNow(), 3, "").size();
  const std::size_t text = 2 * kPage - room - torn.size() - stamp;
  return base::LogLine(base::LocalNow(), 3, std::string(text, 'm')) + torn;
}

// The log on the full disk takes nothing of the run (its first line would fit only in part);
// once there is room, the next run's first line stands on a line of its own, and every line is
// whole.
TEST_F(FullDisk, LogKeepsNoPartOfALineAndTheNextRunStartsOnALineOfItsOwn) {
  Install();
  const std::string log = disk_.Path() + "run.log";
  const std::string earlier = EarlierLogLeaving(40);
  WriteFile(log, earlier);
  disk_.Fill();
  const std::string option = "/VERYSILENT \"/LOG=" + diskWin_ + "\\run.log\"";

  const Report& full = Run({}, "", option);
  // The update does not depend on its log.
  ExpectUpdateCompleted(full, db_, WinPath(app_.dir), Told::Silently);
  EXPECT_TRUE(ReadFile(log) == earlier) << "the log changed on the full disk:\n"
                                        << ReadFile(log).substr(earlier.size() - 100);
  EXPECT_FALSE(Exists(Paths::DefaultLog()));

  disk_.Free();
  const Report& next = Run({}, "", option);
  EXPECT_EQ(next.ExitCode(), 0) << next.raw;
  const std::string text = ReadFile(log);
  WriteFile(base_ + "/run.log", text);
  ASSERT_EQ(text.compare(0, earlier.size(), earlier), 0) << text;
  const std::string added = text.substr(earlier.size());
  ASSERT_EQ(added.compare(0, 2, "\r\n"), 0) << added;
  std::size_t lines = 0;
  for (std::size_t at = 2; at < added.size(); ++lines) {
    const std::size_t end = added.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a torn last line: " << added.substr(at);
    const std::string line = added.substr(at, end - at);
    EXPECT_TRUE(base::StartsWithLogLine(line)) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (lines == 0) {
      EXPECT_NE(line.find("] Start: "), std::string::npos) << line;
    }
    at = end + 2;
  }
  EXPECT_GT(lines, 3u) << added;
  EXPECT_NE(added.find("] Exit code 0 ("), std::string::npos) << added;
}

// The script file can be created (it takes no room) but not written: the error report keeps its
// text, nothing of the script stays, and the log names the file and the system's reason.
TEST_F(FullDisk, ScriptThatCannotBeWrittenIsReportedAndTheLogSaysWhy) {
  cwd_ = disk_.Path() + "cwd";
  Install();
  disk_.Fill();
  // The window stays after the error report: closed once the report is answered.
  const Report& r = Run({"--close-after-ok", "1000"});

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, app::kAppTitle);
  EXPECT_EQ(boxes[0].text, "Stream write error.");
  EXPECT_EQ(boxes[0].icon, "error");
  EXPECT_EQ(r.ExitCode(), 3) << r.raw;  // stopped by an error
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_FALSE(Exists(Script()));
  EXPECT_EQ(RegAsmCalls(0, 0).size(), 0u);
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(
      log, {"Script not written: \"" + diskWin_ + "\\cwd\\" + sdk::kScriptName + "\" (error 112: ",
            "): the file was removed\r\n", "Report: Stream write error.\r\n", "Exit code 3 ("});
}

}  // namespace
}  // namespace e2e
