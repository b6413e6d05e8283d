#include "db/Catalogue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "base/Text.h"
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
std::string OneLine(const std::string& text) { return base::text::OneLine(text, "; "); }

struct StepResult {
  enum Kind { Done, Failed, ConnectionLost } kind = Done;
  bool lockConflict = false;
  std::string error;  // the database's text when not done
  // A commit was sent: when it was not answered (kind not Done), its rows may be there anyway.
  bool commitSent = false;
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
    query.SQL.clear();
    query.SQL.push_back(statement);
    query.ExecSQL();
  });
}

bool Stopped(const CatalogueHooks& hooks) { return hooks.stopped && hooks.stopped(); }
bool Closing(const CatalogueHooks& hooks) { return hooks.closing && hooks.closing(); }

// What a unit or model no longer waited for says in the log.
const char kStopped[] = "not run: the stage was no longer waited for";

// One model's DELETE and INSERT as one transaction, committed only when both went through: a
// refused DELETE leaves the old rows alone and adds none beside them. Once nobody waits for the
// stage, nothing more is committed: what no one will report must not change.
StepResult RunUnit(TSQLQuery& query, std::size_t index, int lockWaitSeconds,
                   const CatalogueHooks& hooks) {
  const Model& m = kModels[index];
  const std::shared_ptr<TSQLConnection> conn = query.SQLConnection;
  if (!conn) return {StepResult::Failed, false, "no connection"};
  if (Stopped(hooks)) return {StepResult::Failed, false, kStopped};
  // Opens the connection first when it is closed; whatever ends the unit before its commit
  // undoes it. Other PCs' units wait for the table here, each in turn, so the DELETE of every
  // unit sees the rows the one before it committed.
  std::optional<Transaction> unit;
  StepResult r = Step([&] { unit.emplace(*conn, lockWaitSeconds, kCatalogueTable); });
  if (r.kind != StepResult::Done) return r;
  for (const std::string& statement : {DeleteStatement(m), InsertStatement(m)}) {
    r = Run(query, statement);
    if (r.kind != StepResult::Done) return r;
  }
  if (Stopped(hooks)) return {StepResult::Failed, false, kStopped};
  // Whoever waits hears that the commit goes out before it does, or it does not go out.
  if (hooks.committing && !hooks.committing(index)) return {StepResult::Failed, false, kStopped};
  r = Step([&] { unit->Commit(); });
  // A refusal is the server's answer: nothing was committed. A lost connection tells nothing.
  r.commitSent = r.kind != StepResult::Failed;
  return r;
}

// A unit refused by another transaction's lock is tried again until the deadline (each try waits
// at most the connection's lock wait, and ends by the deadline too, but a try always gets a
// second); one cut by a lost connection runs once more on the reopened connection.
StepResult RunUnitWithinBound(TSQLQuery& query, std::size_t index, const CatalogueHooks& hooks,
                              Clock::time_point deadline) {
  TSQLConnection& conn = *query.SQLConnection;
  bool reconnected = false;
  bool commitSent = false;  // by any try: a commit whose answer was lost may have landed
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
    const int wait = static_cast<int>(std::min<std::chrono::seconds::rep>(
        conn.LockWaitSeconds, std::max<long long>(1, left.count())));
    StepResult r = RunUnit(query, index, wait, hooks);
    commitSent = commitSent || r.commitSent;
    r.commitSent = commitSent;
    if (r.kind == StepResult::ConnectionLost && !reconnected) {
      reconnected = true;
      continue;
    }
    const bool retry = r.kind == StepResult::Failed && r.lockConflict &&
                       conn.Options().waitOnLocks && Clock::now() + kLockRetryPause < deadline &&
                       !Stopped(hooks) && !Closing(hooks);
    if (!retry) return r;
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

// What the model's rows hold against the rule, exactly one row under its name with its code:
// empty when they keep it, else what was found.
std::string Mismatch(const Model& m, const std::vector<std::optional<std::int64_t>>& codes) {
  if (codes.size() == 1 && codes[0] == m.codigo) return {};
  if (codes.empty()) return "no row";
  if (codes.size() > 1) return std::to_string(codes.size()) + " rows";
  return codes[0] ? "code " + std::to_string(*codes[0]) : "code null";
}

// Reads back the model's rows; unit is how its statements went, for the detail. A unit whose
// commit was sent but that cannot be read back is not confirmed: its rows may well be there,
// even when the commit's answer never came.
ModelOutcome Verify(TSQLQuery& query, const Model& m, const StepResult& unit) {
  ModelOutcome out{m, ModelStatus::NotStored, {}};
  std::vector<std::optional<std::int64_t>> codes;
  StepResult read;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Other PCs may rewrite the model's rows while they are read: a scan that saw a row before
    // their commit and its successor after it would count two. A snapshot sees one moment.
    read = Step([&] {
      Transaction snapshot(*query.SQLConnection, Transaction::ConsistentRead{});
      query.SQL.clear();
      query.SQL.push_back(CodesQuery(m));
      codes = query.IntegerColumn();
      snapshot.Commit();
    });
    if (read.kind != StepResult::ConnectionLost) break;
  }
  if (read.kind != StepResult::Done && unit.kind == StepResult::Done) {
    out.status = ModelStatus::NotConfirmed;
    out.detail = "committed, not read back: " + read.error;
    return out;
  }
  if (read.kind != StepResult::Done && unit.commitSent) {
    out.status = ModelStatus::NotConfirmed;
    out.detail = "commit sent, its answer lost (" + unit.error + "), not read back: " + read.error;
    return out;
  }
  if (read.kind != StepResult::Done) {
    out.detail = "not read back: " + read.error;
  } else {
    out.detail = Mismatch(m, codes);
    if (out.detail.empty()) {
      out.status = ModelStatus::Stored;
      return out;
    }
  }
  if (unit.kind != StepResult::Done && unit.error != read.error)
    out.detail += (unit.lockConflict ? " - locked by another transaction: " : " - ") + unit.error;
  return out;
}

