// The owner of a run: its options, its log and its exit code. It hears what each stage did as
// soon as that is known and writes it to the log at once, and it decides how the run ends
// (app::Decide is the rule for an update that ran). The exit code is set here and nowhere else.
// Everything here runs on the window's thread.
#pragma once
#include <optional>
#include <string>

#include "app/Completion.h"
#include "app/ExitCodes.h"
#include "app/LogLines.h"
#include "base/Log.h"
#include "base/Options.h"
#include "db/Catalogue.h"
#include "db/Outcome.h"
#include "proc/TerminateProcesses.h"
#include "sdk/Registration.h"

namespace app {

class Run {
 public:
  // The log goes to logPath, or to fallback when something other than our log is there (see
  // base::Log); an empty path names nothing.
  Run(base::Options options, std::wstring logPath, std::wstring fallback = std::wstring());
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // No message box and no beep (/SILENT, /VERYSILENT).
  bool Silent() const { return options_.silent || options_.verySilent; }
  // No window at all (/VERYSILENT).
  bool Hidden() const { return options_.verySilent; }

  // An event for the log, written at once.
  void Note(const std::string& line);

  // ---- start-up and the ends that come before the update
  void Started(const logline::StartFacts& facts);
  // Another process holds the one-copy mutex, or its name could not be had as a mutex (why, for
  // the log): this copy does not run.
  void AnotherCopyRunning(const std::string& why);
  // This copy holds the one-copy mutex: from here on the log is this run's alone, and a log
  // grown too large is moved aside before the run's first line.
  void BeginRun();
  // "NÃO LOCALIZADO": the database was not opened.
  void DatabaseNotOpened(const std::string& reportText);
  void ClosedBeforeStart();
  // An error stopped the sequence or the program: logged with the error report's text
  // (ErrorReportText), which is returned, and the system's reason when there is one.
  std::string ErrorReported(const std::string& message,
                            const std::optional<base::SystemError>& why = std::nullopt);

  // ---- the database's open and close (the data module tells them)
  // One piece of news of the open, as it comes.
  void Hear(const db::OpenNews& news);
  // How the open ended: the database opened, or why not.
  void OpenEnded(const db::OpenOutcome& outcome);
  // How the close at the end went: logged when it did not.
  void Closed(const db::CallEnd& close);

  // ---- the update sequence, as it goes
  // The window was closed while stage ran: the run ends after it, without a report.
  void CloseDeferred(const std::string& stage);
  void StaleCopy(const proc::EndedProcess& process);
  // One piece of the catalogue stage's news, as it comes: kept in the models' one record, and a
  // model's outcome (once) and the connection's news logged at once.
  void Hear(const db::CatalogueNews& news);
  // The catalogue stage ended: within its bound (each model was told), or not (end says why):
  // every model not yet known was then not verified, and is not confirmed when its commit went
  // out.
  void CatalogueEnded(const db::CallEnd& end);
  // What the script stage wrote, or why it wrote nothing.
  void ScriptWritten(const sdk::RegistrationOutcome& written);
  void ScriptEnded(const sdk::RegistrationOutcome& ended);
  // The end of the sequence, decided from what the stages returned; without a script stage
  // that ended, the run ended before it. Logs the report's text and sets the exit code.
  Completion Finish();
  // Logs the exit code and hands it to the process.
  int End();

  // ---- what may end a run at any moment
  // A quit message the run did not post: it counts as a close.
  void StrayQuit();
  // Windows asked to end the session while the stage ran (logged once).
  void SessionEndRefused(const std::string& stage);
  // The session ends now, where the run was: logs what it knew of each model and its exit line.
  // Returns the exit code: the one already decided (by the report, an error, a close before the
  // start), else SessionEnded, never Completed unless the update completed.
  int SessionEnded(const std::string& where);
  // An exception nothing handled: logs it and the exit line; returns Crashed.
  // It may come on any thread, while the window's thread is stopped wherever it was.
  int Crashed(unsigned long code, const std::string& address, const std::string& module);
  // The database's thread ended without an exception the system reported: a crash too.
  int DatabaseThreadEnded(unsigned long threadExitCode);

 private:
  void Decided(ExitCode code);
  void Logged(const db::ModelOutcome& outcome);

  base::Options options_;
  base::Log log_;
  ExitCode code_ = ExitCode::NotCompleted;
  bool decided_ = false;  // code_ says how the run ended
  bool closeRequested_ = false;
  bool sessionEndRefused_ = false;
  db::CatalogueProgress models_;
  std::optional<sdk::RegistrationOutcome> registration_;
};

}  // namespace app
