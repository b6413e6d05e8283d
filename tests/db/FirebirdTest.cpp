/*
 * Creates, fills, reads and disturbs Firebird databases for the tests, mostly by calling the
 * client library directly. Setup statements go from CreateDatabase to Exec, which runs each in its
 * own transaction on a short-lived Attachment; Texts reads rows back in the same manner.
 * OtherSession instead keeps its attachment and transaction open between calls, so its changes
 * stay uncommitted and its locks held. Failed client calls go through Check and become
 * std::runtime_error, except during cleanup, where errors are dropped. The statements from
 * CountCatalogueCommits must have been run before CatalogueCommits can read a count.
 */
#include "FirebirdTest.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/Unicode.h"
#include "db/ConnectionConfig.h"
#include "db/FbClient.h"
#include "tests/support/SysdbaPassword.h"

namespace dbtest {

namespace {

// Loaded on first use and then shared by every fixture. If loading throws, the static stays
// uninitialised and the next call tries again.
std::shared_ptr<db::FbClient> Client() {
  static std::shared_ptr<db::FbClient> client = db::FbClient::Load(kClientLibrary);
  return client;
}

// Client calls and tags only the fixtures use: the product never runs a statement unprepared or
// reads text columns.
using ExecuteImmediateFn = db::IscStatus (*)(db::IscStatus*, db::FbHandle*, db::FbHandle*,
                                             unsigned short, const char*, unsigned short,
                                             const db::XSqlda*);
constexpr short kSqlVarying = 448;

// Runs sql in dialect 3 without parameters. The length travels as an unsigned short, so a
// statement must stay below 65536 bytes.
db::IscStatus ExecuteImmediate(db::IscStatus* status, db::FbHandle* db, db::FbHandle* tr,
                               const std::string& sql) {
  // The lookup happens once. The library is never closed, which keeps the stored function pointer
  // valid for the whole process.
  static const auto fn = [] {
    void* module = dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL);
    void* symbol = module ? dlsym(module, "isc_dsql_execute_immediate") : nullptr;
    if (!symbol)
      throw std::runtime_error(std::string("isc_dsql_execute_immediate not found in ") +
                               kClientLibrary);
    return reinterpret_cast<ExecuteImmediateFn>(symbol);
  }();
  return fn(status, db, tr, static_cast<unsigned short>(sql.size()), sql.c_str(), 3, nullptr);
}

// Call this before status is passed to another client call, which would overwrite the error.
void Check(const db::IscStatus* status, const std::string& what) {
  if (db::Failed(status)) throw std::runtime_error(what + ": " + Client()->ErrorText(status));
}

// After the version byte, each entry is a tag, a one-byte length and the value: SYSDBA becomes the
// tag, 6 and six letters. A value can therefore hold at most 255 bytes.
std::string Dpb() {
  std::string dpb(1, db::dpb::kVersion1);
  auto add = [&](char tag, const std::string& v) {
    dpb += tag;
    dpb += static_cast<char>(v.size());
    dpb += v;
  };
  add(db::dpb::kUserName, "SYSDBA");
  add(db::dpb::kPassword, SysdbaPassword());
  return dpb;
}

// A raw attachment for fixtures.
struct Attachment {
  // The client requires a zero handle before it attaches.
  db::FbHandle db{};
  // When Check throws here the destructor does not run, which is right because there is nothing to
  // detach.
  explicit Attachment(const std::string& dbName) {
    db::StatusVector status{};
    const std::string dpb = Dpb();
    Client()->Api().attach_database(status, static_cast<short>(dbName.size()), dbName.c_str(), &db,
                                    static_cast<short>(dpb.size()), dpb.data());
    Check(status, "attach " + dbName);
  }
  // The status is ignored: this may run while an exception is unwinding, and a destructor must not
  // throw.
  ~Attachment() {
    db::StatusVector status{};
    Client()->Api().detach_database(status, &db);
  }
  // Read committed, no wait; reserved, when named, is reserved for protected write.
  db::FbHandle Start(const std::string& reserved = {}) {
    // With no wait, a lock conflict fails at once instead of hanging the test.
    std::string tpb = {db::tpb::kVersion3, db::tpb::kReadCommitted, db::tpb::kRecVersion,
                       db::tpb::kNowait, db::tpb::kWrite};
    if (!reserved.empty()) {
      // Reserving MODELO appends the lock tag, the length 6, the six letters and the protected
      // tag, in that order.
      tpb += db::tpb::kLockWrite;
      tpb += static_cast<char>(reserved.size());
      tpb += reserved;
      tpb += db::tpb::kProtected;
    }
    db::StatusVector status{};
    db::FbHandle tr{};
    db::TransactionElement teb{};
    teb.db = &db;
    teb.tpbLength = static_cast<db::IscLong>(tpb.size());
    teb.tpb = tpb.data();
    Client()->Api().start_multiple(status, &tr, 1, &teb);
    Check(status, "start transaction");
    return tr;
  }
  // On failure the transaction is rolled back before the exception leaves, because an attachment
  // with an open transaction cannot be detached cleanly. The rollback gets its own status vector
  // so that Check still reports the error of the statement.
  void Run(db::FbHandle& tr, const std::string& sql) {
    db::StatusVector status{};
    ExecuteImmediate(status, &db, &tr, sql);
    if (db::Failed(status)) {
      db::StatusVector ignored{};
      Client()->Api().rollback_transaction(ignored, &tr);
      Check(status, sql);
    }
  }
  // A successful commit sets tr to zero; OtherSession relies on this to know that nothing is open.
  void Commit(db::FbHandle& tr) {
    db::StatusVector status{};
    Client()->Api().commit_transaction(status, &tr);
    Check(status, "commit");
  }
};

}  // namespace

