#include "db/SqlConnection.h"

#include <cstring>

#include "base/Text.h"
#include "db/Bounds.h"
#include "db/FbClient.h"

namespace db {

namespace {

void AddNumber(std::string& block, char tag, std::uint32_t value) {
  block += tag;
  block += static_cast<char>(4);
  for (int i = 0; i < 4; ++i) block += static_cast<char>((value >> (8 * i)) & 0xFF);  // little-endian
}

void AddString(std::string& block, char tag, const std::string& value) {
  if (value.size() > 255) throw EDatabaseError(ErrorKind::Configuration, "Connection parameter too long");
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

// Without a lock-wait bound a transaction never waits: an endless wait is never asked for.
std::string BuildTpb(const ConnectionOptions& o, std::optional<int> lockWaitSeconds, char lockTimeoutTag) {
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
    t += lockTimeoutTag;
    t += static_cast<char>(4);
    const std::uint32_t seconds = static_cast<std::uint32_t>(*lockWaitSeconds < 1 ? 1 : *lockWaitSeconds);
    for (int i = 0; i < 4; ++i) t += static_cast<char>((seconds >> (8 * i)) & 0xFF);  // little-endian
  } else {
    t += tpb::kNowait;
  }
  t += tpb::kWrite;
  return t;
}

}  // namespace

struct TSQLConnection::Impl {
  std::shared_ptr<FbClient> client;
  ConnectionConfig config;  // of the last Open(config)
  bool configured = false;
  FbHandle db{};
  FbHandle tr{};  // the explicit transaction, when one is active
  bool lockWaitRefused = false;  // the server refused the lock-wait bound on this attachment

  bool Connected() const { return db != FbHandle{}; }

  // Drops the attachment without a word; used on close and when the connection is found lost.
  void DropQuietly() {
    StatusVector status{};
    if (tr != FbHandle{}) {
      if (client) client->Api().rollback_transaction(status, &tr);
      tr = FbHandle{};
    }
    if (db != FbHandle{}) {
      if (client) client->Api().detach_database(status, &db);
      db = FbHandle{};
    }
  }

  // Turns a failed status into an EDatabaseError; a lost connection is closed first so that the
  // next statement opens it again.
  [[noreturn]] void Raise(const IscStatus* status) {
    const bool lost = ShowsConnectionLost(status);
    EDatabaseError error(client->ErrorText(status), GdsCode(status), lost, ShowsLockConflict(status));
    if (lost) DropQuietly();
    throw error;
  }

  void Check(const IscStatus* status) {
    if (Failed(status)) Raise(status);
  }

  FbHandle Start(const std::string& tpb, StatusVector& status) {
    FbHandle handle{};
    TransactionElement teb{};
    teb.db = &db;
    teb.tpbLength = static_cast<IscLong>(tpb.size());
    teb.tpb = tpb.data();
    client->Api().start_multiple(status, &handle, 1, &teb);
    return handle;
  }

