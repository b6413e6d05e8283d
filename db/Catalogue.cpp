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
  return std::string("DELETE FROM ") + kCatalogueTable + " WHERE EQUIP = '" + m.equip + "'";
}

std::string InsertStatement(const Model& m) {
  return std::string("INSERT INTO ") + kCatalogueTable + " (EQUIP, CODIGO) VALUES ('" + m.equip +
         "', " + std::to_string(m.codigo) + ")";
}

// The rows the model's own DELETE matches, by the database's own comparison.
std::string CodesQuery(const Model& m) {
  return std::string("SELECT CODIGO FROM ") + kCatalogueTable + " WHERE EQUIP = '" + m.equip + "'";
}

// Each model's statements run behind a savepoint of their own, so that a refusal undoes that model
// alone.
std::string SavepointName(std::size_t index) { return "MODELO_" + std::to_string(index + 1); }

// The database's text on one line, for the log.
std::string OneLine(const std::string& text) { return base::text::OneLine(text, "; "); }

// A server that has no savepoints (InterBase before 7.1, Firebird 1.0) fails to parse the
// statement: SQL code -104, "Token unknown". The statement text is our own, so that answer can
// only mean the server does not know the words.
bool RefusesSavepoints(const std::string& error) {
  return error.find("Token unknown") != std::string::npos;
}

struct Answer {
  enum Kind { Done, Failed, ConnectionLost } kind = Done;
  bool lockConflict = false;
  std::string error;  // the database's text when not done
  // A commit carrying the model was sent: when it was not answered (kind not Done), its rows may
  // be there anyway.
  bool commitSent = false;
};

// Runs f, turning whatever it raises into an answer.
template <typename F>
Answer Ask(F f) {
  try {
    f();
    return {};
  } catch (const EDatabaseError& e) {
    return {e.ConnectionLost() ? Answer::ConnectionLost : Answer::Failed, e.LockConflict(),
            OneLine(e.what())};
  } catch (const std::exception& e) {
    return {Answer::Failed, false, OneLine(e.what())};
  } catch (...) {
    return {Answer::Failed, false, "unknown error"};
  }
}

Answer Execute(TSQLQuery& query, const std::string& statement) {
  return Ask([&] {
    query.SQL.clear();
    query.SQL.push_back(statement);
    query.ExecSQL();
  });
}

// Opens a connection found lost again. The server was reached before with the same files, so
// whatever keeps it out of reach now (a restart, the network) counts as the connection still lost.
Answer Reopen(TSQLConnection& conn) {
  Answer r = Ask([&] { conn.Open(); });
  if (r.kind == Answer::Failed) r.kind = Answer::ConnectionLost;
  return r;
}

bool Stopped(const CatalogueHooks& hooks) { return hooks.stopped && hooks.stopped(); }
bool Closing(const CatalogueHooks& hooks) { return hooks.closing && hooks.closing(); }

// What a model no longer waited for says in the log.
const char kStopped[] = "not run: the stage was no longer waited for";
const Answer kStoppedAnswer{Answer::Failed, false, kStopped};
// What the other models of a transaction given up for a model left half written say, unless a
// try after it writes them.
const Answer kUndone{Answer::Failed, false,
                         "not written: its transaction was given up for another model's refusal"};
// A connection found closed, before the client library said why.
const Answer kLost{Answer::ConnectionLost, false, "connection lost"};

// News that cannot be told must not stop the stage: it only tells.
void Tell(const CatalogueHooks& hooks, CatalogueNews::Kind kind, std::size_t index,
          const ModelOutcome* outcome = nullptr, const ConnectionNews* connection = nullptr) {
  if (!hooks.tell) return;
  CatalogueNews news;
  news.kind = kind;
  news.index = index;
  if (outcome) news.outcome = *outcome;
  if (connection) news.connection = *connection;
  try {
    hooks.tell(news);
  } catch (...) {
  }
}

void TellConnection(const CatalogueHooks& hooks, const ConnectionNews& connection) {
  Tell(hooks, CatalogueNews::Kind::Connection, 0, nullptr, &connection);
}

