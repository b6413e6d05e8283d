// Our own small stand-ins for the connection and statement components, over the database's
// client library (legacy isc_* API, loaded by name at open).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/ConnectionConfig.h"

namespace db {

class FbClient;  // the loaded client library (db/FbClient.h)
struct XSqlda;   // a statement's columns (db/FbClient.h)

// With WaitOnLocks on, the longest a transaction waits for a lock that another one holds; the
// catalogue stage tries again within its own time. Short, because a wait holds one of the server's
// threads: with many PCs queued for MODELO, a Firebird 3 server may leave the next request of the
// PC whose turn it is (and any new attachment) waiting for a thread until some wait has ended.
inline constexpr int kLockWaitSeconds = 1;

class TSQLConnection {
 public:
  TSQLConnection();
  ~TSQLConnection();
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;

  // With WaitOnLocks on, transactions wait at most this long for a lock, never without end (0:
  // they do not wait).
  int LockWaitSeconds = kLockWaitSeconds;
  // Told on the thread that opens, when Open(config) loads the client library: the file about to
  // be loaded, once found (a load may never end), and the file as the system loaded it, as soon
  // as the load has ended. Either may be empty.
  std::function<void(const std::string&)> ClientLibraryLoading;
  std::function<void(const std::string&)> ClientLibraryLoaded;
  // The transaction parameter that carries that bound. A server before Firebird 2.0 does not
  // know it and refuses the transaction; tests name a tag no server knows to be refused alike.
  char LockTimeoutTag;

  // Loads the client library that the configuration names and attaches to its database; keeps
  // the configuration for Open(). Throws EDatabaseError: ErrorKind::ClientLibrary when the library
  // would not load, ErrorKind::Database with the client's own text and code when it refused.
  void Open(const ConnectionConfig& config);
  // Opens again with the configuration of the last Open(config); the files are not read again.
  void Open();
  void Close();  // never throws; a no-op when closed
  bool Connected() const;
  // For the tests: true while a Transaction guard's transaction is active on this connection.
  bool InTransaction() const;

  // What the last Open(config) was given (the password included: keep it out of any log).
  const ConnectionConfig& Config() const;
  // For the tests: true once this attachment's server refused the lock-wait bound: with
  // WaitOnLocks on, transactions then do not wait at all, and the caller retries within the bound
  // instead.
  bool LockWaitRefused() const;

  const ConnectionOptions& Options() const;

 private:
  friend class TSQLQuery;
  friend class Transaction;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The connection's one explicit transaction, started with the connection's parameters (opening
// the connection first when it is closed) and undone when the guard goes unless Commit() ran.
// While it is active, statements over the connection run inside it, and in a transaction of
// their own, committed at once, otherwise. Throws EDatabaseError when it cannot start, or when
// another guard's transaction is active on the connection.
class Transaction {
 public:
  explicit Transaction(TSQLConnection& connection);
  // The same, waiting at most lockWaitSeconds for a lock when WaitOnLocks is on (not at all when
  // it is 0 or less). A table named
  // by reserveForWrite (as the database knows it: upper case, unquoted) is reserved for
  // protected write when the transaction starts: other writers of it queue behind this
  // transaction, readers go on. A reservation not had within the wait fails as a lock conflict.
  Transaction(TSQLConnection& connection, int lockWaitSeconds,
              const std::string& reserveForWrite = {});
  // A transaction that only reads and sees the database as it stood when it started, whatever
  // the configured isolation: a query's rows never mix what others committed while it ran.
  struct ConsistentRead {};
  Transaction(TSQLConnection& connection, ConsistentRead);
  ~Transaction();  // rolls back what was not committed; never throws
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws EDatabaseError when the commit fails (the transaction is then rolled back when the
  // guard goes) or when the transaction is gone with a lost connection.
  void Commit();

 private:
  TSQLConnection& connection_;
};

class TSQLQuery {
 public:
  // Shared, so that the connection lives while a query over it can still run, whoever else lets
  // it go (the database's own thread may still be running a statement of it).
  std::shared_ptr<TSQLConnection> SQLConnection;
  std::vector<std::string> SQL;  // lines, joined with line breaks

  // Prepares and executes a statement that returns no rows; opens the connection first when it
  // is closed. A failure that shows the connection lost closes it. Throws EDatabaseError.
  void ExecSQL();
  // Prepares and runs a query of one column and returns its values as whole numbers, in the
  // order returned (nullopt for null). A value that is no number is an error.
  std::vector<std::optional<std::int64_t>> IntegerColumn();

 private:
  // The statement's lines joined, once it is known to have a connection and to fit.
  std::string StatementText() const;
  template <typename Bind, typename Read>
  auto Run(const std::string& text, XSqlda* columns, Bind bind, Read read);
};

}  // namespace db
