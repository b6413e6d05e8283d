// A database that stops answering, and locks another session holds: every run still ends by
// itself, with the window answering, and says truly what it did.
#include "tests/e2e/updater_run.h"

#include <chrono>
#include <string>
#include <vector>

#include "tests/db/FirebirdTest.h"

namespace e2e {
namespace {

// ---- a database that does not answer, and locks another session holds ----------------------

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

// The commit is in flight when the catalogue stage is given up: the server is slow to commit (a
// commit trigger spins for 6 s in a transaction that wrote MODELO), the relay freezes while that
// answer is awaited and is released only after the stage's bound. The rows land; the report must
// not call any of the four models the commit carried "não gravado".
TEST_F(SilentServer, CommitInFlightWhenTheStageIsGivenUpIsNotConfirmed) {
  Install();
  SlowCommits(db_, 6000);
  // Every other answer comes within milliseconds: only the commit's is awaited this long.
  relay_->FreezeWhenAnAnswerTakes(std::chrono::seconds(3));
  WhenFileHas release(Paths::DefaultLog(), "Catalogue stage: database did not answer",
                      [this] { relay_->Resume(); });
  const Report& r = Run({}, "", "/SILENT", kRunBoundMs);
  Isql(db_, "DROP TRIGGER SLOW_COMMIT;");

  EXPECT_TRUE(release.Acted());
  EXPECT_EQ(r.ExitCode(), 1) << r.raw;
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  const std::string inFlight = "not confirmed: commit sent, not answered: ";
  ExpectInOrder(log,
                {"Catalogue stage: database did not answer", kModelLines[0] + inFlight,
                 kModelLines[1] + inFlight, kModelLines[2] + inFlight, kModelLines[3] + inFlight,
                 LoggedReport({"Modelo não confirmado: TOPDATA INNER REP PLUS (14)",
                               "Modelo não confirmado: TOPDATA INNER REP (27)",
                               "Modelo não confirmado: TOPDATA INNER REP PLUS 671 (44)",
                               "Modelo não confirmado: TOPDATA INNER ZIVUZ 4 (45)"}),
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

// Another session holds a lock on each model's row: the catalogue's transaction, which reserves
// MODELO, waits for it try after try on the database's thread, while the window keeps answering.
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

// The window is closed while the catalogue stage waits for a lock: the try under way ends, no other
// follows, and the run ends with what it did logged, without starting the script or showing a
// report. The last model's DELETE waits for a row of another table that another session holds (a
// writer of MODELO itself would hold back the whole transaction): each try ends with that wait,
// and the last one commits the three other models without it.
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
  // Closed a few tries into the stage, which starts a second after the window.
  const Report& r = Run({"--close-after", "5000", "--probe", "50"}, "", "", kRunBoundMs);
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
      log, {"Window closed during the catalogue stage", kModelLines[0] + "stored",
            kModelLines[1] + "stored", kModelLines[2] + "stored",
            kModelLines[3] + "not stored: code 4 - locked by another transaction",
            LoggedReport({"Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)", app::kSdkNotRunClosed}),
            "Exit code 1 (not completed)"});
  // The stage ended with the try under way, long before its retry time.
  EXPECT_LT(LoggedAt(log, "Exit code") - LoggedAt(log, "Window closed during the catalogue stage"),
            20 * kSecondUs)
      << log;
  EXPECT_EQ(log.find("Script written"), std::string::npos) << log;
  EXPECT_EQ(log.find("Script ended"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