void TellLost(const CatalogueHooks& hooks, LostDuring during, const std::string& error) {
  ConnectionNews lost;
  lost.during = during;
  lost.text = error;
  TellConnection(hooks, lost);
}

// The run hears of a commit before it is sent, or it is not sent: a commit in flight when the
// stage is given up is then reported not confirmed, never not stored.
bool TellCommitting(const CatalogueHooks& hooks, std::size_t index) {
  if (!hooks.tell) return true;
  CatalogueNews news;
  news.kind = CatalogueNews::Kind::Committing;
  news.index = index;
  return hooks.tell(news);
}

// Reaches the server again once the connection was lost: at once the first time in the stage (an
// administrator dropped the attachment), then after short pauses while the stage has time (the
// server restarts). Never once nobody waits, nor after a close. Each reach is told, reached or
// not.
class Reconnects {
 public:
  Reconnects(const CatalogueHooks& hooks, Clock::time_point deadline)
      : hooks_(hooks), deadline_(deadline) {}

  // True once the connection is open again; false when the tries ended first (last: the error of
  // the last try, kept when there was none).
  bool Reach(TSQLConnection& conn, Answer& last) {
    const Clock::time_point lost = Clock::now();
    ConnectionNews told;
    auto tell = [&](bool reached, std::string why) {
      told.kind = reached ? ConnectionNews::Kind::Reached : ConnectionNews::Kind::NotReached;
      told.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost);
      told.text = std::move(why);
      TellConnection(hooks_, told);
      return reached;
    };
    for (;;) {
      if (Stopped(hooks_)) return false;  // nobody would hear of it
      if (Closing(hooks_)) return tell(false, "no further try once the run was asked to end");
      if (used_) {
        if (Clock::now() + kReopenPause >= deadline_)
          return tell(false, told.tries ? last.error : "the stage's time to try again had passed");
        std::this_thread::sleep_for(kReopenPause);
      }
      used_ = true;
      ++told.tries;
      const Answer r = Reopen(conn);
      if (r.kind == Answer::Done) return tell(true, {});
      last = r;
    }
  }

 private:
  const CatalogueHooks& hooks_;
  Clock::time_point deadline_;
  bool used_ = false;
};

using ModelAnswers = std::array<Answer, kCount>;
using Codes = std::vector<std::optional<std::int64_t>>;
using Mask = std::array<bool, kCount>;

std::string Mismatch(const Model& m, const Codes& codes);

// How one try of the PC's transaction went, model by model, and what follows it.
struct Try {
  ModelAnswers answer;  // each model's: Done once committed (or, read back in place, left alone)
  Mask commitSent{};
  Mask inPlace{};         // read back in place after an unanswered commit: not written again
  bool readBack = false;  // the models were read back in this try
  // Refused after a statement of it went through, with no savepoint to undo it: the try was
  // given up so that nothing of the model is committed, and the next one leaves it out.
  Mask halfWritten{};
  // Retry: held back by a lock, tried again; Redo: done again at once without halfWritten.
  enum Next { Over, Retry, Reopen, Redo } next = Over;
  LostDuring lostDuring = LostDuring::Transaction;  // when next is Reopen

  Try& EndAll(const Answer& r, const Mask& models) {
    for (std::size_t i = 0; i < kCount; ++i)
      if (models[i]) answer[i] = r;
    if (r.kind == Answer::ConnectionLost) next = Reopen;
    return *this;
  }
};

// Writes model i: its DELETE and its INSERT, behind a savepoint of its own while the server has
// them. The first refusal of the savepoint itself is told and clears savepoints for the rest of
// the stage; the model's statements then run without one. Each statement is whole on its own, so
// without a savepoint only a refusal after the DELETE went through leaves the model half written
// (halfWritten).
Answer WriteModel(TSQLQuery& query, std::size_t i, bool& savepoints,
                  const CatalogueHooks& hooks, bool& halfWritten) {
  Answer r;
  if (savepoints) {
    r = Execute(query, "SAVEPOINT " + SavepointName(i));
    if (r.kind == Answer::Failed && RefusesSavepoints(r.error)) {
      savepoints = false;
      ConnectionNews news;
      news.kind = ConnectionNews::Kind::NoSavepoints;
      news.text = r.error;
      TellConnection(hooks, news);
      r = {};
    }
  }
  bool first = true;
  for (const std::string& statement : {DeleteStatement(kModels[i]), InsertStatement(kModels[i])}) {
    if (r.kind != Answer::Done) break;
    r = Execute(query, statement);
    halfWritten = !savepoints && !first && r.kind != Answer::Done;
    first = false;
  }
  return r;
}

