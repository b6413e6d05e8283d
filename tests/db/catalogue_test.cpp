// The catalogue stage against a real Firebird, embedded and through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "FirebirdTest.h"
#include "db/Catalogue.h"
#include "db/ConnectionConfig.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TcpRelay.h"

namespace {

using dbtest::Access;
using Rows = std::vector<std::string>;

const char kPlain[] = "CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER)";
const Rows kFour = {"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27",
                    "TOPDATA INNER REP PLUS 671|44", "TOPDATA INNER ZIVUZ 4|45"};

// A model the stage must report as not stored (or as another status), and texts its detail must
// hold.
struct NotStored {
  const char* equip;
  std::vector<const char*> detailHas;
  db::ModelStatus status = db::ModelStatus::NotStored;
};
using NotStoredList = std::vector<NotStored>;

NotStoredList AllNotStored(const std::vector<const char*>& detailHas) {
  NotStoredList out;
  for (const auto& m : db::kModels) out.push_back({m.equip, detailHas});
  return out;
}

// The four models in order; those listed with their status and a detail that holds their texts;
// the others stored, with no detail.
void ExpectOutcome(const db::CatalogueOutcome& outcome, const NotStoredList& notStored) {
  ASSERT_EQ(outcome.size(), std::size(db::kModels));
  for (std::size_t i = 0; i < outcome.size(); ++i) {
    const db::ModelOutcome& o = outcome[i];
    EXPECT_STREQ(o.model.equip, db::kModels[i].equip);
    EXPECT_EQ(o.model.codigo, db::kModels[i].codigo);
    const auto it = std::find_if(notStored.begin(), notStored.end(), [&](const NotStored& n) {
      return std::string(n.equip) == o.model.equip;
    });
    if (it == notStored.end()) {
      EXPECT_TRUE(o.Stored()) << o.model.equip << ": " << o.detail;
      EXPECT_EQ(o.detail, "") << o.model.equip;
    } else {
      EXPECT_EQ(o.status, it->status) << o.model.equip;
      for (const char* text : it->detailHas)
        EXPECT_NE(o.detail.find(text), std::string::npos)
            << o.model.equip << ": \"" << text << "\" not in \"" << o.detail << "\"";
    }
    EXPECT_EQ(o.detail.find(dbtest::SysdbaPassword()), std::string::npos)
        << "detail shows the password";
  }
}

// The stage's news taken apart by kind, for the cases that watch one kind; each may be empty.
struct NewsByKind : db::CatalogueHooks {
  std::function<bool(std::size_t)> committing;
  std::function<void(std::size_t)> committed;
  std::function<void(const db::ModelOutcome&)> known;
  std::function<void(const db::ConnectionNews&)> connection;

  // The hooks the stage gets: one tell that hands each piece to its kind's member.
  const db::CatalogueHooks& Stage() {
    tell = [this](const db::CatalogueNews& n) {
      using Kind = db::CatalogueNews::Kind;
      if (n.kind == Kind::Committing) return !committing || committing(n.index);
      if (n.kind == Kind::Committed && committed) committed(n.index);
      if (n.kind == Kind::Known && known) known(n.outcome);
      if (n.kind == Kind::Connection && connection) connection(n.connection);
      return true;
    };
    return *this;
  }
};

db::CatalogueHooks BeforeUnit(std::function<void(std::size_t)> f) {
  db::CatalogueHooks hooks;
  hooks.beforeModel = std::move(f);
  return hooks;
}

Rows Plus(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

Rows ModeloRows(const std::string& dbName) {
  return Sorted(dbtest::Texts(dbName, "SELECT EQUIP || '|' || COALESCE(CODIGO, -1) FROM MODELO"));
}

void RequireServer() {
  ASSERT_TRUE(dbtest::ServerAnswers(dbtest::ServerPort()))
      << "no Firebird server on 127.0.0.1:" << dbtest::ServerPort()
      << "; run scripts/firebird-server start";
}

// A database with a schema and rows, the two files pointing at it, and the stage's connection.
struct Catalogue {
  dbtest::TempDir dir;
  std::string dbName;
  std::shared_ptr<db::TSQLConnection> conn;
  db::TSQLQuery query;

  // library: the client library the drivers file names.
  Catalogue(Access access, const std::vector<std::string>& setup, int port = dbtest::ServerPort(),
            bool waitOnLocks = true, const std::string& library = dbtest::kClientLibrary) {
    dbName = dbtest::DatabaseName(access, dir.Path() + "catalogue.fdb", port);
    dbtest::CreateDatabase(dbName, setup);
    dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                      dbtest::ConnectionsIni(dbName, dbtest::SysdbaPassword(), waitOnLocks));
    std::string drivers = dbtest::DriversIni();
    drivers.replace(drivers.find(dbtest::kClientLibrary), std::strlen(dbtest::kClientLibrary),
                    library);
    dbtest::WriteFile(dir.Path() + db::kDriversIni, drivers);
    conn = dbtest::OpenLikeDataModule(dir.Path());
    query.SQLConnection = conn;
  }
};

TEST(CatalogueStatements, AreTheEightInOrder) {
  EXPECT_EQ(db::CatalogueStatements(),
            (Rows{"DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP PLUS'",
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP PLUS', 14)",
                  "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP'",
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP', 27)",
                  "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP PLUS 671'",
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER REP PLUS 671', 44)",
                  "DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER ZIVUZ 4'",
                  "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('TOPDATA INNER ZIVUZ 4', 45)"}));
}

// A model is known by its name and its code together: a copy of one is it, a near miss is none.
TEST(CatalogueModels, KnownByNameAndCodeTogether) {
  const std::string name = db::kModels[2].equip;  // not the literal the list holds
  EXPECT_EQ(db::ModelIndex({name.c_str(), db::kModels[2].codigo}), 2u);
  EXPECT_EQ(db::ModelIndex({db::kModels[2].equip, db::kModels[3].codigo}), std::size(db::kModels));
  EXPECT_EQ(db::ModelIndex({"TOPDATA INNER", 27}), std::size(db::kModels));
  EXPECT_TRUE(db::SameModel(db::kModels[1], {"TOPDATA INNER REP", 27}));
  EXPECT_FALSE(db::SameModel(db::kModels[1], {"topdata inner rep", 27}));
}

struct State {
  const char* name;
  std::vector<std::string> setup;  // schema and rows before the run
  std::optional<Rows> after;       // MODELO afterwards (nullopt: no table to read)
  NotStoredList notStored;
};

void PrintTo(const State& s, std::ostream* os) { *os << s.name; }

// The client library that plays a server without savepoints (tests/support/nosavepoint) and the
// hooks that note how often the stage was told so, with the server's words.
struct NoSavepointsTold {
  std::vector<std::string> texts;
  db::CatalogueHooks Hooks() {
    db::CatalogueHooks hooks;
    hooks.tell = [this](const db::CatalogueNews& n) {
      if (n.kind == db::CatalogueNews::Kind::Connection &&
          n.connection.kind == db::ConnectionNews::Kind::NoSavepoints)
        texts.push_back(n.connection.text);
      return true;
    };
    return hooks;
  }
  // Told exactly `times`, each time in the words such a server uses.
  void Expect(std::size_t times) {
    EXPECT_EQ(texts.size(), times);
    for (const std::string& t : texts) {
      EXPECT_NE(t.find("SQL error code = -104"), std::string::npos) << t;
      EXPECT_NE(t.find("Token unknown"), std::string::npos) << t;
    }
    texts.clear();
  }
};

// Third parameter: the server has savepoints; without them the stage must end every state the
// same way.
class CatalogueStates : public ::testing::TestWithParam<std::tuple<Access, State, bool>> {};

TEST_P(CatalogueStates, EndAsExpectedAndStayOnSecondRun) {
  const auto& [access, state, savepoints] = GetParam();
  if (access == Access::Server) RequireServer();
  Catalogue c(access, state.setup, dbtest::ServerPort(), true,
              savepoints ? dbtest::kClientLibrary : NOSAVEPOINT_CLIENT);
  NoSavepointsTold told;
  // Told once per stage, at the first model, whenever the transaction got that far.
  const std::size_t times = !savepoints && state.after ? 1 : 0;

  ExpectOutcome(db::UpdateModelCatalogue(c.query, told.Hooks()), state.notStored);
  told.Expect(times);
  if (state.after) {
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(*state.after));
  }