  FbHandle StartTransaction(int lockWaitSeconds, char lockTimeoutTag) {
    StatusVector status{};
    if (config.options.waitOnLocks && !lockWaitRefused) {
      const FbHandle handle = Start(BuildTpb(config.options, lockWaitSeconds, lockTimeoutTag), status);
      if (!Failed(status)) return handle;
      // A server that does not know the bound refuses the whole block; without it, the
      // transaction must not wait at all, so the caller's retries keep the bound.
      if (!ShowsTpbRefused(status) || ShowsConnectionLost(status)) Raise(status);
      StatusVector again{};
      const FbHandle fallback = Start(BuildTpb(config.options, std::nullopt, lockTimeoutTag), again);
      Check(again);
      lockWaitRefused = true;
      return fallback;
    }
    const FbHandle handle = Start(BuildTpb(config.options, std::nullopt, lockTimeoutTag), status);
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
  if (!impl_->configured) throw EDatabaseError(ErrorKind::Configuration, "Connection not configured");
  const ConnectionConfig& config = impl_->config;
  const std::string& vendorLib = config.driver.vendorLib;

  std::shared_ptr<FbClient> client = impl_->client;
  if (!client || client->Name() != vendorLib) client = FbClient::Load(vendorLib);
  // Kept even when the attach fails, so that what was loaded can be told.
  impl_->client = client;

  const std::string dpb = BuildDpb(config.options);
  const std::string& database = config.options.database;
  if (database.size() > 32767) throw EDatabaseError(ErrorKind::Configuration, "Database name too long");
  StatusVector status{};
  FbHandle db{};
  client->Api().attach_database(status, static_cast<IscShort>(database.size()), database.c_str(), &db,
                                static_cast<IscShort>(dpb.size()), dpb.data());
  if (Failed(status)) throw EDatabaseError(client->ErrorText(status), GdsCode(status));

  impl_->db = db;
  impl_->tr = FbHandle{};
  impl_->lockWaitRefused = false;
}

void TSQLConnection::Close() { impl_->DropQuietly(); }

bool TSQLConnection::Connected() const { return impl_->Connected(); }

void TSQLConnection::StartTransaction() { StartTransaction(LockWaitSeconds); }

void TSQLConnection::StartTransaction(int lockWaitSeconds) {
  if (!Connected()) Open();
  if (InTransaction()) throw EDatabaseError("A transaction is already active");
  impl_->tr = impl_->StartTransaction(lockWaitSeconds, LockTimeoutTag);
}

void TSQLConnection::Commit() {
  if (!InTransaction()) throw EDatabaseError("No transaction is active");
  StatusVector status{};
  impl_->client->Api().commit_transaction(status, &impl_->tr);
  if (Failed(status)) {
    StatusVector ignored{};
    if (impl_->tr != FbHandle{}) impl_->client->Api().rollback_transaction(ignored, &impl_->tr);
    impl_->tr = FbHandle{};
    impl_->Raise(status);
  }
  impl_->tr = FbHandle{};
}

void TSQLConnection::Rollback() {
  if (!InTransaction()) return;
  StatusVector status{};
  impl_->client->Api().rollback_transaction(status, &impl_->tr);
  impl_->tr = FbHandle{};
  if (ShowsConnectionLost(status)) impl_->DropQuietly();
}

bool TSQLConnection::InTransaction() const { return impl_->tr != FbHandle{}; }

const ConnectionConfig& TSQLConnection::Config() const { return impl_->config; }
bool TSQLConnection::LockWaitRefused() const { return impl_->lockWaitRefused; }
const ConnectionOptions& TSQLConnection::Options() const { return impl_->config.options; }
int TSQLConnection::SQLDialect() const { return impl_->config.options.sqlDialect; }
std::string TSQLConnection::ClientLibraryPath() const {
  return impl_->client ? impl_->client->LoadedPath() : std::string();
}

// ---------------------------------------------------------------------------------------------

struct TSQLQuery::Impl {
  // A statement handle that is freed however the run ends.
  struct Statement {
    TSQLConnection::Impl& c;
    FbHandle handle{};
    explicit Statement(TSQLConnection::Impl& conn) : c(conn) {
      StatusVector status{};
      c.client->Api().dsql_allocate_statement(status, &c.db, &handle);
      c.Check(status);
    }
    ~Statement() {
      if (handle != FbHandle{} && c.Connected()) {
        StatusVector status{};
        c.client->Api().dsql_free_statement(status, &handle, kDsqlDrop);
      }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
  };