const char* AccessName(Access a) { return a == Access::Embedded ? "Embedded" : "Server"; }

std::string SysdbaPassword() { return testsupport::SysdbaPassword(); }

// An unset or empty variable means 3050. Text that is not a number gives 0 through atoi.
int ServerPort() {
  const char* p = std::getenv("FIREBIRD_TEST_PORT");
  return p && *p ? std::atoi(p) : 3050;
}

std::string FirebirdServerScript() {
  return std::string(UPDATER_SOURCE_DIR) + "/scripts/firebird-server";
}

// For the server, port 3050 and file /tmp/a.fdb give the local host followed by /3050:/tmp/a.fdb.
// Embedded access uses the bare path and ignores the port.
std::string DatabaseName(Access access, const std::string& file, int port) {
  if (access == Access::Embedded) return file;
  return "127.0.0.1/" + std::to_string(port) + ":" + file;
}

// CREATE DATABASE needs no existing attachment: both handles start at zero and dbh comes back
// attached, so it is detached before Exec attaches again. The name is placed between quotes as it
// is and must not contain an apostrophe.
void CreateDatabase(const std::string& dbName, const std::vector<std::string>& statements) {
  const std::string sql =
      "CREATE DATABASE '" + dbName + "' USER 'SYSDBA' PASSWORD '" + SysdbaPassword() + "'";
  db::StatusVector status{};
  db::FbHandle dbh{}, tr{};
  ExecuteImmediate(status, &dbh, &tr, sql);
  Check(status, "create database " + dbName);
  Client()->Api().detach_database(status, &dbh);
  Check(status, "detach");
  if (!statements.empty()) Exec(dbName, statements);
}

// One transaction for each statement, since a table must be committed before a later INSERT can
// use it. A failure throws and skips the rest, while the earlier statements stay committed.
void Exec(const std::string& dbName, const std::vector<std::string>& statements) {
  Attachment a(dbName);
  for (const auto& sql : statements) {
    db::FbHandle tr = a.Start();
    a.Run(tr, sql);
    a.Commit(tr);
  }
}

std::vector<std::string> Texts(const std::string& dbName, const std::string& sql) {
  Attachment a(dbName);
  db::FbHandle tr = a.Start();
  db::StatusVector status{};
  db::FbHandle st{};
  Client()->Api().dsql_allocate_statement(status, &a.db, &st);
  Check(status, "allocate");
  db::XSqlda da{};
  da.version = db::kSqldaVersion1;
  da.sqln = 1;
  Client()->Api().dsql_prepare(status, &tr, &st, static_cast<unsigned short>(sql.size()),
                               sql.c_str(), 3, &da);
  Check(status, sql);
  if (da.sqld != 1) throw std::runtime_error("one column expected: " + sql);
  // A varying text starts with a two-byte length, so a VARCHAR(20) in a single-byte character set
  // needs 22 bytes.
  std::vector<char> buffer(static_cast<std::size_t>(da.sqlvar[0].sqllen) + 2);
  short isNull = 0;
  // Asks for varying text whatever the column's own type. The added 1 marks the column as
  // nullable, which makes the client fill in isNull.
  da.sqlvar[0].sqltype = kSqlVarying + 1;
  da.sqlvar[0].sqldata = buffer.data();
  da.sqlvar[0].sqlind = &isNull;
  Client()->Api().dsql_execute(status, &tr, &st, 3, nullptr);
  Check(status, sql);
  std::vector<std::string> rows;
  // Fetch returns 0 for a row and 100 at the end, but an error also ends the loop. Check after it
  // tells the two apart.
  while (Client()->Api().dsql_fetch(status, &st, db::kSqldaVersion1, &da) == 0) {
    unsigned short n = 0;
    std::memcpy(&n, buffer.data(), 2);
    rows.push_back(isNull ? std::string("<null>") : std::string(buffer.data() + 2, n));
  }
  Check(status, "fetch");
  Client()->Api().dsql_free_statement(status, &st, db::kDsqlDrop);
  a.Commit(tr);
  return rows;
}

