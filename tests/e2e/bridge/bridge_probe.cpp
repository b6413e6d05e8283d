// Checks the gds32.dll beside it the way the updater uses a client library: attach with a DPB,
// start a transaction, prepare and execute an INSERT, read the row back through a described
// output area, commit, detach. Prints one line per step; errors as the client library words them.
//   bridge_probe DATABASE
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Status = intptr_t;
using Handle = unsigned int;  // 32 bits in both Windows builds

// The client library reads and writes these structs directly, so field order, widths and natural
// alignment are a binary contract: adding or reordering a field would shift the later ones,
// sqldata and sqlind included.
struct SqlVar {
  int16_t sqltype, sqlscale, sqlsubtype, sqllen;
  char* sqldata;
  int16_t* sqlind;
  int16_t sqlname_length;
  char sqlname[32];
  int16_t relname_length;
  char relname[32];
  int16_t ownname_length;
  char ownname[32];
  int16_t aliasname_length;
  char aliasname[32];
};
// sqln is the capacity the caller sets and sqld the column count the library reports. The
// one-element sqlvar is only the start of an array that runs on past the struct.
struct SqlDa {
  int16_t version;
  char sqldaid[8];
  int32_t sqldabc;
  int16_t sqln, sqld;
  SqlVar sqlvar[1];
};
struct Teb {
  Handle* db;
  int32_t tpbLength;
  const char* tpb;
};

using AttachFn = Status(__stdcall*)(Status*, short, const char*, Handle*, short, const char*);
using HandleFn = Status(__stdcall*)(Status*, Handle*);
using StartFn = Status(__stdcall*)(Status*, Handle*, short, void*);
using AllocFn = Status(__stdcall*)(Status*, Handle*, Handle*);
using PrepareFn = Status(__stdcall*)(Status*, Handle*, Handle*, unsigned short, const char*,
                                     unsigned short, SqlDa*);
using DescribeFn = Status(__stdcall*)(Status*, Handle*, unsigned short, SqlDa*);
using ExecuteFn = Status(__stdcall*)(Status*, Handle*, Handle*, unsigned short, const SqlDa*);
using FetchFn = Status(__stdcall*)(Status*, Handle*, unsigned short, const SqlDa*);
using FreeFn = Status(__stdcall*)(Status*, Handle*, unsigned short);
using InterpretFn = int32_t(__stdcall*)(char*, unsigned int, const Status**);
using SqlcodeFn = int32_t(__stdcall*)(const Status*);

HMODULE client;
// Looks the function up by name at each call, so client must already be loaded. A missing export
// ends the process with code 3, even from inside fail.
template <class F>
F entry(const char* name) {
  F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(client, name)));
  if (!f) {
    printf("missing %s\n", name);
    exit(3);
  }
  return f;
}

