/* gds32.dll for Wine: the Windows client entry points the updater looks up, each forwarded to
 * the Linux Firebird client library. Built with winegcc, 64-bit on the host and 32-bit inside the
 * i386 root; test and demo equipment only.
 *
 * Types are spelled out by width: on Windows x64 `long` has 32 bits and on Linux 64, so it never
 * appears here. Status vector entries are pointer-sized, handles are 32-bit. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__)
/* The two 64-bit conventions pass arguments in different registers, so each wrapper is compiled to
   receive them the Windows way and to call through a UNIX_API pointer that moves them. Dropping
   either attribute would still compile, but arguments would arrive in the wrong places. */
#define WIN_API __attribute__((ms_abi))
#define UNIX_API __attribute__((sysv_abi))
#else
/* 32-bit Windows client entry points are stdcall; the Linux library's are cdecl. */
#define WIN_API __attribute__((stdcall))
/* The two differ in who pops the arguments: the callee under stdcall, the caller under cdecl. A
   mismatch leaves the stack pointer off after the call. */
#define UNIX_API __attribute__((cdecl))
#endif

typedef intptr_t status_t;
/* Wrappers pass only pointers to handles, so the client library writes straight into the caller's
   variable and both sides must agree on four bytes. */
typedef uint32_t handle_t;
typedef int32_t long32_t;

/* isc_unavailable: what a missing client library is reported as. */
#define CLIENT_UNAVAILABLE 335544375

/* Shared by all wrappers and null until a load succeeds. It is never closed, because the function
   pointers cached in the wrappers point into it. */
static void* client;

/* Gives null both when the library does not load and when it loads but lacks the name; only the
   first case prints a message. After a failed load `client` stays null, so the next lookup tries
   again. */
static void* client_symbol(const char* name) {
  if (!client) {
    const char* path = getenv("GDS32_BRIDGE_CLIENT");
    /* An unset and an empty variable both select the default name. RTLD_NOW makes unresolved
       functions fail here, where the error is reported, instead of in the middle of a later call. */
    client = dlopen(path && *path ? path : "libfbclient.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!client) {
      fprintf(stderr, "gds32 bridge: %s\n", dlerror());
      return NULL;
    }
  }
  return dlsym(client, name);
}

/* Builds the shortest complete error vector: 1 announces an error code, the code follows, and 0
   ends the list. The code is also returned, so callers that test the result and callers that read
   the vector both see the failure. A null vector is tolerated. */
static status_t unavailable(status_t* status) {
  if (status) {
    status[0] = 1;
    status[1] = CLIENT_UNAVAILABLE;
    status[2] = 0;
  }
  return CLIENT_UNAVAILABLE;
}

/* Looks the Linux function up once and keeps it in a static of the calling wrapper. */
#define RESOLVE(type, name) \
  static type fn;           \
  if (!fn) fn = (type)client_symbol(name)

typedef status_t(UNIX_API* attach_fn)(status_t*, short, const char*, handle_t*, short, const char*);
WIN_API status_t bridge_attach_database(status_t* st, short name_len, const char* name,
                                        handle_t* db, short dpb_len, const char* dpb) {
  /* Declares the static `fn` in this function's scope, so each wrapper has its own cache and can
     use the macro only once per block. A failed lookup leaves `fn` null and is repeated on the
     next call. */
  RESOLVE(attach_fn, "isc_attach_database");
  return fn ? fn(st, name_len, name, db, dpb_len, dpb) : unavailable(st);
}

/* Shared by detach, both commits and rollback, which all take a status vector and the address of
   one handle. */
typedef status_t(UNIX_API* handle_op_fn)(status_t*, handle_t*);
/* The handle goes by address so that the library can clear the caller's own variable when the
   detach succeeds. */
WIN_API status_t bridge_detach_database(status_t* st, handle_t* db) {
  RESOLVE(handle_op_fn, "isc_detach_database");
  return fn ? fn(st, db) : unavailable(st);
}

/* Serves both the database and the statement information calls, whose parameters differ only in
   what the handle refers to. */
