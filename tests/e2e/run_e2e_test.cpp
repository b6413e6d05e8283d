// The real updater under Wine, from start to exit: what the user sees, what the database holds
// afterwards, the script it leaves and what the launched script asked RegAsm.exe for.
#include "tests/e2e/updater_run.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/ScopeExit.h"
#include "proc/TerminateProcesses.h"
#include "tests/db/FirebirdTest.h"
#include "ui/Design.h"

namespace e2e {
namespace {

// ---- the equipment: the client bridge on its own ------------------------------------------

TEST_F(UpdaterRun, BridgeCarriesStatementsResultsAndErrorsToAndFromFirebird) {
  MakeDirs(app_.dir);
  CopyFile(Paths::Probe(), app_.dir + "/bridge_probe.exe");
  CopyFile(Paths::Bridge(), app_.dir + "/gds32.dll");
  CreateCatalogue(db_);

  auto r = RunWine(app_.dir + "/bridge_probe.exe", {db_.file});
  EXPECT_EQ(r.status, 0) << r.out;
  // INTEGER and VARCHAR as described through the output area, and the row read back.
  EXPECT_EQ(r.out, "attached\ninserted\ncolumns 2 types 496 448\nrow 7 PROBE\ndetached\n");
  EXPECT_EQ(Models(db_), (Rows{{"PROBE", 7}}));

  const std::string missing = base_ + "/db/missing.fdb";
  r = RunWine(app_.dir + "/bridge_probe.exe", {missing});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.rfind("attach error: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(sqlcode -902)"), std::string::npos) << r.out;
}

// ---- the normal run ------------------------------------------------------------------------

class NormalRun : public UpdaterRun, public ::testing::WithParamInterface<bool> {};

TEST_P(NormalRun, UpdatesCatalogueWritesAndStartsScriptThenReportsSuccess) {
  db_.server = GetParam();
  if (db_.server) {
    RequireServer();
    if (HasFatalFailure()) return;
  }
  Install();
  StampCatalogueChanges(db_);
  const std::string bmp = base_ + "/first-box.bmp";
  const Report& r = Run({"--screenshot", WinPath(bmp)});

  const auto windows = r.All("window", "1");
  ASSERT_EQ(windows.size(), 1u) << r.raw;
  EXPECT_EQ(windows[0].field(0), kMainClass);
  EXPECT_EQ(windows[0].field(1), ui::kFormCaption);
  // The task bar shows the application's button, whose window owns the main one.
  EXPECT_EQ(windows[0].field(2), kAppWindowClass);
  const auto buttons = r.All("taskbar", "1");
  ASSERT_EQ(buttons.size(), 1u) << r.raw;
  EXPECT_EQ(buttons[0].field(0), kAppWindowClass);
  EXPECT_EQ(buttons[0].field(1), app::kAppTitle);
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));

  // Window, catalogue, script, message box: in that order on the one system clock, with no
  // durations. The window showed after the driver's last look without it; the database cuts
  // its stamps to whole milliseconds, so that look is cut too; the script's stamp may lie up to
  // one tick of the file clock before its write; the box was there by the look that found it.
  const Moment window = r.When("window"), box = r.When("msgbox");
  const std::vector<long long> changes = CatalogueChangeTimes(db_);
  const long long script = ModifiedAt(Script());
  ASSERT_FALSE(changes.empty());
  ASSERT_TRUE(window.after >= 0 && box.by >= 0 && script >= 0) << r.raw;
  EXPECT_LE(window.after / 1000 * 1000, changes.front()) << "a change came before the window\n"
                                                         << r.raw;
  EXPECT_LT(changes.back(), script + FileClockTick()) << "a change came after the script";
  EXPECT_LE(script, box.by) << "the script came after the message box\n" << r.raw;
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));

  // The timer starts as the window is created, after the open was logged: the catalogue's first
  // change comes a second after that line at the soonest. The script starts a second after it
  // was written at the soonest, and its first RegAsm.exe call later still.
  const std::string log = ReadFile(Paths::DefaultLog());
  const long long opened = LoggedAt(log, "Database opened: ");
  ASSERT_GE(opened, 0) << log;
  EXPECT_GE(changes.front() - opened, kSecondUs - kClockCutUs) << log;
  EXPECT_LT(changes.front() - opened, 10 * kSecondUs) << log;
  const std::vector<std::string> starts = StandInNotes("RegAsm.starts");
  ASSERT_EQ(starts.size(), 2u);
  const long long firstCall = std::stoll(starts[0]);
  EXPECT_GE(firstCall - script, kSecondUs - kClockCutUs) << "script written at " << script;
  EXPECT_LT(firstCall - script, 15 * kSecondUs) << "script written at " << script;

  // The screen at the completion message, kept beside the report.
  ASSERT_TRUE(Exists(bmp)) << r.raw;
  EXPECT_EQ(RunCommand("convert " + Quote(bmp) + " " + Quote(base_ + "/first-box.png")).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Database, NormalRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Server" : "Embedded";
                         });

