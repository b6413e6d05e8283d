#include "db/Catalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "base/Text.h"
#include "db/SqlConnection.h"

namespace db {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kCount = std::size(kModels);

// Between two tries held back by another transaction's lock.
constexpr std::chrono::milliseconds kLockRetryPause{200};
// Between two tries to reach a server that went out of reach: a restart takes seconds.
constexpr std::chrono::milliseconds kReopenPause{500};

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

// Each model's statements run behind a savepoint of their own, so that a refusal undoes that model
// alone.
std::string SavepointName(std::size_t index) { return "MODELO_" + std::to_string(index + 1); }

// The database's text on one line, for the log.
std::string OneLine(const std::string& text) { return base::text::OneLine(text, "; "); }

struct StepResult {
  enum Kind { Done, Failed, ConnectionLost } kind = Done;
  bool lockConflict = false;
  std::string error;  // the database's text when not done
  // A commit carrying the model was sent: when it was not answered (kind not Done), its rows may
  // be there anyway.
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

// Opens a connection found lost again. The server was reached before with the same files, so
// whatever keeps it out of reach now (a restart, the network) counts as the connection still lost.
StepResult Reopen(TSQLConnection& conn) {
  StepResult r = Step([&] { conn.Open(); });
  if (r.kind == StepResult::Failed) r.kind = StepResult::ConnectionLost;
  return r;
}

bool Stopped(const CatalogueHooks& hooks) { return hooks.stopped && hooks.stopped(); }
bool Closing(const CatalogueHooks& hooks) { return hooks.closing && hooks.closing(); }

// What a model no longer waited for says in the log.
const char kStopped[] = "not run: the stage was no longer waited for";
const StepResult kStoppedResult{StepResult::Failed, false, kStopped};

// Whether to reach the server again once the connection was lost: at once the first time (an
// administrator dropped the attachment), then after short pauses while the stage has time (the
// server restarts). Never once nobody waits, nor after a close.
class Reconnects {
 public:
  Reconnects(const CatalogueHooks& hooks, Clock::time_point deadline)
      : hooks_(hooks), deadline_(deadline) {}
  bool Again() {
    if (Stopped(hooks_) || Closing(hooks_)) return false;
    if (!used_) {
      used_ = true;
      return true;
    }
    if (Clock::now() + kReopenPause >= deadline_) return false;
    std::this_thread::sleep_for(kReopenPause);
    return true;
  }

 private:
  const CatalogueHooks& hooks_;
  Clock::time_point deadline_;
  bool used_ = false;
};

using Units = std::array<StepResult, kCount>;

// How one try of the PC's transaction went, model by model, and what follows it.
struct Try {
  Units unit;  // each model's part: Done once committed
  std::array<bool, kCount> commitSent{};
  enum Next { Over, Retry, Reopen } next = Over;  // Retry: held back by a lock, tried again