  SCOPED_TRACE("second run");
  const db::CatalogueOutcome second = db::UpdateModelCatalogue(c.query, told.Hooks());
  told.Expect(times);
  ExpectOutcome(second, state.notStored);
  // The check judges the rows the stage left by the same rule, and changes none of them.
  const db::CatalogueOutcome checked = db::CheckModelCatalogue(c.query);
  ASSERT_EQ(checked.size(), second.size());
  for (std::size_t i = 0; i < checked.size(); ++i)
    EXPECT_EQ(checked[i].Stored(), second[i].Stored()) << checked[i].model.equip;
  if (state.after) {
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(*state.after)) << "second run";
  }
  EXPECT_TRUE(c.conn->Connected());
}

const State kStates[] = {
    {"Empty", {kPlain}, kFour, {}},
    {"ModelsUnderOtherCodes",
     {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 1)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 3)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 4)"},
     kFour,
     {}},
    {"AlreadyInPlace",
     {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 14)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 44)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 45)"},
     kFour,
     {}},
    {"OtherModelsWithTheSameCodes",
     {kPlain, "INSERT INTO MODELO VALUES ('CONTROL ID', 14)",
      "INSERT INTO MODELO VALUES ('HENRY PRISMA', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 67', 44)"},
     Plus(kFour, {"CONTROL ID|14", "HENRY PRISMA|27", "TOPDATA INNER REP PLUS 67|44"}),
     {}},
    // Binary collation: another case is another name; trailing blanks compare equal.
    {"CaseAndTrailingBlanks",
     {kPlain, "INSERT INTO MODELO VALUES ('topdata inner rep', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP   ', 99)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4 ', 45)"},
     Plus(kFour, {"topdata inner rep|27"}),
     {}},
    // A case-insensitive collation makes the database delete names in any case.
    {"CaseInsensitiveCollation",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60) CHARACTER SET ISO8859_1 COLLATE PT_BR, CODIGO "
      "INTEGER)",
      "INSERT INTO MODELO VALUES ('Topdata Inner Rep', 5)",
      "INSERT INTO MODELO VALUES ('OUTRO', 27)"},
     Plus(kFour, {"OUTRO|27"}),
     {}},
    {"Duplicates",
     {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 30)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 45)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 45)"},
     kFour,
     {}},
    // The INSERTs are refused: every old row stays, every model is reported.
    {"InsertsRefused",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER, FABRICANTE VARCHAR(20) NOT NULL)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2, 'TOPDATA')",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 9, 'TOPDATA')",
      "INSERT INTO MODELO VALUES ('HENRY PRISMA', 14, 'HENRY')"},
     Rows{"TOPDATA INNER REP|2", "TOPDATA INNER ZIVUZ 4|9", "HENRY PRISMA|14"},
     {{"TOPDATA INNER REP PLUS", {"no row", "FABRICANTE"}},
      {"TOPDATA INNER REP", {"code 2", "FABRICANTE"}},
      {"TOPDATA INNER REP PLUS 671", {"no row"}},
      {"TOPDATA INNER ZIVUZ 4", {"code 9"}}}},
    // One code is taken by another model under a unique key: that model's old row stays and it is
    // reported; the others go in.
    {"CodeTakenUnderUniqueKey",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER UNIQUE)",
      "INSERT INTO MODELO VALUES ('OUTRO', 44)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 7)"},
     Rows{"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27", "TOPDATA INNER ZIVUZ 4|45",
          "OUTRO|44", "TOPDATA INNER REP PLUS 671|7"},
     {{"TOPDATA INNER REP PLUS 671", {"code 7", "UNIQUE"}}}},
    // Rows still referenced cannot be deleted: the model's part is undone, so no second row joins
    // them. A model already under its code counts as stored, the refusal in its detail; one under
    // another code is reported.
    {"ReferencedByForeignKey",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER NOT NULL PRIMARY KEY)",
      "CREATE TABLE RELOGIO (ID INTEGER, CODIGO_MODELO INTEGER REFERENCES MODELO (CODIGO))",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 99)",
      "INSERT INTO RELOGIO VALUES (1, 27)", "INSERT INTO RELOGIO VALUES (2, 99)"},
     Rows{"TOPDATA INNER REP PLUS|99", "TOPDATA INNER REP|27", "TOPDATA INNER REP PLUS 671|44",
          "TOPDATA INNER ZIVUZ 4|45"},
     {{"TOPDATA INNER REP PLUS", {"code 99", "FOREIGN KEY"}},
      {"TOPDATA INNER REP", {"already in place", "FOREIGN KEY"}, db::ModelStatus::Stored}}},
    // A trigger refuses the DELETE: the old rows stay, duplicates included, and are reported.
    {"DeleteTriggerRaises",
     {kPlain, "CREATE EXCEPTION MODELO_EM_USO 'modelo em uso'",
      "CREATE TRIGGER MODELO_BD FOR MODELO BEFORE DELETE AS BEGIN "
      "IF (OLD.EQUIP IN ('TOPDATA INNER REP', 'TOPDATA INNER REP PLUS 671')) THEN EXCEPTION "
      "MODELO_EM_USO; END",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 7)"},
     Rows{"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27", "TOPDATA INNER REP|27",
          "TOPDATA INNER REP PLUS 671|7", "TOPDATA INNER ZIVUZ 4|45"},
     {{"TOPDATA INNER REP", {"2 rows", "modelo em uso"}},
      {"TOPDATA INNER REP PLUS 671", {"code 7", "modelo em uso"}}}},
    // The statements go through, but a trigger adds a second row under the name: not stored.
    {"InsertTriggerDoubles",
     {kPlain,
      "CREATE TRIGGER MODELO_AI FOR MODELO AFTER INSERT AS BEGIN "
      "IF (NEW.EQUIP = 'TOPDATA INNER ZIVUZ 4' AND NEW.CODIGO < 1000) THEN "
      "INSERT INTO MODELO VALUES (NEW.EQUIP, NEW.CODIGO + 1000); END"},
     Plus(kFour, {"TOPDATA INNER ZIVUZ 4|1045"}),
     {{"TOPDATA INNER ZIVUZ 4", {"2 rows"}}}},
    {"NoTable", {"CREATE TABLE OUTRA (N INTEGER)"}, std::nullopt, AllNotStored({"Table unknown"})},
};

