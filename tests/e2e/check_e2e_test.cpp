// /CHECK under Wine: what a detection rule hears from a PC, and that the check changes nothing.
#include "tests/e2e/updater_run.h"

#include <set>
#include <string>
#include <vector>

#include "base/ScopeExit.h"
#include "tests/db/FirebirdTest.h"

namespace e2e {
namespace {

// ---- /CHECK: whether a PC is up to date, for detection rules ----------------------------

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
  void PutBeside(const std::string& file) { CopyFile(file, app_.dir + "/SDK_Inner_REP.dll"); }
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
        // A newer package's assembly beside, the older one registered.
        CheckCase{
            "AnotherVersionBeside",
            [](CheckRun& t) { static_cast<CheckFinds&>(t).PutBeside(Paths::SdkAssembly("v2")); }, 1,
            "SDK_Inner_REP registration: missing: version 1.0.0.0 registered, 2.1.3.4 "
            "beside the updater\r\n",
            8},
        CheckCase{"NativeDllBeside",
                  [](CheckRun& t) { static_cast<CheckFinds&>(t).PutBeside(Paths::NativeDll()); }, 1,
                  "SDK_Inner_REP registration: missing: SDK_Inner_REP.dll beside the updater is "
                  "not a .NET assembly (no CLI header)\r\n",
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

// A package that ships a newer assembly: the PC is not up to date until its update has run, and
// then is, though the registry keeps the older version's subkey beside the newer one's.
TEST_F(CheckRun, ANewerAssemblyCountsOnceItsUpdateRegisteredIt) {
  Update();
  // The cases after this one find one version registered, as a single update leaves it.
  const base::ScopeExit unregister([&] {
    for (const char* version : {"v2", "v1"})
      RunWine(Paths::Framework4() + "/RegAsm.exe", {WinPath(Paths::SdkAssembly(version)), "/u"});
  });
  ASSERT_EQ(Check().code, 0);
  CopyFile(Paths::SdkAssembly("v2"), app_.dir + "/SDK_Inner_REP.dll");

  const Checked before = Check();
  EXPECT_EQ(before.code, 1) << before.out << before.report.raw;
  std::string expected = UpToDateLines();
  const std::string present = "SDK_Inner_REP registration: present\r\n";
  expected.replace(expected.find(present), present.size(),
                   "SDK_Inner_REP registration: missing: version 1.0.0.0 registered, 2.1.3.4 "
                   "beside the updater\r\n");
  expected.replace(expected.find("Up to date"), std::string("Up to date").size(), "Not up to date");
  EXPECT_EQ(before.out, expected);

  std::remove(Paths::RegAsmLog().c_str());
  const Report& r = Run({}, "", "/VERYSILENT");
  ASSERT_TRUE(ExpectUpdateCompleted(r, db_, WinPath(app_.dir), Told::Silently));
  const Checked after = Check();
  EXPECT_EQ(after.code, 0) << after.out << after.report.raw;
  EXPECT_EQ(after.out, UpToDateLines());
}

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
    Run({}, "", "/VERYSILENT");
    ASSERT_TRUE(during.Acted());
  }
  ExpectUpdateCompleted(report_, db_, WinPath(app_.dir), Told::Silently);
  EXPECT_TRUE(c.code == 0 || c.code == 1) << c.report.raw;
  EXPECT_TRUE(c.out.find("\r\nUp to date\r\n") != std::string::npos ||
              c.out.find("\r\nNot up to date\r\n") != std::string::npos)
      << c.out;
}

// A database of dialect 1, as old sites still run, named with SQLDialect=1: the update stores the
// four models over the old rows, and the check then finds everything in place. Through the server
// and embedded.
class DialectOne : public CheckRun, public ::testing::WithParamInterface<bool> {};

TEST_P(DialectOne, UpdateCompletesAndTheCheckFindsItUpToDate) {
  db_.server = GetParam();
  if (db_.server) ASSERT_NO_FATAL_FAILURE(RequireServer());
  db_.dialect = 1;
  ASSERT_NO_FATAL_FAILURE(Update());
  EXPECT_NE(Isql(db_, "SELECT '#' || MON$SQL_DIALECT FROM MON$DATABASE;").find("#1"),
            std::string::npos)
      << "the database is not of dialect 1";
  const Checked c = Check();
  EXPECT_EQ(c.code, 0) << c.out << c.report.raw;
  EXPECT_EQ(c.out, UpToDateLines());
}

INSTANTIATE_TEST_SUITE_P(Database, DialectOne, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Server" : "Embedded";
                         });

}  // namespace
}  // namespace e2e