  // Runs body inside the explicit transaction, or inside one of its own committed at once.
  template <typename Body>
  static auto InTransaction(TSQLConnection& conn, Body body) {
    if (!conn.Connected()) conn.Open();
    TSQLConnection::Impl& c = *conn.impl_;
    if (conn.InTransaction()) return body(c, c.tr);
    FbHandle tr = c.StartTransaction(conn.LockWaitSeconds, conn.LockTimeoutTag);
    try {
      auto result = body(c, tr);
      StatusVector status{};
      c.client->Api().commit_transaction(status, &tr);
      if (Failed(status)) {
        StatusVector ignored{};
        if (tr != FbHandle{} && c.Connected()) c.client->Api().rollback_transaction(ignored, &tr);
        c.Raise(status);
      }
      return result;
    } catch (...) {
      if (tr != FbHandle{} && c.Connected()) {
        StatusVector ignored{};
        c.client->Api().rollback_transaction(ignored, &tr);
      }
      throw;
    }
  }
};

TSQLQuery::TSQLQuery() : impl_(new Impl) {}

std::string TSQLQuery::StatementText() const {
  if (!SQLConnection) throw EDatabaseError("Missing SQLConnection property");
  std::string text = base::text::JoinLines(SQL);
  if (text.size() > 65535) throw EDatabaseError("Statement too long");
  return text;
}
TSQLQuery::~TSQLQuery() = default;

void TSQLQuery::Close() {}

void TSQLQuery::ExecSQL() {
  const std::string text = StatementText();
  Impl::InTransaction(*SQLConnection, [&](TSQLConnection::Impl& c, FbHandle& tr) {
    const unsigned short dialect = static_cast<unsigned short>(c.config.options.sqlDialect);
    Impl::Statement st(c);
    StatusVector status{};
    c.client->Api().dsql_prepare(status, &tr, &st.handle, static_cast<IscUShort>(text.size()),
                                 text.c_str(), dialect, nullptr);
    c.Check(status);
    c.client->Api().dsql_execute(status, &tr, &st.handle, dialect, nullptr);
    c.Check(status);
    return 0;
  });
}

bool TSQLQuery::HasRows() {
  const std::string text = StatementText();
  return Impl::InTransaction(*SQLConnection, [&](TSQLConnection::Impl& c, FbHandle& tr) {
    const unsigned short dialect = static_cast<unsigned short>(c.config.options.sqlDialect);
    Impl::Statement st(c);
    // Room for the described columns; their values are never read.
    auto allocate = [](int n) {
      const std::size_t bytes = sizeof(XSqlda) + sizeof(XSqlVar) * static_cast<std::size_t>(n > 1 ? n - 1 : 0);
      std::vector<char> buffer(bytes, 0);
      XSqlda* da = reinterpret_cast<XSqlda*>(buffer.data());
      da->version = kSqldaVersion1;
      da->sqln = static_cast<IscShort>(n);
      return buffer;
    };
    std::vector<char> sqlda = allocate(1);
    StatusVector status{};
    c.client->Api().dsql_prepare(status, &tr, &st.handle, static_cast<IscUShort>(text.size()),
                                 text.c_str(), dialect, reinterpret_cast<XSqlda*>(sqlda.data()));
    c.Check(status);
    XSqlda* da = reinterpret_cast<XSqlda*>(sqlda.data());
    if (da->sqld > da->sqln) {
      const int n = da->sqld;
      sqlda = allocate(n);
      da = reinterpret_cast<XSqlda*>(sqlda.data());
      c.client->Api().dsql_describe(status, &st.handle, kSqldaVersion1, da);
      c.Check(status);
    }
    std::vector<std::vector<char>> data(static_cast<std::size_t>(da->sqld));
    std::vector<IscShort> nulls(static_cast<std::size_t>(da->sqld));
    for (int i = 0; i < da->sqld; ++i) {
      XSqlVar& v = da->sqlvar[i];
      data[i].resize(static_cast<std::size_t>(v.sqllen) + 2 + 8);
      v.sqldata = data[i].data();
      v.sqlind = &nulls[i];
    }
    c.client->Api().dsql_execute(status, &tr, &st.handle, dialect, nullptr);
    c.Check(status);
    if (da->sqld == 0) return false;
    const IscStatus rc = c.client->Api().dsql_fetch(status, &st.handle, kSqldaVersion1, da);
    if (rc == kFetchEof) return false;
    c.Check(status);
    return true;
  });
}

std::vector<std::optional<std::int64_t>> TSQLQuery::IntegerColumn() {
  const std::string text = StatementText();
  return Impl::InTransaction(*SQLConnection, [&](TSQLConnection::Impl& c, FbHandle& tr) {
    const unsigned short dialect = static_cast<unsigned short>(c.config.options.sqlDialect);
    Impl::Statement st(c);
    XSqlda da{};
    da.version = kSqldaVersion1;
    da.sqln = 1;
    StatusVector status{};
    c.client->Api().dsql_prepare(status, &tr, &st.handle, static_cast<IscUShort>(text.size()), text.c_str(),
                                 dialect, &da);
    c.Check(status);
    if (da.sqld != 1) throw EDatabaseError("The query must return one column");
    // The database converts whatever the column holds to a whole number, or refuses.
    std::int64_t value = 0;
    IscShort isNull = 0;
    XSqlVar& v = da.sqlvar[0];
    v.sqltype = kSqlInt64 + 1;  // odd: may be null
    v.sqlscale = 0;
    v.sqllen = sizeof value;
    v.sqldata = reinterpret_cast<char*>(&value);
    v.sqlind = &isNull;
    c.client->Api().dsql_execute(status, &tr, &st.handle, dialect, nullptr);
    c.Check(status);
    std::vector<std::optional<std::int64_t>> rows;
    while (c.client->Api().dsql_fetch(status, &st.handle, kSqldaVersion1, &da) != kFetchEof) {
      c.Check(status);
      rows.push_back(isNull ? std::nullopt : std::optional<std::int64_t>(value));
    }
    return rows;
  });
}

}  // namespace db