TEST_F(UpdaterRun, ReadsFilesBesideExecutableAndWritesScriptToCurrentDirectory) {
  cwd_ = base_ + "/elsewhere";
  Install();
  // Decoys in the current directory: a run that read them would not find its database.
  WriteFile(cwd_ + "/dbxconnections.ini",
            "[BrelomixConnection]\r\nDriverName=Interbase\r\nDatabase=/nonexistent/x.fdb\r\n");
  WriteFile(cwd_ + "/dbxdrivers.ini",
            "[Interbase]\r\nLibraryName=dbexpint.dll\r\nVendorLib=nothere.dll\r\n");
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
  EXPECT_FALSE(Exists(app_.dir + "/" + sdk::kScriptName));
}

TEST_F(UpdaterRun, ClosingWindowInFirstSecondChangesNothing) {
  Install();
  const Report& r = Run({"--close-after", "200"});

  EXPECT_TRUE(r.Has("window", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(r.ExitCode(), 4) << r.raw;  // closed before the update started
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
}

// ---- what the window shows -------------------------------------------------------------------

// A picture file's width and height as its header gives them, or (0, 0).
std::pair<long, long> BitmapSize(const std::string& bytes) {
  if (bytes.size() < 26 || bytes.compare(0, 2, "BM") != 0) return {0, 0};
  auto at = [&bytes](size_t i) {
    long v = 0;
    for (size_t k = 4; k-- > 0;) v = v * 256 + static_cast<unsigned char>(bytes[i + k]);
    return v;
  };
  return {at(18), at(22)};
}

TEST_F(UpdaterRun, WindowLooksAsDesignedThroughTheUpdate) {
  Install();
  const std::string picture = base_ + "/window.bmp";
  const Report& r = Run({"--looks", WinPath(picture)});
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));

  const auto geometry = r.All("geometry", "1");
  ASSERT_EQ(geometry.size(), 1u) << r.raw;
  const Event& g = geometry[0];
  auto number = [](const Event& e, size_t i) {
    return std::strtol(e.field(i).c_str(), nullptr, 10);
  };
  EXPECT_EQ(number(g, 0), ui::kClientWidth) << r.raw;
  EXPECT_EQ(number(g, 1), ui::kClientHeight) << r.raw;
  // A fixed frame with a close box only: no minimise or maximise box, no sizing border.
  EXPECT_EQ(g.field(8), "caption sysmenu") << r.raw;
  // Centred on the desktop.
  const long left = number(g, 2), top = number(g, 3), width = number(g, 4), height = number(g, 5);
  EXPECT_LE(std::labs(2 * left + width - number(g, 6)), 1) << r.raw;
  EXPECT_LE(std::labs(2 * top + height - number(g, 7)), 1) << r.raw;

  // Children as the window was created: the banner disabled with its text, the status label
  // empty, the memo hidden.
  std::map<std::string, Event> children;
  for (const Event& c : r.All("child", "1")) children[c.field(0)] = c;
  ASSERT_EQ(children.count("TSpeedButton"), 1u) << r.raw;
  EXPECT_EQ(children["TSpeedButton"].field(1), ui::kBannerCaption);
  EXPECT_EQ(children["TSpeedButton"].field(6), "visible");
  EXPECT_EQ(children["TSpeedButton"].field(7), "disabled");
  ASSERT_EQ(children.count("Static"), 1u) << r.raw;
  EXPECT_EQ(children["Static"].field(1), "");
  ASSERT_EQ(children.count("Edit"), 1u) << r.raw;
  EXPECT_EQ(children["Edit"].field(6), "hidden");

  // The memo's text is grey: no pixel darker than it, and some of exactly that grey.
  const auto memo = r.All("memo", "1");
  ASSERT_EQ(memo.size(), 1u) << r.raw;
  EXPECT_GE(number(memo[0], 0), 128) << r.raw;
  EXPECT_GT(number(memo[0], 1), 0) << r.raw;

  // Label and progress bar: as created (range 0 to 100), the sequence started (0 of 4), the
  // catalogue stage done (1 of 4), the update done. The driver samples the window, so a short
  // state between the first and the last may be missed; none may come out of this order.
  using State = std::vector<std::string>;
  const std::string steps = std::to_string(ui::kProgressSteps);
  const std::string initialMax = std::to_string(ui::kProgressInitialMax);
  const std::vector<State> order = {
      {"", "0", initialMax, "0"},
      {ui::kStatusUpdating, "0", initialMax, "0"},
      {ui::kStatusUpdating, "0", steps, "0"},
      {ui::kStatusUpdating, "0", steps, "1"},
      {ui::kStatusDone, "0", steps, "1"},
  };
  std::vector<State> seen;
  for (const Event& e : r.All("state", "1")) seen.push_back(e.fields);
  ASSERT_FALSE(seen.empty()) << r.raw;
  EXPECT_EQ(seen.front(), order.front()) << r.raw;
  EXPECT_EQ(seen.back(), order.back()) << r.raw;
  size_t at = 0;
  for (const State& state : seen) {
    while (at < order.size() && state != order[at]) ++at;
    ASSERT_LT(at, order.size()) << "state out of order or unknown\n" << r.raw;
  }

  // The picture of the window, kept with the run.
  const std::pair<long, long> size = BitmapSize(ReadFile(picture));
  EXPECT_EQ(size.first, width);
  EXPECT_EQ(size.second, height);

  // The version resource carries the project's version.
  const auto version = r.All("version", "-");
  ASSERT_EQ(version.size(), 1u) << r.raw;
  const std::string full = std::string(E2E_VERSION) + ".0";
  EXPECT_EQ(version[0].field(0), full);
  EXPECT_EQ(version[0].field(1), full);
  EXPECT_EQ(version[0].field(2), full);
}