INSTANTIATE_TEST_SUITE_P(Table, CatalogueStates,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Server),
                                            ::testing::ValuesIn(kStates), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(dbtest::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name +
                                  (std::get<2>(info.param) ? "" : "_NoSavepoints");
                         });

class CatalogueConnection : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    if (GetParam() == Access::Server) RequireServer();
  }
};

// Another attachment deletes the stage's own from MON$ATTACHMENTS while its transaction runs
// (before the first model's statements, or with two models done); the stage opens the connection
// again at once, does the whole transaction again, and commits it once.
TEST_P(CatalogueConnection, DroppedDuringTheTransactionIsDoneAgain) {
  for (std::size_t cutBefore : {0u, 2u}) {
    SCOPED_TRACE("cut before model " + std::to_string(cutBefore));
    Catalogue c(GetParam(), Plus({kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"},
                                 dbtest::CountCatalogueCommits()));
    std::size_t cuts = 0;
    const auto outcome = db::UpdateModelCatalogue(c.query, BeforeUnit([&](std::size_t unit) {
                                                    if (unit != cutBefore || cuts > 0) return;
                                                    dbtest::KillOtherAttachments(c.dbName);
                                                    ++cuts;
                                                  }));
    EXPECT_EQ(cuts, 1u);
    ExpectOutcome(outcome, {});
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(kFour));
    EXPECT_EQ(dbtest::CatalogueCommits(c.dbName), 1);
    EXPECT_TRUE(c.conn->Connected());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CatalogueConnection,
                         ::testing::Values(Access::Embedded, Access::Server), [](const auto& info) {
                           return std::string(dbtest::AccessName(info.param));
                         });

// A server of its own, stopped after the connection was opened: every try fails quietly, the stage
// tries to reach it again until its retry time has passed, and every model is reported.
TEST(CatalogueServerGone, EveryModelReported) {
  dbtest::TempDir state;
  // The case's own port, let go only while its server runs and held again once it has stopped,
  // so that every later try is refused, never answered by another test's server or relay.
  testsupport::HeldPort held;
  const int port = held.Port();
  ASSERT_GT(port, 0);
  const std::string env = "FIREBIRD_TEST_PORT=" + std::to_string(port) +
                          " FIREBIRD_TEST_STATE=" + state.Path() + "server";
  held.LetGo();
  ASSERT_EQ(std::system((env + " " + dbtest::FirebirdServerScript() + " start >/dev/null").c_str()),
            0);
  struct Stop {
    std::string cmd;
    ~Stop() { (void)std::system(cmd.c_str()); }
  } stop{env + " " + dbtest::FirebirdServerScript() + " stop >/dev/null"};

  Catalogue c(Access::Server, {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"}, port);
  ASSERT_EQ(std::system(stop.cmd.c_str()), 0);
  ASSERT_TRUE(held.Hold()) << "port " << port << " taken by another socket";
  ASSERT_FALSE(dbtest::ServerAnswers(port));

  db::CatalogueOutcome outcome;
  EXPECT_NO_THROW(outcome = db::UpdateModelCatalogue(c.query, {}, std::chrono::seconds(2)));
  ExpectOutcome(outcome, AllNotStored({"not read back"}));
  EXPECT_FALSE(c.conn->Connected());
}

// Locks held by another session. Bounded: WaitOnLocks=True on this server, which knows the lock
// timeout. OldServer: WaitOnLocks=True, but the transaction names a lock-wait item the server does
// not know, so it refuses it as a server before Firebird 2.0 refuses the real one, and the
// connection falls back to not waiting, retried within the bound. NoWait: WaitOnLocks=False.
enum class LockMode { Bounded, OldServer, NoWait };
const char* LockModeName(LockMode m) {
  return m == LockMode::Bounded ? "Bounded" : m == LockMode::OldServer ? "OldServer" : "NoWait";
}
void PrintTo(LockMode m, std::ostream* os) { *os << LockModeName(m); }

// No transaction parameter block item has this tag.
constexpr char kUnknownTpbTag = 0x7E;

const std::vector<std::string> kLockSetup = {kPlain,
                                             "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"};
const char kHoldRow[] = "UPDATE MODELO SET CODIGO = 3 WHERE EQUIP = 'TOPDATA INNER REP'";

std::unique_ptr<Catalogue> LockCatalogue(Access access, LockMode mode) {
  auto c = std::make_unique<Catalogue>(access, kLockSetup, dbtest::ServerPort(),
                                       mode != LockMode::NoWait);
  if (mode == LockMode::OldServer) c->conn->LockTimeoutTag = kUnknownTpbTag;
  return c;
}

enum class Held { Row, Table };
void PrintTo(Held h, std::ostream* os) { *os << (h == Held::Row ? "Row" : "Table"); }

class CatalogueHeldLock : public ::testing::TestWithParam<std::tuple<Access, LockMode, Held>> {};

// The lock outlasts the bound: the stage ends, reports what it could not replace, and neither
// loses nor adds a row. The stage's transaction reserves the table, so a writer that holds one row
// holds every model back, as one that reserved the table does.
TEST_P(CatalogueHeldLock, EndsReportingTheModelsAndLeavesTheRows) {
  const auto [access, mode, held] = GetParam();
  if (access == Access::Server) RequireServer();
  auto c = LockCatalogue(access, mode);
  c->conn->LockWaitSeconds = 1;
  dbtest::OtherSession other(c->dbName, held == Held::Row ? Rows{kHoldRow} : Rows{},
                             held == Held::Table ? "MODELO" : "");

  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c->query, {}, std::chrono::seconds(2));

  ExpectOutcome(outcome,
                {{"TOPDATA INNER REP PLUS", {"no row", "locked by another transaction"}},
                 {"TOPDATA INNER REP", {"code 2", "locked by another transaction"}},
                 {"TOPDATA INNER REP PLUS 671", {"no row", "locked by another transaction"}},
                 {"TOPDATA INNER ZIVUZ 4", {"no row", "locked by another transaction"}}});
  EXPECT_EQ(c->conn->LockWaitRefused(), mode == LockMode::OldServer);
  EXPECT_FALSE(c->conn->InTransaction());
  other.Rollback();
  EXPECT_EQ(ModeloRows(c->dbName), Rows{"TOPDATA INNER REP|2"});
}

INSTANTIATE_TEST_SUITE_P(
    All, CatalogueHeldLock,
    ::testing::Combine(::testing::Values(Access::Embedded, Access::Server),
                       ::testing::Values(LockMode::Bounded, LockMode::OldServer, LockMode::NoWait),
                       ::testing::Values(Held::Row, Held::Table)),
    [](const auto& info) {
      return std::string(dbtest::AccessName(std::get<0>(info.param))) + "_" +
             LockModeName(std::get<1>(info.param)) + "_" +
             (std::get<2>(info.param) == Held::Row ? "Row" : "Table");
    });

enum class Release { Commit, Rollback };
void PrintTo(Release r, std::ostream* os) { *os << (r == Release::Commit ? "Commit" : "Rollback"); }

class CatalogueLockReleased
    : public ::testing::TestWithParam<std::tuple<Access, LockMode, Release>> {};

// The other session, holding one model's row, ends soon after the stage began to wait for the
// table, well inside the bound: every model is stored, whether that row was changed under it
// (commit) or not (rollback).
TEST_P(CatalogueLockReleased, WithinTheBoundStoresTheModel) {
  const auto [access, mode, release] = GetParam();
  if (access == Access::Server) RequireServer();
  auto c = LockCatalogue(access, mode);
  dbtest::OtherSession other(c->dbName, {kHoldRow});
  std::thread ender([&other, release = release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release == Release::Commit ? other.Commit() : other.Rollback();
  });
  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c->query);
  ender.join();

  ExpectOutcome(outcome, {});
  EXPECT_EQ(c->conn->LockWaitRefused(), mode == LockMode::OldServer);
  EXPECT_EQ(ModeloRows(c->dbName), Sorted(kFour));
}

INSTANTIATE_TEST_SUITE_P(All, CatalogueLockReleased,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Server),
                                            ::testing::Values(LockMode::Bounded,
                                                              LockMode::OldServer),
                                            ::testing::Values(Release::Commit, Release::Rollback)),
                         [](const auto& info) {
                           return std::string(dbtest::AccessName(std::get<0>(info.param))) + "_" +
                                  LockModeName(std::get<1>(info.param)) + "_" +
                                  (std::get<2>(info.param) == Release::Commit ? "Commit"
                                                                              : "Rollback");
                         });

