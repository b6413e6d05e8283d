// Every way a run ends on a real PC: the end of the Windows session, a quit message from outside,
// a close sent behind a message box, a client library that crashes, hangs in its unload or gives
// no handle, and a caller that does not read the check's output. Whatever ends it, the log and
// the exit code say what was done.
#include "tests/e2e/updater_run.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/db/FirebirdTest.h"

namespace e2e {
namespace {

// What the status label says once the update has started: the catalogue stage is under way.
const char kUpdating[] = "Atualizando, aguarde...";

class WaysARunEnds : public UpdaterRun {
 protected:
  // Long enough for what a case does during the catalogue stage, however slowly Wine starts the
  // program that does it.
  void SlowCatalogue() { SlowInserts(db_, 2000); }

  // The client library beside the updater, in place of the one Install put there.
  void ClientIs(const std::string& dll) {
    CopyFile(Paths::WinBin() + "/" + dll, app_.dir + "/gds32.dll");
  }

  std::string Log() const { return ReadFile(Paths::DefaultLog()); }
  std::string LogPath() const { return WinPath(Paths::DefaultLog()); }

  // Each model has at most one row: whatever cut the stage short undid what it had not
  // committed, and never left a model half replaced.
  void ExpectNoModelHalfDone() {
    std::map<std::string, int> rows;
    for (const auto& row : Models(db_)) ++rows[row.first];
    for (const auto& [equip, count] : rows) EXPECT_EQ(count, 1) << equip;
  }
};

// ---- the end of the Windows session ---------------------------------------------------------

// Before the update has started nothing is held back: the session may end, and the run ends
// with it, saying so, with a code that is not success.
TEST_F(WaysARunEnds, SessionEndBeforeTheUpdateStartedEndsTheRunWithItsOwnCode) {
  Install();
  const Report& r = Run({"--end-session-on-text", LogPath(), "Database opened"});

  EXPECT_TRUE(r.Has("end-session", "1")) << r.raw;
  EXPECT_EQ(r.ExitCode(), 5) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
  ExpectInOrder(Log(), {"Database opened: ",
                        "Windows session ended (before the update started): the run ends now; "
                        "models: TOPDATA INNER REP PLUS (14) not known, ",
                        "Exit code 5 (the Windows session ended before the update completed)"});
}

// While the update changes something the session's end is refused, with or without wineboot's
// --force, and the update goes on to complete.
class SessionEndDuringTheCatalogue : public WaysARunEnds,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(SessionEndDuringTheCatalogue, IsRefusedAndTheUpdateCompletes) {
  Install();
  SlowCatalogue();
  std::vector<std::string> options = {"--end-session-on-text", "label", kUpdating};
  if (GetParam()) options.push_back("--end-session-force");
  const Report& r = Run(options, "", "", 120000);

  EXPECT_TRUE(r.Has("end-session", "1")) << r.raw;
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  ExpectInOrder(Log(), {"Windows asked to end the session during the catalogue stage: refused "
                        "until the update has ended",
                        "Model TOPDATA INNER ZIVUZ 4 (45): stored", "Exit code 0 (completed)"});
}

INSTANTIATE_TEST_SUITE_P(Wineboot, SessionEndDuringTheCatalogue, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "Forced" : "Asked");
                         });

// A session that ends whatever the answer (a forced log-off) ends the run during the catalogue
// stage: the run says where it was and ends itself with its own code before the system ends it
// with 0. The hidden windows of /VERYSILENT hear it as the shown ones do.
class ForcedSessionEnd : public WaysARunEnds, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForcedSessionEnd, DuringTheCatalogueEndsTheRunWithItsOwnCode) {
  Install();
  SlowCatalogue();
  const Report& r = Run({"--force-end-on-text", "label", kUpdating}, "", GetParam(), 120000);

  const auto ends = r.All("force-end", "1");
  ASSERT_EQ(ends.size(), 1u) << r.raw;
  EXPECT_NE(ends[0].field(0).find('0'), std::string::npos) << "no window refused\n" << r.raw;
  EXPECT_EQ(ends[0].field(1), "ended-itself") << r.raw;
  EXPECT_EQ(r.ExitCode(), 5) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_FALSE(Exists(Script()));
  ExpectNoModelHalfDone();
  ExpectInOrder(Log(), {"Windows asked to end the session during the catalogue stage",
                        "Windows session ended (catalogue stage): the run ends now; models: ",
                        "Exit code 5 (the Windows session ended before the update completed)"});
}

INSTANTIATE_TEST_SUITE_P(Options, ForcedSessionEnd, ::testing::Values("", "/VERYSILENT"),
                         [](const auto& info) {
                           return std::string(*info.param ? "Hidden" : "Shown");
                         });

// ---- a quit message from outside -------------------------------------------------------------