// ---- one copy at a time --------------------------------------------------------------------

TEST_F(UpdaterRun, SecondCopyIsRefusedAndFirstCompletes) {
  Install();
  const Report& r = Run({"--second-copy"});

  const auto refused = r.Boxes("2");
  ASSERT_EQ(refused.size(), 1u) << r.raw;
  EXPECT_EQ(refused[0].caption, kDefaultTitle);
  EXPECT_EQ(refused[0].text, app::kAlreadyRunning);
  EXPECT_EQ(refused[0].icon, "none");
  EXPECT_FALSE(r.Has("window", "2")) << r.raw;
  // Not run: another copy is running; distribution tools retry this code.
  EXPECT_EQ(r.ExitCode("2"), 1618) << r.raw;

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
}

TEST_F(UpdaterRun, CopyStartedAfterFirstWasKilledRunsNormally) {
  Install();
  const Report& r = Run({"--kill-first"});

  EXPECT_TRUE(r.Has("kill", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes("1").empty()) << r.raw;
  EXPECT_TRUE(r.Has("window", "2")) << r.raw;
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir), Told::Box, "2");
}

// ---- the database cannot be reached --------------------------------------------------------

TEST_F(UpdaterRun, MissingConnectionFileIsReportedAndNothingRuns) {
  Install();
  std::remove((app_.dir + "/dbxconnections.ini").c_str());
  const Report& r = Run();

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, app::kAppTitle);
  EXPECT_EQ(boxes[0].text, app::kDatabaseNotFound);
  EXPECT_EQ(boxes[0].icon, "none");
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;  // database not opened
  EXPECT_FALSE(Exists(Script()));
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
}

