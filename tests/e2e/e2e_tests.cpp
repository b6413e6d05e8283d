// The real updater under Wine, from start to exit: what the user sees, what the database holds
// afterwards, the script it leaves and what the launched script asked RegAsm.exe for.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Texts.h"
#include "base/ScopeExit.h"
#include "db/Bounds.h"
#include "proc/TerminateProcesses.h"
#include "sdk/ScriptLines.h"
#include "tests/db/FirebirdTest.h"
#include "tests/e2e/harness.h"
#include "tests/support/TcpRelay.h"
#include "ui/Design.h"
#include "ui/Texts.h"

namespace e2e {
namespace {

using Rows = std::vector<std::pair<std::string, int>>;

const char kMainClass[] = "TForm1";
const char kAppWindowClass[] = "TApplication";
const char kDefaultTitle[] = "Zivuz_brelomix_pacote_topdata";

// After a run over the standard catalogue, ordered by EQUIP.
const Rows kUpdatedCatalogue = {{"HENRY PRISMA", 14},
                                {"TOPDATA INNER REP", 27},
                                {"TOPDATA INNER REP PLUS", 14},
                                {"TOPDATA INNER REP PLUS 671", 44},
                                {"TOPDATA INNER ZIVUZ 4", 45}};
// Before it: another maker's model under one of the package's codes, and an outdated code.
const Rows kOriginalCatalogue = {{"HENRY PRISMA", 14}, {"TOPDATA INNER REP", 99}};

std::string ScriptFor(const std::string& d) {
  return "@echo off\r\nrunas>nul\r\ncd C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\\r\n"
         "RegAsm.exe \"" +
         d +
         "\\SDK_Inner_REP.dll\" /u\r\n"
         "RegAsm.exe \"" +
         d + "\\SDK_Inner_REP.dll\"\r\n";
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string FailedReport(const std::vector<std::string>& problems) {
  std::string text = app::kCompletionFailed;
  for (const auto& p : problems) text += "\r\n" + p;
  return text;
}

class UpdaterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool prepared = false;
    if (!prepared) {
      PreparePrefix();
      if (HasFatalFailure()) return;
      prepared = true;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    base_ = Paths::Runs() + "/" + name;
    RemoveTree(base_);
    MakeDirs(base_ + "/db");
    app_.dir = base_ + "/app";
    cwd_ = app_.dir;
    db_.file = base_ + "/db/modelos.fdb";
    // Every case starts with the v4 framework directory present and an empty RegAsm log.
    MakeDirs(Paths::Framework4());
    CopyFile(Paths::RegAsm(), Paths::Framework4() + "/RegAsm.exe");
    std::remove(Paths::RegAsmLog().c_str());
    // ... and a stand-in that succeeds at once and keeps no other notes.
    for (const char* note :
         {"/RegAsm.plan", "/RegAsm.ends", "/RegAsm.starts", "/RegAsm.rewrite.log"})
      std::remove((Paths::Framework4() + note).c_str());
    // Each case's log of its own, kept beside its report.
    std::remove(Paths::DefaultLog().c_str());
    logs_ = {Paths::DefaultLog()};
  }

  void TearDown() override {
    WaitForWine(30);
    RunCommand("chattr -R -i " + Quote(base_) + " 2>/dev/null");
    if (!report_.raw.empty()) WriteFile(base_ + "/report.txt", report_.raw);
    const std::string password = SysdbaPassword();
    for (const std::string& log : logs_) {
      if (!Exists(log)) continue;
      const std::string text = ReadFile(log);
      if (!password.empty()) {
        EXPECT_EQ(text.find(password), std::string::npos) << "the password is in " << log;
      }
      // Whatever the cause, the last line gives the exit code the driver saw.
      const long code = report_.ExitCode();
      if (code >= 0 && (code <= 5 || code == 1618)) {
        EXPECT_NE(text.find("Exit code " + std::to_string(code) + " ("), std::string::npos)
            << log << ":\n"
            << text;
      }
    }
    if (Exists(Paths::DefaultLog())) CopyFile(Paths::DefaultLog(), base_ + "/updater.log");
  }

  // An application directory with everything it needs and the standard catalogue.
  void Install() {
    app_.Populate(db_);
    MakeDirs(cwd_);
    CreateCatalogue(db_);
    Isql(db_,
         "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('HENRY PRISMA', 14);\n"
         "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP', 99);");
    app_.WriteConnections(db_);
    app_.WriteDrivers();
  }

  // updaterArgs: the updater's own command line after its name; timeoutMs: how long the driver
  // lets the run take before it ends it and reports a timeout.
  const Report& Run(std::vector<std::string> options = {}, std::string exeWinPath = "",
                    const std::string& updaterArgs = "", int timeoutMs = 60000) {
    if (!updaterArgs.empty()) {
      options.push_back("--args");
      options.push_back(updaterArgs);
    }
    options.push_back("--cwd");
    options.push_back(cwdWin_.empty() ? WinPath(cwd_) : cwdWin_);
    report_ = Drive(options, exeWinPath.empty() ? WinPath(app_.Exe()) : exeWinPath, timeoutMs);
    WriteFile(base_ + "/report.txt", report_.raw);
    // The launched script included; an exiting process may still hold the database for a moment.
    WaitForWine(60);
    EXPECT_FALSE(report_.Has("timeout")) << report_.raw;
    EXPECT_FALSE(report_.Has("error")) << report_.raw;
    ExpectStandInStarted();
    return report_;
  }

  // The command interpreter ends with 9009 when it could not start a program. Every call of the
  // stand-in RegAsm.exe is in its own log from its first moment: a call missing there was never
  // started, which is Wine failing the equipment, not the updater failing the registration.
  void ExpectStandInStarted() {
    if (!Exists(Paths::DefaultLog())) return;
    if (ReadFile(Paths::DefaultLog()).find("Script ended: interpreter exit code 9009") ==
        std::string::npos)
      return;
    const auto calls = RegAsmCalls(2, 2);
    if (calls.size() < 2)
      ADD_FAILURE() << "equipment, not the updater: the interpreter could not start the stand-in "
                       "RegAsm.exe (exit code 9009; its own log holds "
                    << calls.size() << " of the script's 2 calls)";
  }

  std::string Script() const { return cwd_ + "/" + sdk::kScriptName; }

  void ExpectCompleted(const Report& r, const std::string& copy = "1") {
    const auto boxes = r.Boxes(copy);
    ASSERT_EQ(boxes.size(), 1u) << r.raw;
    EXPECT_EQ(boxes[0].caption, ui::kCompletionCaption);
    EXPECT_EQ(boxes[0].text, app::kCompletionOk);
    EXPECT_EQ(boxes[0].icon, "information");
    EXPECT_EQ(r.ExitCode(copy), 0) << r.raw;
  }

  void ExpectRegistered(const std::string& d) {
    const auto calls = RegAsmCalls(2, 20);
    ASSERT_EQ(calls.size(), 2u) << ReadFile(Paths::RegAsmLog());
    const std::string frameworkDir = "c:\\windows\\microsoft.net\\framework\\v4.0.30319";
    for (const auto& call : calls) EXPECT_EQ(Lower(call.first), frameworkDir);
    EXPECT_EQ(calls[0].second, "\"" + d + "\\SDK_Inner_REP.dll\" /u");
    EXPECT_EQ(calls[1].second, "\"" + d + "\\SDK_Inner_REP.dll\"");
  }

  std::string base_;
  std::vector<std::string> logs_;  // the updater's logs this case may have written
  AppDir app_;
  std::string cwd_;
  std::string cwdWin_;  // the current directory as the updater gets it, when not WinPath(cwd_)
  Database db_;
  Report report_;
};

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

// What the stand-in RegAsm.exe noted, one line each (see regasm_standin.cpp).
std::vector<std::string> StandInNotes(const std::string& name);

// When the log's first line holding text was written, in microseconds since 1970-01-01 UTC (the
// log gives local time, cut to the millisecond, so this is at most the moment of the line); -1
// when no line holds it.
long long LoggedAt(const std::string& log, const std::string& text) {
  const auto found = log.find(text);
  if (found == std::string::npos) return -1;
  const auto start = log.rfind('\n', found);
  const std::string line = log.substr(start == std::string::npos ? 0 : start + 1, 23);
  std::tm t{};
  int millis = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &millis) != 7)
    return -1;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&t)) * 1000000 + millis * 1000LL;
}

