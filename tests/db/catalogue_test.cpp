// The catalogue stage against a real Firebird, embedded and through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "FirebirdTest.h"
#include "db/Catalogue.h"
#include "db/ConnectionConfig.h"
#include "tests/support/TcpRelay.h"

namespace {

using dbtest::Access;
using Rows = std::vector<std::string>;

const char kPlain[] = "CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER)";
const Rows kFour = {"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27",
                    "TOPDATA INNER REP PLUS 671|44", "TOPDATA INNER ZIVUZ 4|45"};

// A model the stage must report as not stored, and texts its detail must hold.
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

// The four models in order; those listed not stored, with a detail that holds their texts; the
// others stored, with no detail.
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

db::CatalogueHooks BeforeUnit(std::function<void(std::size_t)> f) {
  db::CatalogueHooks hooks;
  hooks.beforeUnit = std::move(f);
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

  Catalogue(Access access, const std::vector<std::string>& setup, int port = dbtest::ServerPort(),
            bool waitOnLocks = true) {
    dbName = dbtest::DatabaseName(access, dir.Path() + "catalogue.fdb", port);
    dbtest::CreateDatabase(dbName, setup);
    dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                      dbtest::ConnectionsIni(dbName, dbtest::SysdbaPassword(), waitOnLocks));
    dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());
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

class CatalogueStates : public ::testing::TestWithParam<std::tuple<Access, State>> {};

TEST_P(CatalogueStates, EndAsExpectedAndStayOnSecondRun) {
  const auto& [access, state] = GetParam();
  if (access == Access::Server) RequireServer();
  Catalogue c(access, state.setup);

  ExpectOutcome(db::UpdateModelCatalogue(c.query), state.notStored);
  if (state.after) {
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(*state.after));
  }

  SCOPED_TRACE("second run");
  const db::CatalogueOutcome second = db::UpdateModelCatalogue(c.query);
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
    // Rows still referenced cannot be deleted: the unit is undone, so no second row joins them. A
    // model already under its code counts as stored; one under another code is reported.
    {"ReferencedByForeignKey",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER NOT NULL PRIMARY KEY)",
      "CREATE TABLE RELOGIO (ID INTEGER, CODIGO_MODELO INTEGER REFERENCES MODELO (CODIGO))",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 99)",
      "INSERT INTO RELOGIO VALUES (1, 27)", "INSERT INTO RELOGIO VALUES (2, 99)"},
     Rows{"TOPDATA INNER REP PLUS|99", "TOPDATA INNER REP|27", "TOPDATA INNER REP PLUS 671|44",
          "TOPDATA INNER ZIVUZ 4|45"},
     {{"TOPDATA INNER REP PLUS", {"code 99", "FOREIGN KEY"}}}},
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
    // The unit goes through, but a trigger adds a second row under the name: not stored.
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
                                            ::testing::ValuesIn(kStates)),
                         [](const auto& info) {
                           return std::string(dbtest::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

class CatalogueConnection : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    if (GetParam() == Access::Server) RequireServer();
  }
};