// ---- the update does not complete ----------------------------------------------------------

TEST_F(UpdaterRun, RefusedInsertsAreReportedAsNotCompleted) {
  app_.Populate(db_);
  MakeDirs(cwd_);
  // The product's table has grown a column the package's inserts know nothing about.
  CreateCatalogue(db_, "SERIE VARCHAR(20) NOT NULL");
  Isql(db_, "INSERT INTO MODELO (EQUIP, CODIGO, SERIE) VALUES ('HENRY PRISMA', 14, 'X1');");
  app_.WriteConnections(db_);
  app_.WriteDrivers();
  const Report& r = Run();

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, ui::kCompletionCaption);
  EXPECT_EQ(boxes[0].icon, "error");
  const std::string prefix = std::string(app::kCompletionFailed) + "\r\n";
  EXPECT_EQ(boxes[0].text.substr(0, prefix.size()), prefix);
  for (const char* model : {"TOPDATA INNER REP PLUS (14)", "TOPDATA INNER REP (27)",
                            "TOPDATA INNER REP PLUS 671 (44)", "TOPDATA INNER ZIVUZ 4 (45)"}) {
    EXPECT_NE(boxes[0].text.find(std::string("\r\n") + app::kModelNotStoredPrefix + model),
              std::string::npos)
        << model << " missing in: " << boxes[0].text;
  }
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  EXPECT_EQ(Models(db_), (Rows{{"HENRY PRISMA", 14}}));
}

TEST_F(UpdaterRun, NoFrameworkIsReportedAndOldScriptIsNotStarted) {
  Install();
  RemoveTree(Paths::Framework4());
  // A script left from an earlier run; starting it would leave a mark.
  const std::string planted = "@echo off\r\necho ran> planted-ran.txt\r\n";
  WriteFile(Script(), planted);
  const Report& r = Run();

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, ui::kCompletionCaption);
  EXPECT_EQ(boxes[0].text, FailedReport({app::kSdkNoFramework}));
  EXPECT_EQ(boxes[0].icon, "error");
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_FALSE(Exists(cwd_ + "/planted-ran.txt"));
  EXPECT_EQ(ReadFile(Script()), planted);
}

// ---- the script cannot be written ----------------------------------------------------------

class UnwritableScript : public UpdaterRun, public ::testing::WithParamInterface<bool> {};

TEST_P(UnwritableScript, StopsWithErrorReportNamingTheScript) {
  const bool lockDirectory = GetParam();
  cwd_ = base_ + "/cwd";
  Install();
  if (!lockDirectory) WriteFile(Script(), "old\r\n");
  // Wine as root ignores permissions and read-only attributes; immutable files it cannot touch.
  ASSERT_EQ(RunCommand("chattr +i " + Quote(lockDirectory ? cwd_ : Script())).status, 0);
  // The window stays open after the error report: close it once the report is answered. While
  // the report shows, the task bar's Close is tried; it must not take the report away unread.
  const Report& r = Run({"--taskbar-close", "--ok-delay", "1000", "--close-after-ok", "1000"});

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, app::kAppTitle);
  EXPECT_EQ(boxes[0].icon, "error");
  EXPECT_EQ(r.All("msgbox")[0].field(3), "disabled") << r.raw;
  EXPECT_TRUE(r.Has("taskbar-close", "1")) << r.raw;
  EXPECT_FALSE(r.Has("gone", "1")) << r.raw;
  EXPECT_TRUE(r.Has("close", "1")) << r.raw;
  EXPECT_NE(boxes[0].text.find(WinPath(cwd_) + "\\" + sdk::kScriptName), std::string::npos)
      << boxes[0].text;
  EXPECT_EQ(r.ExitCode(), 3) << r.raw;  // stopped by an error
  EXPECT_EQ(RegAsmCalls(0, 0).size(), 0u);
  // The log has the shown text and, after it, the system's code and words.
  const std::string log = ReadFile(Paths::DefaultLog());
  const std::size_t report = log.find("] Report: Cannot create file \"" + WinPath(cwd_) + "\\");
  ASSERT_NE(report, std::string::npos) << log;
  const std::size_t lineEnd = log.find("\r\n", report);
  EXPECT_NE(log.substr(report, lineEnd - report).find(". (error 5: "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Script, UnwritableScript, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ImmutableDirectory" : "ImmutableExistingFile";
                         });

