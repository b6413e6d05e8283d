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

// The eight statements, in the order they run (DELETE then INSERT for each model).
std::vector<std::string> CatalogueStatements();

// Runs the statements over query; never throws. Returns one problem line for each model that is
// not in MODELO under its code afterwards ("Modelo não gravado: NAME (CODE)").
std::vector<std::string> UpdateModelCatalogue(TSQLQuery& query);

// The same, calling beforeUnit(i) before model i's statements run (0 to 3).
std::vector<std::string> UpdateModelCatalogue(TSQLQuery& query,
                                              const std::function<void(std::size_t)>& beforeUnit);

}  // namespace db
