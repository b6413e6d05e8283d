// The database client library (gds32.dll, fbclient.dll, libfbclient.so.2), loaded by name at run
// time. Only the legacy isc_* calls we use are declared here, with the types and tag values they
// need.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/RuntimeCalls.h"
#include "base/Unique.h"

namespace db {

#if defined(_WIN32) && !defined(_WIN64)
#define DB_ISC_CALL __stdcall
using FbHandle = void*;  // pointer-sized on 32-bit Windows
#else
#define DB_ISC_CALL
using FbHandle = std::uint32_t;
#endif

using IscStatus = std::intptr_t;
using IscLong = std::int32_t;
using IscShort = std::int16_t;
using IscUShort = std::uint16_t;

inline constexpr int kStatusLength = 20;
using StatusVector = IscStatus[kStatusLength];

// Database parameter block.
namespace dpb {
inline constexpr char kVersion1 = 1;
inline constexpr char kUserName = 28;
inline constexpr char kPassword = 29;
inline constexpr char kLcCtype = 48;
inline constexpr char kConnectTimeout = 57;  // seconds, followed by a length and the value
inline constexpr char kSqlRoleName = 60;
inline constexpr char kSqlDialect = 63;
}  // namespace dpb

// Transaction parameter block.
namespace tpb {
inline constexpr char kVersion3 = 3;
inline constexpr char kConcurrency = 2;
inline constexpr char kProtected = 4;  // after a reservation: others may read, not write
inline constexpr char kWait = 6;
inline constexpr char kNowait = 7;
inline constexpr char kRead = 8;
inline constexpr char kWrite = 9;
inline constexpr char kLockWrite = 11;  // reserves a table: followed by a length and its name
inline constexpr char kReadCommitted = 15;
inline constexpr char kRecVersion = 17;
inline constexpr char kLockTimeout = 21;  // Firebird 2.0 on; followed by a length and the seconds
}  // namespace tpb

// Status vector argument kinds.
namespace arg {
inline constexpr IscStatus kEnd = 0;
inline constexpr IscStatus kGds = 1;
inline constexpr IscStatus kCString = 3;
inline constexpr IscStatus kWarning = 18;
}  // namespace arg

// Error codes that show the attachment is gone.
namespace gds {
inline constexpr long kBadDbHandle = 335544324L;
inline constexpr long kShutdown = 335544528L;
inline constexpr long kConnLost = 335544648L;
inline constexpr long kNetworkError = 335544721L;
inline constexpr long kNetReadErr = 335544726L;
inline constexpr long kNetWriteErr = 335544727L;
inline constexpr long kLostDbConnection = 335544741L;
inline constexpr long kAttShutdown = 335544856L;
// The transaction parameter block was refused (an older server does not know an item).
inline constexpr long kBadTpbContent = 335544330L;
inline constexpr long kBadTpbForm = 335544331L;
// Another transaction holds what a statement needs (after the wait, when it waits).
inline constexpr long kDeadlock = 335544336L;
inline constexpr long kLockConflict = 335544345L;
inline constexpr long kUpdateConflict = 335544451L;
inline constexpr long kLockTimeout = 335544510L;
}  // namespace gds

inline constexpr unsigned short kDsqlDrop = 2;
inline constexpr unsigned short kSqldaVersion1 = 1;
inline constexpr IscStatus kFetchEof = 100;
inline constexpr short kSqlInt64 = 580;

struct XSqlVar {
  IscShort sqltype;
  IscShort sqlscale;
  IscShort sqlsubtype;
  IscShort sqllen;
  char* sqldata;
  IscShort* sqlind;
  IscShort sqlname_length;
  char sqlname[32];
  IscShort relname_length;
  char relname[32];
  IscShort ownname_length;
  char ownname[32];
  IscShort aliasname_length;
  char aliasname[32];
};

struct XSqlda {
  IscShort version;
  char sqldaid[8];
  IscLong sqldabc;
  IscShort sqln;
  IscShort sqld;
  XSqlVar sqlvar[1];
};

// One element of isc_start_multiple's array.
struct TransactionElement {
  FbHandle* db;
  IscLong tpbLength;
  const char* tpb;
};

// The client's entry points, one list (base/RuntimeCalls.h): the library is refused when it
// lacks any of these.
#define DB_FBCLIENT_CALLS(X)                                                                       \
  X(IscStatus, DB_ISC_CALL, attach_database, "isc_attach_database",                                \
    (IscStatus*, IscShort, const char*, FbHandle*, IscShort, const char*))                         \
  X(IscStatus, DB_ISC_CALL, detach_database, "isc_detach_database", (IscStatus*, FbHandle*))       \
  X(IscStatus, DB_ISC_CALL, start_multiple, "isc_start_multiple",                                  \
    (IscStatus*, FbHandle*, IscShort, void*))                                                      \
  X(IscStatus, DB_ISC_CALL, commit_transaction, "isc_commit_transaction", (IscStatus*, FbHandle*)) \
  X(IscStatus, DB_ISC_CALL, rollback_transaction, "isc_rollback_transaction",                      \
    (IscStatus*, FbHandle*))                                                                       \
  X(IscStatus, DB_ISC_CALL, dsql_allocate_statement, "isc_dsql_allocate_statement",                \
    (IscStatus*, FbHandle*, FbHandle*))                                                            \
  X(IscStatus, DB_ISC_CALL, dsql_prepare, "isc_dsql_prepare",                                      \
    (IscStatus*, FbHandle*, FbHandle*, IscUShort, const char*, IscUShort, XSqlda*))                \
  X(IscStatus, DB_ISC_CALL, dsql_execute, "isc_dsql_execute",                                      \
    (IscStatus*, FbHandle*, FbHandle*, IscUShort, const XSqlda*))                                  \
  X(IscStatus, DB_ISC_CALL, dsql_fetch, "isc_dsql_fetch",                                          \
    (IscStatus*, FbHandle*, IscUShort, const XSqlda*))                                             \
  X(IscStatus, DB_ISC_CALL, dsql_free_statement, "isc_dsql_free_statement",                        \
    (IscStatus*, FbHandle*, IscUShort))                                                            \
  X(IscLong, DB_ISC_CALL, interprete, "isc_interprete", (char*, const IscStatus**))

// Optional: an InterBase client lacks fb_interpret, and isc_interprete serves instead; a client
// without isc_dsql_execute_immediate has its statements prepared and executed.
#define DB_FBCLIENT_OPTIONAL_CALLS(X)                                                         \
  X(IscLong, DB_ISC_CALL, fb_interpret, "fb_interpret", (char*, unsigned, const IscStatus**)) \
  X(IscStatus, DB_ISC_CALL, dsql_execute_immediate, "isc_dsql_execute_immediate",             \
    (IscStatus*, FbHandle*, FbHandle*, IscUShort, const char*, IscUShort, const XSqlda*))

struct IscApi {
  DB_FBCLIENT_CALLS(RUNTIME_CALL_POINTER)
  DB_FBCLIENT_OPTIONAL_CALLS(RUNTIME_CALL_POINTER)
};

class FbClient {
 public:
  // Loads the library and looks up the entry points; throws EDatabaseError
  // (ErrorKind::ClientLibrary, with the system's reason) when the library cannot be loaded or
  // lacks a required entry. loading, when set, hears the file that is about to be loaded, once it
  // has been found: a load that never ends can then be named.
  static std::shared_ptr<FbClient> Load(
      const std::string& libraryName,
      const std::function<void(const std::string&)>& loading = nullptr);
  ~FbClient();
  FbClient(const FbClient&) = delete;
  FbClient& operator=(const FbClient&) = delete;

