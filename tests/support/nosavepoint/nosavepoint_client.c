/* A database client library that plays a server without savepoints (InterBase before 7.1,
   Firebird 1.0): SAVEPOINT, RELEASE SAVEPOINT and ROLLBACK ... TO ... are refused, at prepare or
   at an immediate execute, with the error such a server gives (SQL code -104, "Token unknown",
   the unknown word as its argument). Everything else goes to the real client library:
     Windows  fbclient.dll in this library's own directory
     Linux    libfbclient.so.2, as the system finds it
   so the refusal's text is the real client's rendering of the real codes. It exports the client's
   entry points that the updater calls, with the client's own calling convention and handle sizes:
   32-bit handles, __stdcall on 32-bit Windows. */
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define EXPORT __declspec(dllexport)
#define CALL __stdcall
#else
#include <dlfcn.h>
#include <pthread.h>
#define EXPORT __attribute__((visibility("default")))
#define CALL
#endif

typedef intptr_t Status;
#if defined(_WIN32) && !defined(_WIN64)
typedef void* Handle;
#else
typedef uint32_t Handle;
#endif

/* ---- the real client -------------------------------------------------------------------- */

typedef Status(CALL* AttachFn)(Status*, short, const char*, Handle*, short, const char*);
typedef Status(CALL* DetachFn)(Status*, Handle*);
typedef Status(CALL* StartFn)(Status*, Handle*, short, void*);
typedef Status(CALL* EndFn)(Status*, Handle*);
typedef Status(CALL* AllocateFn)(Status*, Handle*, Handle*);
typedef Status(CALL* PrepareFn)(Status*, Handle*, Handle*, unsigned short, const char*,
                                unsigned short, void*);
typedef Status(CALL* ExecuteFn)(Status*, Handle*, Handle*, unsigned short, const void*);
typedef Status(CALL* FetchFn)(Status*, Handle*, unsigned short, const void*);
typedef Status(CALL* FreeFn)(Status*, Handle*, unsigned short);
typedef int32_t(CALL* InterpreteFn)(char*, const Status**);
typedef int32_t(CALL* InterpretFn)(char*, unsigned, const Status**);
typedef Status(CALL* ImmediateFn)(Status*, Handle*, Handle*, unsigned short, const char*,
                                  unsigned short, const void*);

static struct {
  AttachFn attach;
  DetachFn detach;
  StartFn start;
  EndFn commit;
  EndFn rollback;
  AllocateFn allocate;
  PrepareFn prepare;
  ExecuteFn execute;
  FetchFn fetch;
  FreeFn free_statement;
  InterpreteFn interprete;
  InterpretFn interpret;
  ImmediateFn immediate;
} real;

#ifdef _WIN32
static HINSTANCE self;
/* 0 before the load, 1 while one thread loads, 2 after. Not InitOnce: the i686 build targets
   systems older than it. */
static volatile LONG loaded = 0;
#define LOOK_UP(module, name) ((void*)GetProcAddress((HMODULE)(module), name))

