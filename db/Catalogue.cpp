#include "db/Catalogue.h"

#include "app/Texts.h"
#include "db/SqlConnection.h"

namespace db {

namespace {

std::string DeleteStatement(const Model& m) {
  return std::string("DELETE FROM MODELO WHERE EQUIP = '") + m.equip + "'";
}

std::string InsertStatement(const Model& m) {
  return std::string("INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('") + m.equip + "', " +
         std::to_string(m.codigo) + ")";
}

std::string PresenceQuery(const Model& m) {
  return std::string("SELECT 1 FROM MODELO WHERE EQUIP = '") + m.equip +
         "' AND CODIGO = " + std::to_string(m.codigo);
}

enum class Outcome { Done, Failed, ConnectionLost };

Outcome Run(TSQLQuery& query, const std::string& statement) {
  try {
    query.Close();
    query.SQL.clear();
    query.SQL.push_back(statement);
    query.ExecSQL();
    return Outcome::Done;
  } catch (const EDatabaseError& e) {
    return e.ConnectionLost() ? Outcome::ConnectionLost : Outcome::Failed;
  } catch (...) {
    return Outcome::Failed;
  }
}

// One model's DELETE and INSERT as one transaction: committed when the INSERT went in, rolled
// back otherwise, so the old row is never lost. A failed DELETE (say a row still referenced)
// does not stop the INSERT.
Outcome RunUnit(TSQLQuery& query, const Model& m) {
  TSQLConnection* conn = query.SQLConnection;
  if (!conn) return Outcome::Failed;
  try {
    conn->StartTransaction();  // opens the connection first when it is closed
  } catch (const EDatabaseError& e) {
    return e.ConnectionLost() ? Outcome::ConnectionLost : Outcome::Failed;
  } catch (...) {
    return Outcome::Failed;
  }
  if (Run(query, DeleteStatement(m)) == Outcome::ConnectionLost) {
    conn->Rollback();
    return Outcome::ConnectionLost;
  }
  const Outcome inserted = Run(query, InsertStatement(m));
  if (inserted != Outcome::Done) {
    conn->Rollback();
    return inserted;
  }
  try {
    conn->Commit();
    return Outcome::Done;
  } catch (const EDatabaseError& e) {
    return e.ConnectionLost() ? Outcome::ConnectionLost : Outcome::Failed;
  } catch (...) {
    return Outcome::Failed;
  }
}

bool IsStored(TSQLQuery& query, const Model& m) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      query.Close();
      query.SQL.clear();
      query.SQL.push_back(PresenceQuery(m));
      return query.HasRows();
    } catch (const EDatabaseError& e) {
      if (!e.ConnectionLost()) return false;
    } catch (...) {
      return false;
    }
  }
  return false;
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

std::vector<std::string> UpdateModelCatalogue(TSQLQuery& query) { return UpdateModelCatalogue(query, {}); }

std::vector<std::string> UpdateModelCatalogue(TSQLQuery& query,
                                              const std::function<void(std::size_t)>& beforeUnit) {
  std::vector<std::string> problems;
  try {
    for (std::size_t i = 0; i < std::size(kModels); ++i) {
      if (beforeUnit) beforeUnit(i);
      // A unit cut by a lost connection runs once more on the reopened connection.
      if (RunUnit(query, kModels[i]) == Outcome::ConnectionLost) RunUnit(query, kModels[i]);
    }
    for (const Model& m : kModels)
      if (!IsStored(query, m))
        problems.push_back(std::string(texts::kModelNotStoredPrefix) + m.equip + " (" +
                           std::to_string(m.codigo) + ")");
  } catch (...) {
    // Nothing leaves this stage.
  }
  return problems;
}

}  // namespace db
