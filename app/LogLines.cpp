/*
 * Builds the wording of each event in a run, from the start line to the exit line. Each function
 * depends only on its arguments and a few fixed names, and returns text without time or line end,
 * which are left to whoever writes it. Paths and database names go through Quoted; reasons and
 * client messages are added as they come, line breaks included.
 */
#include "app/LogLines.h"

#include "app/Texts.h"
#include "base/Program.h"
#include "db/ConnectionConfig.h"

namespace app::logline {

namespace {
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

// The windows, bits and options fields go in unquoted: they are finished phrases, the first two
// from WindowsText and BitsText.
std::string Start(const StartFacts& f) {
  return std::string("Start: ") + base::kProgramName + " " + f.version + "; executable " + Quoted(f.executable) +
         "; current directory " + Quoted(f.currentDirectory) + "; user " + Quoted(f.user) + "; " + f.windows +
         "; " + f.bits + "; options: " + f.options;
}

// 6, 1, 7601, 1 and true give "Windows 6.1 build 7601 Service Pack 1 server".
std::string WindowsText(unsigned major, unsigned minor, unsigned build, unsigned servicePack, bool server) {
  std::string text = "Windows " + std::to_string(major) + "." + std::to_string(minor) + " build " +
                     std::to_string(build);
  if (servicePack) text += " Service Pack " + std::to_string(servicePack);
  if (server) text += " server";
  return text;
}

std::string BitsText(int programBits, bool windows64) {
  // The parentheses are needed: + binds tighter than ?:, so without them the whole sum would
  // become the condition.
  return std::to_string(programBits) + "-bit program on " + (windows64 ? "64" : "32") + "-bit Windows";
}

std::string SecondCopyRefused() {
  return std::string("Not run: another copy is running (mutex ") + texts::kMutexName + " is held)";
}

std::string ConfigurationRead(const std::string& connectionsFile, const std::string& driversFile,
                              const std::string& driverName, const std::string& clientLibrary,
                              const std::string& database) {
  // The bracketed names are the sections used in the file named just before them.
  return "Configuration read: " + Quoted(connectionsFile) + " [" + db::kConnectionName + "], " +
         Quoted(driversFile) + " [" + driverName + "]; client library " + Quoted(clientLibrary) +
         "; database " + Quoted(database);
}

std::string ConfigurationFailed(const std::string& fault) { return "Configuration problem: " + fault; }

std::string ClientLibraryLoaded(const std::string& fullPath) {
  return "Client library loaded: " + Quoted(fullPath);
}

std::string ClientLibraryFailed(const std::string& reason) { return "Client library not loaded: " + reason; }

std::string DatabaseOpened(const std::string& database) { return "Database opened: " + Quoted(database); }

// For a refusal that came with a client error code; DatabaseNotOpened has the same prefix but only
// a reason, so a search for "Database not opened" finds both.
std::string DatabaseRefused(const std::string& clientText, long code) {
  return "Database not opened: " + clientText + " (error code " + std::to_string(code) + ")";
}

std::string DatabaseNotOpened(const std::string& why) { return "Database not opened: " + why; }

std::string ConnectionNotClosed(const std::string& why) { return "Connection not closed: " + why; }

std::string StaleCopy(unsigned long processId, const std::string& path, bool ended) {
  // The std::string around the choice is required, as two plain character pointers cannot be
  // joined with +.
  return std::string(ended ? "Stale copy ended: " : "Stale copy could not be ended: ") + "process " +
         std::to_string(processId) + " " + Quoted(path);
}

std::string Model(const std::string& name, int code, bool stored, const std::string& why) {
  std::string text = "Model " + name + " (" + std::to_string(code) + "): " + (stored ? "stored" : "not stored");
  // With an empty reason the line ends at the state, without a dangling colon.
  if (!why.empty()) text += ": " + why;
  return text;
}

// A third state beside "stored" and "not stored", for when neither can be claimed.
std::string ModelNotConfirmed(const std::string& name, int code, const std::string& why) {
  return "Model " + name + " (" + std::to_string(code) + "): not confirmed: " + why;
}

std::string CatalogueStopped(const std::string& why) { return "Catalogue stage: " + why; }

std::string CloseDeferred(const std::string& stage) {
  return "Window closed during the " + stage + ": the run ends once it has ended, without a report";
}

std::string ScriptWritten(const std::string& path, const std::string& frameworkDirectory) {
  return "Script written: " + Quoted(path) + " for " + Quoted(frameworkDirectory);
}

std::string ScriptFinished(unsigned long interpreterExitCode) {
  return "Script ended: interpreter exit code " + std::to_string(interpreterExitCode);
}

std::string ScriptProblem(const std::string& text) { return "Script: " + text; }

std::string Report(const std::string& text) { return "Report: " + text; }

// The number and its meaning come from the same value, so the two cannot disagree. The cast is
// needed because a scoped enum does not convert to a number by itself.
std::string Exit(base::ExitCode code) {
  return "Exit code " + std::to_string(static_cast<int>(code)) + " (" + base::ExitCodeMeaning(code) + ")";
}

}  // namespace app::logline
