// A server that goes out of reach for a few seconds in the middle of the catalogue stage and comes
// back well within it: the run reaches it again and completes, and a commit whose answer was lost
// on the way is read back, not done again.
#include "tests/e2e/updater_run.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  SlowInserts(db_, 1500);
  // The window appears once the database is open, and the stage starts a second later.
  WhenFileHas cut(Paths::DefaultLog(), "Database opened: ", [this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    relay_->CutFor(std::chrono::seconds(6));
  });
  const Report& r = Run({"--probe", "50"}, "", "", kRunBoundMs);

  EXPECT_TRUE(cut.Acted());
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  ExpectWindowAnswered(r);
  // The connection of the open, at least one refused while the server was away, and the one that
  // reached it again.
  EXPECT_GE(relay_->Accepted(), 3);
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(log, {"Database opened: ", kModelLines[0] + "stored", kModelLines[1] + "stored",
                      kModelLines[2] + "stored", kModelLines[3] + "stored",
                      "Script ended: interpreter exit code 0", "Exit code 0 (completed)"});
  EXPECT_EQ(log.find("not stored"), std::string::npos) << log;
}

// The commit reaches the server and its answer never reaches the updater: a commit trigger makes
// the server take 2 s over a commit that wrote MODELO, the relay freezes once an answer is awaited
// for 1 s (only that commit's is), and once the rows have landed it cuts both sides and refuses new
// connections for 2 s. The stage reaches the server again, reads the four models back, finds them
// in place and writes nothing again: MODELO's trigger fired for one commit only, every model is
// stored, the run completes, and the log tells the lost connection, the reconnect and the
// read-back.
TEST_F(SilentServer, CommitAnswerLostIsReadBackNotDoneAgain) {
  Install();
  CountCatalogueFirings(db_);
  SlowCommits(db_, 2000);
  std::atomic<bool> cut{false};
  std::thread cutter;
  std::optional<WhenFileHas> arm;
  arm.emplace(Paths::DefaultLog(), "Database opened: ", [&] {
    relay_->FreezeWhenAnAnswerTakes(std::chrono::seconds(1));
    cutter = std::thread([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!relay_->Frozen() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (Models(db_) != kUpdatedCatalogue && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      relay_->CutFor(std::chrono::seconds(2));
      cut = true;
    });
  });
  const Report& r = Run({}, "", "", kRunBoundMs);
  arm.reset();  // its act has run, or never will
  if (cutter.joinable()) cutter.join();
  Isql(db_, "DROP TRIGGER SLOW_COMMIT;");

  EXPECT_TRUE(cut);
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  // One commit's firings: the outdated row deleted, the four models inserted.
  EXPECT_EQ(
      CatalogueFirings(db_),
      (std::vector<std::string>{
          "DELETE TOPDATA INNER REP", "INSERT TOPDATA INNER REP", "INSERT TOPDATA INNER REP PLUS",
          "INSERT TOPDATA INNER REP PLUS 671", "INSERT TOPDATA INNER ZIVUZ 4"}));
  const std::string log = ReadFile(Paths::DefaultLog());
  ExpectInOrder(log,
                {"Database opened: ",
                 "Catalogue stage: connection lost with the commit sent and not answered: ",
                 "Catalogue stage: server reached again (try ",
                 "Catalogue stage: read back after the unanswered commit: TOPDATA INNER REP "
                 "PLUS (14) in place, TOPDATA INNER REP (27) in place, TOPDATA INNER REP "
                 "PLUS 671 (44) in place, TOPDATA INNER ZIVUZ 4 (45) in place; nothing "
                 "written again",
                 kModelLines[0] + "stored", kModelLines[1] + "stored", kModelLines[2] + "stored",
                 kModelLines[3] + "stored", "Exit code 0 (completed)"});
}

}  // namespace
}  // namespace e2e
