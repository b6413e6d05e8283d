// The lines of a run's events, without the time: what the log (base/Log.h) is handed. Defined
// here rather than in an object of their own.
// Size: see docs/building.md, "Executable size".
#pragma once
#include <string>

#include "app/ExitCodes.h"
#include "base/Program.h"
#include "db/Catalogue.h"
#include "db/ConnectionConfig.h"
#include "sdk/RegistrationCheck.h"

namespace app::logline {

static inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

struct StartFacts {
  std::string version;     // this program's
  std::string executable;  // full path
  std::string currentDirectory;
  std::string user;
  std::string windows;  // WindowsText
  std::string bits;     // BitsText
  std::string options;  // DescribeOptions
};
static inline std::string Start(const StartFacts& f) {
  return std::string("Start: ") + base::kProgramName + " " + f.version + "; executable " +
         Quoted(f.executable) + "; current directory " + Quoted(f.currentDirectory) + "; user " +
         Quoted(f.user) + "; " + f.windows + "; " + f.bits + "; options: " + f.options;
}
// "Windows 5.1 build 2600 Service Pack 3", " server" after it for a server edition.
static inline std::string WindowsText(unsigned major, unsigned minor, unsigned build,
                                      unsigned servicePack, bool server) {
  std::string text = "Windows " + std::to_string(major) + "." + std::to_string(minor) + " build " +
                     std::to_string(build);
  if (servicePack) text += " Service Pack " + std::to_string(servicePack);
  if (server) text += " server";
  return text;
}
// "32-bit program on 64-bit Windows" and the like.
static inline std::string BitsText(int programBits, bool windows64) {
  return std::to_string(programBits) + "-bit program on " + (windows64 ? "64" : "32") +
         "-bit Windows";
}

// why: "mutex OneCopyMutex is held", or why that name could not be had as our mutex.
static inline std::string SecondCopyRefused(const std::string& why) {
  return "Not run: another copy is running (" + why + ")";
}

// Both configuration files read and their sections found.
static inline std::string ConfigurationRead(const std::string& connectionsFile,
                                            const std::string& driversFile,
                                            const std::string& driverName,
                                            const std::string& clientLibrary,
                                            const std::string& database) {
  return "Configuration read: " + Quoted(connectionsFile) + " [" + db::kConnectionName + "], " +
         Quoted(driversFile) + " [" + driverName + "]; client library " + Quoted(clientLibrary) +
         "; database " + Quoted(database);
}
// A configuration file not found or not readable, or the file, section and key that broke a rule.
static inline std::string ConfigurationFailed(const std::string& fault) {
  return "Configuration problem: " + fault;
}
static inline std::string ClientLibraryLoaded(const std::string& fullPath) {
  return "Client library loaded: " + Quoted(fullPath);
}
// A shown run whose client library never finished loading: nothing could be shown.
static inline std::string NotShownLoaderHeld() {
  return "Message not shown: the client library's load holds the system's loader";
}
static inline std::string ClientLibraryFailed(const std::string& reason) {
  return "Client library not loaded: " + reason;
}
static inline std::string DatabaseOpened(const std::string& database) {
  return "Database opened: " + Quoted(database);
}
// The client library's own text and error code.
static inline std::string DatabaseRefused(const std::string& clientText, long code) {
  return "Database not opened: " + clientText + " (error code " + std::to_string(code) + ")";
}
// The open ended without the database's own word.
static inline std::string DatabaseNotOpened(const std::string& why) {
  return "Database not opened: " + why;
}
static inline std::string ConnectionNotClosed(const std::string& why) {
  return "Connection not closed: " + why;
}

static inline std::string StaleCopy(unsigned long processId, const std::string& path, bool ended) {
  return std::string(ended ? "Stale copy ended: " : "Stale copy could not be ended: ") +
         "process " + std::to_string(processId) + " " + Quoted(path);
}

static inline std::string Model(const std::string& name, int code, bool stored,
                                const std::string& why = "") {
  std::string text =
      "Model " + name + " (" + std::to_string(code) + "): " + (stored ? "stored" : "not stored");
  if (!why.empty()) text += ": " + why;
  return text;
}
// Its unit was committed, but its rows could not be read back.
static inline std::string ModelNotConfirmed(const std::string& name, int code,
                                            const std::string& why) {
  return "Model " + name + " (" + std::to_string(code) + "): not confirmed: " + why;
}
// The catalogue stage ended without the database's word.
static inline std::string CatalogueStopped(const std::string& why) {
  return "Catalogue stage: " + why;
}
// The catalogue stage's connection: lost (and what was under way), reached again or not (after how
// many tries, how long after the loss), what the read-back after an unanswered commit found and
// wrote again, a server found without savepoints.
static inline std::string CatalogueConnection(const db::ConnectionNews& n) {
  using Kind = db::ConnectionNews::Kind;
  std::string text = "Catalogue stage: ";
  if (n.kind == Kind::NoSavepoints)
    return text +
           "the server has no savepoints; each model is written without one, and a model "
           "refused after its DELETE is left out of a new try of the transaction: " +
           n.text;
  if (n.kind == Kind::Lost) {
    text += "connection lost ";
    text += n.during == db::LostDuring::Commit     ? "with the commit sent and not answered"
            : n.during == db::LostDuring::ReadBack ? "while reading the models back"
                                                   : "during the transaction (nothing of it "
                                                     "committed)";
  } else if (n.kind == Kind::ReadBack && !n.text.empty()) {
    text += "not read back after the unanswered commit";
  } else if (n.kind == Kind::ReadBack) {
    text += "read back after the unanswered commit: ";
    std::string again;
    for (const db::ModelOutcome& m : n.models) {
      std::string model = m.model.equip;
      model += " (";
      model += std::to_string(m.model.codigo);
      model += ")";
      if (&m != &n.models.front()) text += ", ";
      text += model;
      if (m.Stored()) {
        text += " in place";
        continue;
      }
      text += " not in place (";
      text += m.detail;
      text += ")";
      again += again.empty() ? "" : ", ";
      again += model;
    }
    text += again.empty() ? "; nothing written again" : "; written again: ";
    return text + again;
  } else {
    const long long ms = n.took.count();
    std::string took = std::to_string(ms / 1000);
    took += ".";
    took += std::to_string(ms % 1000 / 100);
    took += " s";
    if (n.kind == Kind::Reached) {
      text += "server reached again (try ";
      text += std::to_string(n.tries);
      text += ", ";
      text += took;
      return text + " after the loss)";
    }
    text += "server not reached again (";
    text += n.tries == 0 ? "no try" : std::to_string(n.tries);
    if (n.tries) text += n.tries == 1 ? " try in " : " tries in ";
    if (n.tries) text += took;
    text += ")";
  }
  text += ": ";
  text += n.text;
  if (n.kind == Kind::ReadBack) text += "; nothing written again";
  return text;
}
// The window was closed while a stage ran: the run ends once that stage has ended.
static inline std::string CloseDeferred(const std::string& stage) {
  return "Window closed during the " + stage + ": the run ends once it has ended, without a report";
}

// A quit message that the run did not post: it counts as a close.
static inline const char* StrayQuit() { return "Quit message from outside: taken as a close"; }
// Windows asked to end the session while the update changed something (once per run).
static inline std::string SessionEndRefused(const std::string& stage) {
  return "Windows asked to end the session during the " + stage +
         ": refused until the update has ended";
}
// The session ended anyway: where the run was and what it knew of each model.
static inline std::string SessionEnded(const std::string& where, const std::string& models) {
  return "Windows session ended (" + where + "): the run ends now; models: " + models;
}
// What a crash's exception code is, in a few words, for the codes a crash usually has; empty for
// the others.
static inline const char* CrashKind(unsigned long code) {
  switch (code) {
    case 0xC0000005UL:
      return "access violation";
    case 0xC000001DUL:
      return "illegal instruction";
    case 0xC0000096UL:
      return "privileged instruction";
    case 0xC00000FDUL:
      return "stack overflow";
    case 0xC0000094UL:
      return "integer division by zero";
    case 0x20474343UL:  // this program's own run-time
    case 0xE06D7363UL:  // Microsoft's run-time, as other modules use it
      return "unhandled C++ exception";
    case 0x40000015UL:
      return "abort";
  }
  return "";
}
// The program crashed: the exception's code (and what it is, when known), where, and the module
// that holds that address.
static inline std::string Crashed(unsigned long code, const std::string& address,
                                  const std::string& module) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(code >> shift) & 0xF];
  const std::string kind = CrashKind(code);
  return "Crash: exception " + hex + (kind.empty() ? std::string() : " (" + kind + ")") + " at " +
         address + " in " + (module.empty() ? std::string("no known module") : Quoted(module));
}
// The database's thread ended while the process ran, without an exception the system could
// report (it ends a thread whose stack is gone so): its exit code.
static inline std::string DatabaseThreadEnded(unsigned long threadExitCode) {
  return "Crash: the database's thread ended (thread exit code " +
         std::to_string(threadExitCode) + ")";
}