// Many PCs start together against one database. Every PC opens its own connection from the same
// two files, and all of them begin the stage at the same moment.
class Gate {
 public:
  explicit Gate(std::size_t count) : count_(count) {}
  // Returns once every party has arrived at this gate for the same time.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t round = round_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++round_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t count_, arrived_ = 0, round_ = 0;
};

// An INSERT into MODELO takes a moment, so that every PC's transaction is still open while the
// others run theirs: without the reservation they all find nothing to delete and all insert.
const char kSlowInsert[] =
    "CREATE TRIGGER MODELO_LENTO FOR MODELO AFTER INSERT AS DECLARE T0 TIMESTAMP; BEGIN "
    "T0 = CAST('NOW' AS TIMESTAMP); "
    "WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 100) DO T0 = T0; END";

class CatalogueManyPcs : public ::testing::TestWithParam<Access> {};

// Rounds on one table: empty, then as the first round left it, then with the models under other
// codes. Every PC reports every model stored, and the table ends with one right row a model.
TEST_P(CatalogueManyPcs, LeaveOneRowPerModelAndEveryReportTrue) {
  if (GetParam() == Access::Server) RequireServer();
  constexpr std::size_t kPcs = 4;
  Catalogue first(GetParam(), {kPlain, kSlowInsert});
  const std::vector<Rows> before = {
      {}, {}, {"UPDATE MODELO SET CODIGO = CODIGO + 1", "INSERT INTO MODELO VALUES ('OUTRO', 45)"}};
  for (std::size_t round = 0; round < before.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!before[round].empty()) dbtest::Exec(first.dbName, before[round]);
    std::vector<std::shared_ptr<db::TSQLConnection>> conns;
    for (std::size_t pc = 0; pc < kPcs; ++pc)
      conns.push_back(dbtest::OpenLikeDataModule(first.dir.Path()));
    Gate gate(kPcs);
    std::vector<db::CatalogueOutcome> outcomes(kPcs);
    std::vector<std::thread> pcs;
    for (std::size_t pc = 0; pc < kPcs; ++pc)
      pcs.emplace_back([&, pc] {
        db::TSQLQuery query;
        query.SQLConnection = conns[pc];
        gate.Pass();
        outcomes[pc] = db::UpdateModelCatalogue(query);
      });
    for (auto& t : pcs) t.join();

    for (std::size_t pc = 0; pc < kPcs; ++pc) {
      SCOPED_TRACE("PC " + std::to_string(pc));
      ExpectOutcome(outcomes[pc], {});
    }
    const Rows others = round == 2 ? Rows{"OUTRO|45"} : Rows{};
    EXPECT_EQ(ModeloRows(first.dbName), Sorted(Plus(kFour, others)));
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CatalogueManyPcs,
                         ::testing::Values(Access::Embedded, Access::Server), [](const auto& info) {
                           return std::string(dbtest::AccessName(info.param));
                         });

