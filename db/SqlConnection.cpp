#include "db/SqlConnection.h"

#include <cstring>

#include "base/Text.h"
#include "db/Bounds.h"
#include "db/FbClient.h"

namespace db {

namespace {

// A parameter block's number: its tag, its length (4), and four bytes least significant first,
// whatever the machine.
void AddNumber(std::string& block, char tag, std::uint32_t value) {
  block += tag;
  block += static_cast<char>(4);
  for (int i = 0; i < 4; ++i) block += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AddString(std::string& block, char tag, const std::string& value) {
  if (value.size() > 255)
    throw EDatabaseError(ErrorKind::Configuration, "Connection parameter too long");
  block += tag;
  block += static_cast<char>(value.size());
  block += value;
}

std::string BuildDpb(const ConnectionOptions& o) {
  std::string dpb(1, dpb::kVersion1);
  AddString(dpb, dpb::kUserName, o.userName);
  AddString(dpb, dpb::kPassword, o.password);
  if (!o.roleName.empty()) AddString(dpb, dpb::kSqlRoleName, o.roleName);
  if (!o.serverCharSet.empty()) AddString(dpb, dpb::kLcCtype, o.serverCharSet);
  AddNumber(dpb, dpb::kSqlDialect, static_cast<std::uint32_t>(o.sqlDialect));
  // A server that does not answer fails the attach instead of holding it; the open's own bound
  // covers what this limit does not.
  AddNumber(dpb, dpb::kConnectTimeout, static_cast<std::uint32_t>(kConnectTimeoutSeconds));
  return dpb;
}

// Without a lock-wait bound a transaction never waits: an endless wait is never asked for. A
// reserved table is taken for protected write when the transaction starts, under the same wait.
std::string BuildTpb(const ConnectionOptions& o, std::optional<int> lockWaitSeconds,
                     char lockTimeoutTag, const std::string& reserved) {
  std::string t(1, tpb::kVersion3);
  switch (o.isolation) {
    case Isolation::RepeatableRead:
      t += tpb::kConcurrency;
      break;
    case Isolation::ReadCommitted:
    case Isolation::DirtyRead:  // the server has no dirty read; the closest is read committed
      t += tpb::kReadCommitted;
      t += tpb::kRecVersion;
      break;
  }
  if (lockWaitSeconds) {
    t += tpb::kWait;
    AddNumber(t, lockTimeoutTag, static_cast<std::uint32_t>(*lockWaitSeconds));
  } else {
    t += tpb::kNowait;
  }
  t += tpb::kWrite;
  if (!reserved.empty()) {
    t += tpb::kLockWrite;
    t += static_cast<char>(reserved.size());
    t += reserved;
    t += tpb::kProtected;
  }
  return t;
}

}  // namespace

struct TSQLConnection::Impl {
  std::shared_ptr<FbClient> client;
  ConnectionConfig config;  // of the last Open(config)
  bool configured = false;
  FbHandle db{};
  FbHandle tr{};                       // the active transaction, when a guard holds one
  const Transaction* owner = nullptr;  // the guard that holds it
  bool lockWaitRefused = false;        // the server refused the lock-wait bound on this attachment

  bool Connected() const { return db != FbHandle{}; }

  // The one place a transaction is undone: by its guard, or with its attachment. Tells whether
  // the rollback showed the connection lost.
  bool RollbackActive() {
    if (tr == FbHandle{}) {
      owner = nullptr;
      return false;
    }
    StatusVector status{};
    client->Api().rollback_transaction(status, &tr);
    tr = FbHandle{};
    owner = nullptr;
    return ShowsConnectionLost(status);
  }

  // Drops the attachment without a word; used on close and when the connection is found lost.
  void DropQuietly() {
    RollbackActive();
    if (db != FbHandle{}) {
      StatusVector status{};
      if (client) client->Api().detach_database(status, &db);
      db = FbHandle{};
    }
  }

  // Turns a failed status into an EDatabaseError; a lost connection is closed first so that the
  // next statement opens it again. An attach that was refused lost nothing and met no lock.
  [[noreturn]] void Raise(const IscStatus* status) {
    const bool attached = Connected();
    const bool lost = attached && ShowsConnectionLost(status);
    EDatabaseError error(ErrorKind::Database, client->ErrorText(status), GdsCode(status), lost,
                         attached && ShowsLockConflict(status));
    if (lost) DropQuietly();
    throw error;
  }

  // Every client call's status goes through here.
  void Check(const IscStatus* status) {
    if (Failed(status)) Raise(status);
  }

  // A statement handle of this attachment, freed however the run ends (with the attachment
  // when that is gone).
  class Statement {
   public:
    explicit Statement(Impl& c) : c_(c) {
      StatusVector status{};
      c_.client->Api().dsql_allocate_statement(status, &c_.db, &handle_);
      c_.Check(status);
    }
    ~Statement() {
      if (handle_ != FbHandle{} && c_.Connected()) {
        StatusVector status{};
        c_.client->Api().dsql_free_statement(status, &handle_, kDsqlDrop);
      }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    FbHandle& Handle() { return handle_; }

   private:
    Impl& c_;
    FbHandle handle_{};
  };

