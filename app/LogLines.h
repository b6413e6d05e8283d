// The lines of a run's events, without the time: what the log (base/Log.h) is handed.
#pragma once
#include <string>

#include "base/ExitCodes.h"

namespace app::logline {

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
std::string Exit(base::ExitCode code);

}  // namespace app::logline

