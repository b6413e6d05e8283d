// Our own small stand-ins for the connection and statement components, over the database's
// client library (legacy isc_* API, loaded by name at open).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "db/ConnectionConfig.h"

namespace db {

class FbClient;  // the loaded client library (db/FbClient.h)

class TSQLConnection {
 public:
  TSQLConnection();
  ~TSQLConnection();
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;

  // Loads the client library that the configuration names and attaches to its database; keeps
  // the configuration for Open(). Throws EDatabaseError: ErrorKind::ClientLibrary when the library
  // would not load, ErrorKind::Database with the client's own text and code when it refused.
  void Open(const ConnectionConfig& config);
  // Opens again with the configuration of the last Open(config); the files are not read again.
  void Open();
  void Close();  // never throws; a no-op when closed
  bool Connected() const;

  // Explicit transaction; statements run inside it while it is active, and in a transaction of
  // their own, committed at once, otherwise.
  void StartTransaction();
  void Commit();
  void Rollback();  // never throws
  bool InTransaction() const;

  // What the last Open(config) was given (the password included: keep it out of any log).
  const ConnectionConfig& Config() const;
  const ConnectionOptions& Options() const;
  int SQLDialect() const;
  // The client library's file as the system loaded it; empty before the first open.
  std::string ClientLibraryPath() const;

 private:
  friend class TSQLQuery;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TSQLQuery {
 public:
  TSQLQuery();
  ~TSQLQuery();
  TSQLConnection* SQLConnection = nullptr;
  int MaxBlobSize = -1;
  std::vector<std::string> SQL;  // lines, joined with line breaks

  void Close();    // releases the statement; never throws
  // Prepares and executes a statement that returns no rows; opens the connection first when it
  // is closed. A failure that shows the connection lost closes it. Throws EDatabaseError.
  void ExecSQL();
  // Prepares and runs a query and tells whether it returns at least one row.
  bool HasRows();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace db
