// The device-model catalogue stage.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace db {

class TSQLQuery;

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

// What the stage found for one model afterwards.
struct ModelOutcome {
  Model model;          // from kModels
  bool stored = false;  // exactly one row matches the model's name, and it holds the model's code
  std::string detail;   // why not stored, for the log (what was found, then the failure that
                        // caused it); empty when stored. Never holds the parameter list.
};
using CatalogueOutcome = std::vector<ModelOutcome>;  // always the four models, in order

// The eight statements, in the order they run (DELETE then INSERT for each model).
std::vector<std::string> CatalogueStatements();

// Replaces each model in its own transaction over query, then reads back what MODELO holds
// for each name. Never throws.
CatalogueOutcome UpdateModelCatalogue(TSQLQuery& query);

// The same, calling beforeUnit(i) before model i's statements run (0 to 3).
CatalogueOutcome UpdateModelCatalogue(TSQLQuery& query, const std::function<void(std::size_t)>& beforeUnit);

}  // namespace db
