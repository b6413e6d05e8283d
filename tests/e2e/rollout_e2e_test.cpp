// The roll-out scripts under Wine's command interpreter: they run the updater or the check and
// hand its answer on.
#include "tests/e2e/updater_run.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

// ---- the roll-out scripts under the command interpreter -----------------------------------

// What is done before a roll-out script runs, and what it must show.
struct RolloutCase {
  const char* name;
  const char* script;  // in scripts/rollout
  // NewerAssembly: updated, then a newer SDK_Inner_REP.dll put beside, as a new package ships it.
  enum Before { Nothing, Updated, ModelDeleted, NewerAssembly, NoDatabase, NoUpdater } before;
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
  if (k.before == RolloutCase::Updated || k.before == RolloutCase::ModelDeleted ||
      k.before == RolloutCase::NewerAssembly) {
    Update();
  } else {
    Install();
  }
  if (k.before == RolloutCase::ModelDeleted)
    e2e::Isql(db_, "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP';");
  if (k.before == RolloutCase::NewerAssembly)
    CopyFile(Paths::SdkAssembly("v2"), app_.dir + "/SDK_Inner_REP.dll");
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
        // The older assembly registered: not installed, so the new package runs.
        RolloutCase{"DetectNewerAssemblyNotRegistered", "detect.cmd", RolloutCase::NewerAssembly, 0,
                    nullptr, nullptr},
        // Not there: not installed.
        RolloutCase{"DetectWithoutUpdater", "detect.cmd", RolloutCase::NoUpdater, 0, nullptr,
                    nullptr},
        RolloutCase{"DetectWithoutDatabase", "detect.cmd", RolloutCase::NoDatabase, 2, nullptr,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A distribution agent starts the script in a current directory of its own, often
// C:\Windows\System32, by its path in the package's directory: the registration script still lands
// beside the updater, and RegAsm.exe is asked about the assembly there.
TEST_F(CheckRun, InstallStartedElsewhereWritesTheScriptBesideTheUpdater) {
  Install();
  const std::string script = app_.dir + "/install.cmd";
  CopyFile(std::string(E2E_SOURCE_DIR) + "/scripts/rollout/install.cmd", script);
  const std::string windows = Paths::Prefix() + "/drive_c/windows";
  // A 32-bit program's System32 is SysWOW64 on 64-bit Windows.
  const std::vector<std::string> elsewhere = {windows + "/system32/" + sdk::kScriptName,
                                              windows + "/syswow64/" + sdk::kScriptName};
  for (const std::string& f : elsewhere) std::remove(f.c_str());

  const CommandResult r = RunWine("cmd", {"/c", WinPath(script)}, "", windows + "/system32");
  WaitForWine(60);

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(app_.dir + "/" + sdk::kScriptName), ScriptFor(WinPath(app_.dir)));
  for (const std::string& f : elsewhere) EXPECT_FALSE(Exists(f)) << f;
  ExpectRegistered(WinPath(app_.dir));
  const std::string log = Lower(ReadFile(Paths::DefaultLog()));
  EXPECT_NE(log.find("current directory \"" + Lower(WinPath(app_.dir)) + "\""), std::string::npos)
      << log;
}

}  // namespace
}  // namespace e2e
