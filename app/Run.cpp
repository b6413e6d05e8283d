#include "app/Run.h"

#include <utility>

#include "app/Completion.h"

namespace app {

Run::Run(base::Options options, std::wstring logPath, std::wstring fallback)
    : options_(std::move(options)), log_(std::move(logPath), std::move(fallback)) {}

void Run::Note(const std::string& line) { log_.Write(line); }

// The latest call wins. decided_ is kept apart because code_ starts as NotCompleted, which by
// itself does not tell whether an end was decided.
void Run::Decided(ExitCode code) {
  code_ = code;
  decided_ = true;
}

void Run::Started(const logline::StartFacts& facts) { Note(logline::Start(facts)); }

void Run::AnotherCopyRunning(const std::string& why) {
  Note(logline::SecondCopyRefused(why));
  Decided(ExitCode::AnotherCopyRunning);
}

void Run::BeginRun() {
  // A copy that was refused never gets here, so it never moves the running copy's log aside.
  log_.Rotate();
}

void Run::DatabaseNotOpened(const std::string& reportText) {
  Note(logline::Report(reportText));
  Decided(ExitCode::DatabaseNotOpened);
}

void Run::Hear(const db::OpenNews& news) {
  const db::ConnectionConfig& c = news.config;
  if (news.kind == db::OpenNews::Kind::ConfigurationRead)
    Note(logline::ConfigurationRead(c.connectionsFile, c.driversFile, c.driver.driverName,
                                    c.driver.vendorLib, c.options.database));
  else
    Note(logline::ClientLibraryLoaded(news.clientLibrary));
}

void Run::OpenEnded(const db::OpenOutcome& open) {
  switch (open.status) {
    case db::OpenStatus::Opened:
      Note(logline::DatabaseOpened(open.text));
      return;
    case db::OpenStatus::Configuration:
      Note(logline::ConfigurationFailed(open.text));
      return;
    case db::OpenStatus::ClientLibrary:
      Note(logline::ClientLibraryFailed(open.text));
      return;
    case db::OpenStatus::Refused:
      Note(logline::DatabaseRefused(open.text, open.code));
      return;
    case db::OpenStatus::NotAnswered:
    case db::OpenStatus::LoaderHeld:
      break;
  }
  // Reached by the two statuses that break out of the switch; they share this general line, and
  // open.text tells them apart.
  Note(logline::DatabaseNotOpened(open.text));
}

void Run::Closed(const db::CallEnd& close) {
  if (!close.Done()) Note(logline::ConnectionNotClosed(close.text));
}

void Run::ClosedBeforeStart() { Decided(ExitCode::ClosedBeforeStart); }

std::string Run::ErrorReported(const std::string& message,
                               const std::optional<base::SystemError>& why) {
  const std::string text = ErrorReportText(message);
  Note(logline::Report(text) + base::LoggedReason(why));
  Decided(ExitCode::StoppedByError);
  return text;
}

void Run::CloseDeferred(const std::string& stage) {
  // Only the first request is logged; repeated closes during a stage add no lines.
  if (closeRequested_) return;
  closeRequested_ = true;
  Note(logline::CloseDeferred(stage));
}

void Run::StaleCopy(const proc::EndedProcess& p) {
  Note(logline::StaleCopy(p.id, p.path, p.ended) + base::LoggedReason(p.why));
}

void Run::Logged(const db::ModelOutcome& o) {
  if (o.status == db::ModelStatus::NotConfirmed)
    Note(logline::ModelNotConfirmed(o.model.equip, o.model.codigo, o.detail));
  else
    Note(logline::Model(o.model.equip, o.model.codigo, o.Stored(), o.detail));
}

void Run::Hear(const db::CatalogueNews& news) {
  if (news.kind == db::CatalogueNews::Kind::Connection) {
    Note(logline::CatalogueConnection(news.connection));
    return;
  }
  if (const db::ModelOutcome* known = models_.Take(news)) Logged(*known);
}

void Run::CatalogueEnded(const db::CallEnd& end) {
  if (!end.Done()) Note(logline::CatalogueStopped(end.text));
  for (const db::ModelOutcome& o :
       models_.GiveUp(end.Done() ? "the stage did not tell it" : end.text))
    Logged(o);
}

void Run::ScriptWritten(const sdk::RegistrationOutcome& written) {
  // An empty script path means that nothing was written; the status then holds the reason.
  if (!written.scriptPath.empty())
    Note(logline::ScriptWritten(written.scriptPath, written.frameworkDir));
  else
    Note(logline::ScriptProblem(RegistrationProblem(written)));
}

void Run::ScriptEnded(const sdk::RegistrationOutcome& ended) {
  registration_ = ended;
  // Nothing written: said when the stage found it.
  if (ended.scriptPath.empty()) return;
  if (ended.status == sdk::RegistrationStatus::Registered ||
      ended.status == sdk::RegistrationStatus::Failed)
    Note(logline::ScriptFinished(ended.exitCode));
  else
    Note(logline::ScriptProblem(RegistrationProblem(ended)) + base::LoggedReason(ended.startError));
}

Completion Run::Finish() {
  const Completion completion = Decide(models_.Known(), registration_);
  Note(logline::Report(completion.text));
  Decided(completion.exitCode);
  return completion;
}

// Decides nothing itself: called before any decision, it returns NotCompleted.
int Run::End() {
  Note(logline::Exit(code_));
  return static_cast<int>(code_);
}

void Run::StrayQuit() { Note(logline::StrayQuit()); }

void Run::SessionEndRefused(const std::string& stage) {
  if (sessionEndRefused_) return;
  sessionEndRefused_ = true;
  Note(logline::SessionEndRefused(stage));
}

int Run::SessionEnded(const std::string& where) {
  Note(logline::SessionEnded(where, models_.Summary()));
  if (!decided_) Decided(ExitCode::SessionEnded);
  return End();
}

int Run::Crashed(unsigned long code, const std::string& address, const std::string& module) {
  Note(logline::Crashed(code, address, module));
  // Unlike SessionEnded, this replaces an earlier decision, so a crash after a completed update
  // still exits as Crashed.
  Decided(ExitCode::Crashed);
  return End();
}

int Run::DatabaseThreadEnded(unsigned long threadExitCode) {
  Note(logline::DatabaseThreadEnded(threadExitCode));
  Decided(ExitCode::Crashed);
  return End();
}

}  // namespace app
