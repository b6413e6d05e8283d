// The process exit code, by cause, so that an installer running the updater unattended can tell
// what happened without reading the screen:
//
//   0  the update completed
//   1  the update ran but did not complete; the report ("Atualização NÃO Concluída !") lists why
//      (the log alone, when the window was closed during the update)
//   2  the database was not opened ("ERRO - Banco de Dados NÃO LOCALIZADO !"); the database and
//      the script were not touched, but the stale copies were ended once the message was answered
//      (not when the client library's load never ended)
//   3  an error stopped the update sequence, or the program could not create its window, class,
//      font or timer; its own text was shown (the error report)
//   4  the window was closed before the update started; the database and the script were not
//      touched, but the stale copies were ended when the window was created
//   5  the Windows session ended before the update completed (a log-off or shutdown that did not
//      wait); the log names the step and the models known by then. Retry: the next run
//      completes it
//   6  the program crashed (an exception nothing handled, in it or in the database's client
//      library); the log names the exception's code, address and module
//   1618  not run: another copy is running, or the one-copy mutex's name could not be had;
//         nothing was changed. The Windows Installer's "another installation is already in
//         progress": distribution tools retry it by default instead of marking the PC failed
#pragma once

namespace base {

enum class ExitCode : int {
  Completed = 0,
  NotCompleted = 1,
  DatabaseNotOpened = 2,
  StoppedByError = 3,
  ClosedBeforeStart = 4,
  SessionEnded = 5,
  Crashed = 6,
  AnotherCopyRunning = 1618,
};

// The cause in a few words, for the log.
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

}  // namespace base