// Another attachment deletes the stage's own from MON$ATTACHMENTS before a unit; the stage opens
// the connection again and finishes.
TEST_P(CatalogueConnection, DroppedBetweenUnitsReconnects) {
  for (std::size_t cutBefore : {0u, 2u}) {
    Catalogue c(GetParam(), {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"});
    std::size_t cuts = 0;
    const auto outcome = db::UpdateModelCatalogue(c.query, BeforeUnit([&](std::size_t unit) {
                                                    if (unit != cutBefore) return;
                                                    dbtest::KillOtherAttachments(c.dbName);
                                                    ++cuts;
                                                  }));
    EXPECT_EQ(cuts, 1u);
    SCOPED_TRACE("cut before unit " + std::to_string(cutBefore));
    ExpectOutcome(outcome, {});
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(kFour)) << "cut before unit " << cutBefore;
    EXPECT_TRUE(c.conn->Connected());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CatalogueConnection,
                         ::testing::Values(Access::Embedded, Access::Server), [](const auto& info) {
                           return std::string(dbtest::AccessName(info.param));
                         });

// A server of its own, stopped after the connection was opened: every statement fails quietly
// and every model is reported.
TEST(CatalogueServerGone, EveryModelReported) {
  dbtest::TempDir state;
  const int port = 3000 + 100 + static_cast<int>(getpid() % 800);
  const std::string env = "FIREBIRD_TEST_PORT=" + std::to_string(port) +
                          " FIREBIRD_TEST_STATE=" + state.Path() + "server";
  ASSERT_FALSE(dbtest::ServerAnswers(port)) << "port " << port << " already taken";
  ASSERT_EQ(std::system((env + " " + dbtest::FirebirdServerScript() + " start >/dev/null").c_str()),
            0);
  struct Stop {
    std::string cmd;
    ~Stop() { (void)std::system(cmd.c_str()); }
  } stop{env + " " + dbtest::FirebirdServerScript() + " stop >/dev/null"};

  Catalogue c(Access::Server, {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"}, port);
  ASSERT_EQ(std::system(stop.cmd.c_str()), 0);
  ASSERT_FALSE(dbtest::ServerAnswers(port));

  db::CatalogueOutcome outcome;
  EXPECT_NO_THROW(outcome = db::UpdateModelCatalogue(c.query));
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
// loses nor adds a row. Every model's unit reserves the table, so a writer that holds one row
// holds them all back, as one that reserved the table does.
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

// The other session, holding one model's row, ends soon after the first unit began to wait for the
// table, well inside the bound: every model is stored, whether that row was changed under it
// (commit) or not (rollback).
TEST_P(CatalogueLockReleased, WithinTheBoundStoresTheModel) {
  const auto [access, mode, release] = GetParam();
  if (access == Access::Server) RequireServer();
  auto c = LockCatalogue(access, mode);
  dbtest::OtherSession other(c->dbName, {kHoldRow});
  std::thread ender;
  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c->query, BeforeUnit([&](std::size_t unit) {
                                 if (unit != 0) return;
                                 ender = std::thread([&other, release = release] {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                   release == Release::Commit ? other.Commit() : other.Rollback();
                                 });
                               }));
  ASSERT_TRUE(ender.joinable());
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
// two files, and all of them begin each model at the same moment.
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

// An INSERT into MODELO takes a moment, so that every PC's unit for a model is still open while
// the others run theirs: without the reservation they all find nothing to delete and all insert.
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
    db::CatalogueHooks hooks;
    hooks.beforeUnit = [&](std::size_t) { gate.Pass(); };
    std::vector<db::CatalogueOutcome> outcomes(kPcs);
    std::vector<std::thread> pcs;
    for (std::size_t pc = 0; pc < kPcs; ++pc)
      pcs.emplace_back([&, pc] {
        db::TSQLQuery query;
        query.SQLConnection = conns[pc];
        outcomes[pc] = db::UpdateModelCatalogue(query, hooks);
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
  dbtest::OtherSession other(c.dbName, Rows{"DELETE FROM MODELO"}, "MODELO");
  const auto started = std::chrono::steady_clock::now();
  ExpectOutcome(db::CheckModelCatalogue(c.query), {});
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(c.conn->LockWaitSeconds))
      << "the check waited for the writer's lock";
  other.Rollback();
}

// A user who may read MODELO but not change it: the server checks rights on each statement, not on
// the reservation, so every DELETE is refused with the database's own words, every model is
// reported, and no row changes.
TEST(CatalogueRights, ReadOnlyUserHasEveryModelReported) {
  RequireServer();
  const std::vector<std::string> setup = {kPlain,
                                          "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"};
  Catalogue c(Access::Server, setup);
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

  NotStoredList notStored = AllNotStored({"no permission for DELETE access to TABLE MODELO"});
  notStored[1].detailHas.push_back("code 2");
  ExpectOutcome(outcome, notStored);
  EXPECT_EQ(outcome[1].detail.find("locked"), std::string::npos) << outcome[1].detail;
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|2"});

  // SELECT is all the check needs.
  NotStoredList missing = AllNotStored({"no row"});
  missing[1].detailHas = {"code 2"};
  ExpectOutcome(db::CheckModelCatalogue(query), missing);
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

// Once the run is asked to end, a model held back gets no further try: the stage ends after one try
// a model, long before its retry time, reports every model as locked, and changes nothing.
TEST(CatalogueClosing, NoFurtherTryOnceTheRunIsAskedToEnd) {
  Catalogue c(Access::Embedded, kLockSetup);
  c.conn->LockWaitSeconds = 1;
  dbtest::OtherSession other(c.dbName, {}, "MODELO");
  db::CatalogueHooks hooks;
  hooks.closing = [] { return true; };
  const auto start = std::chrono::steady_clock::now();
  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, hooks, std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ExpectOutcome(outcome,
                {{"TOPDATA INNER REP PLUS", {"no row", "locked by another transaction"}},
                 {"TOPDATA INNER REP", {"code 2", "locked by another transaction"}},
                 {"TOPDATA INNER REP PLUS 671", {"no row", "locked by another transaction"}},
                 {"TOPDATA INNER ZIVUZ 4", {"no row", "locked by another transaction"}}});
  other.Rollback();
  EXPECT_EQ(ModeloRows(c.dbName), Rows{"TOPDATA INNER REP|2"});
}

// Something unforeseen breaks off the stage: the models read back before it keep their outcome,
// none after it counts as stored, and no transaction is left open.
TEST(CatalogueUnexpectedError, ReportsEveryUnverifiedModel) {
  Catalogue c(Access::Embedded, {kPlain});
  const db::CatalogueOutcome outcome =
      db::UpdateModelCatalogue(c.query, BeforeUnit([](std::size_t unit) {
                                 if (unit == 2) throw std::runtime_error("out of the blue");
                               }));
  ExpectOutcome(outcome, {{"TOPDATA INNER REP PLUS 671", {"unexpected error: out of the blue"}},
                          {"TOPDATA INNER ZIVUZ 4", {"unexpected error: out of the blue"}}});
  EXPECT_FALSE(c.conn->InTransaction());
  EXPECT_EQ(ModeloRows(c.dbName), Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27"}));
}

// What the stage tells as it goes: each model's outcome once, in order, as soon as it is known,
// its commit before it. Once nobody waits any more, no unit starts or commits and the models
// left are reported as not run; their rows stay as they were.
TEST(CatalogueHooks, TellEachModelOnceAndNothingChangesAfterTheStop) {
  Catalogue c(Access::Embedded,
              {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 7)"});
  std::vector<std::string> told;
  bool stop = false;
  db::CatalogueHooks hooks;
  hooks.beforeUnit = [&](std::size_t i) { told.push_back("unit " + std::to_string(i)); };
  hooks.committed = [&](std::size_t i) { told.push_back("committed " + std::to_string(i)); };
  hooks.known = [&](const db::ModelOutcome& o) {
    told.push_back(std::string("known ") + o.model.equip +
                   (o.Stored() ? " stored" : " not stored"));
    // The next unit has not started when its predecessor is told.
    stop = std::string(o.model.equip) == "TOPDATA INNER REP";
  };
  hooks.stopped = [&] { return stop; };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, hooks);

  EXPECT_EQ(told, (Rows{"unit 0", "committed 0", "known TOPDATA INNER REP PLUS stored", "unit 1",
                        "committed 1", "known TOPDATA INNER REP stored",
                        "known TOPDATA INNER REP PLUS 671 not stored",
                        "known TOPDATA INNER ZIVUZ 4 not stored"}));
  ExpectOutcome(outcome, {{"TOPDATA INNER REP PLUS 671", {"no longer waited for"}},
                          {"TOPDATA INNER ZIVUZ 4", {"no longer waited for"}}});
  EXPECT_EQ(ModeloRows(c.dbName), Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27",
                                          "TOPDATA INNER REP PLUS 671|7"}));
}

// The stage's connection reaches the server through a relay that can hold answers back and cut; the
// tests read the table directly. MODELO holds one model under an old code.
struct RelayedCatalogue {
  testsupport::TcpRelay relay{dbtest::ServerPort()};
  dbtest::TempDir dir;
  std::string direct = dbtest::DatabaseName(Access::Server, dir.Path() + "relayed.fdb");
  std::shared_ptr<db::TSQLConnection> conn;
  db::TSQLQuery query;

  RelayedCatalogue() {
    dbtest::CreateDatabase(direct,
                           {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER ZIVUZ 4', 9)"});
    dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                      dbtest::ConnectionsIni(relay.DatabaseName(dir.Path() + "relayed.fdb"),
                                             dbtest::SysdbaPassword()));
    dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());
    conn = dbtest::OpenLikeDataModule(dir.Path());
    query.SQLConnection = conn;
  }
};

// The server goes out of reach right after a model's unit was committed: its row is there, but
// it cannot be read back, so the model is not confirmed (not "not stored"); those after it are
// neither stored nor read back, and their old rows stay.
TEST(CatalogueConnectionCut, AfterACommitLeavesTheModelNotConfirmed) {
  RequireServer();
  RelayedCatalogue c;
  testsupport::TcpRelay& relay = c.relay;
  const std::string& direct = c.direct;
  db::TSQLQuery& query = c.query;
  db::CatalogueHooks hooks;
  hooks.committed = [&](std::size_t i) {
    if (std::string(db::kModels[i].equip) == "TOPDATA INNER REP") relay.Cut();
  };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(query, hooks);

  ExpectOutcome(outcome,
                {{"TOPDATA INNER REP", {"committed, not read back"}, db::ModelStatus::NotConfirmed},
                 {"TOPDATA INNER REP PLUS 671", {"not read back"}},
                 {"TOPDATA INNER ZIVUZ 4", {"not read back"}}});
  EXPECT_FALSE(c.conn->Connected());
  EXPECT_EQ(ModeloRows(direct), Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27",
                                        "TOPDATA INNER ZIVUZ 4|9"}));
}

// A model's commit reaches the server and its answer never comes back (held, then the
// connection cut): the row is there, so the model is not confirmed, never "not stored".
TEST(CatalogueConnectionCut, DuringACommitLeavesTheModelNotConfirmed) {
  RequireServer();
  RelayedCatalogue c;
  testsupport::TcpRelay& relay = c.relay;
  const std::string& direct = c.direct;
  db::TSQLQuery& query = c.query;
  const Rows landed =
      Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27", "TOPDATA INNER ZIVUZ 4|9"});
  std::thread cutter;
  db::CatalogueHooks hooks;
  hooks.committing = [&](std::size_t i) {
    if (std::string(db::kModels[i].equip) != "TOPDATA INNER REP") return true;
    relay.HoldReplies();
    // Cut once the server has committed, with its answer still held.
    cutter = std::thread([&] {
      for (int tries = 0; tries < 200 && ModeloRows(direct) != landed; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      relay.Cut();
    });
    return true;
  };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(query, hooks);
  cutter.join();

  ExpectOutcome(
      outcome,
      {{"TOPDATA INNER REP", {"commit sent", "not read back"}, db::ModelStatus::NotConfirmed},
       {"TOPDATA INNER REP PLUS 671", {"not read back"}},
       {"TOPDATA INNER ZIVUZ 4", {"not read back"}}});
  EXPECT_EQ(ModeloRows(direct), landed);
}

// Nobody hears of a commit any more: it is not sent, and the unit is undone.
TEST(CatalogueHooks, ACommitNobodyHearsOfIsNotSent) {
  Catalogue c(Access::Embedded, {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 7)"});
  db::CatalogueHooks hooks;
  hooks.committing = [](std::size_t i) {
    return std::string(db::kModels[i].equip) != "TOPDATA INNER REP";
  };
  bool stop = false;
  hooks.known = [&](const db::ModelOutcome& o) { stop = stop || !o.Stored(); };
  hooks.stopped = [&] { return stop; };

  const db::CatalogueOutcome outcome = db::UpdateModelCatalogue(c.query, hooks);

  ExpectOutcome(outcome, {{"TOPDATA INNER REP", {"code 7", "no longer waited for"}},
                          {"TOPDATA INNER REP PLUS 671", {"no longer waited for"}},
                          {"TOPDATA INNER ZIVUZ 4", {"no longer waited for"}}});
  EXPECT_EQ(ModeloRows(c.dbName), Sorted({"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|7"}));
}

}  // namespace
