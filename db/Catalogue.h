// The device-model catalogue stage.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/Bounds.h"

namespace db {

class TSQLQuery;

// The catalogue's table, as every statement of the stage names it. The stage's transaction
// reserves it for protected write from its start: many PCs run the stage at once against one
// server, and two writers that both found no row would both insert one.
inline constexpr char kCatalogueTable[] = "MODELO";

struct Model {
  const char* equip;
  int codigo;
};

inline constexpr Model kModels[4] = {
    {"TOPDATA INNER REP PLUS", 14},
    {"TOPDATA INNER REP", 27},
    {"TOPDATA INNER REP PLUS 671", 44},
    {"TOPDATA INNER ZIVUZ 4", 45},
};

// One model is another when both its name and its code are the same.
bool SameModel(const Model& a, const Model& b);
// The model's place in kModels; std::size(kModels) when it is none of them.
std::size_t ModelIndex(const Model& model);

enum class ModelStatus {
  Stored,        // read back: exactly one row under the model's name, holding the model's code
  NotStored,     // read back otherwise, or not read back after its statements failed
  NotConfirmed,  // a commit that carried it was sent (answered or not), but its rows could not be
                 // read back
};

// What the stage found for one model afterwards.
struct ModelOutcome {
  Model model;  // from kModels
  ModelStatus status = ModelStatus::NotStored;
  // For the log: why not stored (what was found, then the failure that caused it); for a model
  // stored although its statements were refused or held back (the rows were already in place),
  // that refusal; else empty. Never holds the parameter list.
  std::string detail;
  bool Stored() const { return status == ModelStatus::Stored; }
};
using CatalogueOutcome = std::vector<ModelOutcome>;  // always the four models, in order

// What the stage was doing when it found its connection lost.
enum class LostDuring {
  Transaction,  // the transaction before its commit: the server undoes it
  Commit,       // the commit was sent and not answered: its rows may be there, or none
  ReadBack,     // reading the models back
};

// What the stage tells of its connection as it goes, one piece of news at a time.
struct ConnectionNews {
  enum class Kind {
    Lost,        // found lost while `during` was under way; text: the client library's words
    Reached,     // reached again, by the `tries`-th open, `took` after the loss
    NotReached,  // the tries ended first (tries, took); text: the last try's error, or what
                 // ended them
    // After a commit that was not answered, read in the transaction that would write the models
    // again, once it holds the table (so that commit has landed or been undone by then). models:
    // each model read, Stored when the table holds it right (not written again), else NotStored
    // with what was found (written again). text: why they could not be read, else empty; then
    // nothing is written again, as the commit may have landed.
    ReadBack,
    // The server refused the first savepoint as a statement it does not know (text: its words):
    // the stage goes on without savepoints on this connection. Told once.
    NoSavepoints,
  } kind = Kind::Lost;
  LostDuring during = LostDuring::Transaction;
  int tries = 0;
  std::chrono::milliseconds took{};
  std::string text;
  std::vector<ModelOutcome> models;
};

// One piece of the stage's news: one value for each change, told on the stage's thread and handed
// to the run as it is, so every change crosses to the run in one hop.
struct CatalogueNews {
  enum class Kind {
    Committing,  // the commit that carries model `index` is about to be sent
    Committed,   // model `index`'s statements were committed (or, their answer lost, read back
                 // in place)
    Known,       // model `index`'s outcome, once, as soon as known
    Connection,  // the stage's connection: `connection`
  } kind = Kind::Known;
  std::size_t index = 0;  // the model's place in kModels
  ModelOutcome outcome{};
  ConnectionNews connection;
};

// Where the stage tells and asks as it goes; every member may be empty. They are called on the
// thread that runs the stage. One transaction carries the four models, so a try of it tells
// Committing for each model it carries, then (once committed) Committed for each; a try done
// again tells them again.
struct CatalogueHooks {
  // Each piece of news. False for a Committing keeps that commit from being sent: nobody would
  // hear of it, and once sent its rows may be there whatever its answer, or none.
  std::function<bool(const CatalogueNews&)> tell;
  std::function<void(std::size_t)> beforeModel;  // before model i's statements run
  // True once nobody waits for the stage any more: nothing starts or commits after that.
  std::function<bool()> stopped;
  // True once the run was asked to end: the transaction gets no further try, and a try that
  // starts after it does not wait for locks, so the stage ends within the try under way instead
  // of waiting out the whole queue.
  std::function<bool()> closing;
};

// A model whose row was not read back (why says what stopped it): not confirmed when its commit
// was sent, as its rows may be there, else not stored. The one rule for a model not verified.
ModelOutcome NotVerified(const Model& model, bool commitSent, std::string why);

// What the run knows of each model, from the stage's news: the one record of it.
class CatalogueProgress {
 public:
  CatalogueProgress();
  // Takes one piece of news about a model; returns the outcome it makes known for the first
  // time, else null. A model stays as first known.
  const ModelOutcome* Take(const CatalogueNews& news);
  // The stage ended with these models untold (why: what ended it): each is not verified, and
  // not confirmed when its commit went out. Returns them in catalogue order.
  std::vector<ModelOutcome> GiveUp(const std::string& why);
  // The models known so far, in catalogue order.
  CatalogueOutcome Known() const;
  // Each model and how far it got, for a line that ends the run early.
  std::string Summary() const;

 private:
  enum class Reached { NotTold, CommitSent, Committed, Known };
  struct Entry {
    Reached reached = Reached::NotTold;
    ModelOutcome outcome;  // when known
  };
  Entry models_[std::size(kModels)];
};

// For the tests: the eight statements, in the order they run (DELETE then INSERT for each model).
std::vector<std::string> CatalogueStatements();

// Replaces the four models over query in one transaction, each behind a savepoint of its own (a
// refused statement undoes only its model), with one commit, then reads back what MODELO holds
// for each name. Held back by another transaction's lock, the transaction is tried again, each try
// waiting at most the connection's lock wait, until retryFor has passed since the stage began (it
// is tried at least once); cut by a lost connection, it is done again once the server is reached
// again, within the same time. A commit sent and not answered is never simply done again: once the
// server is reached again the models are read back first, and only those the table does not hold
// right are written again, in one transaction as before. On a server without savepoints the
// models are written without them: a refused DELETE changed nothing, while a refused INSERT gives
// up the transaction, which is done again at once without that model (its old rows stay), so the
// others still go in with one commit. Never throws.
CatalogueOutcome UpdateModelCatalogue(
    TSQLQuery& query, const CatalogueHooks& hooks = {},
    std::chrono::milliseconds retryFor = std::chrono::seconds(kCatalogueRetrySeconds));

// Reads what MODELO holds for each model in one read-only snapshot and judges it by the
// read-back's rule (Stored, or NotStored with what was found); writes nothing, takes no lock and
// needs only SELECT on the table. Never throws.
CatalogueOutcome CheckModelCatalogue(TSQLQuery& query);

}  // namespace db
