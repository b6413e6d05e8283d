#include "tests/e2e/harness.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/FixedTexts.h"
#include "tests/db/FirebirdTest.h"
#include "tests/support/SysdbaPassword.h"
#include "ui/WindowTexts.h"

namespace e2e {

// ---- the driver's report -------------------------------------------------------------------

namespace {

// Reads left to right and consumes a backslash together with the character after it, so an escaped
// backslash followed by n yields a backslash and an n, not a line break. An unlisted escape yields
// the character itself, and a lone backslash at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Keeps empty pieces, so columns hold their positions: "a,,b" split at the comma gives "a", "" and
// "b". An empty string gives one empty piece, never an empty vector.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

// Expects one event per line: milliseconds, name, copy, then any number of fields, separated by
// tabs. Lines with fewer than three parts are skipped, which drops other output mixed into the
// stream; the raw text is kept beside the events.
Report Report::Parse(const std::string& raw) {
  Report r;
  r.raw = raw;
  for (std::string line : Split(raw, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto parts = Split(line, '\t');
    if (parts.size() < 3) continue;
    Event e;
    e.ms = std::strtol(parts[0].c_str(), nullptr, 10);
    e.name = parts[1];
    e.copy = parts[2];
    // Unescaping has to follow both splits. Done earlier, an escaped tab or line break inside a
    // field would be taken for a separator.
    for (size_t i = 3; i < parts.size(); ++i) e.fields.push_back(Unescape(parts[i]));
    r.events_.push_back(e);
  }
  return r;
}

// An empty copy matches events of every copy. The order of the report is kept, which the methods
// that take front() rely on to get the first occurrence.
std::vector<Event> Report::All(const std::string& name, const std::string& copy) const {
  std::vector<Event> found;
  for (const auto& e : events_)
    if (e.name == name && (copy.empty() || e.copy == copy)) found.push_back(e);
  return found;
}

bool Report::Has(const std::string& name, const std::string& copy) const {
  return !All(name, copy).empty();
}

// Gives the time of the first matching event, or -1 when there is none, so check for -1 before
// comparing two times.
long Report::At(const std::string& name, const std::string& copy) const {
  const auto all = All(name, copy);
  return all.empty() ? -1 : all.front().ms;
}

std::vector<MessageBox> Report::Boxes(const std::string& copy) const {
  std::vector<MessageBox> boxes;
  for (const auto& e : All("msgbox", copy))
    boxes.push_back({e.ms, e.field(0), e.field(1), e.field(2)});
  return boxes;
}

// Takes the code from the first field of the first exit event; -1 stands for no such event.
long Report::ExitCode(const std::string& copy) const {
  const auto all = All("exit", copy);
  return all.empty() ? -1 : std::strtol(all.front().field(0).c_str(), nullptr, 10);
}

std::string Report::StaleAt(const std::string& name) const {
  const auto all = All(name, "stale");
  return all.empty() ? std::string() : all.front().field(0);
}

// Clock events carry the name they belong to in field 0 and two numbers after it. The first match
// wins, and a name that was not found gives a default Moment.
Moment Report::When(const std::string& name, const std::string& copy) const {
  for (const auto& e : All("clock", copy))
    if (e.field(0) == name)
      return {std::strtoll(e.field(1).c_str(), nullptr, 10),
              std::strtoll(e.field(2).c_str(), nullptr, 10)};
  return {};
}

// ---- shell and files -----------------------------------------------------------------------

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A failed ASSERT leaves only this function, and the caller carries on with its next statement.
// The same holds for the other void helpers here that assert.
void MakeDirs(const std::string& path) {
  ASSERT_EQ(RunCommand("mkdir -p " + Quote(path)).status, 0) << path;
}

void RemoveTree(const std::string& path) {
  if (!Exists(path)) return;
  // Files marked append-only or immutable cannot be deleted even by their owner, so those
  // attributes are cleared first. The result is ignored because not every file system supports
  // them; the rm below decides.
  RunCommand("chattr -R -i " + Quote(path) + " 2>/dev/null");
  ASSERT_EQ(RunCommand("rm -rf " + Quote(path)).status, 0) << path;
}

void CopyFile(const std::string& from, const std::string& to) {
  ASSERT_EQ(RunCommand("cp " + Quote(from) + " " + Quote(to)).status, 0) << from << " -> " << to;
}

// Microseconds since the epoch, with the nanoseconds cut off: 2 s and 5000999 ns give 2005000. A
// file that cannot be read with stat gives -1. Unlike Exists, this follows links.
long long ModifiedAt(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
}

long long FileClockTick() {
  // The kernel stamps files from its coarse clock; a finer stamp only lags less.
  struct timespec res;
  if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return 1000000;
  // Rounded up to whole microseconds, so a resolution of 1 ns gives 1 and not 0, while 4000000 ns
  // gives 4000. If the clock cannot be asked, a full second is assumed.
  return static_cast<long long>(res.tv_sec) * 1000000 + (res.tv_nsec + 999) / 1000;
}

// Paths under the default prefix's drive_c become C: paths; all others go through Z:, which Wine
// maps to the Unix root, so /tmp/x becomes Z:\tmp\x. A path inside a cloned prefix is not under
// the default one and gets Z: as well.
std::string WinPath(const std::string& unixPath) {
  const std::string driveC = Paths::Prefix() + "/drive_c/";
  std::string w =
      unixPath.rfind(driveC, 0) == 0 ? "C:\\" + unixPath.substr(driveC.size()) : "Z:" + unixPath;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

// Folds each two-byte UTF-8 sequence into one byte: C3 A9 gives (3 << 6) | 0x29, which is E9. One
// byte holds characters up to U+00FF, so the input must stay within that range. Bytes that start
// no two-byte sequence are copied as they are.
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- the architecture ----------------------------------------------------------------------

bool I686() {
  const char* arch = std::getenv("E2E_ARCH");
  return arch && std::string(arch) == "i686";
}

// ---- the worker ----------------------------------------------------------------------------

namespace {

// The slot CTest allotted: CTEST_RESOURCE_GROUP_0_E2E is "id:wN,slots:1". -1 without one.
int AllottedWorker() {
  const char* groups = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
  const char* slot = std::getenv("CTEST_RESOURCE_GROUP_0_E2E");
  if (!groups || !slot) return -1;
  const char* id = std::strstr(slot, "id:w");
  if (!id || id[4] < '0' || id[4] > '9') return -1;
  return static_cast<int>(std::strtol(id + 4, nullptr, 10));
}

// The worker's display: $E2E_DISPLAY (default :97) plus its number.
std::string WorkerDisplay(int worker) {
  const char* base = std::getenv("E2E_DISPLAY");
  const long first = base && *base == ':' ? std::strtol(base + 1, nullptr, 10) : 97;
  return ":" + std::to_string(first + worker);
}

// Takes a lock, waiting for it or not. The descriptor stays open, and is closed on exec, so that
// the lock ends with this process and never lingers in a wineserver or Xvfb it started.
int Lock(const std::string& path, bool wait) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A worker's slot is its prefix (one per architecture) and its display (which the i686 cases of
// the same worker number share, unless E2E_DISPLAY moves them): both locked, or neither.
bool LockWorker(int worker, bool wait) {
  const int prefix = Lock(Paths::Template() + "-w" + std::to_string(worker) + ".worker.lock", wait);
  if (prefix < 0) return false;
  if (Lock(std::string(E2E_WORK_DIR) + "/display" + WorkerDisplay(worker).substr(1) + ".lock",
           wait) < 0) {
    close(prefix);
    return false;
  }
  return true;
}

}  // namespace

int Worker() {
  static const int worker = [] {
    // Allotted: the locks only guard against another run in the same tree at the same time.
    const int allotted = AllottedWorker();
    if (allotted >= 0) {
      LockWorker(allotted, true);
      return allotted;
    }
    int w = 0;
    while (!LockWorker(w, false) && w < 1000) ++w;
    return w;
  }();
  return worker;
}

// ---- the Wine prefix -----------------------------------------------------------------------

std::string Paths::WinBin() { return I686() ? E2E_WIN_BIN_I686 : E2E_WIN_BIN; }
std::string Paths::Updater() { return WinBin() + "/Zivuz_Brelomix_Pacote_Topdata.exe"; }
std::string Paths::Driver() { return WinBin() + "/e2e_driver.exe"; }
std::string Paths::RegAsm() { return WinBin() + "/RegAsm.exe"; }
std::string Paths::SdkAssembly(const std::string& label) {
  return std::string(E2E_SDK_ASSEMBLIES) + "/" + label + "/SDK_Inner_REP.dll";
}
std::string Paths::NativeDll() { return WinBin() + "/slow_client.dll"; }
std::string Paths::Probe() { return WinBin() + "/bridge_probe.exe"; }
std::string Paths::Bridge() { return I686() ? E2E_BRIDGE_I686 : E2E_BRIDGE; }
std::string Paths::Client() {
  // Asked once: the build step prints its cache directory, and fails when nothing is built.
  static const std::string dir = [] {
    auto r = RunCommand(Quote(std::string(E2E_SOURCE_DIR) + "/scripts/build-fbclient") +
                        " --built 2>/dev/null");
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.status == 0 ? r.out : std::string();
  }();
  return dir.empty() ? dir : dir + (I686() ? "/i686" : "/x86_64") + "/fbclient.dll";
}
// Each architecture its own prefix: the 32-bit one is set up for 32-bit programs too.
std::string Paths::Template() {
  return std::string(E2E_WORK_DIR) + (I686() ? "/wineprefix-i686" : "/wineprefix");
}
std::string Paths::Prefix() { return Template() + "-w" + std::to_string(Worker()); }
std::string Paths::Runner() {
  return std::string(E2E_SOURCE_DIR) + (I686() ? "/scripts/wine32-run" : "/scripts/wine-run");
}
std::string Paths::Framework4() {
  return Prefix() + "/drive_c/windows/Microsoft.NET/Framework/v4.0.30319";
}
std::string Paths::Framework2() {
  return Prefix() + "/drive_c/windows/Microsoft.NET/Framework/v2.0.50727";
}
std::string Paths::RegAsmLog() { return Framework4() + "/RegAsm.log"; }
// On drive C: because the script's plain "cd C:\..." changes the directory of drive C: only:
// started from another drive, it would not find RegAsm.exe.
std::string Paths::DefaultLog() {
  // Wine names the prefix's user after the Unix one.
  const passwd* user = getpwuid(getuid());
  return Prefix() + "/drive_c/users/" + (user ? user->pw_name : "root") + "/Temp/" +
         app::kLogFileName;
}
std::string Paths::Runs() { return Prefix() + "/drive_c/e2e-runs"; }

namespace {
// An empty prefix stands for the default one in all the Wine helpers.
std::string PrefixOr(const std::string& prefix) {
  return prefix.empty() ? Paths::Prefix() : prefix;
}
// Gives the start of a command line, ending in && so that the appended command runs only if the
// setup succeeded. The script is sourced, not executed, because its function must exist in the
// same shell.
std::string WineEnv(const std::string& prefix = "") {
  return ". " + Quote(std::string(E2E_SOURCE_DIR) + "/scripts/wine-env") + " && wine_env " +
         Quote(PrefixOr(prefix)) + " && ";
}
}  // namespace

void PreparePrefix() {
  // A display of the worker's own: message box icons are read off the screen, and other
  // programs' windows on a shared display could cover them.
  setenv("DISPLAY", WorkerDisplay(Worker()).c_str(), 1);
  const auto xvfb =
      RunCommand(Quote(std::string(E2E_SOURCE_DIR) + "/scripts/xvfb-ensure") + " 2>&1");
  ASSERT_EQ(xvfb.status, 0) << xvfb.out;
  // The Linux side's current directory, which Wine's programs start in (a roll-out script run
  // from it leaves the updater's script there): the worker's own.
  const std::string here = std::string(E2E_WORK_DIR) + "/worker-" + std::to_string(Worker());
  MakeDirs(here);
  ASSERT_EQ(chdir(here.c_str()), 0) << here;
  ASSERT_FALSE(Paths::WinBin().empty())
      << "no i686 build for these cases: they need i386 programs to run here (natively or under "
         "qemu-user-static), the i386 root (scripts/i386-root setup) and UPDATER_WIN_X86_BUILD_DIR";
  if (!Exists(Paths::Prefix() + "/.ready")) {
    // Setting a prefix up takes Wine tens of seconds; a copy, a second. The runner without a
    // program only sets the template up, once, under its lock.
    const auto created =
        RunCommand(Quote(Paths::Runner()) + " " + Quote(Paths::Template()) + " 2>&1");
    ASSERT_EQ(created.status, 0) << created.out;
    RemoveTree(Paths::Prefix());
    MakeDirs(Paths::Prefix());
    // The template is at rest once set up; the copy is marked ready only when whole. Wine's
    // system files, most of a prefix's size, are only read: the copy links them, and a worker
    // adds megabytes, not a gigabyte.
    const auto copied = RunCommand(
        "tar -C " + Quote(Paths::Template()) +
        " --exclude=./drive_c/e2e-runs --exclude=./.ready --exclude=./drive_c/windows/system32"
        " --exclude=./drive_c/windows/syswow64 -cf - . | tar -C " +
        Quote(Paths::Prefix()) + " -xf - 2>&1");
    ASSERT_EQ(copied.status, 0) << copied.out;
    for (const char* system : {"/drive_c/windows/system32", "/drive_c/windows/syswow64"}) {
      if (!Exists(Paths::Template() + system)) continue;
      const auto linked = RunCommand("cp -al " + Quote(Paths::Template() + system) + " " +
                                     Quote(Paths::Prefix() + "/drive_c/windows/") + " 2>&1");
      ASSERT_EQ(linked.status, 0) << linked.out;
    }
    WriteFile(Paths::Prefix() + "/.ready", "");
  }
  for (const auto& f : {Paths::Updater(), Paths::Driver(), Paths::RegAsm(), Paths::Probe(),
                        Paths::Bridge(), Paths::SdkAssembly("v1"), Paths::SdkAssembly("v2")})
    ASSERT_TRUE(Exists(f)) << f
                           << " is missing: build the updater, e2e_driver, bridge_probe and "
                              "RegAsm in the MinGW tree, gds32_bridge and the test assemblies "
                              "(mcs) here";
  RemoveTree(Paths::Framework2());
  MakeDirs(Paths::Framework4());
  CopyFile(Paths::RegAsm(), Paths::Framework4() + "/RegAsm.exe");
  std::remove(Paths::RegAsmLog().c_str());
}

void WaitForWine(int seconds, const std::string& prefix) {
  // The 32-bit runner already waited: its wineserver ended with the run.
  if (I686()) return;
  const auto r =
      RunCommand(WineEnv(prefix) + "timeout " + std::to_string(seconds) + " wineserver -w");
  // timeout returns a non-zero status when the wait runs out. The server is then killed along with
  // the programs still attached to it, so the prefix is not left busy.
  if (r.status != 0) RunCommand(WineEnv(prefix) + "wineserver -k");
}

void ClonePrefix(const std::string& prefix) {
  WaitForWine(30, prefix);
  RemoveTree(prefix);
  MakeDirs(prefix);
  // Copied while no program of ours runs in it: its registry files are at rest.
  WaitForWine(30);
  // Wine's system files linked, not copied: a gigabyte less to write per PC.
  const auto r = RunCommand(Quote(std::string(E2E_SOURCE_DIR) + "/scripts/wine-prefix-copy") + " " +
                            Quote(Paths::Prefix()) + " " + Quote(prefix) +
                            " ./drive_c/e2e-runs 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::remove((prefix + Paths::RegAsmLog().substr(Paths::Prefix().size())).c_str());
}

CommandResult RunWine(const std::string& program, const std::vector<std::string>& args,
                      const std::string& prefix, const std::string& cwd) {
  std::string cmd = (cwd.empty() ? "" : "cd " + Quote(cwd) + " && ") + Quote(Paths::Runner()) +
                    " " + Quote(PrefixOr(prefix)) + " " + Quote(program);
  for (const auto& a : args) cmd += " " + Quote(a);
  return RunCommand(cmd);
}

Report Drive(const std::vector<std::string>& options, const std::string& exeWinPath, int timeoutMs,
             const std::string& prefix) {
  std::vector<std::string> args = {"--timeout", std::to_string(timeoutMs)};
  args.insert(args.end(), options.begin(), options.end());
  // The executable comes last, after the timeout and the caller's options.
  args.push_back(exeWinPath);
  const auto r = RunWine(Paths::Driver(), args, prefix);
  Report report = Report::Parse(r.out);
  // Parse sees only the text, so the driver's exit status is added here. The report is returned
  // even when that status is not 0, and the caller has to check it.
  report.driverStatus = r.status;
  return report;
}

// Polls the log until it holds at least the expected number of calls or the time is up. Running
// out of time is no failure here: the calls found so far are returned, so the caller must check
// their number.
std::vector<std::pair<std::string, std::string>> RegAsmCalls(size_t expected, int seconds,
                                                             const std::string& logPath) {
  const std::string log = logPath.empty() ? Paths::RegAsmLog() : logPath;
  std::vector<std::pair<std::string, std::string>> calls;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // The whole log is read again on each round, so calls from the round before must be dropped or
    // they would count twice.
    calls.clear();
    for (const auto& line : Split(ReadFile(log), '\n')) {
      std::string l = line;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.empty()) continue;
      const auto tab = l.find('\t');
      // The text before the first tab and the text after it form the pair; a line without a tab
      // gives an empty second part.
      calls.emplace_back(l.substr(0, tab), tab == std::string::npos ? "" : l.substr(tab + 1));
    }
    // Checked after reading, so the log is read at least once even with zero seconds, and an
    // expected count of 0 returns after the first read.
    if (calls.size() >= expected || std::chrono::steady_clock::now() > until) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// ---- Firebird ------------------------------------------------------------------------------

std::string SysdbaPassword() { return testsupport::SysdbaPassword(); }

int ServerPort() { return dbtest::ServerPort(); }

void RequireServer() {
  // The script starts a server when none answers, and refuses one of another engine than
  // FIREBIRD_TEST_ENGINE names: a run meant for one server never quietly tests another.
  const auto started =
      RunCommand(Quote(std::string(E2E_SOURCE_DIR) + "/scripts/firebird-server") + " start 2>&1");
  ASSERT_EQ(started.status, 0) << started.out;
  ASSERT_TRUE(ServerAnswers()) << "no Firebird server on 127.0.0.1:" << ServerPort()
                               << "; run scripts/firebird-server start";
}

std::string Isql(const Database& db, const std::string& sql, bool create) {
  const std::string script = db.file + ".sql";
  std::string text = "SET NAMES WIN1252;\nSET SQL DIALECT " + std::to_string(db.dialect) + ";\n";
  if (create)
    text += "CREATE DATABASE '" + db.Connect() + "' DEFAULT CHARACTER SET WIN1252;\n";
  else
    text += "CONNECT '" + db.Connect() + "';\n";
  text += sql + "\nCOMMIT;\n";
  WriteFile(script, text);
  // The password goes through the environment, never onto a command line or into a file.
  if (db.server) setenv("ISC_PASSWORD", SysdbaPassword().c_str(), 1);
  const std::string command =
      "ISC_USER=SYSDBA " + Quote(E2E_ISQL) + " -q -b -i " + Quote(script) + " 2>&1";
  auto r = RunCommand(command);
  // A Firebird 4 server under load now and then drops the connection that creates a database,
  // before the file exists: the case's own set-up is made again, once, and says so.
  if (create && r.status != 0 && db.server && !Exists(db.file) &&
      r.out.find("Error reading data from the connection") != std::string::npos) {
    std::fprintf(stderr, "isql: connection dropped creating %s, created again:\n%s",
                 db.Connect().c_str(), r.out.c_str());
    r = RunCommand(command);
  }
  unsetenv("ISC_PASSWORD");
  EXPECT_EQ(r.status, 0) << "isql failed on " << db.Connect() << ":\n" << r.out;
  return r.out;
}

void CreateCatalogue(const Database& db, const std::string& extraColumn) {
  // CREATE DATABASE refuses a file that already exists. The extra column is a full definition,
  // name and type, since it goes into the CREATE TABLE as it stands.
  std::remove(db.file.c_str());
  Isql(db,
       "CREATE TABLE MODELO (CODIGO INTEGER, EQUIP VARCHAR(60)" +
           (extraColumn.empty() ? std::string() : ", " + extraColumn) +
           ");\n"
           "COMMIT;\n",
       true);
}

// Needs the MODELO table from CreateCatalogue. From here on each inserted, updated or deleted row
// leaves one stamp, which CatalogueChangeTimes reads back; the sequence number keeps the order of
// changes that share a timestamp. SET TERM lets the trigger body contain semicolons.
void StampCatalogueChanges(const Database& db) {
  // 'NOW' is read when each row changes; CURRENT_TIMESTAMP would keep the statement's start.
  Isql(db,
       "CREATE TABLE MODELO_STAMP (ID INTEGER, CHANGED_AT TIMESTAMP);\n"
       "CREATE SEQUENCE MODELO_STAMP_ID;\n"
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_STAMPED FOR MODELO AFTER INSERT OR UPDATE OR DELETE AS\n"
       "BEGIN\n"
       "  INSERT INTO MODELO_STAMP (ID, CHANGED_AT)\n"
       "    VALUES (NEXT VALUE FOR MODELO_STAMP_ID, CAST('NOW' AS TIMESTAMP));\n"
       "END^\n"
       "SET TERM ; ^");
}

// The trigger loops until the given time has passed, once for each inserted row: three rows at 200
// ms take at least 600 ms. 'NOW' is read anew on every pass, which lets the loop end, and T0 = T0
// is just an empty body.
void SlowInserts(const Database& db, int milliseconds) {
  Isql(db,
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_LENTO FOR MODELO AFTER INSERT AS\n"
       "  DECLARE T0 TIMESTAMP;\n"
       "BEGIN\n"
       "  T0 = CAST('NOW' AS TIMESTAMP);\n"
       "  WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < " +
           std::to_string(milliseconds) +
           ") DO T0 = T0;\n"
           "END^\n"
           "SET TERM ; ^");
}

void SlowCommits(const Database& db, int milliseconds) {
  Isql(db,
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_ESCRITO FOR MODELO AFTER INSERT OR DELETE AS\n"
       "  DECLARE R INTEGER;\n"
       "BEGIN\n"
       "  R = RDB$SET_CONTEXT('USER_TRANSACTION', 'MODELO_ESCRITO', 1);\n"
       "END^\n"
       "CREATE TRIGGER SLOW_COMMIT ON TRANSACTION COMMIT AS\n"
       "  DECLARE T0 TIMESTAMP;\n"
       "BEGIN\n"
       "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'MODELO_ESCRITO') = '1') THEN\n"
       "  BEGIN\n"
       "    T0 = CAST('NOW' AS TIMESTAMP);\n"
       "    WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < " +
           std::to_string(milliseconds) +
           ") DO T0 = T0;\n"
           "  END\n"
           "END^\n"
           "SET TERM ; ^");
}

// Returns the changes in order, in microseconds since the epoch, the unit ModifiedAt uses. The #
// marks result lines, so headings and blank lines in isql's output are skipped.
std::vector<long long> CatalogueChangeTimes(const Database& db) {
  const std::string out =
      Isql(db,
           "SELECT '#' || DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00' TO CHANGED_AT)\n"
           "  FROM MODELO_STAMP ORDER BY ID;");
  std::vector<long long> times;
  for (const std::string& line : Split(out, '\n')) {
    const auto hash = line.find('#');
    if (hash == std::string::npos) continue;
    // Firebird stamps in local time (of the server, or of the updater's process when embedded),
    // in the time zone this machine shares with the harness.
    const long long localMs = std::strtoll(line.c_str() + hash + 1, nullptr, 10);
    const time_t localSeconds = static_cast<time_t>(localMs / 1000);
    struct tm fields;
    // gmtime_r only splits the local count into calendar fields, and mktime then reads those
    // fields as local time. At UTC-3, 36000250 ms is 10:00:00.250 local time; mktime gives 46800
    // s, and with the 250 ms put back the result is 46800250000.
    gmtime_r(&localSeconds, &fields);
    // gmtime_r sets this to 0, meaning no summer time, which would shift summer stamps by an hour.
    // With -1, mktime works it out for the date.
    fields.tm_isdst = -1;
    const time_t utcSeconds = mktime(&fields);
    times.push_back(static_cast<long long>(utcSeconds) * 1000000 + localMs % 1000 * 1000);
  }
  return times;
}

void CountCatalogueFirings(const Database& db) {
  Isql(db,
       "CREATE TABLE MODELO_DISPAROS (EVENTO VARCHAR(6), EQUIP VARCHAR(60));\n"
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_DISPARO FOR MODELO AFTER INSERT OR DELETE AS\n"
       "BEGIN\n"
       "  IF (INSERTING) THEN INSERT INTO MODELO_DISPAROS VALUES ('INSERT', NEW.EQUIP);\n"
       "  ELSE INSERT INTO MODELO_DISPAROS VALUES ('DELETE', OLD.EQUIP);\n"
       "END^\n"
       "SET TERM ; ^");
}

std::vector<std::string> CatalogueFirings(const Database& db) {
  const std::string out =
      Isql(db, "SELECT '#' || EVENTO || ' ' || TRIM(EQUIP) || '#' FROM MODELO_DISPAROS;");
  std::vector<std::string> firings;
  for (const std::string& line : Split(out, '\n')) {
    const auto first = line.find('#'), last = line.rfind('#');
    if (first != std::string::npos && last > first)
      firings.push_back(line.substr(first + 1, last - first - 1));
  }
  std::sort(firings.begin(), firings.end());
  return firings;
}

std::vector<std::pair<std::string, int>> Models(const Database& db) {
  const std::string out =
      Isql(db, "SELECT '#' || TRIM(EQUIP) || '|' || CODIGO FROM MODELO ORDER BY EQUIP;");
  std::vector<std::pair<std::string, int>> rows;
  for (std::string line : Split(out, '\n')) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    const auto hash = line.find('#');
    if (hash == std::string::npos) continue;
    // Searched from the right because a name may itself contain a bar: #A|B|7 gives the name A|B
    // and the code 7.
    const auto bar = line.rfind('|');
    if (bar == std::string::npos || bar < hash) continue;
    rows.emplace_back(line.substr(hash + 1, bar - hash - 1), std::atoi(line.c_str() + bar + 1));
  }
  return rows;
}

// ---- what a completed update leaves -------------------------------------------------------

void ExpectCompletionBox(const Report& r, const std::string& copy) {
  const auto boxes = r.Boxes(copy);
  ASSERT_EQ(boxes.size(), 1u) << "copy " << copy << " showed no single message box\n" << r.raw;
  EXPECT_EQ(boxes[0].caption, ui::kCompletionCaption) << r.raw;
  EXPECT_EQ(boxes[0].text, app::kCompletionOk) << r.raw;
  EXPECT_EQ(boxes[0].icon, "information") << r.raw;
  EXPECT_EQ(r.ExitCode(copy), 0) << r.raw;
}

void ExpectRegistered(const std::string& dir) {
  const auto calls = RegAsmCalls(2, 20);
  ASSERT_EQ(calls.size(), 2u) << "RegAsm.exe calls:\n" << ReadFile(Paths::RegAsmLog());
  const std::string frameworkDir = "c:\\windows\\microsoft.net\\framework\\v4.0.30319";
  for (const auto& call : calls) EXPECT_EQ(Lower(call.first), frameworkDir);
  EXPECT_EQ(calls[0].second, "\"" + dir + "\\SDK_Inner_REP.dll\" /u");
  EXPECT_EQ(calls[1].second, "\"" + dir + "\\SDK_Inner_REP.dll\"");
}

bool ExpectUpdateCompleted(const Report& r, const Database& db, const std::string& dir, Told told,
                           const std::string& copy) {
  // Each failure adds a part to the case's result.
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  const int failedBefore = result->total_part_count();
  if (told == Told::Box) {
    ExpectCompletionBox(r, copy);
  } else {
    EXPECT_FALSE(r.Has("window", copy)) << "a silent run showed its window\n" << r.raw;
    EXPECT_TRUE(r.Boxes(copy).empty()) << "a silent run showed a message box\n" << r.raw;
    EXPECT_EQ(r.ExitCode(copy), 0) << r.raw;
  }
  EXPECT_EQ(Models(db), kUpdatedCatalogue) << "MODELO after the update";
  ExpectRegistered(dir);
  return result->total_part_count() == failedBefore;
}

// ---- watching a file -----------------------------------------------------------------------

WhenFileHas::WhenFileHas(std::string path, std::string text, std::function<void()> act)
    : thread_([this, path = std::move(path), text = std::move(text), act = std::move(act)] {
        // The thread starts in the initialiser list, so stop_ and acted_ must be declared before
        // thread_. The action runs on this thread and at most once, immediately if the text is
        // already in the file; acted_ turns true only after the action has returned.
        while (!stop_) {
          if (ReadFile(path).find(text) != std::string::npos) {
            act();
            acted_ = true;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }) {}

WhenFileHas::~WhenFileHas() {
  // The flag must be set before the join, or the join would never return when the text does not
  // appear. An action already running is waited for, so whatever it refers to must outlive this
  // object.
  stop_ = true;
  thread_.join();
}

// ---- an application directory --------------------------------------------------------------

void AppDir::Populate(const Database& db) const {
  MakeDirs(dir);
  CopyFile(Paths::Updater(), Exe());
  if (db.server) {
    ASSERT_FALSE(Paths::Client().empty())
        << "the real client is not built: run scripts/build-fbclient";
    CopyFile(Paths::Client(), dir + "/" + vendorLib);
  } else {
    CopyFile(Paths::Bridge(), dir + "/" + vendorLib);
  }
  CopyFile(Paths::SdkAssembly("v1"), dir + "/SDK_Inner_REP.dll");
}

void AppDir::WriteConnections(const Database& db) const {
  WriteConnections(db, db.server ? SysdbaPassword() : std::string());
}
void AppDir::WriteConnections(const Database& db, const std::string& password) const {
  std::string ini =
      "[BrelomixConnection]\r\n"
      "DriverName=Interbase\r\n"
      "Database=" +
      db.ForUpdater() +
      "\r\n"
      "RoleName=\r\n"
      "User_Name=SYSDBA\r\n"
      "Password=" +
      password +
      "\r\n"
      "ServerCharSet=\r\n"
      "SQLDialect=" +
      std::to_string(db.dialect) +
      "\r\n"
      "BlobSize=-1\r\n"
      "CommitRetain=False\r\n"
      "WaitOnLocks=True\r\n"
      "ErrorResourceFile=\r\n"
      "LocaleCode=0000\r\n"
      "Interbase TransIsolation=ReadCommited\r\n"
      "Trim Char=False\r\n";
  WriteFile(dir + "/dbxconnections.ini", ini);
  chmod((dir + "/dbxconnections.ini").c_str(), 0600);
}

// VendorLib must name the file that Populate copied into the directory; both take it from
// vendorLib.
void AppDir::WriteDrivers() const {
  WriteFile(dir + "/dbxdrivers.ini",
            "[Interbase]\r\n"
            "LibraryName=dbexpint.dll\r\n"
            "GetDriverFunc=getSQLDriverINTERBASE\r\n"
            "VendorLib=" +
                vendorLib + "\r\n");
}

}  // namespace e2e