  FbHandle Start(const std::string& tpb, StatusVector& status) {
    FbHandle handle{};
    TransactionElement teb{};
    teb.db = &db;
    teb.tpbLength = static_cast<IscLong>(tpb.size());
    teb.tpb = tpb.data();
    client->Api().start_multiple(status, &handle, 1, &teb);
    return handle;
  }

  FbHandle StartTransaction(int lockWaitSeconds, char lockTimeoutTag, const std::string& reserved) {
    StatusVector status{};
    if (config.options.waitOnLocks && !lockWaitRefused && lockWaitSeconds > 0) {
      const FbHandle handle =
          Start(BuildTpb(config.options, lockWaitSeconds, lockTimeoutTag, reserved), status);
      if (!Failed(status)) return handle;
      // A server that does not know the bound refuses the whole block; without it, the
      // transaction must not wait at all, so the caller's retries keep the bound.
      if (!ShowsTpbRefused(status) || ShowsConnectionLost(status)) Raise(status);
      // Known from now on, even when this start meets a lock too.
      lockWaitRefused = true;
      StatusVector again{};
      const FbHandle fallback =
          Start(BuildTpb(config.options, std::nullopt, lockTimeoutTag, reserved), again);
      Check(again);
      return fallback;
    }
    const FbHandle handle =
        Start(BuildTpb(config.options, std::nullopt, lockTimeoutTag, reserved), status);
    Check(status);
    return handle;
  }
};

TSQLConnection::TSQLConnection() : LockTimeoutTag(tpb::kLockTimeout), impl_(new Impl) {}
TSQLConnection::~TSQLConnection() { Close(); }

void TSQLConnection::Open(const ConnectionConfig& config) {
  if (Connected()) return;
  impl_->config = config;
  impl_->configured = true;
  Open();
}

void TSQLConnection::Open() {
  if (Connected()) return;
  if (!impl_->configured)
    throw EDatabaseError(ErrorKind::Configuration, "Connection not configured");
  const ConnectionConfig& config = impl_->config;
  const std::string& vendorLib = config.driver.vendorLib;

  std::shared_ptr<FbClient> client = impl_->client;
  if (!client || client->Name() != vendorLib) {
    client = FbClient::Load(vendorLib, ClientLibraryLoading);
    if (ClientLibraryLoaded) ClientLibraryLoaded(client->LoadedPath());
  }
  // Kept even when the attach fails, so that what was loaded can be told.
  impl_->client = client;

  const std::string dpb = BuildDpb(config.options);
  const std::string& database = config.options.database;
  if (database.size() > 32767)
    throw EDatabaseError(ErrorKind::Configuration, "Database name too long");
  StatusVector status{};
  FbHandle db{};
  client->Api().attach_database(status, static_cast<IscShort>(database.size()), database.c_str(),
                                &db, static_cast<IscShort>(dpb.size()), dpb.data());
  impl_->Check(status);
  // Without a handle nothing is attached, whatever the status says: every statement would fail.
  if (db == FbHandle{})
    throw EDatabaseError(ErrorKind::ClientLibrary,
                         "the client library reported the attach done but gave no database "
                         "handle");

  impl_->db = db;
  impl_->tr = FbHandle{};
  impl_->owner = nullptr;
  impl_->lockWaitRefused = false;
}

void TSQLConnection::Close() { impl_->DropQuietly(); }

bool TSQLConnection::Connected() const { return impl_->Connected(); }
bool TSQLConnection::InTransaction() const { return impl_->tr != FbHandle{}; }

const ConnectionConfig& TSQLConnection::Config() const { return impl_->config; }
bool TSQLConnection::LockWaitRefused() const { return impl_->lockWaitRefused; }
const ConnectionOptions& TSQLConnection::Options() const { return impl_->config.options; }
// ---------------------------------------------------------------------------------------------

Transaction::Transaction(TSQLConnection& connection)
    : Transaction(connection, connection.LockWaitSeconds) {}

Transaction::Transaction(TSQLConnection& connection, int lockWaitSeconds,
                         const std::string& reserveForWrite)
    : connection_(connection) {
  if (reserveForWrite.size() > 255)
    throw EDatabaseError(ErrorKind::Configuration, "Table name too long");
  if (!connection.Connected()) connection.Open();
  TSQLConnection::Impl& c = *connection.impl_;
  if (c.tr != FbHandle{}) throw EDatabaseError(ErrorKind::Usage, "A transaction is already active");
  c.tr = c.StartTransaction(lockWaitSeconds, connection.LockTimeoutTag, reserveForWrite);
  c.owner = this;
}

Transaction::Transaction(TSQLConnection& connection, ConsistentRead) : connection_(connection) {
  if (!connection.Connected()) connection.Open();
  TSQLConnection::Impl& c = *connection.impl_;
  if (c.tr != FbHandle{}) throw EDatabaseError(ErrorKind::Usage, "A transaction is already active");
  // A snapshot that only reads takes no lock and waits for none.
  const std::string snapshot = {tpb::kVersion3, tpb::kConcurrency, tpb::kNowait, tpb::kRead};
  StatusVector status{};
  const FbHandle handle = c.Start(snapshot, status);
  c.Check(status);
  c.tr = handle;
  c.owner = this;
}

Transaction::~Transaction() {
  TSQLConnection::Impl& c = *connection_.impl_;
  // Gone already when its attachment was dropped; a rollback that finds the connection lost
  // closes it, so that the next statement opens it again.
  if (c.owner == this && c.RollbackActive()) c.DropQuietly();
}

void Transaction::Commit() {
  TSQLConnection::Impl& c = *connection_.impl_;
  if (c.owner != this) throw EDatabaseError(ErrorKind::Usage, "No transaction is active");
  StatusVector status{};
  c.client->Api().commit_transaction(status, &c.tr);
  c.Check(status);
  c.tr = FbHandle{};
  c.owner = nullptr;
}

// ---------------------------------------------------------------------------------------------

// The one way a statement runs: inside the connection's active transaction, or inside one of its
// own committed once the rows are read. The statement is prepared with columns as its output
// (none when null), bind sets the output up before it executes, read takes the rows afterwards.
template <typename Bind, typename Read>
auto TSQLQuery::Run(const std::string& text, XSqlda* columns, Bind bind, Read read) {
  TSQLConnection& conn = *SQLConnection;
  if (!conn.Connected()) conn.Open();
  TSQLConnection::Impl& c = *conn.impl_;
  std::optional<Transaction> own;
  if (c.tr == FbHandle{}) own.emplace(conn);
  auto result = [&] {
    const IscUShort dialect = static_cast<IscUShort>(c.config.options.sqlDialect);
    TSQLConnection::Impl::Statement st(c);
    StatusVector status{};
    c.client->Api().dsql_prepare(status, &c.tr, &st.Handle(), static_cast<IscUShort>(text.size()),
                                 text.c_str(), dialect, columns);
    c.Check(status);
    bind();
    c.client->Api().dsql_execute(status, &c.tr, &st.Handle(), dialect, nullptr);
    c.Check(status);
    return read(c, st.Handle());
  }();
  if (own) own->Commit();
  return result;
}

std::string TSQLQuery::StatementText() const {
  if (!SQLConnection) throw EDatabaseError(ErrorKind::Usage, "Missing SQLConnection property");
  std::string text = base::text::JoinLines(SQL);
  if (text.size() > 65535) throw EDatabaseError(ErrorKind::Usage, "Statement too long");
  return text;
}

void TSQLQuery::ExecSQL() {
  const std::string text = StatementText();
  TSQLConnection& conn = *SQLConnection;
  if (!conn.Connected()) conn.Open();
  TSQLConnection::Impl& c = *conn.impl_;
  const auto immediate = c.client->Api().dsql_execute_immediate;
  if (!immediate) {
    Run(
        text, nullptr, [] {}, [](TSQLConnection::Impl&, FbHandle&) { return 0; });
    return;
  }
  // One call, and one round trip to a server, instead of a prepare and an execute: a transaction
  // that holds a table others wait for holds it that much less.
  std::optional<Transaction> own;
  if (c.tr == FbHandle{}) own.emplace(conn);
  StatusVector status{};
  immediate(status, &c.db, &c.tr, static_cast<IscUShort>(text.size()), text.c_str(),
            static_cast<IscUShort>(c.config.options.sqlDialect), nullptr);
  c.Check(status);
  if (own) own->Commit();
}

std::vector<std::optional<std::int64_t>> TSQLQuery::IntegerColumn() {
  XSqlda da{};
  da.version = kSqldaVersion1;
  da.sqln = 1;
  // The database converts whatever the column holds to a whole number, or refuses.
  std::int64_t value = 0;
  IscShort isNull = 0;
  auto bind = [&] {
    if (da.sqld != 1) throw EDatabaseError(ErrorKind::Usage, "The query must return one column");
    XSqlVar& v = da.sqlvar[0];
    v.sqltype = kSqlInt64 + 1;  // odd: may be null
    v.sqlscale = 0;
    v.sqllen = sizeof value;
    v.sqldata = reinterpret_cast<char*>(&value);
    v.sqlind = &isNull;
  };
  return Run(StatementText(), &da, bind, [&](TSQLConnection::Impl& c, FbHandle& st) {
    std::vector<std::optional<std::int64_t>> rows;
    StatusVector status{};
    while (c.client->Api().dsql_fetch(status, &st, kSqldaVersion1, &da) != kFetchEof) {
      c.Check(status);
      rows.push_back(isNull ? std::nullopt : std::optional<std::int64_t>(value));
    }
    return rows;
  });
}

}  // namespace db