// The ~1000 ms timer and the 1000 ms pause: never shorter (what the clocks' cuts allow aside),
// and not many times longer.
constexpr long long kSecondUs = 1000000;
constexpr long long kClockCutUs = 20000;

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
  ExpectCompleted(r);

  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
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
  ExpectRegistered(WinPath(app_.dir));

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

  ExpectCompleted(r);
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
  EXPECT_FALSE(Exists(app_.dir + "/" + sdk::kScriptName));
  ExpectRegistered(WinPath(app_.dir));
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
  ExpectCompleted(r);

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

  ExpectCompleted(r, "1");
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
}

TEST_F(UpdaterRun, CopyStartedAfterFirstWasKilledRunsNormally) {
  Install();
  const Report& r = Run({"--kill-first"});

  EXPECT_TRUE(r.Has("kill", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes("1").empty()) << r.raw;
  EXPECT_TRUE(r.Has("window", "2")) << r.raw;
  ExpectCompleted(r, "2");
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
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

// ---- where the executable lies -------------------------------------------------------------

struct Placement {
  const char* name;
  const char* subdir;  // UTF-8 on the Linux side
  bool driveRoot;      // the directory is mapped as drive R: and the exe started from R:\ .
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class PlacedRun : public UpdaterRun, public ::testing::WithParamInterface<Placement> {
 protected:
  void TearDown() override {
    if (!drive_.empty()) unlink(drive_.c_str());
    UpdaterRun::TearDown();
  }
  std::string drive_;
};

TEST_P(PlacedRun, RegAsmGetsTheAssemblyBesideTheExecutable) {
  const Placement& p = GetParam();
  app_.dir = base_ + "/" + p.subdir;
  cwd_ = base_ + "/cwd";
  Install();
  std::string exe, d;
  if (p.driveRoot) {
    drive_ = Paths::Prefix() + "/dosdevices/r:";
    unlink(drive_.c_str());
    ASSERT_EQ(symlink(app_.dir.c_str(), drive_.c_str()), 0);
    exe = "R:\\Zivuz_Brelomix_Pacote_Topdata.exe";
    d = "R:\\";  // the root keeps its separator
  } else {
    exe = WinPath(app_.Exe());
    d = Latin1(WinPath(app_.dir));
  }
  const Report& r = Run({}, exe);

  ExpectCompleted(r);
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  ExpectRegistered(d);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, PlacedRun,
    ::testing::Values(Placement{"BlanksAndAccents", u8"Arquivos de Programas/Relógio Ponto", false},
                      Placement{"DriveRoot", "rootdrive", true}),
    [](const ::testing::TestParamInfo<Placement>& p) { return std::string(p.param.name); });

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
}

INSTANTIATE_TEST_SUITE_P(Script, UnwritableScript, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ImmutableDirectory" : "ImmutableExistingFile";
                         });

// ---- stale copies --------------------------------------------------------------------------

// Each text is in the log, each after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines);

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

  ExpectCompleted(r);
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_EQ(log.find("Stale copy"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// ---- the registration is waited for and checked -------------------------------------------

// What the stand-in RegAsm.exe is told to do on each call (see regasm_standin.cpp).
void PlanRegAsm(const std::string& plan) { WriteFile(Paths::Framework4() + "/RegAsm.plan", plan); }

std::vector<std::string> StandInNotes(const std::string& name) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : ReadFile(Paths::Framework4() + "/" + name)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return lines;
}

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

  ExpectCompleted(r);
  ExpectRegistered(WinPath(app_.dir));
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

  ExpectCompleted(r);
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
  ExpectRegistered(WinPath(app_.dir));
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

  ExpectCompleted(r);
  ExpectRegistered(WinPath(app_.dir));
  // ERROR_SHARING_VIOLATION for each attempt of each call.
  EXPECT_EQ(StandInNotes("RegAsm.rewrite.log"), (std::vector<std::string>{"32 32 32", "32 32 32"}));
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
  EXPECT_FALSE(Exists(Paths::Framework4() + "/swapped.txt"));
}

// ---- where the client library comes from --------------------------------------------------

TEST_F(UpdaterRun, ClientLibraryInCurrentDirectoryOnlyIsNeverLoaded) {
  cwd_ = base_ + "/cwd";
  Install();
  // The working bridge as a decoy: only in the current directory, nowhere the updater looks.
  std::remove((app_.dir + "/gds32.dll").c_str());
  CopyFile(Paths::Bridge(), cwd_ + "/gds32.dll");
  const Report& r = Run();

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, app::kAppTitle);
  EXPECT_EQ(boxes[0].text, app::kDatabaseNotFound);
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
}

// ---- unattended runs: options and the log ------------------------------------------------

