// What the windows, and the data module they work with, tell the owner of the run as it goes, and
// the little they ask of it: the owner (app::Run) logs each event at once and decides how the run
// ends. No Windows needed.
#pragma once
#include <cstddef>
#include <string>

#include "db/Catalogue.h"
#include "db/DataModuleEvents.h"
#include "proc/TerminateProcesses.h"
#include "sdk/Registration.h"

namespace ui {

// What the completion message shows.
struct CompletionMessage {
  bool completed = false;
  std::string text;
};

// One line of bases: a class with two would link the run-time type support for multiple bases,
// about 3 KB of the executable.
class RunEvents : public db::DataModuleEvents {
 public:
  // No message box and no beep (/SILENT, /VERYSILENT).
  virtual bool Silent() const = 0;
  // No window at all (/VERYSILENT).
  virtual bool Hidden() const = 0;
  // An error stopped the sequence or the program: the error report's text for message, which the
  // run has logged.
  virtual std::string ErrorReported(const std::string& message) = 0;
  // Closed before the timer started the update: nothing was changed.
  virtual void ClosedBeforeStart() = 0;

  // ---- the update sequence, as it goes
  // A stale copy found running, and whether ending it went through.
  virtual void StaleCopy(const proc::EndedProcess& process) = 0;
  // Model index's unit was committed (its outcome follows).
  virtual void ModelCommitted(std::size_t index) = 0;
  // Model index's commit is about to be sent: its rows may be there from now on.
  virtual void ModelCommitting(std::size_t index) = 0;
  virtual void ModelKnown(const db::ModelOutcome& outcome) = 0;
  // The catalogue stage ended and returned outcome.
  virtual void CatalogueEnded(const db::CatalogueOutcome& outcome) = 0;
  // The catalogue stage ended without the database's word (why, for the log).
  virtual void CatalogueNotAnswered(const std::string& why) = 0;
  // What the script stage wrote, or why it wrote nothing; then how the script ended.
  virtual void ScriptWritten(const sdk::RegistrationOutcome& written) = 0;
  virtual void ScriptEnded(const sdk::RegistrationOutcome& ended) = 0;
  // The end of the sequence, decided from what the stages told: logged, with its exit code set.
  virtual CompletionMessage SequenceEnded() = 0;

  // The window was closed while stage ran: the run ends after it, without a report.
  virtual void CloseDeferred(const std::string& stage) = 0;
  virtual bool CloseRequested() const = 0;

 protected:
  ~RunEvents() = default;
};

}  // namespace ui
