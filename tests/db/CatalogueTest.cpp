// The catalogue stage against a real Firebird, embedded and through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <unistd.h>

#include "FirebirdTest.h"
#include "app/Texts.h"
#include "db/Catalogue.h"

namespace {

using dbtest::Access;
using Rows = std::vector<std::string>;

// No key and no NOT NULL, so duplicate names, any code and missing values can all be stored.
// States that need a constraint create their own table.
const char kPlain[] = "CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER)";
// Each entry has the EQUIP|CODIGO form that ModeloRows selects. Order is free here, because both
// sides are sorted before they are compared.
const Rows kFour = {"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27", "TOPDATA INNER REP PLUS 671|44",
                    "TOPDATA INNER ZIVUZ 4|45"};

// Problem("TOPDATA INNER REP", 27) gives the prefix followed by "TOPDATA INNER REP (27)".
std::string Problem(const char* equip, int code) {
  return std::string(texts::kModelNotStoredPrefix) + equip + " (" + std::to_string(code) + ")";
}

// Follows the order of db::kModels. The tests compare whole vectors without sorting, so the stage
// has to report in that same order.
Rows AllProblems() {
  Rows out;
  for (const auto& m : db::kModels) out.push_back(Problem(m.equip, m.codigo));
  return out;
}

// Takes a by value, so appending to kFour here leaves the shared constant unchanged.
Rows Plus(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// Reads through an attachment of its own, so it sees only what the stage has committed. In SQL,
// joining NULL to a text gives NULL; COALESCE turns a missing code into -1 so that the row still
// shows its EQUIP.
Rows ModeloRows(const std::string& dbName) {
  return Sorted(dbtest::Texts(dbName, "SELECT EQUIP || '|' || COALESCE(CODIGO, -1) FROM MODELO"));
}

// ASSERT_TRUE returns from the enclosing function, which is why this helper returns void.
void RequireServer() {
  ASSERT_TRUE(dbtest::ServerAnswers(dbtest::ServerPort()))
      << "no Firebird server on 127.0.0.1:" << dbtest::ServerPort() << "; run scripts/firebird-server start";
}

// A database with a schema and rows, the two files pointing at it, and the stage's connection.
struct Catalogue {
  // Declared first and therefore destroyed last: query goes first, then conn, and the directory
  // with the database and the INI files after them.
  dbtest::TempDir dir;
  std::string dbName;
  std::unique_ptr<db::TSQLConnection> conn;
  db::TSQLQuery query;

  // The order matters: the database must exist and both INI files must be written before
  // OpenLikeDataModule reads them and connects. The port counts only for Access::Server;
  // DatabaseName ignores it for embedded access.
  Catalogue(Access access, const std::vector<std::string>& setup, int port = dbtest::ServerPort()) {
    dbName = dbtest::DatabaseName(access, dir.Path() + "catalogue.fdb", port);
    dbtest::CreateDatabase(dbName, setup);
    dbtest::WriteFile(dir.Path() + texts::kConnectionsIni, dbtest::ConnectionsIni(dbName, dbtest::SysdbaPassword()));
    dbtest::WriteFile(dir.Path() + texts::kDriversIni, dbtest::DriversIni());
    conn = dbtest::OpenLikeDataModule(dir.Path());
    // A plain pointer that query does not own, so conn has to outlive it.
    query.SQLConnection = conn.get();
  }
};

// Each model has its DELETE directly before its INSERT, which lets a rerun replace a row instead
// of adding another. The DELETE goes by EQUIP alone, so a different model that happens to use code
// 14 keeps its row.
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

struct State {
  const char* name;
  std::vector<std::string> setup;  // schema and rows before the run
  std::optional<Rows> after;       // MODELO afterwards (nullopt: no table to read)
  // Expected from the first and the second run alike.
  Rows problems;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of State.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const State& s, std::ostream* os) { *os << s.name; }

class CatalogueStates : public ::testing::TestWithParam<std::tuple<Access, State>> {};

// The second run works on what the first one left behind, so a stage that added rows or changed
// its report on repetition would fail here. Each combination builds a new database, so no case
// sees the rows of another.
TEST_P(CatalogueStates, EndAsExpectedAndStayOnSecondRun) {
  const auto& [access, state] = GetParam();
  if (access == Access::Server) RequireServer();
  Catalogue c(access, state.setup);

  EXPECT_EQ(db::UpdateModelCatalogue(c.query), state.problems);
  // Without a MODELO table the SELECT cannot be prepared and Texts would throw, so NoTable checks
  // only the reported problems.
  if (state.after) {
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(*state.after));
  }

  EXPECT_EQ(db::UpdateModelCatalogue(c.query), state.problems) << "second run";
  if (state.after) {
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(*state.after)) << "second run";
  }
  // Refused statements must not cost the connection: it is still open even after the states in
  // which every model is reported.
  EXPECT_TRUE(c.conn->Connected());
}

