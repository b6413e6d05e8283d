/* A database client library that misbehaves on purpose, in one way chosen when it is built:
     FAKE_NULL_HANDLE        the attach reports success but gives no database handle
     FAKE_CRASH_LOAD         loading the library crashes (an access violation in DllMain, while
                             the system's loader lock is held)
     FAKE_CRASH_ATTACH       the attach crashes (an access violation)
     FAKE_CRASH_EXECUTE      everything answers until a statement runs, which crashes
     FAKE_OVERFLOW_ATTACH    the attach overflows its stack
     FAKE_OVERFLOW_EXECUTE   a statement overflows its stack
     FAKE_ILLEGAL_ATTACH     the attach runs an instruction the processor does not have
     FAKE_THROW_ATTACH       the attach throws a C++ exception on a thread of its own, where
                             nothing catches it (built as C++)
     FAKE_HOOK_CRASH         the attach hooks the process's first thread (the window's) and the
                             hook crashes there once a message is read; the attach succeeds
     FAKE_HOOK_OVERFLOW      the same, with a stack overflow
     FAKE_HOOK_THROW         the same, with a C++ exception that the hook lets out (built as C++)
     FAKE_EXIT_THREAD_ATTACH the attach ends the thread that called it (exit code 42)
     FAKE_HANG_UNLOAD        the attach is refused; unloading the library never returns (Windows)
   It exports the client's entry points with the client's own calling convention and handle
   sizes: 32-bit handles, __stdcall on 32-bit Windows. Nothing it does reaches a database. */
#include <stdint.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#ifdef __cplusplus
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT __declspec(dllexport)
#endif
#define CALL __stdcall
#else
#define EXPORT __attribute__((visibility("default")))
#define CALL
#endif

typedef intptr_t Status;
#if defined(_WIN32) && !defined(_WIN64)
typedef void* Handle;
#else
typedef uint32_t Handle;
#endif

static void Ok(Status* status) {
  status[0] = 1;
  status[1] = 0;
  status[2] = 0;
}

#if defined(FAKE_HANG_UNLOAD)
static const Status kIoError = 335544344L;

static void Refused(Status* status) {
  status[0] = 1;
  status[1] = kIoError;
  status[2] = 0;
}
#endif

#if defined(FAKE_CRASH_ATTACH) || defined(FAKE_CRASH_EXECUTE) || defined(FAKE_HOOK_CRASH) || \
    defined(FAKE_CRASH_LOAD)
/* A store to an address no process maps: an access violation. The address is read at run time:
   through a pointer the compiler knows to be invalid it may emit a trap instruction instead. */
static volatile uintptr_t nowhere = 16;
static void Crash(void) { *(volatile int*)nowhere = 1; }
#endif

#if defined(FAKE_OVERFLOW_ATTACH) || defined(FAKE_OVERFLOW_EXECUTE) || defined(FAKE_HOOK_OVERFLOW)
/* Recursion the compiler cannot turn into a loop: each call keeps a frame of its own. */
static volatile int forever = 1;
static int Overflow(int n) {
  volatile char frame[4096];
  frame[0] = (char)n;
  if (forever) return Overflow(n + 1) + frame[0];
  return frame[0];
}
#endif

#if defined(FAKE_ILLEGAL_ATTACH)
static void Illegal(void) { __asm__ volatile("ud2"); }
#endif

#if defined(FAKE_THROW_ATTACH)
static DWORD WINAPI Throw(LPVOID unused) {
  (void)unused;
  throw 42;
}
#endif

#if defined(FAKE_HOOK_CRASH) || defined(FAKE_HOOK_OVERFLOW) || defined(FAKE_HOOK_THROW)
#include <tlhelp32.h>

static HINSTANCE self;

/* The first thread of the process, which runs its windows. */
static DWORD FirstThread(void) {
  THREADENTRY32 entry;
  DWORD first = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      first = entry.th32ThreadID;
      break;
    }
  CloseHandle(snapshot);
  return first;
}