  const IscApi& Api() const { return api_; }
  const std::string& Name() const { return name_; }
  // The library's file as the system loaded it (a full path where the system tells one).
  std::string LoadedPath() const;

  // The status vector's text, one message per line.
  std::string ErrorText(const IscStatus* status) const;

 private:
  // The library as this platform loaded it (an HMODULE or a dlopen handle), freed last.
  struct LoadedLibrary {
    using Type = void*;
    static Type Empty() { return nullptr; }
    static void Close(Type module);
  };

  FbClient() = default;
  base::Unique<LoadedLibrary> module_;
  std::string name_;
  IscApi api_{};
};

// True when the status holds an error (not just a warning).
inline bool Failed(const IscStatus* status) { return status[0] == 1 && status[1] != 0; }
// The first error code of the status vector.
inline long GdsCode(const IscStatus* status) {
  return Failed(status) ? static_cast<long>(status[1]) : 0;
}
// True when any error code of the status vector shows the attachment is gone.
bool ShowsConnectionLost(const IscStatus* status);
// True when any error code shows a lock held by another transaction (or a wait for it that ran
// out).
bool ShowsLockConflict(const IscStatus* status);
// True when any error code shows the transaction parameter block refused.
bool ShowsTpbRefused(const IscStatus* status);

}  // namespace db