static inline std::string ScriptWritten(const std::string& path,
                                        const std::string& frameworkDirectory) {
  return "Script written: " + Quoted(path) + " for " + Quoted(frameworkDirectory);
}
// The script file was created but not written whole: the file, the system's reason, and whether
// what was there of it is gone.
static inline std::string ScriptNotWritten(const std::string& path, const std::string& why,
                                           bool removed) {
  return "Script not written: " + Quoted(path) + " (" + why +
         "): " + (removed ? "the file was removed" : "the file could not be removed");
}
static inline std::string ScriptFinished(unsigned long interpreterExitCode) {
  return "Script ended: interpreter exit code " + std::to_string(interpreterExitCode);
}
// Not written, not started, not finished in time: in the words of the completion report.
static inline std::string ScriptProblem(const std::string& text) { return "Script: " + text; }

// The completion report's text, as shown.
static inline std::string Report(const std::string& text) { return "Report: " + text; }
static inline std::string ExitLine(int code, const char* meaning) {
  return "Exit code " + std::to_string(code) + " (" + meaning + ")";
}
static inline std::string Exit(ExitCode code) {
  return ExitLine(static_cast<int>(code), ExitCodeMeaning(code));
}
// ---- /CHECK: one line per item, to the log and to standard output, then "Up to date" or
// "Not up to date".
// why: why it could not be read; empty when it was.
static inline std::string CheckDatabase(const std::string& database, const std::string& why) {
  return "Database " + Quoted(database) + (why.empty() ? ": opened" : ": not opened: " + why);
}
// detail: what was found instead of the one row with the model's code; empty when in place.
static inline std::string CheckModel(const std::string& name, int code, const std::string& detail) {
  return "Model " + name + " (" + std::to_string(code) +
         (detail.empty() ? "): in place" : "): missing: " + detail);
}
static inline const char* CheckAssemblyFile(bool present) {
  return present ? "SDK_Inner_REP.dll beside the updater: present"
                 : "SDK_Inner_REP.dll beside the updater: missing";
}
static inline std::string CheckRegistration(const sdk::RegistrationCheck& c) {
  using sdk::RegistrationFinding;
  const std::string registered = c.registered.empty() ? "a version that cannot be read registered"
                                                      : "version " + c.registered + " registered";
  const std::string head = "SDK_Inner_REP registration: ";
  switch (c.finding) {
    case RegistrationFinding::Present:
      return head + "present";
    case RegistrationFinding::NotRegistered:
      return head + "missing (no class in HKCR\\CLSID, 32-bit view, names it)";
    case RegistrationFinding::OtherVersion:
      return head + "missing: " + registered + ", " + c.beside + " beside the updater";
    case RegistrationFinding::NoFileBeside:
      return head + "missing: " + registered + ", no SDK_Inner_REP.dll beside the updater";
    case RegistrationFinding::FileNotAssembly:
      return head + "missing: SDK_Inner_REP.dll beside the updater is not a .NET assembly (" +
             c.why + ")";
    case RegistrationFinding::FileUnreadable:
      return head +
             "missing: the version of SDK_Inner_REP.dll beside the updater cannot be read (" +
             c.why + ")";
    case RegistrationFinding::FileOtherAssembly:
      return head +
             "missing: SDK_Inner_REP.dll beside the updater is another assembly, not "
             "SDK_Inner_REP";
  }
  return head + "missing";
}
// The caller gave /CHECK a standard output it did not read in time: the rest goes to the log only.
static inline std::string CallerOutputGivenUp(unsigned long seconds) {
  return "Standard output not read within " + std::to_string(seconds) +
         " s: the check's further lines go to this log only";
}
static inline std::string CheckExit(CheckCode code) {
  return ExitLine(static_cast<int>(code), CheckCodeMeaning(code));
}

}  // namespace app::logline
