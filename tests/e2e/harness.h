// Linux side of the end-to-end runs: application directories, databases, the Wine prefix, the
// driver's report, and what a completed update leaves.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/ServerAnswers.h"

namespace e2e {

// ---- the driver's report -------------------------------------------------------------------

struct Event {
  long ms = 0;
  std::string name;  // start, window, msgbox, ok, close, kill, stale, stale-end, exit, ...
  std::string copy;  // "1", "2", "stale", "-"
  std::vector<std::string> fields;
  std::string field(size_t i) const { return i < fields.size() ? fields[i] : std::string(); }
};

// When an event happened on the system clock, in microseconds since 1970-01-01 UTC: after `after`
// and no later than `by` (the driver only sees a window by looking). -1 when not reported.
struct Moment {
  long long after = -1;
  long long by = -1;
};

struct MessageBox {
  long ms = 0;
  std::string caption, text, icon;
};

class Report {
 public:
  static Report Parse(const std::string& raw);

  std::vector<Event> All(const std::string& name, const std::string& copy = "") const;
  bool Has(const std::string& name, const std::string& copy = "") const;
  // Time of the first such event, -1 when there is none.
  long At(const std::string& name, const std::string& copy = "1") const;
  std::vector<MessageBox> Boxes(const std::string& copy = "1") const;
  // The copy's exit code, or -1 when its exit was not seen.
  long ExitCode(const std::string& copy = "1") const;
  std::string StaleAt(const std::string& name) const;  // "running"/"gone" or ""
  // The moment of the copy's first "window" or "msgbox".
  Moment When(const std::string& name, const std::string& copy = "1") const;

  std::string raw;
  int driverStatus = -1;

 private:
  std::vector<Event> events_;
};

// ---- shell and files -----------------------------------------------------------------------

using testsupport::CommandResult;
using testsupport::RunCommand;
std::string Quote(const std::string& s);

using testsupport::ReadFile;
using testsupport::WriteFile;
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);  // undoes chattr +i first
void CopyFile(const std::string& from, const std::string& to);
// A file's last-write stamp in microseconds since 1970-01-01 UTC, -1 when it is not there.
long long ModifiedAt(const std::string& path);
// The file system stamps with a clock that advances in ticks: a write happens at most this many
// microseconds after its stamp.
long long FileClockTick();

// Windows form of a Unix path: C: inside our prefix, Z: elsewhere (bytes kept as they are).
std::string WinPath(const std::string& unixPath);
// Code points below 256 as single bytes: the code page 1252 form of Latin-1 text.
std::string Latin1(const std::string& utf8);

// ---- the architecture ----------------------------------------------------------------------

// E2E_ARCH=i686 runs the cases for the i686 build: its executables, the 32-bit bridge, and
// 32-bit Wine in the i386 root (scripts/wine32-run), in a prefix of its own. Otherwise x86_64.
bool I686();

// ---- the worker ----------------------------------------------------------------------------

// Cases run side by side, each in a worker slot of its own: its own Wine prefix (so its own
// wineserver, registry and single-instance mutex), its own display, and the runs, logs and
// databases inside that prefix. CTest hands out the slot (RESOURCE_GROUPS "e2e:1", a resource
// file with ids w0, w1, ...); a case run without it takes the first slot no other case of
// this tree holds. Either way the process holds its slot's lock until it ends.
int Worker();

// ---- the Wine prefix -----------------------------------------------------------------------