// The check reads what the table holds, names what is wrong with each model, and writes nothing.
struct CheckCase {
  const char* name;
  std::vector<std::string> setup;
  NotStoredList missing;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CatalogueCheck : public ::testing::TestWithParam<std::tuple<Access, CheckCase>> {};

TEST_P(CatalogueCheck, JudgesEachModelAndChangesNothing) {
  const auto& [access, check] = GetParam();
  if (access == Access::Server) RequireServer();
  Catalogue c(access, check.setup);
  const bool hasTable = check.setup.front().find("MODELO") != std::string::npos;
  const Rows before = hasTable ? ModeloRows(c.dbName) : Rows{};

  ExpectOutcome(db::CheckModelCatalogue(c.query), check.missing);

  if (hasTable) {
    EXPECT_EQ(ModeloRows(c.dbName), before);
  }
  EXPECT_FALSE(c.conn->InTransaction());
}

const std::vector<std::string> kInPlace = {
    kPlain,
    "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 14)",
    "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
    "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 44)",
    "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 45)",
    "INSERT INTO MODELO VALUES ('OUTRO', 1)"};

std::vector<std::string> InPlaceThen(const std::vector<std::string>& more) {
  std::vector<std::string> out = kInPlace;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

const CheckCase kChecks[] = {
    {"InPlace", kInPlace, {}},
    {"Empty", {kPlain}, AllNotStored({"no row"})},
    {"Deleted",
     InPlaceThen({"DELETE FROM MODELO WHERE EQUIP = 'TOPDATA INNER REP PLUS 671'"}),
     {{"TOPDATA INNER REP PLUS 671", {"no row"}}}},
    {"Recoded",
     InPlaceThen({"UPDATE MODELO SET CODIGO = 99 WHERE EQUIP = 'TOPDATA INNER REP'",
                  "UPDATE MODELO SET CODIGO = NULL WHERE EQUIP = 'TOPDATA INNER ZIVUZ 4'"}),
     {{"TOPDATA INNER REP", {"code 99"}}, {"TOPDATA INNER ZIVUZ 4", {"code null"}}}},
    {"Doubled",
     InPlaceThen({"INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 14)"}),
     {{"TOPDATA INNER REP PLUS", {"2 rows"}}}},
    {"NoTable", {"CREATE TABLE OUTRA (N INTEGER)"}, AllNotStored({"not read", "Table unknown"})},
};

INSTANTIATE_TEST_SUITE_P(Table, CatalogueCheck,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Server),
                                            ::testing::ValuesIn(kChecks)),
                         [](const auto& info) {
                           return std::string(dbtest::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Another attachment holds the table reserved with rows changed and not committed: the check
// neither waits for it nor sees its changes.
TEST(CatalogueCheck, ReadsTheCommittedRowsPastAWriterThatHoldsTheTable) {
  Catalogue c(Access::Embedded, kInPlace);
  c.conn->LockWaitSeconds = 10;  // long enough to show a wait
  dbtest::OtherSession other(c.dbName, Rows{"DELETE FROM MODELO"}, "MODELO");
  const auto started = std::chrono::steady_clock::now();
  ExpectOutcome(db::CheckModelCatalogue(c.query), {});
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(c.conn->LockWaitSeconds))
      << "the check waited for the writer's lock";
  other.Rollback();
}

// A user who may read MODELO but not change it: the server checks rights on each statement, not on
// the reservation, so every DELETE is refused with the database's own words and no row changes.
// Each model is reported as the table holds it: not stored where its row is wrong, stored where it
// is already right, and then the refusal is in its detail all the same, for an administrator to
// see the missing right.
TEST(CatalogueRights, ReadOnlyUserGetsTheTableAsItIsAndTheRefusalInEachDetail) {
  RequireServer();
  const char kRefused[] = "no permission for DELETE access to TABLE MODELO";
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    NotStoredList reported;
  };
  NotStoredList wrong = AllNotStored({kRefused});
  wrong[1].detailHas.push_back("code 2");
  NotStoredList right = AllNotStored({"already in place", kRefused});
  for (NotStored& n : right) n.status = db::ModelStatus::Stored;
  const Case cases[] = {
      {"one row wrong, three missing",
       {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"},
       wrong},
      {"all four in place", kInPlace, right},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Catalogue c(Access::Server, k.setup);
    const Rows before = ModeloRows(c.dbName);
    const std::string user = "LEITOR" + std::to_string(getpid());
    const std::string password = "L" + std::to_string(std::random_device{}() % 1000000);
    dbtest::Exec(c.dbName, {"CREATE OR ALTER USER " + user + " PASSWORD '" + password + "'",
                            "GRANT SELECT ON MODELO TO " + user});
    struct DropUser {
      std::string dbName, user;
      ~DropUser() {
        try {
          dbtest::Exec(dbName, {"DROP USER " + user});
        } catch (...) {
        }
      }
    } drop{c.dbName, user};
    dbtest::WriteFile(c.dir.Path() + db::kConnectionsIni,
                      dbtest::ConnectionsIni(c.dbName, password, true, user));
    auto conn = dbtest::OpenLikeDataModule(c.dir.Path());
    db::TSQLQuery query;
    query.SQLConnection = conn;

    const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(query);

    ExpectOutcome(outcome, k.reported);
    for (const db::ModelOutcome& o : outcome)
      EXPECT_EQ(o.detail.find("locked"), std::string::npos) << o.detail;
    EXPECT_EQ(ModeloRows(c.dbName), before);

    // SELECT is all the check needs, and it judges the rows alike.
    const db::CatalogueOutcome checked = db::CheckModelCatalogue(query);
    for (std::size_t i = 0; i < checked.size(); ++i)
      EXPECT_EQ(checked[i].Stored(), outcome[i].Stored()) << checked[i].model.equip;
  }
}

// A queue longer than one lock wait: the table is held for more than two of them, and the stage
// goes on trying within its own time, so every model is stored once the table is free.
TEST_P(CatalogueManyPcs, QueueLongerThanOneLockWaitIsWaitedOut) {
  if (GetParam() == Access::Server) RequireServer();
  Catalogue c(GetParam(), kLockSetup);
  c.conn->LockWaitSeconds = 1;
  dbtest::OtherSession other(c.dbName, {}, "MODELO");
  std::thread ender([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    other.Commit();
  });
  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, {}, std::chrono::seconds(20));
  ender.join();
  ExpectOutcome(outcome, {});
  EXPECT_EQ(ModeloRows(c.dbName), Sorted(kFour));
}

// Once the run is asked to end, a try that starts does not wait for locks and none follows it: the
// table held, the stage ends at once and reports every model as locked, changing nothing (the
// server's words are those of a transaction that does not wait); the table free, the four models
// are written all the same.
TEST(CatalogueClosing, ATryStartedAfterTheCloseDoesNotWaitAndNoneFollows) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "table held" : "table free");
    Catalogue c(Access::Embedded, kLockSetup);
    std::optional<dbtest::OtherSession> other;
    if (held) other.emplace(c.dbName, Rows{}, "MODELO");
    db::CatalogueHooks hooks;
    hooks.closing = [] { return true; };
    const db::CatalogueOutcome outcome =
        db::UpdateModelCatalogue(c.query, hooks, std::chrono::seconds(60));
    if (!held) {
      ExpectOutcome(outcome, {});
      EXPECT_EQ(ModeloRows(c.dbName), Sorted(kFour));
      continue;
    }
    const char kNoWait[] = "lock conflict on no wait transaction";
    ExpectOutcome(outcome, {{"TOPDATA INNER REP PLUS", {"no row", kNoWait}},
                            {"TOPDATA INNER REP", {"code 2", kNoWait}},
                            {"TOPDATA INNER REP PLUS 671", {"no row", kNoWait}},
                            {"TOPDATA INNER ZIVUZ 4", {"no row", kNoWait}}});
    other->Rollback();
    EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|2"});
  }
}

