#include "db/Catalogue.h"

#include <chrono>
#include <exception>
#include <thread>

#include "db/SqlConnection.h"

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

// Between two tries of a unit refused by another transaction's lock.
constexpr std::chrono::milliseconds kLockRetryPause{200};

std::string DeleteStatement(const Model& m) {
  return std::string("DELETE FROM MODELO WHERE EQUIP = '") + m.equip + "'";
}

std::string InsertStatement(const Model& m) {
  return std::string("INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('") + m.equip + "', " +
         std::to_string(m.codigo) + ")";
}

// The rows the model's own DELETE matches, by the database's own comparison.
std::string CodesQuery(const Model& m) {
  return std::string("SELECT CODIGO FROM MODELO WHERE EQUIP = '") + m.equip + "'";
}

// The database's text on one line, for the log.
std::string OneLine(std::string text) {
  for (std::string::size_type at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text.replace(at, 1, "; ");
  return text;
}

struct StepResult {
  enum Kind { Done, Failed, ConnectionLost } kind = Done;
  bool lockConflict = false;
  std::string error;  // the database's text when not done
};

// Runs f, turning whatever it raises into a result.
template <typename F>
StepResult Step(F f) {
  try {
    f();
    return {};
  } catch (const EDatabaseError& e) {
    return {e.ConnectionLost() ? StepResult::ConnectionLost : StepResult::Failed, e.LockConflict(),
            OneLine(e.what())};
  } catch (const std::exception& e) {
    return {StepResult::Failed, false, OneLine(e.what())};
  } catch (...) {
    return {StepResult::Failed, false, "unknown error"};
  }
}

StepResult Run(TSQLQuery& query, const std::string& statement) {
  return Step([&] {
    query.Close();
    query.SQL.clear();
    query.SQL.push_back(statement);
    query.ExecSQL();
  });
}

// One model's DELETE and INSERT as one transaction, committed only when both went through: a
// refused DELETE leaves the old rows alone and adds none beside them.
StepResult RunUnit(TSQLQuery& query, const Model& m, int lockWaitSeconds) {
  TSQLConnection* conn = query.SQLConnection;
  if (!conn) return {StepResult::Failed, false, "no connection"};
  // Opens the connection first when it is closed.
  StepResult r = Step([&] { conn->StartTransaction(lockWaitSeconds); });
  if (r.kind != StepResult::Done) return r;
  for (const std::string& statement : {DeleteStatement(m), InsertStatement(m)}) {
    r = Run(query, statement);
    if (r.kind != StepResult::Done) {
      conn->Rollback();
      return r;
    }
  }
  return Step([&] { conn->Commit(); });
}

// A unit refused by another transaction's lock is tried again until the bound has passed since
// it began (each try's own wait ends by then too); one cut by a lost connection runs once more
// on the reopened connection.
StepResult RunUnitWithinBound(TSQLQuery& query, const Model& m) {
  TSQLConnection& conn = *query.SQLConnection;
  const auto deadline = Clock::now() + std::chrono::seconds(conn.LockWaitSeconds);
  bool reconnected = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
    const StepResult r = RunUnit(query, m, static_cast<int>(left.count()));
    if (r.kind == StepResult::ConnectionLost && !reconnected) {
      reconnected = true;
      continue;
    }
    const bool retry = r.kind == StepResult::Failed && r.lockConflict && conn.Options().waitOnLocks &&
                       Clock::now() + kLockRetryPause < deadline;
    if (!retry) return r;
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

// Reads back the model's rows; unit is how its statements went, for the detail.
ModelOutcome Verify(TSQLQuery& query, const Model& m, const StepResult& unit) {
  ModelOutcome out{m, false, {}};
  std::vector<std::optional<std::int64_t>> codes;
  StepResult read;
  for (int attempt = 0; attempt < 2; ++attempt) {
    read = Step([&] {
      query.Close();
      query.SQL.clear();
      query.SQL.push_back(CodesQuery(m));
      codes = query.IntegerColumn();
    });
    if (read.kind != StepResult::ConnectionLost) break;
  }
  if (read.kind != StepResult::Done) {
    out.detail = "not read back: " + read.error;
  } else if (codes.size() == 1 && codes[0] == m.codigo) {
    out.stored = true;
    return out;
  } else if (codes.empty()) {
    out.detail = "no row";
  } else if (codes.size() > 1) {
    out.detail = std::to_string(codes.size()) + " rows";
  } else {
    out.detail = codes[0] ? "code " + std::to_string(*codes[0]) : "code null";
  }
  if (unit.kind != StepResult::Done && unit.error != read.error)
    out.detail += (unit.lockConflict ? " - locked by another transaction: " : " - ") + unit.error;
  return out;
}

}  // namespace

std::vector<std::string> CatalogueStatements() {
  std::vector<std::string> out;
  for (const Model& m : kModels) {
    out.push_back(DeleteStatement(m));
    out.push_back(InsertStatement(m));
  }
  return out;
}

CatalogueOutcome UpdateModelCatalogue(TSQLQuery& query) { return UpdateModelCatalogue(query, {}); }

CatalogueOutcome UpdateModelCatalogue(TSQLQuery& query, const std::function<void(std::size_t)>& beforeUnit) {
  CatalogueOutcome outcome;
  for (const Model& m : kModels) outcome.push_back({m, false, {}});
  std::size_t verified = 0;
  auto reportUnverified = [&](const std::string& why) {
    for (std::size_t i = verified; i < outcome.size(); ++i) outcome[i] = {kModels[i], false, why};
  };
  if (!query.SQLConnection) {
    reportUnverified("no connection");
    return outcome;
  }
  try {
    std::vector<StepResult> units;
    for (std::size_t i = 0; i < std::size(kModels); ++i) {
      if (beforeUnit) beforeUnit(i);
      units.push_back(RunUnitWithinBound(query, kModels[i]));
    }
    for (; verified < std::size(kModels); ++verified)
      outcome[verified] = Verify(query, kModels[verified], units[verified]);
  } catch (const std::exception& e) {
    // Nothing leaves this stage, and nothing unverified counts as stored.
    query.SQLConnection->Rollback();
    reportUnverified("unexpected error: " + OneLine(e.what()));
  } catch (...) {
    query.SQLConnection->Rollback();
    reportUnverified("unexpected error");
  }
  return outcome;
}

}  // namespace db