struct Paths {
  static std::string WinBin();   // the MinGW build's bin/
  static std::string Updater();  // bin/Zivuz_Brelomix_Pacote_Topdata.exe
  static std::string Driver();   // bin/e2e_driver.exe
  static std::string RegAsm();   // bin/RegAsm.exe (the stand-in)
  // A real SDK_Inner_REP.dll built by mcs (cmake/SdkTestAssemblies.cmake): "v1" (1.0.0.0), "v2"
  // (2.1.3.4).
  static std::string SdkAssembly(const std::string& label);
  static std::string NativeDll();  // a DLL of the MinGW build that is no .NET assembly
  static std::string Probe();      // bin/bridge_probe.exe
  static std::string Bridge();     // gds32.dll (the Winelib bridge)
  // The real Windows client, fbclient.dll, of scripts/build-fbclient; empty when it is not built.
  static std::string Client();
  static std::string Prefix();      // our private Wine prefix: the worker's own
  static std::string Template();    // the prefix Wine sets up once, which each worker copies
  static std::string Runner();      // scripts/wine-run or scripts/wine32-run: PREFIX [PROGRAM ARGS]
  static std::string Framework4();  // the v4.0.30319 directory inside it (Unix path)
  static std::string Framework2();
  static std::string RegAsmLog();   // beside the stand-in in Framework4
  static std::string Runs();        // per-case directories on drive C:, kept as artefacts
  static std::string DefaultLog();  // the updater's log in the prefix user's temporary directory
};

// Starts Xvfb on the worker's display ($E2E_DISPLAY, default :97, plus the worker's number),
// makes the worker's prefix from the template (set up first if it is not there) and puts the
// stand-in RegAsm.exe in the framework directory.
void PreparePrefix();
// Waits for every Wine process of the prefix (the launched script included) to end. A 32-bit
// run has waited for them itself before it returned. An empty prefix is our own.
void WaitForWine(int seconds, const std::string& prefix = "");

// Another Windows PC: a copy of our prefix (its stand-in RegAsm.exe included, without the cases'
// run directories and with an empty RegAsm log) at the given path, made anew.
void ClonePrefix(const std::string& prefix);

// Runs a Windows program under Wine in our prefix, or in the one given; returns its status and
// standard output. cwd: the Unix directory it starts in (Wine's current directory is its drive
// path), when not this process's.
CommandResult RunWine(const std::string& program, const std::vector<std::string>& args,
                      const std::string& prefix = "", const std::string& cwd = "");

// Runs the driver with the given options under Wine and parses what it printed.
Report Drive(const std::vector<std::string>& options, const std::string& exeWinPath,
             int timeoutMs = 60000, const std::string& prefix = "");

// Lines the stand-in RegAsm.exe logged: (current directory, arguments). Polls until `expected`
// lines are there or `seconds` have passed. logPath: another prefix's log, when not empty.
std::vector<std::pair<std::string, std::string>> RegAsmCalls(size_t expected, int seconds,
                                                             const std::string& logPath = "");

// ---- Firebird ------------------------------------------------------------------------------

// The SYSDBA password of the installed server, read from the package's file.
std::string SysdbaPassword();
// The test server's port: FIREBIRD_TEST_PORT, else 3050, as for the database tier and
// scripts/firebird-server, so that no tier tests against another server by mistake.
int ServerPort();
inline bool ServerAnswers() { return testsupport::ServerAnswers(ServerPort()); }
// Fails the calling case (never skips it) when no server answers on that port after
// scripts/firebird-server start, or when the one that answers is of another engine than
// FIREBIRD_TEST_ENGINE (default 3.0) names.
void RequireServer();

struct Database {
  std::string file;         // Unix path of the .fdb
  bool server = false;      // reached through 127.0.0.1 instead of embedded
  int port = ServerPort();  // the server's port
  int relayPort = 0;        // the updater reaches the server through a relay on this port, when set
  int dialect = 3;          // the SQL dialect it is created in, and the one the INI names
  // How the tests reach it: never through the relay.
  std::string Connect() const { return server ? Remote(port) : file; }
  // How the updater is told to reach it. The real client takes the server's own (Linux) path
  // after the host and port.
  std::string ForUpdater() const { return relayPort ? Remote(relayPort) : Connect(); }

 private:
  std::string Remote(int p) const { return "127.0.0.1/" + std::to_string(p) + ":" + file; }
};