static LRESULT CALLBACK Hooked(int code, WPARAM wparam, LPARAM lparam) {
#if defined(FAKE_HOOK_CRASH)
  Crash();
#elif defined(FAKE_HOOK_THROW)
  throw 42;
#else
  Overflow(0);
#endif
  return CallNextHookEx(NULL, code, wparam, lparam);
}
#endif

EXPORT Status CALL isc_attach_database(Status* status, short length, const char* name, Handle* db,
                                       short dpbLength, const char* dpb) {
  (void)length;
  (void)name;
  (void)db;
  (void)dpbLength;
  (void)dpb;
#if defined(FAKE_CRASH_ATTACH)
  Crash();
#endif
#if defined(FAKE_OVERFLOW_ATTACH)
  Overflow(0);
#endif
#if defined(FAKE_ILLEGAL_ATTACH)
  Illegal();
#endif
#if defined(FAKE_THROW_ATTACH)
  {
    HANDLE thread = CreateThread(NULL, 0, &Throw, NULL, 0, NULL);
    if (thread) WaitForSingleObject(thread, INFINITE);
  }
#endif
#if defined(FAKE_EXIT_THREAD_ATTACH)
  ExitThread(42);
#endif
#if defined(FAKE_HOOK_CRASH) || defined(FAKE_HOOK_OVERFLOW) || defined(FAKE_HOOK_THROW)
  SetWindowsHookExW(WH_GETMESSAGE, &Hooked, self, FirstThread());
#endif
#if defined(FAKE_HANG_UNLOAD)
  Refused(status);
  return status[1];
#else
  Ok(status);
#if defined(FAKE_NULL_HANDLE)
  *db = 0;
#else
  *db = (Handle)1;
#endif
  return 0;
#endif
}

EXPORT Status CALL isc_detach_database(Status* status, Handle* db) {
  *db = 0;
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_start_multiple(Status* status, Handle* tr, short count, void* teb) {
  (void)count;
  (void)teb;
  *tr = (Handle)1;
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_commit_transaction(Status* status, Handle* tr) {
  *tr = 0;
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_rollback_transaction(Status* status, Handle* tr) {
  *tr = 0;
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_dsql_allocate_statement(Status* status, Handle* db, Handle* statement) {
  (void)db;
  *statement = (Handle)1;
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_dsql_prepare(Status* status, Handle* tr, Handle* statement,
                                    unsigned short length, const char* text, unsigned short dialect,
                                    void* sqlda) {
  (void)tr;
  (void)statement;
  (void)length;
  (void)text;
  (void)dialect;
  (void)sqlda;
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_dsql_execute(Status* status, Handle* tr, Handle* statement,
                                    unsigned short dialect, const void* sqlda) {
  (void)tr;
  (void)statement;
  (void)dialect;
  (void)sqlda;
#if defined(FAKE_CRASH_EXECUTE)
  Crash();
#endif
#if defined(FAKE_OVERFLOW_EXECUTE)
  Overflow(0);
#endif
  Ok(status);
  return 0;
}

EXPORT Status CALL isc_dsql_fetch(Status* status, Handle* statement, unsigned short dialect,
                                  const void* sqlda) {
  (void)statement;
  (void)dialect;
  (void)sqlda;
  Ok(status);
  return 100; /* no more rows */
}

EXPORT Status CALL isc_dsql_free_statement(Status* status, Handle* statement,
                                           unsigned short option) {
  (void)option;
  *statement = 0;
  Ok(status);
  return 0;
}

EXPORT int32_t CALL isc_interprete(char* buffer, const Status** status) {
  if (!status || !*status || (*status)[0] == 0) return 0;
  strcpy(buffer, "refused by a client library that only pretends");
  *status += 2; /* the one error, then the end */
  return (int32_t)strlen(buffer);
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
#if defined(FAKE_HOOK_CRASH) || defined(FAKE_HOOK_OVERFLOW) || defined(FAKE_HOOK_THROW)
  self = instance;
#endif
#if defined(FAKE_CRASH_LOAD)
  if (reason == DLL_PROCESS_ATTACH) Crash();
#endif
#if defined(FAKE_HANG_UNLOAD)
  if (reason == DLL_PROCESS_DETACH) Sleep(INFINITE);
#else
  (void)reason;
#endif
  return TRUE;
}
#endif