// Without savepoints, a close that comes before the transaction given up for a refused INSERT is
// done again: no new try follows, nothing is committed, and the models of the undone transaction
// say so instead of passing for written.
TEST(CatalogueClosing, NoNewTryAfterARefusedInsertWithoutSavepoints) {
  Catalogue c(Access::Embedded,
              Plus({kPlain, "CREATE EXCEPTION MODELO_RECUSADO 'modelo recusado'",
                    "CREATE TRIGGER MODELO_BI FOR MODELO BEFORE INSERT AS BEGIN "
                    "IF (NEW.EQUIP = 'TOPDATA INNER REP PLUS 671' AND NEW.CODIGO = 44) THEN "
                    "EXCEPTION MODELO_RECUSADO; END",
                    "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"},
                   dbtest::CountCatalogueCommits()),
              dbtest::ServerPort(), true, NOSAVEPOINT_CLIENT);
  bool closed = false;
  db::CatalogueHooks hooks;
  hooks.beforeModel = [&](std::size_t i) { closed = closed || i == 2; };
  hooks.closing = [&] { return closed; };

  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, hooks, std::chrono::seconds(60));

  const char kUndone[] = "its transaction was given up";
  ExpectOutcome(outcome, {{"TOPDATA INNER REP PLUS", {"no row", kUndone}},
                          {"TOPDATA INNER REP", {"code 2", kUndone}},
                          {"TOPDATA INNER REP PLUS 671", {"no row", "modelo recusado"}},
                          {"TOPDATA INNER ZIVUZ 4", {"no row", kUndone}}});
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|2"});
  EXPECT_EQ(dbtest::CatalogueCommits(c.dbName), 0);
}

// A close that comes while the transaction waits for the table: that try ends with its lock wait,
// and no other follows, long before the stage's retry time.
TEST(CatalogueClosing, DuringALockWaitEndsTheStageWithThatTry) {
  Catalogue c(Access::Embedded, kLockSetup);
  c.conn->LockWaitSeconds = 2;
  dbtest::OtherSession other(c.dbName, {}, "MODELO");
  std::atomic<bool> closed{false};
  db::CatalogueHooks hooks;
  hooks.closing = [&] { return closed.load(); };
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    closed = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, hooks, std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - start;
  closer.join();
  EXPECT_LT(took, std::chrono::seconds(30)) << "the stage went on trying after the close";
  ExpectOutcome(outcome, AllNotStored({"locked by another transaction"}));
  other.Rollback();
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|2"});
}

// Something unforeseen breaks off the stage with two models' statements done: the transaction is
// undone, no model counts as stored, and no transaction is left open.
TEST(CatalogueUnexpectedError, ReportsEveryUnverifiedModel) {
  Catalogue c(Access::Embedded, {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 7)"});
  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, BeforeUnit([](std::size_t unit) {
                                 if (unit == 2) throw std::runtime_error("out of the blue");
                               }));
  ExpectOutcome(outcome, AllNotStored({"unexpected error: out of the blue"}));
  EXPECT_FALSE(c.conn->InTransaction());
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|7"});
}

// What the stage tells as it goes: each model's statements, then the commit that carries them all
// (each model heard of before it is sent), then each model's outcome once, in order. A model whose
// statements were refused is not carried.
TEST(CatalogueHooks, TellTheCommitBeforeItGoesAndEachModelOnce) {
  Catalogue c(Access::Embedded,
              {kPlain, "CREATE EXCEPTION MODELO_EM_USO 'modelo em uso'",
               "CREATE TRIGGER MODELO_BD FOR MODELO BEFORE DELETE AS BEGIN "
               "IF (OLD.EQUIP = 'TOPDATA INNER REP PLUS 671') THEN EXCEPTION MODELO_EM_USO; END",
               "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 7)"});
  std::vector<std::string> told;
  NewsByKind hooks;
  hooks.beforeModel = [&](std::size_t i) { told.push_back("unit " + std::to_string(i)); };
  hooks.committing = [&](std::size_t i) {
    told.push_back("committing " + std::to_string(i));
    return true;
  };
  hooks.committed = [&](std::size_t i) { told.push_back("committed " + std::to_string(i)); };
  hooks.known = [&](const db::ModelOutcome& o) {
    told.push_back(std::string("known ") + o.model.equip +
                   (o.Stored() ? " stored" : " not stored"));
  };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, hooks.Stage());

  EXPECT_EQ(told, (Rows{"unit 0", "unit 1", "unit 2", "unit 3", "committing 0", "committing 1",
                        "committing 3", "committed 0", "committed 1", "committed 3",
                        "known TOPDATA INNER REP PLUS stored", "known TOPDATA INNER REP stored",
                        "known TOPDATA INNER REP PLUS 671 not stored",
                        "known TOPDATA INNER ZIVUZ 4 stored"}));
  ExpectOutcome(outcome, {{"TOPDATA INNER REP PLUS 671", {"code 7", "modelo em uso"}}});
}

// Once nobody waits for the stage (here with two models' statements done), nothing is committed:
// every model is reported as not run and the rows stay as they were.
TEST(CatalogueHooks, NothingChangesAfterTheStop) {
  Catalogue c(Access::Embedded,
              {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 7)"});
  bool stop = false;
  NewsByKind hooks;
  hooks.beforeModel = [&](std::size_t i) { stop = i == 2; };
  hooks.stopped = [&] { return stop; };
  std::size_t known = 0;
  hooks.known = [&](const db::ModelOutcome&) { ++known; };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, hooks.Stage());

  EXPECT_EQ(known, std::size(db::kModels));
  ExpectOutcome(outcome, AllNotStored({"no longer waited for"}));
  EXPECT_FALSE(c.conn->InTransaction());
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP PLUS 671|7"});
}

