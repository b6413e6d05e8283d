// A server that goes out of reach for a few seconds in the middle of the catalogue stage and comes
// back well within it: the run reaches it again and completes.
#include "tests/e2e/updater_run.h"

#include <chrono>
#include <string>
#include <thread>

namespace e2e {
namespace {

// The relay cuts the updater's connection and refuses new ones for 6 s, starting about 1.5 s into
// the catalogue's transaction (each INSERT into MODELO takes 1.5 s, so the transaction runs for
// about 6 s and the cut lands inside it whatever the machine's load). Nothing of that transaction
// was committed; the stage tries to reach the server again with short pauses, is refused a few
// times, then does the whole transaction again: every model stored, the SDK registered, exit code
// 0, the window answering throughout.
TEST_F(SilentServer, BackWithinTheCatalogueStageTheRunCompletes) {
  Install();
  Isql(db_,
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_LENTO FOR MODELO AFTER INSERT AS\n"
       "  DECLARE T0 TIMESTAMP;\n"
       "BEGIN\n"
       "  T0 = CAST('NOW' AS TIMESTAMP);\n"
       "  WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 1500) DO T0 = T0;\n"
       "END^\n"
       "SET TERM ; ^");
  // The window appears once the database is open, and the stage starts a second later.
  WhenFileHas cut(Paths::DefaultLog(), "Database opened: ", [this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    relay_->CutFor(std::chrono::seconds(6));
  });
  const Report& r = Run({"--probe", "50"}, "", "", kRunBoundMs);

  EXPECT_TRUE(cut.Acted());
  ExpectCompleted(r);
  ExpectWindowAnswered(r);
  ExpectRegistered(WinPath(app_.dir));
  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  // The connection of the open, at least one refused while the server was away, and the one that
  // reached it again.
  EXPECT_GE(relay_->Accepted(), 3);
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(log, {"Database opened: ", kModelLines[0] + "stored", kModelLines[1] + "stored",
                      kModelLines[2] + "stored", kModelLines[3] + "stored",
                      "Script ended: interpreter exit code 0", "Exit code 0 (completed)"});
  EXPECT_EQ(log.find("not stored"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
