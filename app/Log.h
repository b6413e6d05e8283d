// The run log that support reads over the phone: one line per event, local time first, code page
// 1252 text, CR LF. Writing it never stops or changes the update: a log that cannot be written is
// skipped without a word. The password and the connection's parameter list are never handed to
// it: no line below takes them.
#pragma once
#include <functional>
#include <string>

#include "app/ExitCodes.h"

namespace app {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime LocalNow();  // the system clock, in local time

// "2026-12-16 18:02:03.123 text" and CR LF; the text's own line breaks become " | ", so that an
// event stays on one line.
std::string LogLine(const LocalTime& when, const std::string& text);

// Past this size the file is renamed to "<file>.old" (replacing an older one) before a run writes.
inline constexpr long kLogRotateBytes = 1024L * 1024L;

class Log {
 public:
  using Clock = std::function<LocalTime()>;
  // An empty path keeps no log.
  explicit Log(std::string path, Clock clock = LocalNow);

  // Appends one line, opening and closing the file each time so that nothing written is lost
  // when the process ends abruptly. Never throws.
  void Write(const std::string& text) noexcept;
  const std::string& Path() const { return path_; }

 private:
  void RotateIfLarge();
  std::string path_;
  Clock clock_;
  bool rotationChecked_ = false;
};

// The lines of a run's events, without the time.
namespace logline {

struct StartFacts {
  std::string version;           // this program's
  std::string executable;        // full path
  std::string currentDirectory;
  std::string user;
  std::string windows;           // WindowsText
  std::string bits;              // BitsText
  std::string options;           // DescribeOptions
};
std::string Start(const StartFacts& facts);
// "Windows 5.1 build 2600 Service Pack 3", " server" after it for a server edition.
std::string WindowsText(unsigned major, unsigned minor, unsigned build, unsigned servicePack, bool server);
// "32-bit program on 64-bit Windows" and the like.
std::string BitsText(int programBits, bool windows64);

std::string SecondCopyRefused();

// Both configuration files read and their sections found.
std::string ConfigurationRead(const std::string& connectionsFile, const std::string& driversFile,
                              const std::string& driverName, const std::string& clientLibrary,
                              const std::string& database);
// A configuration file not found or not readable, or the file, section and key that broke a rule.
std::string ConfigurationFailed(const std::string& fault);
std::string ClientLibraryLoaded(const std::string& fullPath);
std::string ClientLibraryFailed(const std::string& reason);
std::string DatabaseOpened(const std::string& database);
// The client library's own text and error code.
std::string DatabaseRefused(const std::string& clientText, long code);
// "database did not answer in N s": a bound passed without a word from the database.
std::string DidNotAnswer(int seconds);
// The open ended without the database's own word.
std::string DatabaseNotOpened(const std::string& why);
std::string ConnectionNotClosed(const std::string& why);

std::string StaleCopy(unsigned long processId, const std::string& path, bool ended);

std::string Model(const std::string& name, int code, bool stored, const std::string& why = "");
// Its unit was committed, but its rows could not be read back.
std::string ModelNotConfirmed(const std::string& name, int code, const std::string& why);
// The catalogue stage ended without the database's word.
std::string CatalogueStopped(const std::string& why);
// The window was closed while a stage ran: the run ends once that stage has ended.
std::string CloseDeferred(const std::string& stage);

std::string ScriptWritten(const std::string& path, const std::string& frameworkDirectory);
std::string ScriptFinished(unsigned long interpreterExitCode);
// Not written, not started, not finished in time: in the words of the completion report.
std::string ScriptProblem(const std::string& text);

std::string Report(const std::string& text);  // the completion report's text, as shown
std::string Exit(ExitCode code);

}  // namespace logline

}  // namespace app