// The stage's connection reaches the server through a relay that can hold answers back and cut; the
// tests read the table directly. MODELO holds one model under an old code, and the database counts
// the commits that write it.
struct RelayedCatalogue {
  testsupport::TcpRelay relay{dbtest::ServerPort()};
  dbtest::TempDir dir;
  std::string direct = dbtest::DatabaseName(Access::Server, dir.Path() + "relayed.fdb");
  std::shared_ptr<db::TSQLConnection> conn;
  db::TSQLQuery query;

  RelayedCatalogue() {
    dbtest::CreateDatabase(
        direct,
        Plus({kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 9)",
              "CREATE TABLE MODELO_DISPAROS (EVENTO VARCHAR(6), EQUIP VARCHAR(60))",
              "CREATE TRIGGER MODELO_DISPARO FOR MODELO AFTER INSERT OR DELETE AS BEGIN "
              "IF (INSERTING) THEN INSERT INTO MODELO_DISPAROS VALUES ('INSERT', NEW.EQUIP); "
              "ELSE INSERT INTO MODELO_DISPAROS VALUES ('DELETE', OLD.EQUIP); END"},
             dbtest::CountCatalogueCommits()));
    dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                      dbtest::ConnectionsIni(relay.DatabaseName(dir.Path() + "relayed.fdb"),
                                             dbtest::SysdbaPassword()));
    dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());
    conn = dbtest::OpenLikeDataModule(dir.Path());
    query.SQLConnection = conn;
  }

  // What MODELO's trigger counted: each committed firing, sorted.
  Rows Firings() const {
    return Sorted(dbtest::Texts(direct, "SELECT EVENTO || ' ' || EQUIP FROM MODELO_DISPAROS"));
  }
};

// The firings of one commit over the fixture's table: the old row of one model deleted, four
// inserted.
const Rows kOneCommitsFirings = Sorted(
    {"DELETE TOPDATA INNER ZIVUZ 4", "INSERT TOPDATA INNER REP PLUS", "INSERT TOPDATA INNER REP",
     "INSERT TOPDATA INNER REP PLUS 671", "INSERT TOPDATA INNER ZIVUZ 4"});

// The server goes out of reach for good right after the commit: the rows are there, but they cannot
// be read back, so every model is not confirmed (never "not stored").
TEST(CatalogueConnectionCut, AfterTheCommitLeavesEveryModelNotConfirmed) {
  RequireServer();
  RelayedCatalogue c;
  NewsByKind hooks;
  hooks.committed = [&](std::size_t i) {
    if (i == 0) c.relay.Cut();
  };

  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, hooks.Stage(), std::chrono::seconds(2));

  NotStoredList notConfirmed = AllNotStored({"committed, not read back"});
  for (NotStored& n : notConfirmed) n.status = db::ModelStatus::NotConfirmed;
  ExpectOutcome(outcome, notConfirmed);
  EXPECT_FALSE(c.conn->Connected());
  EXPECT_EQ(ModeloRows(c.direct), Sorted(kFour));
}

// The commit reaches the server and its answer never comes back (held, then the connection cut for
// good): the rows are there, so every model is not confirmed, never "not stored".
TEST(CatalogueConnectionCut, DuringTheCommitLeavesEveryModelNotConfirmed) {
  RequireServer();
  RelayedCatalogue c;
  std::thread cutter;
  NewsByKind hooks;
  hooks.committing = [&](std::size_t i) {
    if (i != 0) return true;
    c.relay.HoldReplies();
    // Cut once the server has committed, with its answer still held.
    cutter = std::thread([&] {
      for (int tries = 0; tries < 200 && ModeloRows(c.direct) != Sorted(kFour); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.relay.Cut();
    });
    return true;
  };

  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, hooks.Stage(), std::chrono::seconds(2));
  cutter.join();

  NotStoredList notConfirmed = AllNotStored({"commit sent", "not read back"});
  for (NotStored& n : notConfirmed) n.status = db::ModelStatus::NotConfirmed;
  ExpectOutcome(outcome, notConfirmed);
  EXPECT_EQ(ModeloRows(c.direct), Sorted(kFour));
}