// Runs SQL with isql; returns its output (stdout and stderr). Fails the test on error.
std::string Isql(const Database& db, const std::string& sql, bool create = false);
// Creates the database with a MODELO table; `extraColumn` is added to the table as written.
void CreateCatalogue(const Database& db, const std::string& extraColumn = "");
// From now on the database stamps every change of MODELO with the moment it was made.
void StampCatalogueChanges(const Database& db);
// From now on each INSERT into MODELO takes at least this long, busy in the server, so that a
// catalogue stage lasts long enough for what a case does during it.
void SlowInserts(const Database& db, int milliseconds);
// From now on the commit of a transaction that changed MODELO takes at least this long, busy in
// the server, so that its answer is awaited while the rows are already landing.
void SlowCommits(const Database& db, int milliseconds);
// Those stamps, oldest first, in microseconds since 1970-01-01 UTC; the database keeps whole
// milliseconds, cut, so each is at most the moment of its change.
std::vector<long long> CatalogueChangeTimes(const Database& db);
// (EQUIP, CODIGO) rows ordered by EQUIP.
std::vector<std::pair<std::string, int>> Models(const Database& db);
// From now on a trigger on MODELO notes each row it inserts or deletes, in a table of its own:
// what a transaction does is noted only once it is committed.
void CountCatalogueFirings(const Database& db);
// Those notes, "INSERT EQUIP" or "DELETE EQUIP", sorted.
std::vector<std::string> CatalogueFirings(const Database& db);

// ---- what a completed update leaves -------------------------------------------------------

using Rows = std::vector<std::pair<std::string, int>>;

// After a run over the standard catalogue, ordered by EQUIP.
inline const Rows kUpdatedCatalogue = {{"HENRY PRISMA", 14},
                                       {"TOPDATA INNER REP", 27},
                                       {"TOPDATA INNER REP PLUS", 14},
                                       {"TOPDATA INNER REP PLUS 671", 44},
                                       {"TOPDATA INNER ZIVUZ 4", 45}};
// Before it: another maker's model under one of the package's codes, and an outdated code.
inline const Rows kOriginalCatalogue = {{"HENRY PRISMA", 14}, {"TOPDATA INNER REP", 99}};

inline std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The copy's one message box is the completion's (caption, text, information icon), and it
// exited with 0.
void ExpectCompletionBox(const Report& r, const std::string& copy = "1");

// The stand-in RegAsm.exe was called twice, from the v4 framework directory: to unregister, then
// to register, the assembly in `dir` (a Windows path).
void ExpectRegistered(const std::string& dir);

// How a run that completed told it: with the completion's message box, or, run /VERYSILENT, with
// no window and no message box at all.
enum class Told { Box, Silently };

// The update completed: told as `told`, exit code 0, MODELO holds the standard catalogue
// updated, and the assembly in `dir` (a Windows path) was unregistered, then registered. Returns
// whether all of that held, for a case that has nothing to check after an update that did not.
bool ExpectUpdateCompleted(const Report& r, const Database& db, const std::string& dir,
                           Told told = Told::Box, const std::string& copy = "1");

// ---- watching a file -----------------------------------------------------------------------

// Calls act, from a thread of its own, as soon as the file holds text (the updater's log tells
// what it is doing); stops watching when destroyed.
class WhenFileHas {
 public:
  WhenFileHas(std::string path, std::string text, std::function<void()> act);
  ~WhenFileHas();
  WhenFileHas(const WhenFileHas&) = delete;
  WhenFileHas& operator=(const WhenFileHas&) = delete;
  bool Acted() const { return acted_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> acted_{false};
  std::thread thread_;
};

// ---- an application directory --------------------------------------------------------------

struct AppDir {
  std::string dir;                      // Unix path
  std::string vendorLib = "gds32.dll";  // the client library's name in dbxdrivers.ini
  // Copies in the updater, the client library under vendorLib and SDK_Inner_REP.dll, a real
  // assembly of version 1.0.0.0.
  // A server is reached through the real client; an embedded database needs the engine, which
  // only the bridge brings (it forwards to the Linux client library).
  void Populate(const Database& db) const;
  void WriteConnections(const Database& db, const std::string& password) const;
  void WriteConnections(const Database& db) const;
  void WriteDrivers() const;
  std::string Exe() const { return dir + "/Zivuz_Brelomix_Pacote_Topdata.exe"; }
};

}  // namespace e2e