// ---- stale copies --------------------------------------------------------------------------

class StaleCopy : public UpdaterRun, public ::testing::WithParamInterface<bool> {};

TEST_P(StaleCopy, IsEndedBeforeTheWindowShows) {
  const bool databaseFound = GetParam();
  Install();
  if (!databaseFound) std::remove((app_.dir + "/dbxconnections.ini").c_str());
  MakeDirs(base_ + "/temp");
  const Report& r = Run({"--stale", WinPath(base_ + "/temp/" + proc::kStaleExeName)});

  ASSERT_TRUE(r.Has("start", "stale")) << r.raw;
  if (databaseFound || r.Has("window", "1")) {
    EXPECT_EQ(r.StaleAt("stale"), "gone") << r.raw;
  }
  EXPECT_EQ(r.StaleAt("stale-end"), "gone") << r.raw;
  EXPECT_EQ(r.ExitCode(), databaseFound ? 0 : 2) << r.raw;
  // The stale copy is ended while the window is created: after the database's open has ended,
  // and after "NÃO LOCALIZADO" was answered. No main window shows before that box.
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(
      log, {databaseFound ? "Database opened: " : std::string("Report: ") + app::kDatabaseNotFound,
            "Stale copy ended: "});
  if (!databaseFound) {
    ASSERT_EQ(r.Boxes().size(), 1u) << r.raw;
    EXPECT_TRUE(!r.Has("window", "1") || r.At("window") > r.Boxes()[0].ms) << r.raw;
  }
}

INSTANTIATE_TEST_SUITE_P(Path, StaleCopy, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Normal" : "DatabaseNotFound";
                         });

// Started under the stale copies' own name, the updater is the update, never a stale copy.
TEST_F(UpdaterRun, StartedUnderTheStaleNameRunsToTheEnd) {
  Install();
  const std::string exe = app_.dir + "/" + proc::kStaleExeName;
  CopyFile(app_.Exe(), exe);
  const Report& r = Run({}, WinPath(exe));

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_EQ(log.find("Stale copy"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// ---- the registration is waited for and checked -------------------------------------------

TEST_F(UpdaterRun, FailingRegAsmIsReportedWithItsExitCode) {
  Install();
  PlanRegAsm("exit 3\r\n");
  const Report& r = Run();

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, ui::kCompletionCaption);
  EXPECT_EQ(boxes[0].text, FailedReport({std::string(app::kSdkFailedPrefix) + "3"}));
  EXPECT_EQ(boxes[0].icon, "error");
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  ExpectRegistered(WinPath(app_.dir));
}

TEST_F(UpdaterRun, CompletionComesOnlyAfterASlowRegAsmHasEnded) {
  Install();
  PlanRegAsm("sleep 3\r\n");
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const auto clock = r.All("clock", "-");
  ASSERT_EQ(clock.size(), 1u) << r.raw;
  const std::vector<std::string> ends = StandInNotes("RegAsm.ends");
  ASSERT_EQ(ends.size(), 2u);
  // Both are ticks of the one system clock: the second call's end, in the driver's time, is no
  // later than the box.
  const unsigned long lastEnd = std::stoul(ends[1]) - std::stoul(clock[0].field(0));
  EXPECT_LE(static_cast<long>(lastEnd & 0xFFFFFFFFul), r.At("msgbox")) << r.raw;
}

// A current directory holding "%", on the framework's drive and on a drive of its own.
class PercentCurrentDirectory : public UpdaterRun, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    if (!drive_.empty()) unlink(drive_.c_str());
    UpdaterRun::TearDown();
  }
  std::string drive_;
};