int fail(const char* step, const Status* status) {
  std::string text;
  char buf[1024];
  // fb_interpret moves p on to the next message at each call and returns 0 after the last, so
  // status itself stays at the start for isc_sqlcode.
  const Status* p = status;
  while (entry<InterpretFn>("fb_interpret")(buf, sizeof buf, &p) > 0) {
    if (!text.empty()) text += " / ";
    text += buf;
  }
  printf("%s error: %s (sqlcode %d)\n", step, text.c_str(),
         static_cast<int>(entry<SqlcodeFn>("isc_sqlcode")(status)));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // In text mode Windows would turn each \n into CR LF; binary mode keeps the output bytes exact.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    fputs("usage: bridge_probe DATABASE\n", stderr);
    return 2;
  }
  client = LoadLibraryA("gds32.dll");
  // Read straight after the load, before another call can replace the code.
  const DWORD err = GetLastError();
  if (!client) {
    printf("load error %lu\n", err);
    return 2;
  }
  Status st[20] = {};
  // Handles must be zero before the calls that create them.
  Handle db = 0, tr = 0, stmt = 0;
  // The 6 is the length of the name that follows and must change with it.
  const char dpb[] = {1, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
  const char* path = argv[1];
  if (entry<AttachFn>("isc_attach_database")(st, static_cast<short>(strlen(path)), path, &db,
                                             sizeof dpb, dpb))
    return fail("attach", st);
  puts("attached");
  const char tpb[] = {3, 9, 15, 17, 6};  // version 3, write, read committed, record version, wait
  Teb teb{&db, sizeof tpb, tpb};
  if (entry<StartFn>("isc_start_multiple")(st, &tr, 1, &teb)) return fail("start", st);
  if (entry<AllocFn>("isc_dsql_allocate_statement")(st, &db, &stmt)) return fail("allocate", st);

  const char insert[] = "INSERT INTO MODELO (EQUIP, CODIGO) VALUES ('PROBE', 7)";
  // Length 0 means the text is zero-terminated; 3 is the SQL dialect.
  if (entry<PrepareFn>("isc_dsql_prepare")(st, &tr, &stmt, 0, insert, 3, nullptr))
    return fail("prepare", st);
  if (entry<ExecuteFn>("isc_dsql_execute")(st, &tr, &stmt, 1, nullptr)) return fail("insert", st);
  puts("inserted");

  const char select[] = "SELECT CODIGO, EQUIP FROM MODELO WHERE EQUIP = 'PROBE'";
  // SqlDa already holds one SqlVar, so one more makes room for the two columns that sqln
  // announces.
  std::vector<char> area(sizeof(SqlDa) + sizeof(SqlVar));
  auto* out = reinterpret_cast<SqlDa*>(area.data());
  out->version = 1;
  out->sqln = 2;
  // Option 2 drops the statement altogether, where 1 would only close its cursor.
  if (entry<FreeFn>("isc_dsql_free_statement")(st, &stmt, 2)) return fail("drop", st);
  if (entry<AllocFn>("isc_dsql_allocate_statement")(st, &db, &stmt)) return fail("allocate", st);
  if (entry<PrepareFn>("isc_dsql_prepare")(st, &tr, &stmt, 0, select, 3, out))
    return fail("prepare", st);
  if (entry<DescribeFn>("isc_dsql_describe")(st, &stmt, 1, out)) return fail("describe", st);
  // The lowest type bit only marks a nullable column: 497 and 496 both print as 496.
  printf("columns %d types %d %d\n", out->sqld, out->sqlvar[0].sqltype & ~1,
         out->sqlvar[1].sqltype & ~1);
  int32_t code = 0;
  // A VARCHAR arrives as a two-byte length and then its text, and sqllen counts only the text: 10
  // needs 12 bytes. CODIGO must likewise fit the four bytes of code.
  std::vector<char> name(static_cast<size_t>(out->sqlvar[1].sqllen) + 2);
  int16_t nulls[2] = {};
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&code);
  out->sqlvar[0].sqlind = &nulls[0];
  out->sqlvar[1].sqldata = name.data();
  out->sqlvar[1].sqlind = &nulls[1];
  if (entry<ExecuteFn>("isc_dsql_execute")(st, &tr, &stmt, 1, nullptr)) return fail("select", st);
  Status fetched;
  // Fetch gives 0 for a row and 100 at the end; any other value is an error. The insert is still
  // uncommitted, but the same transaction sees it.
  while ((fetched = entry<FetchFn>("isc_dsql_fetch")(st, &stmt, 1, out)) == 0) {
    int16_t len = 0;
    memcpy(&len, name.data(), sizeof len);
    // The text has no terminator, so len bounds it: for PROBE, 5 bytes from offset 2, printed as
    // "row 7 PROBE".
    printf("row %d %.*s\n", static_cast<int>(code), len, name.data() + 2);
  }
  if (fetched != 100) return fail("fetch", st);
  if (entry<FreeFn>("isc_dsql_free_statement")(st, &stmt, 2)) return fail("free", st);
  // Commit must precede detach, which is refused while a transaction is open. A failure before
  // this point leaves the inserted row uncommitted.
  if (entry<HandleFn>("isc_commit_transaction")(st, &tr)) return fail("commit", st);
  if (entry<HandleFn>("isc_detach_database")(st, &db)) return fail("detach", st);
  puts("detached");
  return 0;
}