static void LoadReal(void) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  HMODULE module = NULL;
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
  if (length > 0 && length + 13 <= MAX_PATH) {
    wcscpy(path + length, L"fbclient.dll");
    module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
#else
static pthread_once_t loaded = PTHREAD_ONCE_INIT;
#define LOOK_UP(module, name) dlsym(module, name)

static void LoadReal(void) {
  void* module = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
#endif
  if (module) {
    real.attach = (AttachFn)LOOK_UP(module, "isc_attach_database");
    real.detach = (DetachFn)LOOK_UP(module, "isc_detach_database");
    real.start = (StartFn)LOOK_UP(module, "isc_start_multiple");
    real.commit = (EndFn)LOOK_UP(module, "isc_commit_transaction");
    real.rollback = (EndFn)LOOK_UP(module, "isc_rollback_transaction");
    real.allocate = (AllocateFn)LOOK_UP(module, "isc_dsql_allocate_statement");
    real.prepare = (PrepareFn)LOOK_UP(module, "isc_dsql_prepare");
    real.execute = (ExecuteFn)LOOK_UP(module, "isc_dsql_execute");
    real.fetch = (FetchFn)LOOK_UP(module, "isc_dsql_fetch");
    real.free_statement = (FreeFn)LOOK_UP(module, "isc_dsql_free_statement");
    real.interprete = (InterpreteFn)LOOK_UP(module, "isc_interprete");
    real.interpret = (InterpretFn)LOOK_UP(module, "fb_interpret");
    real.immediate = (ImmediateFn)LOOK_UP(module, "isc_dsql_execute_immediate");
  }
}

#ifdef _WIN32
/* Not in DllMain: loading a library under the loader lock may deadlock. */
static void LoadOnce(void) {
  if (InterlockedCompareExchange(&loaded, 1, 0) == 0) {
    LoadReal();
    InterlockedExchange(&loaded, 2);
  }
  while (loaded != 2) Sleep(0);
}
#endif

/* The real entry, or NULL when the real client is missing or lacks it. */
#ifdef _WIN32
#define REAL(name) (LoadOnce(), real.name)
#else
#define REAL(name) (pthread_once(&loaded, LoadReal), real.name)
#endif

/* isc_unavailable: what a client answers for an entry it cannot serve. */
static Status Unavailable(Status* status) {
  status[0] = 1;
  status[1] = 335544375L;
  status[2] = 0;
  return status[1];
}

#define FORWARD(name, ...) return REAL(name) ? REAL(name)(__VA_ARGS__) : Unavailable(status)

/* ---- the savepoint statements ----------------------------------------------------------- */

/* The word at text (letters, digits, _ and $), upper-cased into word; returns its end. */
static const char* Word(const char* text, const char* end, char* word, size_t size) {
  size_t n = 0;
  while (text < end && (isalnum((unsigned char)*text) || *text == '_' || *text == '$')) {
    if (n + 1 < size) word[n++] = (char)toupper((unsigned char)*text);
    ++text;
  }
  word[n] = 0;
  return text;
}

static const char* Blanks(const char* text, const char* end) {
  while (text < end && isspace((unsigned char)*text)) ++text;
  return text;
}

/* The words a server without savepoints does not know, as its parser meets them: the first word
   of SAVEPOINT and RELEASE, the word after ROLLBACK [WORK] when it is TO. The argument strings
   live as long as the library: a status vector points at them. */
static const char* UnknownWord(const char* text, size_t length, int* column) {
  const char* end = text + length;
  const char* at = Blanks(text, end);
  char word[16];
  const char* after = Word(at, end, word, sizeof word);
  *column = (int)(at - text) + 1;
  if (strcmp(word, "SAVEPOINT") == 0) return "SAVEPOINT";
  if (strcmp(word, "RELEASE") == 0) return "RELEASE";
  if (strcmp(word, "ROLLBACK") != 0) return NULL;
  at = Blanks(after, end);
  after = Word(at, end, word, sizeof word);
  if (strcmp(word, "WORK") == 0) {
    at = Blanks(after, end);
    Word(at, end, word, sizeof word);
  }
  *column = (int)(at - text) + 1;
  return strcmp(word, "TO") == 0 ? "TO" : NULL;
}

/* Dynamic SQL Error / SQL error code = -104 / Token unknown - line 1, column N / the word:
   isc_dsql_error, isc_sqlerr, isc_dsql_token_unk_err and isc_random, with their arguments. */
static Status Refuse(Status* status, const char* word, int column) {
  const Status refusal[] = {1, 335544569L, 1, 335544436L, 4, -104,         1, 335544634L, 4, 1,
                            4, column,     1, 335544382L, 2, (Status)word, 0};
  memcpy(status, refusal, sizeof refusal);
  return status[1];
}

/* The statement's length: 0 stands for a text that ends with a NUL. */
static size_t StatementLength(const char* text, unsigned short length) {
  return length ? length : strlen(text);
}

/* ---- the entry points ------------------------------------------------------------------- */

EXPORT Status CALL isc_attach_database(Status* status, short length, const char* name, Handle* db,
                                       short dpbLength, const char* dpb) {
  FORWARD(attach, status, length, name, db, dpbLength, dpb);
}

EXPORT Status CALL isc_detach_database(Status* status, Handle* db) { FORWARD(detach, status, db); }

EXPORT Status CALL isc_start_multiple(Status* status, Handle* tr, short count, void* teb) {
  FORWARD(start, status, tr, count, teb);
}

EXPORT Status CALL isc_commit_transaction(Status* status, Handle* tr) {
  FORWARD(commit, status, tr);
}

EXPORT Status CALL isc_rollback_transaction(Status* status, Handle* tr) {
  FORWARD(rollback, status, tr);
}

EXPORT Status CALL isc_dsql_allocate_statement(Status* status, Handle* db, Handle* statement) {
  FORWARD(allocate, status, db, statement);
}

EXPORT Status CALL isc_dsql_prepare(Status* status, Handle* tr, Handle* statement,
                                    unsigned short length, const char* text, unsigned short dialect,
                                    void* sqlda) {
  int column = 1;
  const char* word = UnknownWord(text, StatementLength(text, length), &column);
  if (word) return Refuse(status, word, column);
  FORWARD(prepare, status, tr, statement, length, text, dialect, sqlda);
}

EXPORT Status CALL isc_dsql_execute_immediate(Status* status, Handle* db, Handle* tr,
                                              unsigned short length, const char* text,
                                              unsigned short dialect, const void* sqlda) {
  int column = 1;
  const char* word = UnknownWord(text, StatementLength(text, length), &column);
  if (word) return Refuse(status, word, column);
  FORWARD(immediate, status, db, tr, length, text, dialect, sqlda);
}

EXPORT Status CALL isc_dsql_execute(Status* status, Handle* tr, Handle* statement,
                                    unsigned short dialect, const void* sqlda) {
  FORWARD(execute, status, tr, statement, dialect, sqlda);
}

EXPORT Status CALL isc_dsql_fetch(Status* status, Handle* statement, unsigned short dialect,
                                  const void* sqlda) {
  FORWARD(fetch, status, statement, dialect, sqlda);
}

EXPORT Status CALL isc_dsql_free_statement(Status* status, Handle* statement,
                                           unsigned short option) {
  FORWARD(free_statement, status, statement, option);
}

EXPORT int32_t CALL isc_interprete(char* buffer, const Status** status) {
  return REAL(interprete) ? REAL(interprete)(buffer, status) : 0;
}

EXPORT int32_t CALL fb_interpret(char* buffer, unsigned size, const Status** status) {
  return REAL(interpret) ? REAL(interpret)(buffer, size, status) : 0;
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}
#endif