// CURRENT_CONNECTION spares the attachment doing the work, and the system flag spares the engine's
// own. Exec commits the DELETE.
void KillOtherAttachments(const std::string& dbName) {
  Exec(dbName, {"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                "AND MON$SYSTEM_FLAG = 0"});
}

struct OtherSession::Impl {
  Attachment attachment;
  db::FbHandle tr{};
  explicit Impl(const std::string& dbName) : attachment(dbName) {}
};

// The statements are run but not committed, so other transactions meet their locks until Commit or
// Rollback is called or the object is destroyed.
OtherSession::OtherSession(const std::string& dbName, const std::vector<std::string>& statements,
                           const std::string& reserved)
    : impl_(new Impl(dbName)) {
  impl_->tr = impl_->attachment.Start(reserved);
  for (const auto& sql : statements) impl_->attachment.Run(impl_->tr, sql);
}

OtherSession::~OtherSession() { Rollback(); }

void OtherSession::Commit() {
  if (impl_->tr != db::FbHandle{}) impl_->attachment.Commit(impl_->tr);
}

// Does nothing after a successful Commit, so the destructor can always call it. The handle is
// cleared even if the rollback fails, for instance because the attachment was killed.
void OtherSession::Rollback() {
  if (impl_->tr == db::FbHandle{}) return;
  db::StatusVector status{};
  Client()->Api().rollback_transaction(status, &impl_->tr);
  impl_->tr = db::FbHandle{};
}

// MODELO must already exist. The mark is set once per written row but stays 1, so a transaction
// that replaces four rows counts as one commit, and one whose DELETE finds no row counts as none.
std::vector<std::string> CountCatalogueCommits() {
  // A transaction marks itself once a row of MODELO was written in it (a context variable, which
  // no savepoint undoes); its commit counts when marked.
  return {"CREATE SEQUENCE CATALOGUE_COMMITS",
          "CREATE TRIGGER MODELO_WRITTEN FOR MODELO AFTER INSERT OR UPDATE OR DELETE AS "
          "DECLARE R INTEGER; BEGIN R = RDB$SET_CONTEXT('USER_TRANSACTION', 'MODELO_WRITTEN', 1); "
          "END",
          "CREATE TRIGGER CATALOGUE_COMMITTED ON TRANSACTION COMMIT AS DECLARE R BIGINT; BEGIN "
          "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'MODELO_WRITTEN') = '1') THEN "
          "R = GEN_ID(CATALOGUE_COMMITS, 1); END"};
}

// A step of 0 reads the sequence without advancing it. The cast matters because Texts sizes its
// buffer from the column: a BIGINT is described as 8 bytes, too few for a longer count.
long long CatalogueCommits(const std::string& dbName) {
  const auto rows =
      Texts(dbName, "SELECT CAST(GEN_ID(CATALOGUE_COMMITS, 0) AS VARCHAR(20)) FROM RDB$DATABASE");
  if (rows.size() != 1) throw std::runtime_error("no commit count in " + dbName);
  return std::stoll(rows[0]);
}

bool HasRows(db::TSQLQuery& query) { return !query.IntegerColumn().empty(); }

// Both INI files must already be in dir. An error while reading them or connecting reaches the
// caller, so a returned connection has been opened.
std::shared_ptr<db::TSQLConnection> OpenLikeDataModule(const std::string& dir) {
  auto conn = std::make_shared<db::TSQLConnection>();
  conn->Open(db::ReadConnectionConfig(base::unicode::FromUtf8(dir), db::kConnectionName));
  return conn;
}

}  // namespace dbtest