  Try& EndAll(const StepResult& r) {
    unit.fill(r);
    if (r.kind == StepResult::ConnectionLost) next = Reopen;
    return *this;
  }
};

// One transaction for the four models: MODELO reserved for protected write from its start (PCs
// queue here, so each one's DELETE sees the rows the PC before it committed), then for each model
// a savepoint, its DELETE and its INSERT. A refused statement undoes its own model back to the
// savepoint and the next model goes on; a lock conflict gives up the whole transaction when
// mayRetry says another try follows. One commit carries every model that went through, and the
// run hears of it before it is sent, or it is not sent. Whatever ends the transaction before its
// commit undoes all of it.
Try RunTry(TSQLQuery& query, const CatalogueHooks& hooks, int lockWaitSeconds,
           const std::function<bool()>& mayRetry) {
  Try t;
  TSQLConnection& conn = *query.SQLConnection;
  if (Stopped(hooks)) return t.EndAll(kStoppedResult);
  if (!conn.Connected()) {
    const StepResult r = Reopen(conn);
    if (r.kind != StepResult::Done) return t.EndAll(r);
  }
  std::optional<Transaction> transaction;
  StepResult r = Step([&] { transaction.emplace(conn, lockWaitSeconds, kCatalogueTable); });
  if (r.kind != StepResult::Done) {
    t.EndAll(r);
    if (r.lockConflict && mayRetry()) t.next = Try::Retry;
    return t;
  }
  std::array<bool, kCount> carried{};
  for (std::size_t i = 0; i < kCount; ++i) {
    if (Stopped(hooks)) return t.EndAll(kStoppedResult);
    if (hooks.beforeUnit) hooks.beforeUnit(i);
    const std::string savepoint = SavepointName(i);
    r = Run(query, "SAVEPOINT " + savepoint);
    for (const std::string& statement : {DeleteStatement(kModels[i]), InsertStatement(kModels[i])})
      if (r.kind == StepResult::Done) r = Run(query, statement);
    if (r.kind == StepResult::Done) {
      carried[i] = true;
      continue;
    }
    if (r.kind == StepResult::ConnectionLost) return t.EndAll(r);
    if (r.lockConflict && mayRetry()) {
      t.EndAll(r).next = Try::Retry;
      return t;
    }
    const StepResult back = Run(query, "ROLLBACK TO SAVEPOINT " + savepoint);
    if (back.kind != StepResult::Done) return t.EndAll(back);
    t.unit[i] = r;
  }
  if (std::none_of(carried.begin(), carried.end(), [](bool c) { return c; })) return t;
  auto endCarried = [&](const StepResult& end) {
    for (std::size_t i = 0; i < kCount; ++i)
      if (carried[i]) t.unit[i] = end;
  };
  // Once nobody waits for the stage, nothing more is committed: what no one will report must not
  // change.
  bool heard = !Stopped(hooks);
  for (std::size_t i = 0; i < kCount && heard; ++i)
    heard = !carried[i] || !hooks.committing || hooks.committing(i);
  if (!heard) {
    endCarried(kStoppedResult);
    return t;
  }
  r = Step([&] { transaction->Commit(); });
  endCarried(r);
  // A refusal is the server's answer: nothing was committed. A lost connection tells nothing.
  for (std::size_t i = 0; i < kCount; ++i)
    t.commitSent[i] = carried[i] && r.kind != StepResult::Failed;
  if (r.kind == StepResult::ConnectionLost) t.next = Try::Reopen;
  if (r.kind == StepResult::Failed && r.lockConflict && mayRetry()) t.next = Try::Retry;
  return t;
}

// Tries the PC's transaction until it is through or cannot be: held back by a lock, it is tried
// again while the stage is under deadline (each try waits at most the connection's lock wait, and
// ends by the deadline too, but a try always gets a second; a try started after a close does not
// wait at all); cut by a lost connection, it is done again on the reopened connection. A model
// whose commit went out in any try keeps that: its rows may be there.
Units RunWithinBound(TSQLQuery& query, const CatalogueHooks& hooks, Clock::time_point deadline) {
  TSQLConnection& conn = *query.SQLConnection;
  Reconnects reconnects(hooks, deadline);
  std::array<bool, kCount> sent{};
  const std::function<bool()> mayRetry = [&] {
    return conn.Options().waitOnLocks && Clock::now() + kLockRetryPause < deadline &&
           !Stopped(hooks) && !Closing(hooks);
  };
  for (;;) {
    int wait = 0;
    if (!Closing(hooks)) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
      wait = static_cast<int>(std::min<std::chrono::seconds::rep>(
          conn.LockWaitSeconds, std::max<std::chrono::seconds::rep>(1, left.count())));
    }
    const Try t = RunTry(query, hooks, wait, mayRetry);
    Units units = t.unit;
    for (std::size_t i = 0; i < kCount; ++i) {
      sent[i] = sent[i] || t.commitSent[i];
      units[i].commitSent = sent[i];
    }
    if (t.next == Try::Retry && !Stopped(hooks)) {
      std::this_thread::sleep_for(kLockRetryPause);
      continue;
    }
    if (t.next == Try::Reopen && reconnects.Again()) continue;
    return units;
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

using Codes = std::vector<std::optional<std::int64_t>>;

// Reads what MODELO holds for each model, all in one read-only snapshot: other PCs may rewrite
// the rows meanwhile, and a scan that saw a row before their commit and its successor after it
// would count two. A lost connection is reopened as the transaction's is.
StepResult ReadCodes(TSQLQuery& query, std::array<Codes, kCount>& codes, Reconnects& reconnects) {
  TSQLConnection& conn = *query.SQLConnection;
  for (;;) {
    StepResult read = conn.Connected() ? StepResult{} : Reopen(conn);
    if (read.kind == StepResult::Done) {
      read = Step([&] {
        Transaction snapshot(conn, Transaction::ConsistentRead{});
        for (std::size_t i = 0; i < kCount; ++i) {
          query.SQL.clear();
          query.SQL.push_back(CodesQuery(kModels[i]));
          codes[i] = query.IntegerColumn();
        }
        snapshot.Commit();
      });
    }
    if (read.kind != StepResult::ConnectionLost || !reconnects.Again()) return read;
  }
}

// Judges a model by the rows read back; unit is how its part of the transaction went, for the
// detail. A model whose commit was sent but that cannot be read back is not confirmed: its rows
// may well be there, even when the commit's answer never came. A model found in place although
// its statements were refused is stored, and the detail keeps the refusal (a user without the
// right to write MODELO, say) for whoever reads the log.
ModelOutcome Judge(const Model& m, const StepResult& unit, const StepResult& read,
                   const Codes& codes) {
  ModelOutcome out{m, ModelStatus::NotStored, {}};
  const std::string why =
      unit.kind == StepResult::Done
          ? std::string()
          : (unit.lockConflict ? "locked by another transaction: " : "") + unit.error;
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
      if (!why.empty()) out.detail = "already in place, not written: " + why;
      return out;
    }
  }
  if (!why.empty() && unit.error != read.error) out.detail += " - " + why;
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
  CatalogueOutcome outcome;
  for (const Model& m : kModels) outcome.push_back({m, ModelStatus::NotStored, {}});
  Units units;
  bool told = false;
  // Each model is told once, as not verified when the stage did not get to read it back.
  auto reportUnverified = [&](const std::string& why) {
    if (told) return;
    for (std::size_t i = 0; i < kCount; ++i) {
      outcome[i] = NotVerified(kModels[i], units[i].commitSent, why);
      Tell(hooks.known, outcome[i]);
    }
    told = true;
  };
  if (!query.SQLConnection) {
    reportUnverified("no connection");
    return outcome;
  }
  try {
    units = RunWithinBound(query, hooks, retryUntil);
    for (std::size_t i = 0; i < kCount; ++i)
      if (units[i].kind == StepResult::Done) Tell(hooks.committed, i);
    const bool anySent =
        std::any_of(units.begin(), units.end(), [](const StepResult& u) { return u.commitSent; });
    if (Stopped(hooks) && !anySent) {
      reportUnverified(kStopped);
      return outcome;
    }
    std::array<Codes, kCount> codes;
    Reconnects reconnects(hooks, retryUntil);
    const StepResult read = ReadCodes(query, codes, reconnects);
    for (std::size_t i = 0; i < kCount; ++i) {
      outcome[i] = Judge(kModels[i], units[i], read, codes[i]);
      Tell(hooks.known, outcome[i]);
    }
    told = true;
  } catch (const std::exception& e) {
    // Nothing leaves this stage (the transaction under way was undone by its guard), and nothing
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