typedef status_t(UNIX_API* info_fn)(status_t*, handle_t*, short, const char*, short, char*);
WIN_API status_t bridge_database_info(status_t* st, handle_t* db, short items_len,
                                      const char* items, short buf_len, char* buf) {
  RESOLVE(info_fn, "isc_database_info");
  return fn ? fn(st, db, items_len, items, buf_len, buf) : unavailable(st);
}

/* The transaction vector (database handle pointer, 32-bit length, pointer) has the same layout
 * on both sides, so it passes through untouched. */
typedef status_t(UNIX_API* start_multiple_fn)(status_t*, handle_t*, short, void*);
WIN_API status_t bridge_start_multiple(status_t* st, handle_t* tr, short count, void* teb) {
  RESOLVE(start_multiple_fn, "isc_start_multiple");
  return fn ? fn(st, tr, count, teb) : unavailable(st);
}

WIN_API status_t bridge_commit_transaction(status_t* st, handle_t* tr) {
  RESOLVE(handle_op_fn, "isc_commit_transaction");
  return fn ? fn(st, tr) : unavailable(st);
}

/* Kept apart from the plain commit because the transaction handle stays usable afterwards. */
WIN_API status_t bridge_commit_retaining(status_t* st, handle_t* tr) {
  RESOLVE(handle_op_fn, "isc_commit_retaining");
  return fn ? fn(st, tr) : unavailable(st);
}

WIN_API status_t bridge_rollback_transaction(status_t* st, handle_t* tr) {
  RESOLVE(handle_op_fn, "isc_rollback_transaction");
  return fn ? fn(st, tr) : unavailable(st);
}

typedef status_t(UNIX_API* alloc_fn)(status_t*, handle_t*, handle_t*);
WIN_API status_t bridge_dsql_allocate_statement(status_t* st, handle_t* db, handle_t* stmt) {
  RESOLVE(alloc_fn, "isc_dsql_allocate_statement");
  return fn ? fn(st, db, stmt) : unavailable(st);
}

/* Resolves its own name instead of reusing the wrapper above, since the two library functions
   treat the statement's lifetime differently. */
WIN_API status_t bridge_dsql_alloc_statement2(status_t* st, handle_t* db, handle_t* stmt) {
  RESOLVE(alloc_fn, "isc_dsql_alloc_statement2");
  return fn ? fn(st, db, stmt) : unavailable(st);
}

/* The descriptor areas hold 16-bit fields, 32-bit counts and pointers only: same layout. */
typedef status_t(UNIX_API* prepare_fn)(status_t*, handle_t*, handle_t*, unsigned short, const char*,
                                       unsigned short, void*);
/* `da` is handed on as it came, so the library fills the caller's descriptor area in place. */
WIN_API status_t bridge_dsql_prepare(status_t* st, handle_t* tr, handle_t* stmt, unsigned short len,
                                     const char* sql, unsigned short dialect, void* da) {
  RESOLVE(prepare_fn, "isc_dsql_prepare");
  return fn ? fn(st, tr, stmt, len, sql, dialect, da) : unavailable(st);
}

typedef status_t(UNIX_API* describe_fn)(status_t*, handle_t*, unsigned short, void*);
WIN_API status_t bridge_dsql_describe(status_t* st, handle_t* stmt, unsigned short dialect,
                                      void* da) {
  RESOLVE(describe_fn, "isc_dsql_describe");
  return fn ? fn(st, stmt, dialect, da) : unavailable(st);
}

WIN_API status_t bridge_dsql_describe_bind(status_t* st, handle_t* stmt, unsigned short dialect,
                                           void* da) {
  RESOLVE(describe_fn, "isc_dsql_describe_bind");
  return fn ? fn(st, stmt, dialect, da) : unavailable(st);
}

typedef status_t(UNIX_API* execute_fn)(status_t*, handle_t*, handle_t*, unsigned short,
                                       const void*);
WIN_API status_t bridge_dsql_execute(status_t* st, handle_t* tr, handle_t* stmt,
                                     unsigned short dialect, const void* da) {
  RESOLVE(execute_fn, "isc_dsql_execute");
  return fn ? fn(st, tr, stmt, dialect, da) : unavailable(st);
}

typedef status_t(UNIX_API* execute2_fn)(status_t*, handle_t*, handle_t*, unsigned short,
                                        const void*, const void*);
