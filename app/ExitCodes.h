// The process's exit codes, by cause, so that an installer running the updater unattended can tell
// what happened without reading the screen. What each means for a distribution tool (success,
// retry, failure) is the exit-code table of docs/admin.md; the words the log gives each are here.
#pragma once

namespace app {

enum class ExitCode : int {
  Completed = 0,
  NotCompleted = 1,       // the report lists why
  DatabaseNotOpened = 2,  // "NÃO LOCALIZADO": nothing was touched but the stale copies
  StoppedByError = 3,     // the error report, or no window could be made
  ClosedBeforeStart = 4,  // nothing was touched but the stale copies
  SessionEnded = 5,       // the Windows session ended first
  Crashed = 6,            // an exception nothing handled
  // The Windows Installer's "another installation is already in progress", which distribution
  // tools retry by default: nothing was changed.
  AnotherCopyRunning = 1618,
};

// The cause in a few words, for the log's exit line.
inline const char* ExitCodeMeaning(ExitCode code) {
  switch (code) {
    case ExitCode::Completed:
      return "completed";
    case ExitCode::NotCompleted:
      return "not completed";
    case ExitCode::DatabaseNotOpened:
      return "database not opened";
    case ExitCode::StoppedByError:
      return "stopped by an error";
    case ExitCode::ClosedBeforeStart:
      return "window closed before the update started";
    case ExitCode::SessionEnded:
      return "the Windows session ended before the update completed";
    case ExitCode::Crashed:
      return "the program crashed";
    case ExitCode::AnotherCopyRunning:
      return "not run: another copy is running";
  }
  return "unknown";
}

// /CHECK's own codes.
enum class CheckCode : int {
  UpToDate = 0,
  NotUpToDate = 1,        // each missing item is named
  DatabaseNotOpened = 2,  // or it did not answer within its bounds
};

inline const char* CheckCodeMeaning(CheckCode code) {
  switch (code) {
    case CheckCode::UpToDate:
      return "up to date";
    case CheckCode::NotUpToDate:
      return "not up to date";
    case CheckCode::DatabaseNotOpened:
      return "database not opened";
  }
  return "unknown";
}

}  // namespace app
