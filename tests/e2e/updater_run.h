// What every end-to-end case shares: the fixture that installs the real updater in an
// application directory of its own and drives it under Wine, the texts a run leaves in the log,
// and the fixtures of the check and of a server behind a relay.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/FixedTexts.h"
#include "db/Bounds.h"
#include "sdk/ScriptLines.h"
#include "tests/e2e/harness.h"
#include "tests/support/TcpRelay.h"
#include "ui/WindowTexts.h"

namespace e2e {

inline const char kMainClass[] = "TForm1";
inline const char kAppWindowClass[] = "TApplication";
inline const char kDefaultTitle[] = "Zivuz_brelomix_pacote_topdata";

inline std::string ScriptFor(const std::string& d) {
  return "@echo off\r\nrunas>nul\r\ncd C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\\r\n"
         "RegAsm.exe \"" +
         d +
         "\\SDK_Inner_REP.dll\" /u\r\n"
         "RegAsm.exe \"" +
         d + "\\SDK_Inner_REP.dll\"\r\n";
}

inline std::string FailedReport(const std::vector<std::string>& problems) {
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
      if (code >= 0 && (code <= 6 || code == 1618)) {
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

  std::string base_;
  std::vector<std::string> logs_;  // the updater's logs this case may have written
  AppDir app_;
  std::string cwd_;
  std::string cwdWin_;  // the current directory as the updater gets it, when not WinPath(cwd_)
  Database db_;
  Report report_;
};

// What the stand-in RegAsm.exe is told to do on each call (see regasm_standin.cpp).
inline void PlanRegAsm(const std::string& plan) {
  WriteFile(Paths::Framework4() + "/RegAsm.plan", plan);
}

// What the stand-in RegAsm.exe noted, one line each (see regasm_standin.cpp).
inline std::vector<std::string> StandInNotes(const std::string& name) {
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

// When the log's first line holding text was written, in microseconds since 1970-01-01 UTC (the
// log gives local time, cut to the millisecond, so this is at most the moment of the line); -1
// when no line holds it.
inline long long LoggedAt(const std::string& log, const std::string& text) {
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
inline constexpr long long kSecondUs = 1000000;
inline constexpr long long kClockCutUs = 20000;

// Each text is in the log, each after the one before.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  std::string::size_type at = 0;
  for (const std::string& line : lines) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "\"" << line << "\" missing, or out of order, in:\n"
                                        << log;
    at = found + line.size();
  }
}

// The report as the log holds it: its lines on one.
inline std::string LoggedReport(const std::vector<std::string>& problems) {
  std::string text = std::string("Report: ") + app::kCompletionFailed;
  for (const std::string& p : problems) text += " | " + p;
  return text;
}

inline const std::vector<std::string> kModelLines = {
    "Model TOPDATA INNER REP PLUS (14): ", "Model TOPDATA INNER REP (27): ",
    "Model TOPDATA INNER REP PLUS 671 (44): ", "Model TOPDATA INNER ZIVUZ 4 (45): "};

// ---- /CHECK: the check's own run ------------------------------------------------------------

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
    ASSERT_TRUE(ExpectUpdateCompleted(r, db_, WinPath(app_.dir), Told::Silently));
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

// ---- a server behind a relay of the test's own ----------------------------------------------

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

}  // namespace e2e