TEST_P(PercentCurrentDirectory, RegAsmIsReachedAndGetsTheAssembly) {
  const bool otherDrive = GetParam();
  const std::string name = u8"Instalação 100%";
  if (otherDrive) {
    cwd_ = base_ + "/drive-p/" + name;
    drive_ = Paths::Prefix() + "/dosdevices/p:";
    unlink(drive_.c_str());
    MakeDirs(base_ + "/drive-p");
    ASSERT_EQ(symlink((base_ + "/drive-p").c_str(), drive_.c_str()), 0);
    cwdWin_ = "P:\\" + name;
  } else {
    cwd_ = base_ + "/" + name;
  }
  Install();
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
}

INSTANTIATE_TEST_SUITE_P(Drive, PercentCurrentDirectory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "OtherDrive" : "FrameworkDrive";
                         });

// RegAsm.exe's first call tries to overwrite, rename and delete the script it runs from.
TEST_F(UpdaterRun, ScriptCannotBeSwappedWhileItRuns) {
  Install();
  PlanRegAsm("rewrite " + WinPath(Script()) + "\r\n");
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  // ERROR_SHARING_VIOLATION for each attempt of each call.
  EXPECT_EQ(StandInNotes("RegAsm.rewrite.log"), (std::vector<std::string>{"32 32 32", "32 32 32"}));
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
  EXPECT_FALSE(Exists(Paths::Framework4() + "/swapped.txt"));
}

// ---- the window cannot be created ---------------------------------------------------------

// On a PC whose ANSI code page is not 1252 (a Russian one: 1251), the accented texts of the window
// and of its completion message still read as themselves.
TEST_F(UpdaterRun, AccentedTextsReadRightWhereTheAnsiCodePageIsAnother) {
  Install();
  setenv("UPDATER_WINE_LOCALE", "ru_RU.UTF-8", 1);
  const base::ScopeExit restore([] { unsetenv("UPDATER_WINE_LOCALE"); });
  const Report& r = Run({"--looks", WinPath(base_ + "/window.bmp")});

  // The run had the Russian code pages: the driver, whose environment the updater inherits,
  // reports what Wine gave it. Under 1252 this case would prove nothing.
  const auto pages = r.All("codepages", "-");
  ASSERT_EQ(pages.size(), 1u) << r.raw;
  EXPECT_EQ(pages[0].field(0), "1251") << r.raw;
  EXPECT_EQ(pages[0].field(1), "866") << r.raw;
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const auto states = r.All("state", "1");
  ASSERT_FALSE(states.empty()) << r.raw;
  EXPECT_EQ(states.back().field(0), ui::kStatusDone) << r.raw;
}

TEST_F(UpdaterRun, WindowThatCannotBeCreatedStopsWithAnErrorInsteadOfWaiting) {
  Install();
  // A display nobody serves: Wine can create none of the updater's windows.
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":1999", 1);
  const base::ScopeExit restore([&display] { setenv("DISPLAY", display.c_str(), 1); });
  const Report& r = Run();

  EXPECT_FALSE(r.Has("window", "1")) << r.raw;
  EXPECT_EQ(r.ExitCode(), 3) << r.raw;  // stopped by an error
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
  // The report's text as shown. Wine's CreateWindowExW fails here without setting an error, so
  // no "(error 0: ...)" follows it, whose words would say success.
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("] Report: Error creating window.\r\n"), std::string::npos) << log;
}

// ---- another program holds the one-copy mutex --------------------------------------------

TEST_F(UpdaterRun, SquattedMutexRefusesTheRunWithExitCode1618) {
  Install();
  const Report& r = Run({"--hold-mutex", app::kMutexName});

  ASSERT_TRUE(r.Has("mutex", "-")) << r.raw;
  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].text, app::kAlreadyRunning);
  EXPECT_FALSE(r.Has("window", "1")) << r.raw;
  EXPECT_EQ(r.ExitCode(), 1618) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Not run: another copy is running (mutex OneCopyMutex is held)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Exit code 1618 (not run: another copy is running)"), std::string::npos)
      << log;
}