// It counts as a close: the catalogue stage is not cut short, every model is reported, and the
// run ends as after a close (the script stage does not start).
TEST_F(WaysARunEnds, QuitMessageDuringTheCatalogueIsAClose) {
  Install();
  SlowCatalogue();
  const Report& r = Run({"--quit-on-text", "label", kUpdating}, "", "", 120000);

  EXPECT_EQ(r.All("quit", "1").size(), 1u) << r.raw;
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  EXPECT_FALSE(Exists(Script()));
  ExpectInOrder(
      Log(),
      {"Quit message from outside: taken as a close", "Window closed during the catalogue stage",
       "Model TOPDATA INNER REP PLUS (14): stored", "Model TOPDATA INNER ZIVUZ 4 (45): stored",
       LoggedReport({app::kSdkNotRunClosed}), "Exit code 1 (not completed)"});
}

// Before the update starts it is a close before the start: nothing was changed.
TEST_F(WaysARunEnds, QuitMessageBeforeTheUpdateStartedIsACloseBeforeTheStart) {
  Install();
  const Report& r = Run({"--quit-on-text", LogPath(), "Database opened"});

  EXPECT_EQ(r.ExitCode(), 4) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
  ExpectInOrder(Log(), {"Quit message from outside: taken as a close",
                        "Exit code 4 (window closed before the update started)"});
}

// ---- a close sent behind a message box -------------------------------------------------------

// The error report disables the main window; a close sent to that window must not take the
// report away unread: only its OK answers it.
TEST_F(WaysARunEnds, CloseSentBehindTheErrorReportLeavesItToItsOk) {
  cwd_ = base_ + "/cwd";
  Install();
  // Wine as root ignores permissions and read-only attributes; immutable files it cannot touch.
  ASSERT_EQ(RunCommand("chattr +i " + Quote(cwd_)).status, 0);
  const Report& r = Run(
      {"--close-on-text", LogPath(), "Report: ", "--ok-delay", "3000", "--close-after-ok", "1000"});

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, app::kAppTitle);
  EXPECT_TRUE(r.Has("close", "1")) << r.raw;
  EXPECT_FALSE(r.Has("gone", "1")) << "the report went before its OK\n" << r.raw;
  EXPECT_TRUE(r.Has("ok", "1")) << r.raw;
  EXPECT_EQ(r.ExitCode(), 3) << r.raw;
}

// ---- client libraries that misbehave ---------------------------------------------------------

// A crash in the client library, in whatever way and on whichever thread, shows no dialog that
// an unattended run would wait behind and is never swallowed: the run logs it, naming the code and
// the library, and ends within seconds with its own code, shown and hidden, and the next run is
// not refused as a second copy.
struct Crash {
  const char* name;
  const char* dll;
  const char* options;
  // Not yet on x86_64 (why): the case is skipped there.
  const char* notOnX64;
  // What the line says the exception was, on x86_64; alternatives are separated by '|'. 32-bit
  // Wine under qemu-user reports other codes (an access violation as an illegal instruction), so
  // the i686 cases check only that the line names a code.
  const char* kind;
};

void PrintTo(const Crash& crash, std::ostream* out) { *out << crash.name; }

class CrashingClient : public WaysARunEnds, public ::testing::WithParamInterface<Crash> {};

TEST_P(CrashingClient, EndsTheRunWithItsOwnCodeAndTheNextRunIsNotRefused) {
  const Crash& crash = GetParam();
  if (crash.notOnX64 && !I686()) GTEST_SKIP() << crash.notOnX64;
  Install();
  ClientIs(crash.dll);
  const Report& r = Run({}, "", crash.options, 60000);

  EXPECT_EQ(r.ExitCode(), 6) << r.raw;
  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  const std::string log = Log();
  ExpectInOrder(log,
                {"Crash: exception 0x", " at 0x", "in \"" + WinPath(app_.dir) + "\\gds32.dll\"",
                 "Exit code 6 (the program crashed)"});
  if (!I686()) {
    const std::string line = log.substr(log.find("Crash: exception 0x"));
    bool named = false;
    std::string kinds = crash.kind;
    for (std::size_t at = 0; at <= kinds.size();) {
      const std::size_t bar = std::min(kinds.find('|', at), kinds.size());
      named = named || line.find(kinds.substr(at, bar - at)) < line.find('\n');
      at = bar + 1;
    }
    EXPECT_TRUE(named) << crash.kind << "\n" << log;
  }
  EXPECT_EQ(Models(db_), kOriginalCatalogue);

  const Report& again = Run({}, "", crash.options, 60000);
  EXPECT_EQ(again.ExitCode(), 6) << again.raw;
}

// 64-bit Wine's callback dispatcher catches every exception that leaves a hook before any handler
// of the program sees it, and a C++ exception, unlike a fault of the processor, may be one that a
// frame further in catches: the updater cannot tell it from one nothing catches.
const char kWineSwallows[] =
    "64-bit Wine swallows a C++ exception that leaves another module's hook, and without "
    "SetProcessUserModeExceptionPolicy the updater cannot tell it to stop";

