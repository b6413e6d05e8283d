// The owner of a run: its options, its log and its exit code. It hears what each stage did as
// soon as that is known and writes it to the log at once, and it decides how the run ends
// (app::Decide is the rule for an update that ran). The exit code is set here and nowhere else.
// Everything here runs on the window's thread.
#pragma once
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

#include "app/LogLines.h"
#include "app/Outcome.h"
#include "base/ExitCodes.h"
#include "base/Log.h"
#include "base/Options.h"
#include "db/Catalogue.h"
#include "sdk/Registration.h"
#include "ui/RunEvents.h"

namespace app {

class Run : public ui::RunEvents {
 public:
  // The log goes to logPath, or to fallback when something other than our log is there (see
  // base::Log); an empty path names nothing.
  Run(base::Options options, std::wstring logPath, std::wstring fallback = std::wstring());
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const base::Options& GetOptions() const { return options_; }
  // No message box and no beep (/SILENT, /VERYSILENT).
  bool Silent() const override { return options_.silent || options_.verySilent; }
  // No window at all (/VERYSILENT).
  bool Hidden() const override { return options_.verySilent; }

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
  void ClosedBeforeStart() override;
  // An error stopped the sequence or the program; reportText is what the error report says.
  void StoppedByError(const std::string& reportText);
  // The same for the error's own message: returns the error report's text (ErrorReportText).
  std::string ErrorReported(const std::string& message) override;

  // ---- the database's open and close (the data module tells them)
  void ConfigurationRead(const db::ConnectionConfig& config) override;
  void ClientLibraryLoaded(const std::string& fullPath) override;
  void DatabaseOpened(const std::string& database) override;
  void OpenFailed(const db::EDatabaseError& error) override;
  void OpenNotAnswered(const std::string& why) override;
  void ConnectionNotClosed(const std::string& why) override;

  // ---- the update sequence, as it goes
  // The window was closed while stage ran: the run ends after it, without a report.
  void CloseDeferred(const std::string& stage) override;
  bool CloseRequested() const override { return closeRequested_; }
  void StaleCopy(const proc::EndedProcess& process) override;
  // Model index's unit was committed (its outcome follows).
  void ModelCommitted(std::size_t index) override;
  void ModelCommitting(std::size_t index) override;
  void ModelKnown(const db::ModelOutcome& outcome) override;
  // The catalogue stage ended and returned outcome; what it already told is not told again.
  void CatalogueEnded(const db::CatalogueOutcome& outcome) override;
  // The catalogue stage ended without the database's word (why, for the log): every model not
  // yet known was not verified, and is not confirmed when its unit was committed.
  void CatalogueNotAnswered(const std::string& why) override;
  // What the script stage wrote, or why it wrote nothing.
  void ScriptWritten(const sdk::RegistrationOutcome& written) override;
  void ScriptEnded(const sdk::RegistrationOutcome& ended) override;
  // The end of the sequence, decided from what the stages returned; without a script stage
  // that ended, the run ended before it. Logs the report's text and sets the exit code.
  Completion Finish();
  // Finish, as the window needs it: what the completion message shows.
  ui::CompletionMessage SequenceEnded() override;

  base::ExitCode Code() const { return code_; }
  // Logs the exit code and hands it to the process.
  int End();

 private:
  void Decided(base::ExitCode code);

  base::Options options_;
  base::Log log_;
  base::ExitCode code_ = base::ExitCode::NotCompleted;
  bool closeRequested_ = false;
  db::CatalogueOutcome models_;  // the four models in order; only those known count
  bool known_[std::size(db::kModels)] = {};
  bool committed_[std::size(db::kModels)] = {};
  bool commitSent_[std::size(db::kModels)] = {};
  std::optional<sdk::RegistrationOutcome> registration_;
};

}  // namespace app