// One transaction for the models still to write (todo): MODELO reserved for protected write from
// its start (PCs queue here, so each one's DELETE sees the rows the PC before it committed), then
// for each model a savepoint, its DELETE and its INSERT. A refused statement undoes its own model
// back to the savepoint and the next model goes on. Without savepoints a refused DELETE changed
// nothing and the next model goes on, but a refused INSERT would leave its model deleted: the
// whole try is then given up (next Redo), to be done again without it. A lock conflict gives up the
// whole transaction when mayRetry says another try follows. One commit carries every model that
// went through, and the run hears of it before it is sent, or it is not sent. Whatever ends the
// transaction before its commit undoes all of it.
//
// readBack: a commit of an earlier try was not answered, so its rows may be there. The models are
// read first, inside this transaction: the reservation is had only once that earlier transaction
// has ended on the server (committed, or undone with its connection), and no other writer can
// change them until this one ends, so what is read is what the commit left. A model held right is
// not written again, so nothing of it (triggers included) runs twice; the others are written as
// usual. When they cannot be read, nothing is written: the commit may have landed.
Try RunTry(TSQLQuery& query, const CatalogueHooks& hooks, int lockWaitSeconds,
           const std::function<bool()>& mayRetry, Mask todo, bool readBack, bool& savepoints) {
  Try t;
  TSQLConnection& conn = *query.SQLConnection;
  if (Stopped(hooks)) return t.EndAll(kStoppedAnswer, todo);
  std::optional<Transaction> transaction;
  Answer r = Ask([&] { transaction.emplace(conn, lockWaitSeconds, kCatalogueTable); });
  if (r.kind != Answer::Done) {
    t.EndAll(r, todo);
    if (r.lockConflict && mayRetry()) t.next = Try::Retry;
    return t;
  }
  if (readBack) {
    ConnectionNews found;
    found.kind = ConnectionNews::Kind::ReadBack;
    std::array<Codes, kCount> codes;
    r = Ask([&] {
      for (std::size_t i = 0; i < kCount; ++i) {
        if (!todo[i]) continue;
        query.SQL.clear();
        query.SQL.push_back(CodesQuery(kModels[i]));
        codes[i] = query.IntegerColumn();
      }
    });
    if (r.kind == Answer::ConnectionLost) {
      t.lostDuring = LostDuring::ReadBack;
      return t.EndAll(r, todo);
    }
    if (r.kind != Answer::Done) {
      found.text = r.error;
      TellConnection(hooks, found);
      return t.EndAll(r, todo);
    }
    t.readBack = true;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!todo[i]) continue;
      ModelOutcome o{kModels[i], ModelStatus::NotStored, Mismatch(kModels[i], codes[i])};
      if (o.detail.empty()) {
        o.status = ModelStatus::Stored;
        t.inPlace[i] = true;
        todo[i] = false;
      }
      found.models.push_back(std::move(o));
    }
    TellConnection(hooks, found);
  }
  Mask carried{};
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!todo[i]) continue;
    if (Stopped(hooks)) return t.EndAll(kStoppedAnswer, todo);
    if (hooks.beforeModel) hooks.beforeModel(i);
    bool halfWritten = false;
    r = WriteModel(query, i, savepoints, hooks, halfWritten);
    if (r.kind == Answer::Done) {
      carried[i] = true;
      continue;
    }
    if (r.kind == Answer::ConnectionLost) return t.EndAll(r, todo);
    if (r.lockConflict && mayRetry()) {
      t.EndAll(r, todo).next = Try::Retry;
      return t;
    }
    if (halfWritten) {
      t.EndAll(kUndone, todo).answer[i] = r;
      t.halfWritten[i] = true;
      t.next = Try::Redo;
      return t;
    }
    t.answer[i] = r;
    if (!savepoints) continue;
    const Answer back = Execute(query, "ROLLBACK TO SAVEPOINT " + SavepointName(i));
    if (back.kind != Answer::Done) return t.EndAll(back, todo);
  }
  // Nothing to commit: the transaction wrote nothing, and its guard ends it.
  if (std::none_of(carried.begin(), carried.end(), [](bool c) { return c; })) return t;
  // Once nobody waits for the stage, nothing more is committed: what no one will report must not
  // change.
  bool heard = !Stopped(hooks);
  for (std::size_t i = 0; i < kCount && heard; ++i)
    heard = !carried[i] || TellCommitting(hooks, i);
  if (!heard) return t.EndAll(kStoppedAnswer, carried);
  r = Ask([&] { transaction->Commit(); });
  t.EndAll(r, carried);
  // A refusal is the server's answer: nothing was committed. A lost connection tells nothing.
  for (std::size_t i = 0; i < kCount; ++i)
    t.commitSent[i] = carried[i] && r.kind != Answer::Failed;
  if (r.kind == Answer::ConnectionLost) t.lostDuring = LostDuring::Commit;
  if (r.kind == Answer::Failed && r.lockConflict && mayRetry()) t.next = Try::Retry;
  return t;
}

