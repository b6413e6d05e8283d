/*
 * Appends stamped, single-line entries to the run's log file and builds the text of the events
 * that go into it. Log::Write checks once whether the file has to be rotated, takes the time from
 * its clock, lets LogLine join stamp and text, and appends the result. The functions in logline
 * only return strings: they take no time and touch no file, so a caller has to hand their result
 * to Write.
 */
#include "app/Log.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/Texts.h"

namespace app {

namespace {

// A CR LF pair counts as one break and a lone CR or LF as one each, so "a\r\nb" becomes "a | b"
// while "a\n\nb" becomes "a |  | b".
std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Steps over the LF of a pair; without this each Windows line break would leave two
      // separators.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += " | ";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

LocalTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // All fields start at zero, so when localtime fails the line is still written, with a date of
  // zeros and the milliseconds.
  LocalTime t;
  if (const std::tm* tm = std::localtime(&seconds)) {  // one thread: the shared result is safe
    t.year = tm->tm_year + 1900;
    t.month = tm->tm_mon + 1;
    t.day = tm->tm_mday;
    t.hour = tm->tm_hour;
    t.minute = tm->tm_min;
    t.second = tm->tm_sec;
  }
  // The remainder is negative for a clock set before 1970: -250 becomes 750, which keeps the field
  // within three digits.
  t.millisecond = static_cast<int>(millis < 0 ? millis + 1000 : millis);
  return t;
}

std::string LogLine(const LocalTime& t, const std::string& text) {
  // A stamp with a four-digit year takes 24 characters and the terminator; snprintf cuts off
  // anything beyond the buffer.
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return stamp + OneLine(text) + "\r\n";
}

Log::Log(std::string path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {}

void Log::RotateIfLarge() {
  // Set before the checks, so that a rotation that fails is not tried again at every line.
  rotationChecked_ = true;
  // Only a file of ours is moved aside, never a directory that happens to carry its name.
  struct stat info {};
  // A file of exactly kLogRotateBytes stays; one byte more moves it. A file that does not exist
  // yet fails stat and is left for Write to create.
  if (stat(path_.c_str(), &info) != 0 || (info.st_mode & S_IFMT) != S_IFREG || info.st_size <= kLogRotateBytes)
    return;
  // rename() will not replace a file on Windows. When this fails the lines go on to the old file.
  const std::string old = path_ + ".old";
  // The result is ignored, because on the first rotation there is no older file to remove.
  std::remove(old.c_str());
  std::rename(path_.c_str(), old.c_str());
}

void Log::Write(const std::string& text) noexcept {
  // Comes before the rotation check, so that without a path the disk is not touched at all.
  if (path_.empty()) return;
  try {
    // Checked at the first line only: a file that passes the limit later in the run keeps growing
    // until another Log object writes to it.
    if (!rotationChecked_) RotateIfLarge();
    // An empty clock function would throw when called, so LocalNow stands in for it.
    const std::string line = LogLine(clock_ ? clock_() : LocalNow(), text);
    // Binary mode keeps the CR LF that LogLine added; in text mode Windows would turn its LF into
    // a second CR LF. When the file cannot be opened the line is dropped.
    if (std::FILE* f = std::fopen(path_.c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  } catch (...) {
    // Out of memory while formatting: the line is lost, the update goes on.
  }
}

namespace logline {

namespace {
// Marks where a path or name begins and ends, so that blanks at its edges and empty values can be
// seen. Quotes inside the value are not escaped.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

std::string Start(const StartFacts& f) {
  return std::string("Start: ") + texts::kProgramName + " " + f.version + "; executable " + Quoted(f.executable) +
         "; current directory " + Quoted(f.currentDirectory) + "; user " + Quoted(f.user) + "; " + f.windows +
         "; " + f.bits + "; options: " + f.options;
}

std::string WindowsText(unsigned major, unsigned minor, unsigned build, unsigned servicePack, bool server) {
  std::string text = "Windows " + std::to_string(major) + "." + std::to_string(minor) + " build " +
                     std::to_string(build);
  // Service pack 0 means none and is left out.
  if (servicePack) text += " Service Pack " + std::to_string(servicePack);
  if (server) text += " server";
  return text;
}

std::string BitsText(int programBits, bool windows64) {
  return std::to_string(programBits) + "-bit program on " + (windows64 ? "64" : "32") + "-bit Windows";
}

std::string SecondCopyRefused() {
  return std::string("Not run: another copy is running (mutex ") + texts::kMutexName + " is held)";
}

std::string ConfigurationRead(const std::string& connectionsFile, const std::string& driversFile,
                              const std::string& driverName, const std::string& clientLibrary,
                              const std::string& database) {
  return "Configuration read: " + Quoted(connectionsFile) + " [" + texts::kConnectionName + "], " +
         Quoted(driversFile) + " [" + driverName + "]; client library " + Quoted(clientLibrary) +
         "; database " + Quoted(database);
}

std::string ConfigurationFailed(const std::string& fault) { return "Configuration problem: " + fault; }

std::string ClientLibraryLoaded(const std::string& fullPath) {
  return "Client library loaded: " + Quoted(fullPath);
}

std::string ClientLibraryFailed(const std::string& reason) { return "Client library not loaded: " + reason; }

std::string DatabaseOpened(const std::string& database) { return "Database opened: " + Quoted(database); }

std::string DatabaseRefused(const std::string& clientText, long code) {
  return "Database not opened: " + clientText + " (error code " + std::to_string(code) + ")";
}

// Carries no prefix, so that it can serve as the reason in another line: given to
// DatabaseNotOpened, 30 seconds reads "Database not opened: database did not answer in 30 s".
std::string DidNotAnswer(int seconds) {
  return "database did not answer in " + std::to_string(seconds) + " s";
}

std::string DatabaseNotOpened(const std::string& why) { return "Database not opened: " + why; }

std::string ConnectionNotClosed(const std::string& why) { return "Connection not closed: " + why; }

std::string StaleCopy(unsigned long processId, const std::string& path, bool ended) {
  return std::string(ended ? "Stale copy ended: " : "Stale copy could not be ended: ") + "process " +
         std::to_string(processId) + " " + Quoted(path);
}

// The reason is added whenever there is one, for a stored model too.
std::string Model(const std::string& name, int code, bool stored, const std::string& why) {
  std::string text = "Model " + name + " (" + std::to_string(code) + "): " + (stored ? "stored" : "not stored");
  if (!why.empty()) text += ": " + why;
  return text;
}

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

// AnotherCopyRunning, for example, gives "Exit code 1618 (not run: another copy is running)".
std::string Exit(ExitCode code) {
  return "Exit code " + std::to_string(static_cast<int>(code)) + " (" + ExitCodeMeaning(code) + ")";
}

}  // namespace logline

}  // namespace app