INSTANTIATE_TEST_SUITE_P(
    Ways, CrashingClient,
    ::testing::Values(
        // The loader's lock is held while the library's DllMain runs: the line is still written.
        Crash{"AccessViolationWhileTheLibraryLoads", "fake_client_crash_load.dll", "/VERYSILENT",
              nullptr, "0xC0000005 (access violation)"},
        Crash{"AccessViolationInTheAttach", "fake_client_crash_attach.dll", "/SILENT", nullptr,
              "0xC0000005 (access violation)"},
        Crash{"AccessViolationInAStatement", "fake_client_crash_execute.dll", "/VERYSILENT",
              nullptr, "0xC0000005 (access violation)"},
        Crash{"StackOverflowInTheAttach", "fake_client_overflow_attach.dll", "/VERYSILENT", nullptr,
              "0xC00000FD (stack overflow)"},
        Crash{"StackOverflowInAStatement", "fake_client_overflow_execute.dll", "", nullptr,
              "0xC00000FD (stack overflow)"},
        Crash{"IllegalInstructionInTheAttach", "fake_client_illegal_attach.dll", "/VERYSILENT",
              nullptr, "0xC000001D (illegal instruction)"},
        // Thrown where nothing catches it, it ends through the library's own run-time: its
        // terminate handler aborts.
        Crash{"UncaughtCppExceptionOnALibraryThread", "fake_client_throw_attach.dll", "/VERYSILENT",
              nullptr, "(unhandled C++ exception)|(abort)"},
        Crash{"AccessViolationInAHookOnTheWindowsThread", "fake_client_hook_crash.dll", "", nullptr,
              "0xC0000005 (access violation)"},
        Crash{"StackOverflowInAHookOnTheWindowsThreadHidden", "fake_client_hook_overflow.dll",
              "/VERYSILENT", nullptr, "0xC00000FD (stack overflow)"},
        Crash{"CppExceptionOutOfAHookOnTheWindowsThread", "fake_client_hook_throw.dll", "",
              kWineSwallows, "(unhandled C++ exception)|(abort)"},
        Crash{"StackOverflowInAHookOnTheWindowsThreadShown", "fake_client_hook_overflow.dll", "",
              nullptr, "0xC00000FD (stack overflow)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The database's thread ending under the call, with no exception the system could report (the
// system ends a thread whose stack is gone so), is a crash too, told at once: not a database that
// did not answer within the stage's bound, whose code sites retry.
TEST_F(WaysARunEnds, DatabaseThreadThatEndsUnderACallIsACrash) {
  Install();
  ClientIs("fake_client_exit_thread_attach.dll");
  const Report& r = Run({}, "", "/VERYSILENT");

  EXPECT_EQ(r.ExitCode(), 6) << r.raw;
  ExpectInOrder(
      Log(), {"Client library loaded: ", "Crash: the database's thread ended (thread exit code 42)",
              "Exit code 6 (the program crashed)"});
  EXPECT_EQ(Log().find("did not answer"), std::string::npos) << Log();

  const Report& again = Run({}, "", "/VERYSILENT");
  EXPECT_EQ(again.ExitCode(), 6) << again.raw;
}

// A client library whose unload never returns keeps no run from ending, nor a check from
// writing its last lines.
TEST_F(WaysARunEnds, ClientLibraryWhoseUnloadNeverReturnsHoldsUpNoEnd) {
  Install();
  ClientIs("fake_client_hang_unload.dll");
  const Report& r = Run({}, "", "/SILENT");
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_NE(Log().find("Exit code 2 (database not opened)"), std::string::npos) << Log();

  const Report& check = Run({"--stdout-pipe"}, "", "/CHECK");
  EXPECT_EQ(check.ExitCode(), 2) << check.raw;
  const auto out = check.All("stdout", "1");
  ASSERT_EQ(out.size(), 1u) << check.raw;
  EXPECT_NE(out[0].field(0).find("Not up to date\r\n"), std::string::npos) << check.raw;
}

// An attach that reports success without a database handle opened nothing.
TEST_F(WaysARunEnds, AttachWithoutAHandleIsNotOpened) {
  Install();
  ClientIs("fake_client_null_handle.dll");
  const Report& r = Run({}, "", "/SILENT");
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_FALSE(Exists(Script()));
  ExpectInOrder(Log(), {"no database handle", std::string("Report: ") + app::kDatabaseNotFound,
                        "Exit code 2 (database not opened)"});
  EXPECT_EQ(Log().find("Database opened"), std::string::npos) << Log();

  const Report& check = Run({}, "", "/CHECK");
  EXPECT_EQ(check.ExitCode(), 2) << check.raw;
}

// ---- a caller that does not read -------------------------------------------------------------

// A detection script that hands the check a pipe it reads only after the exit (and that is full
// already) holds the check up for a few seconds at most: the lines still go to the log, and the
// exit code is the check's.
TEST_F(WaysARunEnds, CheckWhoseOutputNobodyReadsStillEnds) {
  Install();
  const Report& r = Run({"--stdout-unread"}, "", "/CHECK");

  EXPECT_EQ(r.ExitCode(), 1) << r.raw;  // the package is not installed yet
  ExpectInOrder(Log(), {"Database \"", "Standard output not read within 5 s",
                        "Model TOPDATA INNER ZIVUZ 4 (45): missing: no row", "Not up to date",
                        "Exit code 1 (not up to date)"});
}

}  // namespace
}  // namespace e2e