// Tries the PC's transaction until it is through or cannot be: held back by a lock, it is tried
// again while the stage is under deadline (each try waits at most the connection's lock wait, and
// ends by the deadline too, but a try always gets a second; a try started after a close does not
// wait at all); cut by a lost connection, it is done again once the server is reached again. After
// a commit that was not answered, the next try reads the models back first and writes only those
// not held right. A model whose commit went out and was never read back keeps that: its rows may
// be there. A model left half written on a server without savepoints keeps its refusal, and the
// tries after leave it out.
ModelAnswers RunWithinBound(TSQLQuery& query, const CatalogueHooks& hooks, Clock::time_point deadline) {
  TSQLConnection& conn = *query.SQLConnection;
  Reconnects reconnects(hooks, deadline);
  ModelAnswers answers;
  Mask sent{};     // a commit carrying the model went out, and nobody has seen its rows since
  Mask inPlace{};  // read back in place after such a commit: done
  Mask leftOut{};  // refused half written without savepoints: not tried again
  // Known once for the connection: a server reached again is the same server.
  bool savepoints = true;
  const std::function<bool()> mayRetry = [&] {
    return conn.Options().waitOnLocks && Clock::now() + kLockRetryPause < deadline &&
           !Stopped(hooks) && !Closing(hooks);
  };
  auto result = [&] {
    for (std::size_t i = 0; i < kCount; ++i) answers[i].commitSent = sent[i] || inPlace[i];
    return answers;
  };
  // Found closed before any try, the connection was lost before the stage.
  std::optional<Answer> lost;
  if (!conn.Connected()) lost = kLost;
  for (;;) {
    if (lost) {
      Answer last = *lost;
      if (!reconnects.Reach(conn, last)) {
        // Each model still to write keeps how its last try ended (and whether a commit that
        // carried it went out); one never tried, the failure to reach the server.
        for (std::size_t i = 0; i < kCount; ++i)
          if (!inPlace[i] && answers[i].kind == Answer::Done) answers[i] = last;
        return result();
      }
      lost.reset();
    }
    int wait = 0;
    if (!Closing(hooks)) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
      wait = static_cast<int>(std::min<std::chrono::seconds::rep>(
          conn.LockWaitSeconds, std::max<std::chrono::seconds::rep>(1, left.count())));
    }
    Mask todo;
    for (std::size_t i = 0; i < kCount; ++i) todo[i] = !inPlace[i] && !leftOut[i];
    if (std::none_of(todo.begin(), todo.end(), [](bool d) { return d; })) return result();
    const bool readBack = std::any_of(sent.begin(), sent.end(), [](bool s) { return s; });
    const Try t = RunTry(query, hooks, wait, mayRetry, todo, readBack, savepoints);
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!todo[i]) continue;
      if (t.inPlace[i]) {
        // Its rows came with the commit whose answer was lost.
        inPlace[i] = true;
        sent[i] = false;
        answers[i] = {};
        continue;
      }
      answers[i] = t.answer[i];
      leftOut[i] = t.halfWritten[i];
      // Read back not in place, its earlier commit left nothing that counts any more.
      if (t.readBack && t.next != Try::Retry) sent[i] = false;
      sent[i] = sent[i] || t.commitSent[i];
    }
    if (t.next == Try::Retry && !Stopped(hooks)) {
      std::this_thread::sleep_for(kLockRetryPause);
      continue;
    }
    // A run asked to end gets no further try, even one that would not wait.
    if (t.next == Try::Redo && !Closing(hooks)) continue;
    if (t.next != Try::Reopen) return result();
    const auto lostAt = std::find_if(answers.begin(), answers.end(), [](const Answer& u) {
      return u.kind == Answer::ConnectionLost;
    });
    lost = lostAt == answers.end() ? kLost : *lostAt;
    TellLost(hooks, t.lostDuring, lost->error);
  }
}

