// The device-model catalogue stage.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "db/Bounds.h"

namespace db {

class TSQLQuery;

// The catalogue's table as the database knows it. Each model's transaction reserves it for
// protected write from its start: many PCs run the stage at once against one server, and two
// writers that both found no row would both insert one.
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
  NotStored,     // read back otherwise, or not read back after its unit failed
  NotConfirmed,  // its unit's commit was sent (answered or not), but its rows could not be read
                 // back
};

// What the stage found for one model afterwards.
struct ModelOutcome {
  Model model;  // from kModels
  ModelStatus status = ModelStatus::NotStored;
  std::string detail;  // why not stored, for the log (what was found, then the failure that
                       // caused it); empty when stored. Never holds the parameter list.
  bool Stored() const { return status == ModelStatus::Stored; }
};
using CatalogueOutcome = std::vector<ModelOutcome>;  // always the four models, in order

// Where the stage tells what it does as it goes; every hook may be empty. They are called on the
// thread that runs the stage.
struct CatalogueHooks {
  std::function<void(std::size_t)> beforeUnit;  // before model i's statements run
  // Model i's commit is about to be sent; false keeps it from being sent (nobody would hear of
  // it). Once sent, its rows may be there whatever its answer, or none.
  std::function<bool(std::size_t)> committing;
  std::function<void(std::size_t)> committed;      // model i's unit was committed
  std::function<void(const ModelOutcome&)> known;  // a model's outcome, once, as soon as known
  // True once nobody waits for the stage any more: no unit starts or commits after that.
  std::function<bool()> stopped;
  // True once the run was asked to end: a model held back by a lock gets no further try, so the
  // stage ends with the try under way instead of waiting out the whole queue.
  std::function<bool()> closing;
};

// A model whose row was not read back (why says what stopped it): not confirmed when its commit
// was sent, as its rows may be there, else not stored.
ModelOutcome NotVerified(const Model& model, bool commitSent, std::string why);

// The eight statements, in the order they run (DELETE then INSERT for each model).
std::vector<std::string> CatalogueStatements();

// Replaces each model in its own transaction over query and reads back what MODELO then holds
// for its name, model after model. A model held back by another transaction's lock is tried
// again, each try waiting at most the connection's lock wait, until retryFor has passed since
// the stage began (every model is tried at least once). Never throws.
CatalogueOutcome UpdateModelCatalogue(
    TSQLQuery& query, const CatalogueHooks& hooks = {},
    std::chrono::milliseconds retryFor = std::chrono::seconds(kCatalogueRetrySeconds));

// Reads what MODELO holds for each model in one read-only snapshot and judges it by the
// read-back's rule (Stored, or NotStored with what was found); writes nothing, takes no lock and
// needs only SELECT on the table. Never throws.
CatalogueOutcome CheckModelCatalogue(TSQLQuery& query);

}  // namespace db