// In Duplicates, the DELETE by name removes all three REP rows (27, 27, 30) and one INSERT puts
// back 27. In CodeTakenUnderUniqueKey, OUTRO holds 44, so the INSERT for PLUS 671 fails and its
// DELETE must be undone, which leaves 7. In ReferencedByForeignKey, REP|27 can be neither deleted
// nor inserted again, yet it is not a problem because the wanted row is there.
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
     {kPlain, "INSERT INTO MODELO VALUES ('CONTROL ID', 14)", "INSERT INTO MODELO VALUES ('HENRY PRISMA', 27)",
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
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60) CHARACTER SET ISO8859_1 COLLATE PT_BR, CODIGO INTEGER)",
      "INSERT INTO MODELO VALUES ('Topdata Inner Rep', 5)", "INSERT INTO MODELO VALUES ('OUTRO', 27)"},
     Plus(kFour, {"OUTRO|27"}),
     {}},
    {"Duplicates",
     {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)", "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 30)",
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
     AllProblems()},
    // One code is taken by another model under a unique key: that model's old row stays and it is
    // reported; the others go in.
    {"CodeTakenUnderUniqueKey",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER UNIQUE)",
      "INSERT INTO MODELO VALUES ('OUTRO', 44)", "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS 671', 7)"},
     Rows{"TOPDATA INNER REP PLUS|14", "TOPDATA INNER REP|27", "TOPDATA INNER ZIVUZ 4|45", "OUTRO|44",
          "TOPDATA INNER REP PLUS 671|7"},
     {Problem("TOPDATA INNER REP PLUS 671", 44)}},
    // Rows still referenced cannot be deleted; a model already under its code counts as done, one
    // under another code gets its row beside the old one.
    {"ReferencedByForeignKey",
     {"CREATE TABLE MODELO (EQUIP VARCHAR(60), CODIGO INTEGER NOT NULL PRIMARY KEY)",
      "CREATE TABLE RELOGIO (ID INTEGER, CODIGO_MODELO INTEGER REFERENCES MODELO (CODIGO))",
      "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 27)", "INSERT INTO MODELO VALUES ('TOPDATA INNER REP PLUS', 99)",
      "INSERT INTO RELOGIO VALUES (1, 27)", "INSERT INTO RELOGIO VALUES (2, 99)"},
     Plus(kFour, {"TOPDATA INNER REP PLUS|99"}),
     {}},
    {"NoTable", {"CREATE TABLE OUTRA (N INTEGER)"}, std::nullopt, AllProblems()},
};