// What the model's rows hold against the rule, exactly one row under its name with its code:
// empty when they keep it, else what was found.
std::string Mismatch(const Model& m, const Codes& codes) {
  if (codes.size() == 1 && codes[0] == m.codigo) return {};
  if (codes.empty()) return "no row";
  if (codes.size() > 1) return std::to_string(codes.size()) + " rows";
  return codes[0] ? "code " + std::to_string(*codes[0]) : "code null";
}

// Reads what MODELO holds for each model, all in one read-only snapshot: other PCs may rewrite
// the rows meanwhile, and a scan that saw a row before their commit and its successor after it
// would count two. A lost connection is reopened as the transaction's is.
Answer ReadCodes(TSQLQuery& query, std::array<Codes, kCount>& codes, Reconnects& reconnects,
                 const CatalogueHooks& hooks) {
  TSQLConnection& conn = *query.SQLConnection;
  Answer read = kLost;
  if (!conn.Connected() && !reconnects.Reach(conn, read)) return read;
  for (;;) {
    read = Ask([&] {
      Transaction snapshot(conn, Transaction::ConsistentRead{});
      for (std::size_t i = 0; i < kCount; ++i) {
        query.SQL.clear();
        query.SQL.push_back(CodesQuery(kModels[i]));
        codes[i] = query.IntegerColumn();
      }
      snapshot.Commit();
    });
    if (read.kind != Answer::ConnectionLost) return read;
    TellLost(hooks, LostDuring::ReadBack, read.error);
    if (!reconnects.Reach(conn, read)) return read;
  }
}

// Judges a model by the rows read back; answer is how its part of the transaction went, for the
// detail. A model whose commit was sent but that cannot be read back is not confirmed: its rows
// may well be there, even when the commit's answer never came. A model found in place although
// its statements were refused is stored, and the detail keeps the refusal (a user without the
// right to write MODELO, say) for whoever reads the log.
ModelOutcome Judge(const Model& m, const Answer& answer, const Answer& read, const Codes& codes) {
  ModelOutcome out{m, ModelStatus::NotStored, {}};
  const std::string why =
      answer.kind == Answer::Done
          ? std::string()
          : (answer.lockConflict ? "locked by another transaction: " : "") + answer.error;
  if (read.kind != Answer::Done && answer.kind == Answer::Done)
    return NotVerified(m, true, "committed, not read back: " + read.error);
  if (read.kind != Answer::Done && answer.commitSent)
    return NotVerified(
        m, true,
        "commit sent, its answer lost (" + answer.error + "), not read back: " + read.error);
  if (read.kind != Answer::Done) {
    out.detail = "not read back: " + read.error;
  } else {
    out.detail = Mismatch(m, codes);
    if (out.detail.empty()) {
      out.status = ModelStatus::Stored;
      if (!why.empty()) out.detail = "already in place, not written: " + why;
      return out;
    }
  }
  if (!why.empty() && answer.error != read.error) out.detail += " - " + why;
  return out;
}

}  // namespace

ModelOutcome NotVerified(const Model& model, bool commitSent, std::string why) {
  return {model, commitSent ? ModelStatus::NotConfirmed : ModelStatus::NotStored, std::move(why)};
}