TEST_F(UpdaterRun, VerySilentRunShowsNothingAndLogsTheUpdate) {
  Install();
  const Report& r = Run({}, "", "/VERYSILENT");

  EXPECT_FALSE(r.Has("window", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(r.ExitCode(), 0) << r.raw;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  ExpectRegistered(WinPath(app_.dir));
  const std::string log = ReadFile(Paths::DefaultLog());
  for (const std::string& line :
       {std::string("options: /VERYSILENT"), std::string("Database opened: "),
        std::string("Model TOPDATA INNER REP (27): stored"),
        std::string("Script ended: interpreter exit code 0"),
        std::string("Report: ") + app::kCompletionOk, std::string("Exit code 0 (")})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing in:\n" << log;
}

TEST_F(UpdaterRun, SilentRunWithoutConnectionFileEndsByItselfAndLogsWhy) {
  Install();
  std::remove((app_.dir + "/dbxconnections.ini").c_str());
  const Report& r = Run({}, "", "-silent");

  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Configuration problem: "), std::string::npos) << log;
  EXPECT_NE(log.find(WinPath(app_.dir) + "\\dbxconnections.ini"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("Report: ") + app::kDatabaseNotFound), std::string::npos) << log;
}

TEST_F(UpdaterRun, LogOptionNamesTheLogFile) {
  db_.server = ServerAnswers();  // the password of a server login must not reach the log
  Install();
  const std::string named = base_ + "/logs/run of today.log";
  MakeDirs(base_ + "/logs");
  logs_.push_back(named);
  const Report& r = Run({}, "", "/log=\"" + WinPath(named) + "\"");

  ExpectCompleted(r);
  EXPECT_FALSE(Exists(Paths::DefaultLog()));
  const std::string log = ReadFile(named);
  EXPECT_NE(log.find("/LOG=\"" + WinPath(named) + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("Client library loaded: "), std::string::npos) << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// ---- characters the code pages lack: the command line and paths ---------------------------

// Full-width quotes (U+FF02), which the ANSI code page's best fit would turn into real ones, are
// read as themselves: the argument stays one, and the /SILENT inside it is no option.
TEST_F(UpdaterRun, FullWidthQuotesInAnArgumentAreReadAsThemselves) {
  Install();
  const Report& r = Run({}, "", u8"\"/Z=q\uFF02 /SILENT x\uFF02\"");

  EXPECT_TRUE(r.Has("window", "1")) << r.raw;
  ExpectCompleted(r);  // its message box showed: the run was not silent
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("; options: ignored: \"/Z=q? /SILENT x?\"\r\n"), std::string::npos) << log;
}

TEST_F(UpdaterRun, LogOptionNamesAFileInAnyScript) {
  Install();
  MakeDirs(base_ + "/logs");
  const std::string named = base_ + u8"/logs/\u0141\u00F3d\u017A.log";
  logs_.push_back(named);
  const Report& r = Run({}, "", "/LOG=\"" + WinPath(named) + "\"");

  ExpectCompleted(r);
  // That file and no namesake the ANSI code page could hold ("Lodz.log").
  EXPECT_EQ(RunCommand("ls " + Quote(base_ + "/logs")).out, u8"\u0141\u00F3d\u017A.log\n");
  EXPECT_FALSE(Exists(Paths::DefaultLog()));
  const std::string log = ReadFile(named);
  EXPECT_NE(log.find("/LOG=\"" + WinPath(base_ + "/logs") + "\\?ód?.log\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// /LOG naming a file that is not a log of ours, past the size at which a log is moved aside:
// the file is neither written nor moved, and the default log takes the lines.
TEST_F(UpdaterRun, LogOptionNamingAFileThatIsNoLogLeavesItUntouched) {
  Install();
  const std::string dll = app_.dir + "/" + sdk::kSdkAssembly;
  const std::string bytes = "MZ\x90" + std::string(3 * 1024 * 1024 / 2, '\x5A') + "end";
  WriteFile(dll, bytes);
  const Report& r = Run({}, "", "/LOG=\"" + WinPath(dll) + "\"");

  ExpectCompleted(r);
  ExpectRegistered(WinPath(app_.dir));
  EXPECT_TRUE(ReadFile(dll) == bytes) << "the named file changed";
  EXPECT_FALSE(Exists(dll + ".old"));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("; options: /LOG=\"" + WinPath(dll) + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("Log: \"" + WinPath(dll) + "\" is not a log of this program: left alone"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// Installed under a directory whose name code page 1252 lacks: the INI files, the client library
// and the database are reached by their Unicode names. The script can only be written where the
// console's code page (850 here) holds the name.
struct ScriptName {
  const char* name;
  const char* subdir;  // UTF-8
  const char* oem;     // the same in code page 850; nullptr when it has no form there
  const char* cp1252;  // as the log shows it
};

void PrintTo(const ScriptName& n, std::ostream* os) { *os << n.name; }

class InstalledUnder : public UpdaterRun, public ::testing::WithParamInterface<ScriptName> {};

TEST_P(InstalledUnder, OpensItsFilesAndTheDatabase) {
  const ScriptName& n = GetParam();
  app_.dir = base_ + "/" + n.subdir;
  cwd_ = app_.dir;
  Install();
  const Report& r = Run();

  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  const std::string shown = WinPath(base_) + "\\" + n.cp1252;
  EXPECT_NE(log.find("; executable \"" + shown +
                     "\\Zivuz_Brelomix_Pacote_Topdata.exe\"; current directory \"" + shown + "\";"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Client library loaded: \"" + shown + "\\gds32.dll\""), std::string::npos)
      << log;
  if (!n.oem) {
    const auto boxes = r.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << r.raw;
    EXPECT_EQ(boxes[0].text, FailedReport({app::kSdkPathUnsupported}));
    EXPECT_EQ(r.ExitCode(), 1) << r.raw;
    EXPECT_FALSE(Exists(Script()));
    return;
  }
  ExpectCompleted(r);
  // The script names the directory exactly, in the console's code page.
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(base_) + "\\" + n.oem));
  const auto calls = RegAsmCalls(2, 20);
  ASSERT_EQ(calls.size(), 2u) << ReadFile(Paths::RegAsmLog());
  for (const auto& call : calls)
    EXPECT_EQ(Lower(call.first), "c:\\windows\\microsoft.net\\framework\\v4.0.30319");
  const auto endsWith = [](const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(endsWith(calls[0].second, "\\SDK_Inner_REP.dll\" /u")) << calls[0].second;
  EXPECT_TRUE(endsWith(calls[1].second, "\\SDK_Inner_REP.dll\"")) << calls[1].second;
}

INSTANTIATE_TEST_SUITE_P(
    Directories, InstalledUnder,
    ::testing::Values(
        ScriptName{"Cyrillic", u8"\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B", nullptr,
                   "?????????"},
        // Dotless i: in code page 850, not in 1252.
        ScriptName{"OemOnly", u8"Kay\u0131t Rel\u00F3gio", "Kay\xD5t Rel\xA2gio", "Kay?t Relógio"}),
    [](const ::testing::TestParamInfo<ScriptName>& p) { return std::string(p.param.name); });

// ---- the window cannot be created ---------------------------------------------------------

// On a PC whose ANSI code page is not 1252 (a Russian one: 1251), the accented texts of the window
// and of its completion message still read as themselves.
TEST_F(UpdaterRun, AccentedTextsReadRightWhereTheAnsiCodePageIsAnother) {
  Install();
  setenv("UPDATER_WINE_LOCALE", "ru_RU.UTF-8", 1);
  const base::ScopeExit restore([] { unsetenv("UPDATER_WINE_LOCALE"); });
  const Report& r = Run({"--looks", WinPath(base_ + "/window.bmp")});

  ExpectCompleted(r);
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

// ---- /CHECK: whether a PC is up to date, for detection rules ----------------------------

// What a check run showed: its exit code and what it wrote to the standard output it was given.
struct Checked {
  long code = -1;
  std::string out;
  Report report;
};

class CheckRun : public UpdaterRun {
 protected:
  // Runs the updater with /CHECK (and more), its standard output an anonymous pipe, as a
  // distribution tool's detection script runs it. A check shows nothing.
  Checked Check(const std::string& more = "") {
    Checked c;
    c.report = Drive({"--stdout-pipe", "--args", "/CHECK" + more, "--cwd", WinPath(cwd_)},
                     WinPath(app_.Exe()));
    WriteFile(base_ + "/check-report.txt", c.report.raw);
    EXPECT_FALSE(c.report.Has("window", "1")) << c.report.raw;
    EXPECT_FALSE(c.report.Has("taskbar", "1")) << c.report.raw;
    EXPECT_TRUE(c.report.Boxes().empty()) << c.report.raw;
    c.code = c.report.ExitCode();
    const auto out = c.report.All("stdout", "1");
    if (!out.empty()) c.out = out.front().field(0);
    return c;
  }

  // An update that completes: the models are in place and the stand-in registered the assembly.
  void Update() {
    Install();
    const Report& r = Run({}, "", "/VERYSILENT");
    ASSERT_EQ(r.ExitCode(), 0) << r.raw;
    ASSERT_EQ(RegAsmCalls(2, 20).size(), 2u);
  }

  std::string Assembly() const { return WinPath(app_.dir) + "\\SDK_Inner_REP.dll"; }

  // The lines of a check that found everything in place.
  std::string UpToDateLines() const {
    return "Database \"" + db_.ForUpdater() +
           "\": opened\r\n"
           "Model TOPDATA INNER REP PLUS (14): in place\r\n"
           "Model TOPDATA INNER REP (27): in place\r\n"
           "Model TOPDATA INNER REP PLUS 671 (44): in place\r\n"
           "Model TOPDATA INNER ZIVUZ 4 (45): in place\r\n"
           "SDK_Inner_REP.dll beside the updater: present\r\n"
           "SDK_Inner_REP registration: present\r\n"
           "Up to date\r\n";
  }
};

TEST_F(CheckRun, AfterACompletedUpdateIsUpToDateAndWritesTheSameLinesToTheLog) {
  Update();
  const std::string logged = base_ + "/check.log";
  logs_.push_back(logged);
  const Checked c = Check(" /LOG=\"" + WinPath(logged) + "\"");

  EXPECT_EQ(c.code, 0) << c.report.raw;
  EXPECT_EQ(c.out, UpToDateLines());
  // The named log has each line, and the run's facts besides; the default log none of them.
  const std::string log = ReadFile(logged);
  for (std::size_t at = 0, end; (end = c.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = c.out.substr(at, end - at);
    EXPECT_NE(log.find("] " + line + "\r\n"), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log.find("options: /CHECK /LOG="), std::string::npos) << log;
  EXPECT_NE(log.find("Exit code 0 (up to date)"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(Paths::DefaultLog()).find("Up to date"), std::string::npos);
  // Nothing ended, written or started: no script, no call of RegAsm.exe beyond the update's.
  EXPECT_EQ(RegAsmCalls(2, 0).size(), 2u);
}

// What is taken away after a completed update, and what the check then says.
struct CheckCase {
  const char* name;
  std::function<void(CheckRun&)> takeAway;
  long code;
  // The start of a line of its output; DATABASE stands for the database as the configuration
  // names it.
  std::string line;
  std::size_t lines;  // how many lines it writes
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckFinds : public CheckRun, public ::testing::WithParamInterface<CheckCase> {
 public:
  void Isql(const std::string& sql) { e2e::Isql(db_, sql); }
  void RemoveRegistration() {
    const auto r = RunWine(Paths::Framework4() + "/RegAsm.exe", {Assembly(), "/u"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  void RemoveAssembly() { std::remove((app_.dir + "/SDK_Inner_REP.dll").c_str()); }
  void RemoveDatabase() { std::remove(db_.file.c_str()); }
};

TEST_P(CheckFinds, WhatWasTakenAwayAndNamesIt) {
  const CheckCase& k = GetParam();
  Update();
  k.takeAway(*this);
  const Checked c = Check();

  EXPECT_EQ(c.code, k.code) << c.out << c.report.raw;
  std::string line = k.line;
  for (std::size_t at; (at = line.find("DATABASE")) != std::string::npos;)
    line.replace(at, std::string("DATABASE").size(), db_.ForUpdater());
  EXPECT_NE(("\r\n" + c.out).find("\r\n" + line), std::string::npos) << c.out;
  // One line per item, whatever the database's own text holds.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = c.out.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, k.lines) << c.out;
  EXPECT_EQ(c.out.find_first_of("\r\n"), c.out.find("\r\n")) << "a bare line break";
  const std::string last = "\r\nNot up to date\r\n";
  ASSERT_GE(c.out.size(), last.size()) << c.out;
  EXPECT_EQ(c.out.substr(c.out.size() - last.size()), last) << c.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckFinds,
    ::testing::Values(
        CheckCase{"ModelDeleted",
                  [](CheckRun& t) {
                    static_cast<CheckFinds&>(t).Isql(
                        "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP PLUS 671';");
                  },
                  1, "Model TOPDATA INNER REP PLUS 671 (44): missing: no row\r\n", 8},
        CheckCase{"ModelRecoded",
                  [](CheckRun& t) {
                    static_cast<CheckFinds&>(t).Isql(
                        "UPDATE MODELO SET CODIGO = 99 WHERE EQUIP = 'TOPDATA INNER REP';");
                  },
                  1, "Model TOPDATA INNER REP (27): missing: code 99\r\n", 8},
        CheckCase{"RegistrationRemoved",
                  [](CheckRun& t) { static_cast<CheckFinds&>(t).RemoveRegistration(); }, 1,
                  "SDK_Inner_REP registration: missing (no class in HKCR\\CLSID, 32-bit "
                  "view, names it)\r\n",
                  8},
        CheckCase{"AssemblyRemoved",
                  [](CheckRun& t) { static_cast<CheckFinds&>(t).RemoveAssembly(); }, 1,
                  "SDK_Inner_REP.dll beside the updater: missing\r\n", 8},
        CheckCase{"NoDatabase", [](CheckRun& t) { static_cast<CheckFinds&>(t).RemoveDatabase(); },
                  2,
                  "Database \"DATABASE\": not opened: I/O error during \"open\" operation for "
                  "file \"DATABASE\" | ",
                  4}),
    [](const auto& info) { return std::string(info.param.name); });

// The pages of a database file that the engine rewrites for every attachment and transaction, a
// reader's too: the header (the next transaction and attachment numbers) and the transaction
// inventory pages. Also the page size.
struct Bookkeeping {
  std::set<long> pages = {0};
  long pageSize = 0;
};
Bookkeeping BookkeepingPages(const Database& db) {
  Bookkeeping b;
  const std::string out = e2e::Isql(db,
                                    "SELECT 'TIP=' || RDB$PAGE_NUMBER FROM RDB$PAGES WHERE "
                                    "RDB$PAGE_TYPE = 3;\nSELECT 'SIZE=' || MON$PAGE_SIZE FROM "
                                    "MON$DATABASE;");
  for (std::size_t at = out.find("TIP="); at != std::string::npos; at = out.find("TIP=", at + 1))
    b.pages.insert(std::strtol(out.c_str() + at + 4, nullptr, 10));
  const std::size_t size = out.find("SIZE=");
  if (size != std::string::npos) b.pageSize = std::strtol(out.c_str() + size + 5, nullptr, 10);
  return b;
}

// Through the server, as a user who may only read MODELO: the check needs no more, and every page
// of the database file but the engine's own bookkeeping is the same byte for byte afterwards.
TEST_F(CheckRun, ReadOnlyUserSufficesAndTheDatabaseIsUnchanged) {
  db_.server = true;
  RequireServer();
  if (HasFatalFailure()) return;
  Update();
  const std::string user = "DETECTOR" + std::to_string(getpid());
  const std::string password = "D" + std::to_string(getpid() % 100000);
  e2e::Isql(db_, "CREATE OR ALTER USER " + user + " PASSWORD '" + password + "';\n" +
                     "GRANT SELECT ON MODELO TO " + user + ";");
  const base::ScopeExit dropUser([&] { e2e::Isql(db_, "DROP USER " + user + ";"); });
  std::string ini = ReadFile(app_.dir + "/dbxconnections.ini");
  ini.replace(ini.find("User_Name=SYSDBA"), std::string("User_Name=SYSDBA").size(),
              "User_Name=" + user);
  const std::string sysdba = "Password=" + SysdbaPassword();
  ini.replace(ini.find(sysdba), sysdba.size(), "Password=" + password);
  WriteFile(app_.dir + "/dbxconnections.ini", ini);
  // The update's old row versions are collected now, not by whichever reader comes next.
  setenv("ISC_PASSWORD", SysdbaPassword().c_str(), 1);
  const CommandResult sweep = RunCommand("ISC_USER=SYSDBA gfix -sweep " + Quote(db_.Connect()));
  unsetenv("ISC_PASSWORD");
  ASSERT_EQ(sweep.status, 0) << sweep.out;
  const Bookkeeping book = BookkeepingPages(db_);
  ASSERT_GT(book.pageSize, 0);
  const std::string before = ReadFile(db_.file);

  const Checked c = Check();
  WaitForWine(30);

  EXPECT_EQ(c.code, 0) << c.out << c.report.raw;
  EXPECT_EQ(c.out, UpToDateLines());
  const std::string after = ReadFile(db_.file);
  ASSERT_EQ(after.size(), before.size()) << "the check grew the database file";
  std::vector<long> changed;
  for (std::size_t at = 0; at < after.size(); at += book.pageSize) {
    const long page = static_cast<long>(at / book.pageSize);
    if (!book.pages.count(page) && after.compare(at, book.pageSize, before, at, book.pageSize) != 0)
      changed.push_back(page);
  }
  EXPECT_EQ(changed, std::vector<long>{}) << "pages the check changed";
}

// A check started while an update runs (its script waits in RegAsm.exe) takes no mutex and ends
// no process: both end normally, the update completing.
TEST_F(CheckRun, BesideARunningUpdateBothEndNormally) {
  // Two processes share a database through a server, as the PCs of a site do.
  db_.server = true;
  RequireServer();
  if (HasFatalFailure()) return;
  Install();
  WriteFile(Paths::Framework4() + "/RegAsm.plan", "sleep 3\r\n");
  Checked c;
  {
    WhenFileHas during(Paths::DefaultLog(), "Script written", [&] { c = Check(); });
    const Report& r = Run({}, "", "/VERYSILENT");
    EXPECT_EQ(r.ExitCode(), 0) << r.raw;
    ASSERT_TRUE(during.Acted());
  }
  EXPECT_TRUE(c.code == 0 || c.code == 1) << c.report.raw;
  EXPECT_TRUE(c.out.find("\r\nUp to date\r\n") != std::string::npos ||
              c.out.find("\r\nNot up to date\r\n") != std::string::npos)
      << c.out;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_EQ(RegAsmCalls(2, 20).size(), 2u);
}

// ---- the roll-out scripts under the command interpreter -----------------------------------

// What is done before a roll-out script runs, and what it must show.
struct RolloutCase {
  const char* name;
  const char* script;  // in scripts/rollout
  enum Before { Nothing, Updated, ModelDeleted, NoDatabase, NoUpdater } before;
  int status;             // the interpreter's exit code
  const char* outputHas;  // nullptr: no output at all
  const char* shareLine;  // what the run's line in the share's rollout.log holds; nullptr: no share
};
void PrintTo(const RolloutCase& c, std::ostream* os) { *os << c.name; }

class RolloutScript : public CheckRun, public ::testing::WithParamInterface<RolloutCase> {};

// Run by Windows' command interpreter as a start-up script or a distribution tool runs it: the
// updater's exit code comes through as the interpreter's.
TEST_P(RolloutScript, RunsTheUpdaterAndHandsItsAnswerOn) {
  const RolloutCase& k = GetParam();
  if (k.before == RolloutCase::Updated || k.before == RolloutCase::ModelDeleted) {
    Update();
  } else {
    Install();
  }
  if (k.before == RolloutCase::ModelDeleted)
    e2e::Isql(db_, "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP';");
  if (k.before == RolloutCase::NoDatabase) std::remove(db_.file.c_str());
  if (k.before == RolloutCase::NoUpdater) std::remove(app_.Exe().c_str());
  const std::string script = base_ + "/" + k.script;
  CopyFile(std::string(E2E_SOURCE_DIR) + "/scripts/rollout/" + k.script, script);
  const std::string share = base_ + "/share";
  MakeDirs(share);
  std::vector<std::string> args = {"/c", WinPath(script), WinPath(app_.dir)};
  if (k.shareLine) args.push_back(WinPath(share));

  const CommandResult r = RunWine("cmd", args);
  WaitForWine(60);

  // Wine hands a Windows exit code to Linux as a process status: its low 8 bits.
  EXPECT_EQ(r.status, k.status % 256) << r.out;
  if (k.outputHas)
    EXPECT_NE(r.out.find(k.outputHas), std::string::npos) << r.out;
  else
    EXPECT_EQ(r.out, "");
  if (k.shareLine) {
    const std::string central = ReadFile(share + "/rollout.log");
    EXPECT_NE(central.find(k.shareLine), std::string::npos) << central;
    // The PC's own log beside it, ending with the run's exit code (when the updater ran at all).
    if (k.before == RolloutCase::NoUpdater) return;
    const CommandResult pcLog = RunCommand("ls " + Quote(share) + " | grep -vx rollout.log");
    ASSERT_EQ(pcLog.out.empty(), false) << "no copy of the PC's log in the share";
    const std::string copied = ReadFile(share + "/" + pcLog.out.substr(0, pcLog.out.find('\n')));
    EXPECT_NE(copied.find("Exit code " + std::to_string(k.status) + " ("), std::string::npos)
        << copied;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RolloutScript,
    ::testing::Values(
        RolloutCase{"InstallCompletes", "install.cmd", RolloutCase::Nothing, 0, nullptr,
                    " exit code 0"},
        RolloutCase{"InstallWithoutDatabase", "install.cmd", RolloutCase::NoDatabase, 2, nullptr,
                    " exit code 2"},
        // No updater in the directory: the interpreter's own code for a program not found.
        RolloutCase{"InstallWithoutUpdater", "install.cmd", RolloutCase::NoUpdater, 9009, nullptr,
                    " exit code 9009"},
        RolloutCase{"DetectUpToDate", "detect.cmd", RolloutCase::Updated, 0, "\r\nUp to date\r\n",
                    nullptr},
        RolloutCase{"DetectNotUpToDate", "detect.cmd", RolloutCase::ModelDeleted, 0, nullptr,
                    nullptr},
        // Not there: not installed.
        RolloutCase{"DetectWithoutUpdater", "detect.cmd", RolloutCase::NoUpdater, 0, nullptr,
                    nullptr},
        RolloutCase{"DetectWithoutDatabase", "detect.cmd", RolloutCase::NoDatabase, 2, nullptr,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the log as things happen --------------------------------------------------------------

// Each text is in the log, each after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  std::string::size_type at = 0;
  for (const std::string& line : lines) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "\"" << line << "\" missing, or out of order, in:\n"
                                        << log;
    at = found + line.size();
  }
}

// The report as the log holds it: its lines on one.
std::string LoggedReport(const std::vector<std::string>& problems) {
  std::string text = std::string("Report: ") + app::kCompletionFailed;
  for (const std::string& p : problems) text += " | " + p;
  return text;
}

const std::vector<std::string> kModelLines = {
    "Model TOPDATA INNER REP PLUS (14): ", "Model TOPDATA INNER REP (27): ",
    "Model TOPDATA INNER REP PLUS 671 (44): ", "Model TOPDATA INNER ZIVUZ 4 (45): "};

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
  Isql(db_,
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_LENTO FOR MODELO AFTER INSERT AS\n"
       "  DECLARE T0 TIMESTAMP;\n"
       "BEGIN\n"
       "  T0 = CAST('NOW' AS TIMESTAMP);\n"
       "  WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 700) DO T0 = T0;\n"
       "END^\n"
       "SET TERM ; ^");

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
    ExpectCompleted(pc.report);
    const auto calls =
        RegAsmCalls(2, 20, pc.prefix + Paths::RegAsmLog().substr(Paths::Prefix().size()));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, "\"C:\\Brelomix\\SDK_Inner_REP.dll\" /u");
    EXPECT_EQ(calls[1].second, "\"C:\\Brelomix\\SDK_Inner_REP.dll\"");
  }
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  for (const Pc& pc : pcs) RemoveTree(pc.prefix);
}

// ---- a database that does not answer, and locks another session holds ----------------------

// The updater reaches the server through a relay of the test's own, which can freeze: stop
// forwarding and keep the connection, as a server that no longer answers does.
class SilentServer : public UpdaterRun {
 protected:
  void SetUp() override {
    UpdaterRun::SetUp();
    if (HasFatalFailure()) return;
    RequireServer();
    if (HasFatalFailure()) return;
    db_.server = true;
    relay_ = std::make_unique<testsupport::TcpRelay>(ServerPort());
    db_.relayPort = relay_->Port();
  }

  // The driver's own bound, past every bound of the updater.
  static constexpr int kRunBoundMs =
      (db::kOpenBoundSeconds + db::kCatalogueBoundSeconds + 60) * 1000;

  // WM_NULL reached the main window from its appearance to the exit, and every probe answered.
  static void ExpectWindowAnswered(const Report& r) {
    const auto probes = r.All("probe", "1");
    ASSERT_EQ(probes.size(), 1u) << r.raw;
    EXPECT_GT(std::stol(probes[0].field(0)), 0) << r.raw;
    EXPECT_EQ(probes[0].field(2), "0") << "probes the window did not answer\n" << r.raw;
  }

  std::unique_ptr<testsupport::TcpRelay> relay_;
};

// The server stops answering once the database is open: the catalogue stage is given up after
// its bound, the script stage still runs, every model is reported not verified, and the run
// ends by itself with the window answering all along.
TEST_F(SilentServer, FrozenAfterTheOpenTheRunEndsByItself) {
  Install();
  WhenFileHas freeze(Paths::DefaultLog(), "Database opened: ", [this] { relay_->Freeze(); });
  const Report& r = Run({"--probe", "50"}, "", "/SILENT", kRunBoundMs);

  EXPECT_TRUE(freeze.Acted());
  EXPECT_TRUE(r.Has("window", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  ExpectWindowAnswered(r);
  ExpectRegistered(WinPath(app_.dir));
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  const std::string bound = std::to_string(db::kCatalogueBoundSeconds);
  const std::string notVerified =
      "not stored: not verified: database did not answer in " + bound + " s";
  ExpectInOrder(
      ReadFile(Paths::DefaultLog()),
      {"Database opened: ", "Catalogue stage: database did not answer in " + bound + " s",
       kModelLines[0] + notVerified, kModelLines[1] + notVerified, kModelLines[2] + notVerified,
       kModelLines[3] + notVerified, "Script written: ", "Script ended: interpreter exit code 0",
       LoggedReport({"Modelo não gravado: TOPDATA INNER REP PLUS (14)",
                     "Modelo não gravado: TOPDATA INNER REP (27)",
                     "Modelo não gravado: TOPDATA INNER REP PLUS 671 (44)",
                     "Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)"}),
       "Connection not closed: a call to the database is still waiting",
       "Exit code 1 (not completed)"});
}

// A model's commit is in flight when the catalogue stage is given up: the server is slow to
// commit the second model (a commit trigger waits 10 s for a lock another session holds), the
// relay freezes while that answer is awaited and is released only after the stage's bound. The
// row lands; the report must not call it "não gravado". Nothing is committed after the stage was
// given up.
TEST_F(SilentServer, CommitInFlightWhenTheStageIsGivenUpIsNotConfirmed) {
  Install();
  Isql(db_,
       "CREATE TABLE HOLD (N INTEGER);\n"
       "INSERT INTO HOLD VALUES (1);\n"
       "COMMIT;\n"
       "SET TERM ^ ;\n"
       "CREATE TRIGGER SLOW_COMMIT ON TRANSACTION COMMIT AS\n"
       "BEGIN\n"
       "  IF (EXISTS (SELECT 1 FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP' AND CODIGO = 27))\n"
       "  THEN BEGIN\n"
       "    UPDATE HOLD SET N = N;\n"
       "    WHEN ANY DO BEGIN END\n"
       "  END\n"
       "END^\n"
       "SET TERM ; ^");
  dbtest::OtherSession holder(db_.Connect(), {"UPDATE HOLD SET N = N"});
  // Every other answer comes within milliseconds: only that commit's is awaited this long.
  relay_->FreezeWhenAnAnswerTakes(std::chrono::seconds(3));
  WhenFileHas release(Paths::DefaultLog(), "Catalogue stage: database did not answer",
                      [this] { relay_->Resume(); });
  const Report& r = Run({}, "", "/SILENT", kRunBoundMs);
  holder.Rollback();
  // The commit trigger no longer matters: a later read of the table commits too.
  Isql(db_, "DROP TRIGGER SLOW_COMMIT;");

  EXPECT_TRUE(release.Acted());
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  // The model in flight landed; none after it was committed.
  EXPECT_EQ(
      Models(db_),
      (Rows{{"HENRY PRISMA", 14}, {"TOPDATA INNER REP", 27}, {"TOPDATA INNER REP PLUS", 14}}));
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(log, {kModelLines[0] + "stored", "Catalogue stage: database did not answer",
                      kModelLines[1] + "not confirmed: commit sent, not answered: ",
                      kModelLines[2] + "not stored: not verified: ",
                      LoggedReport({"Modelo não confirmado: TOPDATA INNER REP (27)",
                                    "Modelo não gravado: TOPDATA INNER REP PLUS 671 (44)",
                                    "Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)"}),
                      "Exit code 1 (not completed)"});
}

// The server stops answering before the attach is through: at once (the client library's own
// connect time limit ends it), or after its first answer (the open's bound ends it). Either way
// "NÃO LOCALIZADO" follows, by itself, and nothing changes; the client library's load, which
// ended before, is in the log.
class SilentAtAttach : public SilentServer, public ::testing::WithParamInterface<int> {};

TEST_P(SilentAtAttach, IsNotFound) {
  const int replies = GetParam();
  Install();
  if (replies == 0)
    relay_->Freeze();
  else
    relay_->FreezeAfterReplies(replies);
  const Report& r = Run({}, "", "", kRunBoundMs);

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].text, app::kDatabaseNotFound);
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_EQ(relay_->Accepted(), 1);
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(
      log, {"Configuration read: ", "Client library loaded: ", "Database not opened: ",
            std::string("Report: ") + app::kDatabaseNotFound, "Exit code 2 (database not opened)"});
  if (replies > 0) {
    EXPECT_NE(log.find("Database not opened: database did not answer in " +
                       std::to_string(db::kOpenBoundSeconds) + " s"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, SilentAtAttach, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 0 ? std::string("AtOnce")
                                               : std::string("AfterItsFirstAnswer");
                         });

// A client library whose load takes 90 s (its DllMain sleeps, holding the system's loader): the
// open's bound names it, and the run logs its exit line and ends within a few seconds of the
// bound, shown or silent, with nothing changed. No message box can show while the loader is
// held: a shown run says so in the log.
class ClientLibraryNeverLoads : public UpdaterRun,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientLibraryNeverLoads, RunEndsSoonAfterTheOpensBound) {
  const std::string option = GetParam();
  Install();
  CopyFile(Paths::WinBin() + "/slow_client.dll", app_.dir + "/gds32.dll");
  const Report& r = Run({}, "", option, 120000);

  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  const long took = r.At("exit") - r.At("start");
  EXPECT_GE(took, db::kOpenBoundSeconds * 1000L) << r.raw;
  EXPECT_LT(took, (db::kOpenBoundSeconds + 8) * 1000L) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_FALSE(r.Has("window", "1")) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(
      log, {"Configuration read: ",
            "Database not opened: client library \"" + WinPath(app_.dir) +
                "\\gds32.dll\" did not finish loading in " + std::to_string(db::kOpenBoundSeconds) +
                " s",
            std::string("Report: ") + app::kDatabaseNotFound, "Exit code 2 (database not opened)"});
  EXPECT_EQ(log.find("Client library loaded"), std::string::npos) << log;
  EXPECT_EQ(log.find("Message not shown: ") != std::string::npos, option.empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(Options, ClientLibraryNeverLoads,
                         ::testing::Values("", "/SILENT", "/VERYSILENT"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           const std::string o = p.param;
                           return o.empty() ? std::string("Shown") : o.substr(1);
                         });

// Another session holds a lock on each model's row: each unit waits for its lock in turn, on the
// database's thread, while the window keeps answering.
TEST_F(SilentServer, FourLockedRowsKeepTheWindowAnswering) {
  Install();
  Isql(db_,
       "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP';\n"
       "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP PLUS', 1);\n"
       "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP', 2);\n"
       "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP PLUS 671', 3);\n"
       "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER ZIVUZ 4', 4);");
  const Rows locked = {{"HENRY PRISMA", 14},
                       {"TOPDATA INNER REP", 2},
                       {"TOPDATA INNER REP PLUS", 1},
                       {"TOPDATA INNER REP PLUS 671", 3},
                       {"TOPDATA INNER ZIVUZ 4", 4}};
  dbtest::OtherSession other(db_.Connect(),
                             {"UPDATE MODELO SET CODIGO = CODIGO WHERE EQUIP LIKE 'TOPDATA%'"});
  const Report& r = Run({"--probe", "50"}, "", "", kRunBoundMs);
  other.Rollback();

  ExpectWindowAnswered(r);
  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].text, FailedReport({"Modelo não gravado: TOPDATA INNER REP PLUS (14)",
                                         "Modelo não gravado: TOPDATA INNER REP (27)",
                                         "Modelo não gravado: TOPDATA INNER REP PLUS 671 (44)",
                                         "Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)"}));
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  EXPECT_EQ(Models(db_), locked);
  const std::string lockedBy = "locked by another transaction";
  ExpectInOrder(ReadFile(Paths::DefaultLog()), {kModelLines[0] + "not stored: code 1 - " + lockedBy,
                                                kModelLines[1] + "not stored: code 2 - " + lockedBy,
                                                kModelLines[2] + "not stored: code 3 - " + lockedBy,
                                                kModelLines[3] + "not stored: code 4 - " + lockedBy,
                                                "Script ended: interpreter exit code 0"});
}

// The window is closed while the catalogue stage waits for a lock: the stage ends first, then the
// run ends with what it did logged, without starting the script or showing a report. The last
// model's DELETE waits for a row of another table that another session holds (a writer of MODELO
// itself would hold back every model's unit).
TEST_F(SilentServer, CloseDuringTheCatalogueWaitsForTheStageThenEnds) {
  Install();
  Isql(db_,
       "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER ZIVUZ 4', 4);\n"
       "CREATE TABLE EM_USO (N INTEGER);\n"
       "INSERT INTO EM_USO VALUES (1);\n"
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_EM_USO FOR MODELO BEFORE DELETE AS\n"
       "BEGIN\n"
       "  IF (OLD.EQUIP = 'TOPDATA INNER ZIVUZ 4') THEN UPDATE EM_USO SET N = N;\n"
       "END^\n"
       "SET TERM ; ^");
  dbtest::OtherSession other(db_.Connect(), {"UPDATE EM_USO SET N = 2"});
  // Closed as the last model's lock wait begins.
  const Report& r = Run(
      {"--close-on-text", WinPath(Paths::DefaultLog()), kModelLines[2] + "stored", "--probe", "50"},
      "", "", kRunBoundMs);
  other.Rollback();

  EXPECT_TRUE(r.Has("close", "1")) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  ExpectWindowAnswered(r);
  EXPECT_FALSE(Exists(Script()));
  EXPECT_EQ(RegAsmCalls(0, 0).size(), 0u);
  EXPECT_EQ(Models(db_), (Rows{{"HENRY PRISMA", 14},
                               {"TOPDATA INNER REP", 27},
                               {"TOPDATA INNER REP PLUS", 14},
                               {"TOPDATA INNER REP PLUS 671", 44},
                               {"TOPDATA INNER ZIVUZ 4", 4}}));
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(
      log, {kModelLines[2] + "stored", "Window closed during the catalogue stage",
            kModelLines[3] + "not stored: code 4 - locked by another transaction",
            LoggedReport({"Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)", app::kSdkNotRunClosed}),
            "Exit code 1 (not completed)"});
  EXPECT_EQ(log.find("Script written"), std::string::npos) << log;
  EXPECT_EQ(log.find("Script ended"), std::string::npos) << log;
}

// ---- the real Windows client: what only it shows -------------------------------------------

// A TCP port of 127.0.0.1 that nothing listens on: the system picked it free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
  if (fd >= 0) close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

// Every server case runs through the real client (AppDir::Populate); these show its own
// refusals and how it finds what it loads itself.
class RealClient : public UpdaterRun {
 protected:
  void SetUp() override {
    UpdaterRun::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(RequireServer());
    db_.server = true;
  }

  void TearDown() override {
    UpdaterRun::TearDown();
    if (!ownServer_.empty()) RunCommand(ownServer_ + " stop >/dev/null 2>&1");
  }

  // A server of the case's own on a free port, with `environment` (FIREBIRD_TEST_*) added.
  void StartOwnServer(const std::string& environment) {
    const int port = FreePort();
    ASSERT_GT(port, 0);
    ownServer_ = "FIREBIRD_TEST_PORT=" + std::to_string(port) +
                 " FIREBIRD_TEST_STATE=" + Quote(base_ + "/server") + " " + environment + " " +
                 Quote(std::string(E2E_SOURCE_DIR) + "/scripts/firebird-server");
    const auto started = RunCommand(ownServer_ + " start 2>&1");
    ASSERT_EQ(started.status, 0) << started.out;
    db_.port = port;
  }

  // From now on each change of MODELO notes how its attachment's wire was: "compressed|encrypted",
  // each TRUE or FALSE, as the server saw it.
  void NoteTheWire() {
    Isql(db_,
         "CREATE TABLE WIRE_SEEN (COMPRESSED VARCHAR(5), ENCRYPTED VARCHAR(5));\n"
         "SET TERM ^ ;\n"
         "CREATE TRIGGER MODELO_WIRE FOR MODELO AFTER INSERT OR UPDATE OR DELETE AS\n"
         "BEGIN\n"
         "  INSERT INTO WIRE_SEEN VALUES (RDB$GET_CONTEXT('SYSTEM', 'WIRE_COMPRESSED'),\n"
         "                                RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED'));\n"
         "END^\n"
         "SET TERM ; ^");
  }
  // The distinct notes, sorted.
  std::vector<std::string> WireSeen() {
    const std::string out = Isql(
        db_, "SELECT DISTINCT '#' || COMPRESSED || '|' || ENCRYPTED FROM WIRE_SEEN ORDER BY 1;");
    std::vector<std::string> seen;
    std::string::size_type at = 0;
    while ((at = out.find('#', at)) != std::string::npos) {
      const auto end = out.find_first_of(" \r\n", at);
      seen.push_back(out.substr(at + 1, end == std::string::npos ? end : end - at - 1));
      at = end;
    }
    return seen;
  }

  // The open was refused: "NÃO LOCALIZADO", exit 2, nothing changed, and the log holds the
  // client's own words and error code.
  void ExpectRefused(const Report& r, const std::string& clientText, long code) {
    const auto boxes = r.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << r.raw;
    EXPECT_EQ(boxes[0].text, app::kDatabaseNotFound);
    EXPECT_EQ(r.ExitCode(), 2) << r.raw;
    EXPECT_FALSE(Exists(Script()));
    const std::string log = ReadFile(Paths::DefaultLog());
    ExpectInOrder(log, {"Client library loaded: ", "Database not opened: " + clientText,
                        "(error code " + std::to_string(code) + ")",
                        std::string("Report: ") + app::kDatabaseNotFound,
                        "Exit code 2 (database not opened)"});
  }

  std::string ownServer_;  // the command that runs the case's own server, when it has one
};

TEST_F(RealClient, WrongPasswordIsRefusedInTheClientsOwnWords) {
  Install();
  app_.WriteConnections(db_, "not-the-password");
  const Report& r = Run();

  ExpectRefused(r, "Your user name and password are not defined", 335544472);
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
}

TEST_F(RealClient, PortThatRefusesIsRefusedInTheClientsOwnWords) {
  Install();
  Database nowhere = db_;
  nowhere.port = FreePort();
  app_.WriteConnections(nowhere);
  const Report& r = Run();

  ExpectRefused(r, "Unable to complete network request to host \"127.0.0.1\"", 335544721);
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
}

// A server that takes only encrypted connections: the client encrypts, and the update completes.
TEST_F(RealClient, ServerThatRequiresWireEncryptionIsUpdated) {
  StartOwnServer("FIREBIRD_TEST_WIRECRYPT=Required");
  if (HasFatalFailure()) return;
  Install();
  NoteTheWire();
  const Report& r = Run();

  ExpectCompleted(r);
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_EQ(WireSeen(), (std::vector<std::string>{"FALSE|TRUE"}));
}

// Whatever the configuration calls it, the client is the one loaded from beside the updater.
class RealClientNamed : public RealClient, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealClientNamed, UpdatesTheCatalogue) {
  app_.vendorLib = GetParam();
  Install();
  const Report& r = Run();

  ExpectCompleted(r);
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Client library loaded: \"" + WinPath(app_.dir) + "\\" + GetParam() + "\""),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(VendorLib, RealClientNamed, ::testing::Values("gds32.dll", "fbclient.dll"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return p.param[0] == 'g' ? std::string("Gds32")
                                                    : std::string("Fbclient");
                         });

// The client in a directory of its own, with zlib1.dll and a firebird.conf that asks for wire
// compression beside it: the client loads zlib1.dll by bare name when it attaches, and finds it
// beside itself, as for any other program. A zlib1.dll in the current directory is never the one
// loaded.
struct ClientInstall {
  const char* name;
  bool onPath;       // VendorLib names the file, and the client's directory is on PATH
  bool zlibBeside;   // zlib1.dll beside the client; otherwise only in the current directory
  const char* wire;  // what the server saw: "compressed|encrypted"
};
void PrintTo(const ClientInstall& c, std::ostream* os) { *os << c.name; }

class ClientOfItsOwn : public RealClient, public ::testing::WithParamInterface<ClientInstall> {
 protected:
  void TearDown() override {
    unsetenv("WINEPATH");
    RealClient::TearDown();
  }
};

TEST_P(ClientOfItsOwn, FindsItsSiblingsBesideItself) {
  const ClientInstall& c = GetParam();
  cwd_ = base_ + "/cwd";
  const std::string clientDir = base_ + "/Firebird Client";
  const std::string zlib =
      std::string(I686() ? "/usr/i686-w64-mingw32" : "/usr/x86_64-w64-mingw32") + "/lib/zlib1.dll";
  app_.vendorLib = c.onPath ? "fbclient.dll" : WinPath(clientDir) + "\\fbclient.dll";
  Install();
  std::remove((app_.dir + "/" + app_.vendorLib).c_str());
  MakeDirs(clientDir);
  CopyFile(Paths::Client(), clientDir + "/fbclient.dll");
  WriteFile(clientDir + "/firebird.conf", "WireCompression = true\r\n");
  CopyFile(zlib, (c.zlibBeside ? clientDir : cwd_) + "/zlib1.dll");
  if (c.onPath) setenv("WINEPATH", WinPath(clientDir).c_str(), 1);
  NoteTheWire();
  const Report& r = Run();

  ExpectCompleted(r);
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_EQ(WireSeen(), (std::vector<std::string>{c.wire}));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Client library loaded: \"" + WinPath(clientDir) + "\\fbclient.dll\""),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Install, ClientOfItsOwn,
    ::testing::Values(ClientInstall{"ByFullPath", false, true, "TRUE|TRUE"},
                      ClientInstall{"OnPath", true, true, "TRUE|TRUE"},
                      ClientInstall{"ZlibOnlyInCurrentDirectory", false, false, "FALSE|TRUE"}),
    [](const ::testing::TestParamInfo<ClientInstall>& p) { return std::string(p.param.name); });
}  // namespace
}  // namespace e2e