// ---- the log as things happen --------------------------------------------------------------

// Killed while RegAsm.exe runs: every model's outcome and the script are in the log already.
TEST_F(UpdaterRun, KilledDuringRegAsmLeavesEveryModelInTheLog) {
  Install();
  // Long enough for the driver to see the first call begin while the updater waits for it.
  PlanRegAsm("sleep 5\r\n");
  const Report& r = Run({"--kill-when-exists", WinPath(Paths::RegAsmLog())});

  EXPECT_TRUE(r.Has("kill", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(
      log, {"Database opened: ", "Model TOPDATA INNER REP PLUS (14): stored",
            "Model TOPDATA INNER REP (27): stored", "Model TOPDATA INNER REP PLUS 671 (44): stored",
            "Model TOPDATA INNER ZIVUZ 4 (45): stored", "Script written: "});
  EXPECT_EQ(log.find("Script ended"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exit code"), std::string::npos) << log;
}

// ---- many PCs at once against one server --------------------------------------------------

// Three PCs start the package at the same moment against one server, each a Windows of its own (a
// Wine prefix each: its own session, so its own single-instance mutex) with the package installed
// on its drive C:. An INSERT into MODELO takes 0.7 s, so that their catalogue stages overlap
// however far apart Wine starts them.
// Every PC completes, each registers the SDK, and MODELO ends with one row per model.
TEST_F(UpdaterRun, ThreePcsAtOnceLeaveOneRowPerModel) {
  ASSERT_NO_FATAL_FAILURE(RequireServer());
  db_.server = true;
  Install();
  SlowInserts(db_, 700);

  struct Pc {
    std::string prefix;
    AppDir app;
    Report report;
  };
  std::vector<Pc> pcs(3);
  for (std::size_t i = 0; i < pcs.size(); ++i) {
    Pc& pc = pcs[i];
    pc.prefix = Paths::Prefix() + "-pc" + std::to_string(i + 1);
    ClonePrefix(pc.prefix);
    ASSERT_FALSE(HasFatalFailure());
    pc.app.dir = pc.prefix + "/drive_c/Brelomix";
    pc.app.Populate(db_);
    pc.app.WriteConnections(db_);
    pc.app.WriteDrivers();
  }
  std::vector<std::thread> runs;
  for (Pc& pc : pcs)
    runs.emplace_back([&pc] {
      pc.report = Drive({"--cwd", "C:\\Brelomix"},
                        "C:\\Brelomix\\Zivuz_Brelomix_Pacote_Topdata.exe", 120000, pc.prefix);
    });
  for (auto& t : runs) t.join();

  for (std::size_t i = 0; i < pcs.size(); ++i) {
    const Pc& pc = pcs[i];
    SCOPED_TRACE("PC " + std::to_string(i + 1));
    WaitForWine(60, pc.prefix);
    WriteFile(base_ + "/report-pc" + std::to_string(i + 1) + ".txt", pc.report.raw);
    if (Exists(pc.prefix + Paths::DefaultLog().substr(Paths::Prefix().size())))
      CopyFile(pc.prefix + Paths::DefaultLog().substr(Paths::Prefix().size()),
               base_ + "/updater-pc" + std::to_string(i + 1) + ".log");
    EXPECT_FALSE(pc.report.Has("timeout")) << pc.report.raw;
    ExpectCompletionBox(pc.report);
    const auto calls =
        RegAsmCalls(2, 20, pc.prefix + Paths::RegAsmLog().substr(Paths::Prefix().size()));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, "\"C:\\Brelomix\\SDK_Inner_REP.dll\" /u");
    EXPECT_EQ(calls[1].second, "\"C:\\Brelomix\\SDK_Inner_REP.dll\"");
  }
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  for (const Pc& pc : pcs) RemoveTree(pc.prefix);
}

}  // namespace
}  // namespace e2e