CatalogueProgress::CatalogueProgress() {
  for (std::size_t i = 0; i < kCount; ++i)
    models_[i].outcome = {kModels[i], ModelStatus::NotStored, {}};
}

const ModelOutcome* CatalogueProgress::Take(const CatalogueNews& news) {
  if (news.index >= kCount || news.kind == CatalogueNews::Kind::Connection) return nullptr;
  Entry& e = models_[news.index];
  if (e.reached == Reached::Known) return nullptr;
  switch (news.kind) {
    case CatalogueNews::Kind::Committing:
      if (e.reached == Reached::NotTold) e.reached = Reached::CommitSent;
      return nullptr;
    case CatalogueNews::Kind::Committed:
      e.reached = Reached::Committed;
      return nullptr;
    case CatalogueNews::Kind::Known:
    case CatalogueNews::Kind::Connection:
      break;
  }
  e = {Reached::Known, news.outcome};
  return &e.outcome;
}

std::vector<ModelOutcome> CatalogueProgress::GiveUp(const std::string& why) {
  std::vector<ModelOutcome> given;
  for (std::size_t i = 0; i < kCount; ++i) {
    Entry& e = models_[i];
    if (e.reached == Reached::Known) continue;
    // A commit sent and not answered in time may have landed: the row is not known missing.
    const char* detail = e.reached == Reached::Committed    ? "committed, not read back: "
                         : e.reached == Reached::CommitSent ? "commit sent, not answered: "
                                                            : "not verified: ";
    e = {Reached::Known, NotVerified(kModels[i], e.reached != Reached::NotTold, detail + why)};
    given.push_back(e.outcome);
  }
  return given;
}

CatalogueOutcome CatalogueProgress::Known() const {
  CatalogueOutcome known;
  for (const Entry& e : models_)
    if (e.reached == Reached::Known) known.push_back(e.outcome);
  return known;
}

std::string CatalogueProgress::Summary() const {
  std::string text;
  for (const Entry& e : models_) {
    const ModelOutcome& m = e.outcome;
    const char* state = e.reached == Reached::Committed         ? "committed, not read back"
                        : e.reached == Reached::CommitSent      ? "its commit sent, not known"
                        : e.reached == Reached::NotTold         ? "not known"
                        : m.status == ModelStatus::Stored       ? "stored"
                        : m.status == ModelStatus::NotConfirmed ? "not confirmed"
                                                                : "not stored";
    if (!text.empty()) text += ", ";
    text += std::string(m.model.equip) + " (" + std::to_string(m.model.codigo) + ") " + state;
  }
  return text;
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
  ModelAnswers answers;
  bool told = false;
  // Each model is told once, as not verified when the stage did not get to read it back.
  auto reportUnverified = [&](const std::string& why) {
    if (told) return;
    for (std::size_t i = 0; i < kCount; ++i) {
      outcome[i] = NotVerified(kModels[i], answers[i].commitSent, why);
      Tell(hooks, CatalogueNews::Kind::Known, i, &outcome[i]);
    }
    told = true;
  };
  if (!query.SQLConnection) {
    reportUnverified("no connection");
    return outcome;
  }
  try {
    answers = RunWithinBound(query, hooks, retryUntil);
    for (std::size_t i = 0; i < kCount; ++i)
      if (answers[i].kind == Answer::Done) Tell(hooks, CatalogueNews::Kind::Committed, i);
    const bool anySent =
        std::any_of(answers.begin(), answers.end(), [](const Answer& u) { return u.commitSent; });
    if (Stopped(hooks) && !anySent) {
      reportUnverified(kStopped);
      return outcome;
    }
    std::array<Codes, kCount> codes;
    Reconnects reconnects(hooks, retryUntil);
    const Answer read = ReadCodes(query, codes, reconnects, hooks);
    for (std::size_t i = 0; i < kCount; ++i) {
      outcome[i] = Judge(kModels[i], answers[i], read, codes[i]);
      Tell(hooks, CatalogueNews::Kind::Known, i, &outcome[i]);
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
  const Answer read = Ask([&] {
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
    if (read.kind != Answer::Done) o.detail = "not read: " + read.error;
    if (o.detail.empty()) o.status = ModelStatus::Stored;
  }
  return outcome;
}

}  // namespace db