// A hook that fails must not stop the stage: it only tells.
template <typename Hook, typename Arg>
void Tell(const Hook& hook, const Arg& arg) {
  if (!hook) return;
  try {
    hook(arg);
  } catch (...) {
  }
}

}  // namespace

ModelOutcome NotVerified(const Model& model, bool commitSent, std::string why) {
  return {model, commitSent ? ModelStatus::NotConfirmed : ModelStatus::NotStored, std::move(why)};
}

bool SameModel(const Model& a, const Model& b) {
  return std::string(a.equip) == b.equip && a.codigo == b.codigo;
}

std::size_t ModelIndex(const Model& model) {
  for (std::size_t i = 0; i < std::size(kModels); ++i)
    if (SameModel(kModels[i], model)) return i;
  return std::size(kModels);
}

std::vector<std::string> CatalogueStatements() {
  std::vector<std::string> out;
  for (const Model& m : kModels) {
    out.push_back(DeleteStatement(m));
    out.push_back(InsertStatement(m));
  }
  return out;
}

CatalogueOutcome UpdateModelCatalogue(TSQLQuery& query, const CatalogueHooks& hooks,
                                      std::chrono::milliseconds retryFor) {
  const Clock::time_point retryUntil = Clock::now() + retryFor;
  constexpr std::size_t kCount = std::size(kModels);
  CatalogueOutcome outcome;
  for (const Model& m : kModels) outcome.push_back({m, ModelStatus::NotStored, {}});
  bool committed[kCount] = {};
  std::size_t known = 0;
  // Each model is told once: those the stage did not get to are not verified.
  auto reportUnverified = [&](const std::string& why) {
    for (std::size_t i = known; i < kCount; ++i) {
      outcome[i] = NotVerified(kModels[i], committed[i], why);
      Tell(hooks.known, outcome[i]);
    }
    known = kCount;
  };
  if (!query.SQLConnection) {
    reportUnverified("no connection");
    return outcome;
  }
  try {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (Stopped(hooks)) break;
      if (hooks.beforeUnit) hooks.beforeUnit(i);
      const StepResult unit = RunUnitWithinBound(query, i, hooks, retryUntil);
      committed[i] = unit.commitSent;
      if (unit.kind == StepResult::Done) Tell(hooks.committed, i);
      outcome[i] = Verify(query, kModels[i], unit);
      known = i + 1;
      Tell(hooks.known, outcome[i]);
    }
    reportUnverified(kStopped);
  } catch (const std::exception& e) {
    // Nothing leaves this stage (a unit under way was undone by its guard), and nothing
    // unverified counts as stored.
    reportUnverified("unexpected error: " + OneLine(e.what()));
  } catch (...) {
    reportUnverified("unexpected error");
  }
  return outcome;
}

CatalogueOutcome CheckModelCatalogue(TSQLQuery& query) {
  CatalogueOutcome outcome;
  for (const Model& m : kModels) outcome.push_back({m, ModelStatus::NotStored, {}});
  // One snapshot for all four: the answer describes one moment, even while a PC rewrites rows.
  const StepResult read = Step([&] {
    if (!query.SQLConnection) throw EDatabaseError(ErrorKind::Usage, "no connection");
    Transaction snapshot(*query.SQLConnection, Transaction::ConsistentRead{});
    for (ModelOutcome& o : outcome) {
      query.SQL.clear();
      query.SQL.push_back(CodesQuery(o.model));
      o.detail = Mismatch(o.model, query.IntegerColumn());
    }
    snapshot.Commit();
  });
  for (ModelOutcome& o : outcome) {
    if (read.kind != StepResult::Done) o.detail = "not read: " + read.error;
    if (o.detail.empty()) o.status = ModelStatus::Stored;
  }
  return outcome;
}

}  // namespace db