// The server goes out of reach for a few seconds (it refuses connections and the stage's own is
// cut), and comes back well within the stage's retry time: the stage reaches it again, after
// several refused tries, and every model is stored. MODELO's trigger counts its firings that were
// committed, and the database the commits that wrote the table.
//
// Cut in the middle of the transaction, nothing of it was committed: it is done again, whole. Cut
// with the commit sent and its answer not back, the commit may have landed: the models are read
// back first, and only those the table does not hold right are written again. So a commit that
// landed fires no trigger twice, one that never reached the server is done once, and a model that
// another program changed between the lost answer and the read-back is the only one written again.
TEST(CatalogueConnectionCut, ServerBackWithinTheStageWritesOnlyWhatIsNotInPlace) {
  RequireServer();
  enum class Cut { MidTransaction, AnswerLost, AnswerLostOneChanged, CommitNeverSent };
  struct Case {
    const char* name;
    Cut cut;
    long long commits;  // that wrote MODELO, the test's own change included
    Rows moreFirings;   // past one commit's
    Rows news;          // what the stage told of its connection, in order
  };
  const char kReached[] = "reached again";
  const Case cases[] = {
      {"mid-transaction", Cut::MidTransaction, 1, {}, {"lost during the transaction", kReached}},
      {"answer lost",
       Cut::AnswerLost,
       1,
       {},
       {"lost during the commit", kReached,
        "read back: TOPDATA INNER REP PLUS in place, TOPDATA INNER REP in place, TOPDATA INNER REP "
        "PLUS 671 in place, TOPDATA INNER ZIVUZ 4 in place"}},
      {"answer lost, one model changed before the read-back",
       Cut::AnswerLostOneChanged,
       3,
       {"DELETE TOPDATA INNER REP", "INSERT TOPDATA INNER REP"},
       {"lost during the commit", kReached,
        "read back: TOPDATA INNER REP PLUS in place, TOPDATA INNER REP code 5, TOPDATA INNER REP "
        "PLUS 671 in place, TOPDATA INNER ZIVUZ 4 in place"}},
      {"commit cut before it reached the server",
       Cut::CommitNeverSent,
       1,
       {},
       {"lost during the commit", kReached,
        "read back: TOPDATA INNER REP PLUS no row, TOPDATA INNER REP no row, TOPDATA INNER REP "
        "PLUS 671 no row, TOPDATA INNER ZIVUZ 4 code 9"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RelayedCatalogue c;
    const std::chrono::seconds away(2);
    bool cut = false;
    std::thread cutter;
    Rows news;
    int tries = 0;
    NewsByKind hooks;
    hooks.beforeModel = [&](std::size_t i) {
      if (k.cut != Cut::MidTransaction || cut || i != 1) return;
      cut = true;
      c.relay.CutFor(away);
    };
    hooks.committing = [&](std::size_t i) {
      if (k.cut == Cut::MidTransaction || cut || i != 0) return true;
      cut = true;
      if (k.cut == Cut::CommitNeverSent) {
        c.relay.CutFor(away);
        return true;
      }
      // The commit goes to the server; its answer is held, then both sides are cut.
      c.relay.HoldReplies();
      cutter = std::thread([&] {
        for (int n = 0; n < 200 && ModeloRows(c.direct) != Sorted(kFour); ++n)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (k.cut == Cut::AnswerLostOneChanged)
          dbtest::Exec(c.direct,
                       {"UPDATE MODELO SET CODIGO = 5 WHERE EQUIP = 'TOPDATA INNER REP'"});
        c.relay.CutFor(away);
      });
      return true;
    };
    hooks.connection = [&](const db::ConnectionNews& n) {
      using Kind = db::ConnectionNews::Kind;
      switch (n.kind) {
        case Kind::Lost:
          EXPECT_FALSE(n.text.empty());
          news.push_back(n.during == db::LostDuring::Commit        ? "lost during the commit"
                         : n.during == db::LostDuring::Transaction ? "lost during the transaction"
                                                                   : "lost while reading back");
          return;
        case Kind::Reached:
          news.push_back(kReached);
          tries = n.tries;
          return;
        case Kind::NotReached:
          news.push_back("not reached: " + n.text);
          return;
        case Kind::ReadBack: {
          std::string line = "read back:" + n.text;
          for (const db::ModelOutcome& o : n.models)
            line += std::string(line.back() == ':' ? " " : ", ") + o.model.equip + " " +
                    (o.Stored() ? "in place" : o.detail);
          news.push_back(line);
          return;
        }
        case Kind::NoSavepoints:
          news.push_back("no savepoints: " + n.text);
      }
    };
    const int acceptedBefore = c.relay.Accepted();

    const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, hooks.Stage());
    if (cutter.joinable()) cutter.join();

    EXPECT_TRUE(cut);
    ExpectOutcome(outcome, {});
    EXPECT_EQ(ModeloRows(c.direct), Sorted(kFour));
    EXPECT_EQ(c.Firings(), Sorted(Plus(kOneCommitsFirings, k.moreFirings)));
    EXPECT_EQ(dbtest::CatalogueCommits(c.direct), k.commits);
    EXPECT_EQ(news, k.news);
    // Refused while the server was away, then the one that went through.
    EXPECT_GT(tries, 1);
    EXPECT_GT(c.relay.Accepted() - acceptedBefore, 2);
    EXPECT_TRUE(c.conn->Connected());
  }
}

// The second of the four models is refused by a trigger: only its part of the transaction is
// undone, its old row stays and it is reported; the three others are stored, by one commit.
TEST_P(CatalogueConnection, SecondOfFourRefusedTheOthersStoredWithOneCommit) {
  Catalogue c(GetParam(),
              Plus({kPlain, "CREATE EXCEPTION MODELO_EM_USO 'modelo em uso'",
                    "CREATE TRIGGER MODELO_BD FOR MODELO BEFORE DELETE AS BEGIN "
                    "IF (OLD.EQUIP = 'TOPDATA INNER REP') THEN EXCEPTION MODELO_EM_USO; END",
                    "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)",
                    "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 9)"},
                   dbtest::CountCatalogueCommits()));

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query);

  ExpectOutcome(outcome, {{"TOPDATA INNER REP", {"code 2", "modelo em uso"}}});
  EXPECT_EQ(ModeloRows(c.dbName),
            Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|2",
                    "TOPDATA INNER REP PLUS 671|44", "TOPDATA INNER ZIVUZ 4|45"}));
  EXPECT_EQ(dbtest::CatalogueCommits(c.dbName), 1);
}

// A trigger refuses the second model's INSERT once its DELETE went through. With savepoints only
// that model is undone; on a server without them the transaction is given up and done again
// without it. Either way its old row stays, the three others are stored by one commit, and a
// server without savepoints is found once, though two transactions ran.
TEST_P(CatalogueConnection, InsertRefusedAfterItsDeleteLeavesTheOldRowWithOrWithoutSavepoints) {
  for (const bool savepoints : {true, false}) {
    SCOPED_TRACE(savepoints ? "savepoints" : "no savepoints");
    Catalogue c(GetParam(),
                Plus({kPlain, "CREATE EXCEPTION MODELO_RECUSADO 'modelo recusado'",
                      "CREATE TRIGGER MODELO_BI FOR MODELO BEFORE INSERT AS BEGIN "
                      "IF (NEW.EQUIP = 'TOPDATA INNER REP' AND NEW.CODIGO = 27) THEN "
                      "EXCEPTION MODELO_RECUSADO; END",
                      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)",
                      "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 9)"},
                     dbtest::CountCatalogueCommits()),
                dbtest::ServerPort(), true,
                savepoints ? dbtest::kClientLibrary : NOSAVEPOINT_CLIENT);
    NoSavepointsTold told;

    const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, told.Hooks());

    ExpectOutcome(outcome, {{"TOPDATA INNER REP", {"code 2", "modelo recusado"}}});
    EXPECT_EQ(ModeloRows(c.dbName),
              Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|2",
                      "TOPDATA INNER REP PLUS 671|44", "TOPDATA INNER ZIVUZ 4|45"}));
    EXPECT_EQ(dbtest::CatalogueCommits(c.dbName), 1);
    told.Expect(savepoints ? 0 : 1);
    EXPECT_FALSE(c.conn->InTransaction());
  }
}

// Nobody hears of the commit any more (the run says no for the second model): it is not sent, the
// transaction is undone, and every model is reported as the table still holds it.
TEST(CatalogueHooks, ACommitNobodyHearsOfIsNotSent) {
  Catalogue c(Access::Embedded, {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 7)"});
  NewsByKind hooks;
  hooks.committing = [](std::size_t i) { return i != 1; };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, hooks.Stage());

  NotStoredList notStored = AllNotStored({"no row", "no longer waited for"});
  notStored[1].detailHas = {"code 7", "no longer waited for"};
  ExpectOutcome(outcome, notStored);
  EXPECT_FALSE(c.conn->InTransaction());
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|7"});
}

}  // namespace
