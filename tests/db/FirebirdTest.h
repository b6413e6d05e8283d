// Shared fixtures for the tests that run against a real Firebird: embedded (a plain path) and
// through the server that scripts/firebird-server starts on 127.0.0.1.
#pragma once
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/db/ConfigFiles.h"
#include "db/SqlConnection.h"
#include "tests/support/ServerAnswers.h"
#include "tests/support/TempDir.h"

namespace dbtest {

enum class Access { Embedded, Server };
const char* AccessName(Access a);
inline void PrintTo(Access a, std::ostream* os) { *os << AccessName(a); }

// The SYSDBA password of the installed package; never printed.
std::string SysdbaPassword();
int ServerPort();  // FIREBIRD_TEST_PORT, else 3050
using testsupport::ServerAnswers;
std::string FirebirdServerScript();

// A private temporary directory, and writing a whole file.
using testsupport::TempDir;
using testsupport::WriteFile;

// What the Database entry names for a file reached this way.
std::string DatabaseName(Access access, const std::string& file, int port = ServerPort());

// Creates a database and runs each statement in it, each committed at once (raw client calls,
// independent of the layer under test).
void CreateDatabase(const std::string& dbName, const std::vector<std::string>& statements = {});
void Exec(const std::string& dbName, const std::vector<std::string>& statements);
// The rows of a query with one text column, in the order returned.
std::vector<std::string> Texts(const std::string& dbName, const std::string& sql);
// Deletes every user attachment of that database but the caller's own.
void KillOtherAttachments(const std::string& dbName);

// Another session: its own attachment and one open transaction that ran the statements, holding
// their locks until it ends (rolled back when still open at destruction). Ending it from another
// thread is fine.
class OtherSession {
 public:
  // reserved: a table the transaction reserves for protected write from its start.
  OtherSession(const std::string& dbName, const std::vector<std::string>& statements,
               const std::string& reserved = {});
  ~OtherSession();
  OtherSession(const OtherSession&) = delete;
  OtherSession& operator=(const OtherSession&) = delete;
  void Commit();
  void Rollback();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Statements that make a database with a MODELO table count the commits of transactions that wrote
// MODELO (attachments made after them), and that count so far.
std::vector<std::string> CountCatalogueCommits();
long long CatalogueCommits(const std::string& dbName);

// True when the query, of one column, returns at least one row.
bool HasRows(db::TSQLQuery& query);

// Opens a connection the way the data module does, from the files in dir (UTF-8, as Linux names
// it).
std::shared_ptr<db::TSQLConnection> OpenLikeDataModule(const std::string& dir);

}  // namespace dbtest