/* `in` and `out` have the same type, so the compiler would not notice if they were swapped:
   parameters come first, the returned row second. */
WIN_API status_t bridge_dsql_execute2(status_t* st, handle_t* tr, handle_t* stmt,
                                      unsigned short dialect, const void* in, const void* out) {
  RESOLVE(execute2_fn, "isc_dsql_execute2");
  return fn ? fn(st, tr, stmt, dialect, in, out) : unavailable(st);
}

typedef status_t(UNIX_API* immediate_fn)(status_t*, handle_t*, handle_t*, unsigned short,
                                         const char*, unsigned short, const void*);
WIN_API status_t bridge_dsql_execute_immediate(status_t* st, handle_t* db, handle_t* tr,
                                               unsigned short len, const char* sql,
                                               unsigned short dialect, const void* da) {
  RESOLVE(immediate_fn, "isc_dsql_execute_immediate");
  return fn ? fn(st, db, tr, len, sql, dialect, da) : unavailable(st);
}

typedef status_t(UNIX_API* fetch_fn)(status_t*, handle_t*, unsigned short, const void*);
WIN_API status_t bridge_dsql_fetch(status_t* st, handle_t* stmt, unsigned short version,
                                   const void* da) {
  RESOLVE(fetch_fn, "isc_dsql_fetch");
  return fn ? fn(st, stmt, version, da) : unavailable(st);
}

typedef status_t(UNIX_API* free_fn)(status_t*, handle_t*, unsigned short);
WIN_API status_t bridge_dsql_free_statement(status_t* st, handle_t* stmt, unsigned short option) {
  RESOLVE(free_fn, "isc_dsql_free_statement");
  return fn ? fn(st, stmt, option) : unavailable(st);
}

WIN_API status_t bridge_dsql_sql_info(status_t* st, handle_t* stmt, short items_len,
                                      const char* items, short buf_len, char* buf) {
  RESOLVE(info_fn, "isc_dsql_sql_info");
  return fn ? fn(st, stmt, items_len, items, buf_len, buf) : unavailable(st);
}

/* The vector is passed by the address of the caller's pointer, which the library moves on with
   each message so that repeated calls walk through the whole vector. */
typedef status_t(UNIX_API* interprete_fn)(char*, status_t**);
WIN_API status_t bridge_interprete(char* buf, status_t** vector) {
  RESOLVE(interprete_fn, "isc_interprete");
  if (fn) return fn(buf, vector);
  if (buf) strcpy(buf, "gds32 bridge: client library not loaded");
  /* Zero is also what the library returns when no message is left, so a caller that loops until
     then stops here, although `vector` has not moved. */
  return 0;
}

typedef long32_t(UNIX_API* fb_interpret_fn)(char*, unsigned int, const status_t**);
WIN_API long32_t bridge_fb_interpret(char* buf, unsigned int len, const status_t** vector) {
  RESOLVE(fb_interpret_fn, "fb_interpret");
  if (fn) return fn(buf, len, vector);
  /* Text that does not fit is cut and still terminated: with `len` 13 the buffer receives "gds32
     bridge", 12 characters and the terminator. A length of zero writes nothing. */
  if (buf && len) snprintf(buf, len, "gds32 bridge: client library not loaded");
  return 0;
}

typedef long32_t(UNIX_API* sqlcode_fn)(const status_t*);
WIN_API long32_t bridge_sqlcode(const status_t* st) {
  RESOLVE(sqlcode_fn, "isc_sqlcode");
  /* There is no vector to fill here, so the fallback is the SQLCODE that belongs to
     CLIENT_UNAVAILABLE, whatever `st` holds. */
  return fn ? fn(st) : -904;
}

/* Returns ISC_LONG on both sides. */
typedef long32_t(UNIX_API* vax_fn)(const char*, short);
/* Decodes a little-endian integer of `len` bytes, as found in information buffers: bytes 2C 01
   with length 2 give 300. The fallback 0 cannot be told from a decoded zero. */
WIN_API long32_t bridge_vax_integer(const char* p, short len) {
  RESOLVE(vax_fn, "isc_vax_integer");
  return fn ? fn(p, len) : 0;
}