// Two kinds of access times eleven states give 22 tests.
INSTANTIATE_TEST_SUITE_P(Table, CatalogueStates,
                         ::testing::Combine(::testing::Values(Access::Embedded, Access::Server),
                                            ::testing::ValuesIn(kStates)),
                         [](const auto& info) {
                           // Gives names such as Embedded_Empty. GoogleTest accepts only letters,
                           // digits and underscores here and needs unique names, which also binds
                           // the name field of every new state.
                           return std::string(dbtest::AccessName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

class CatalogueConnection : public ::testing::TestWithParam<Access> {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so a missing server
  // gives one clear message.
  void SetUp() override {
    if (GetParam() == Access::Server) RequireServer();
  }
};

// Another attachment deletes the stage's own from MON$ATTACHMENTS before a unit; the stage opens
// the connection again and finishes.
TEST_P(CatalogueConnection, DroppedBetweenUnitsReconnects) {
  // Zero cuts before the first unit, two once earlier units have been through, so the work already
  // done must survive the reconnect.
  for (std::size_t cutBefore : {0u, 2u}) {
    // The row starts under code 2 and must end under 27, so a run that silently did nothing could
    // not pass.
    Catalogue c(GetParam(), {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"});
    std::size_t cuts = 0;
    const auto problems = db::UpdateModelCatalogue(c.query, [&](std::size_t unit) {
      if (unit != cutBefore) return;
      // This works from a separate attachment that spares itself, so the stage's connection is the
      // one that is lost.
      dbtest::KillOtherAttachments(c.dbName);
      ++cuts;
    });
    // Without this count the test could pass with no cut at all. It also requires that the
    // callback runs once for that unit, even though the connection is opened again.
    EXPECT_EQ(cuts, 1u);
    EXPECT_EQ(problems, Rows{}) << "cut before unit " << cutBefore;
    EXPECT_EQ(ModeloRows(c.dbName), Sorted(kFour)) << "cut before unit " << cutBefore;
    EXPECT_TRUE(c.conn->Connected());
  }
}

INSTANTIATE_TEST_SUITE_P(Both, CatalogueConnection, ::testing::Values(Access::Embedded, Access::Server),
                         [](const auto& info) { return std::string(dbtest::AccessName(info.param)); });

// A server of its own, stopped after the connection was opened: every statement fails quietly
// and every model is reported.
TEST(CatalogueServerGone, EveryModelReported) {
  dbtest::TempDir state;
  // Gives a port from 3100 to 3899, away from the default 3050; process 12345 gets 3100 + 345 =
  // 3445. Parallel test processes thus seldom choose the same one.
  const int port = 3000 + 100 + static_cast<int>(getpid() % 800);
  // Set only for the script commands. ServerPort() in this process does not see it, so the port is
  // passed to Catalogue explicitly.
  const std::string env = "FIREBIRD_TEST_PORT=" + std::to_string(port) + " FIREBIRD_TEST_STATE=" + state.Path() + "server";
  // A foreign server on this port would also keep answering after the stop below.
  ASSERT_FALSE(dbtest::ServerAnswers(port)) << "port " << port << " already taken";
  ASSERT_EQ(std::system((env + " " + dbtest::FirebirdServerScript() + " start >/dev/null").c_str()), 0);
  // Stops the server even when an ASSERT leaves the test early. On the normal path the stop
  // command runs a second time and its result is ignored. Being declared after state and before c,
  // it runs once c is gone and while the state directory still exists.
  struct Stop {
    std::string cmd;
    ~Stop() { (void)std::system(cmd.c_str()); }
  } stop{env + " " + dbtest::FirebirdServerScript() + " stop >/dev/null"};

  Catalogue c(Access::Server, {kPlain, "INSERT INTO MODELO VALUES ('TOPDATA INNER REP', 2)"}, port);
  ASSERT_EQ(std::system(stop.cmd.c_str()), 0);
  ASSERT_FALSE(dbtest::ServerAnswers(port));

  Rows problems;
  EXPECT_NO_THROW(problems = db::UpdateModelCatalogue(c.query));
  EXPECT_EQ(problems, AllProblems());
  // Unlike a refused statement, a lost server must leave the connection marked as closed.
  EXPECT_FALSE(c.conn->Connected());
}

}  // namespace
