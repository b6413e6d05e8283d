#include "app/Run.h"

#include <utility>

#include "app/Report.h"

namespace app {

namespace {

std::string ModelLine(const db::ModelOutcome& o) {
  if (o.status == db::ModelStatus::NotConfirmed)
    return logline::ModelNotConfirmed(o.model.equip, o.model.codigo, o.detail);
  return logline::Model(o.model.equip, o.model.codigo, o.Stored(), o.detail);
}

}  // namespace

Run::Run(base::Options options, std::wstring logPath, std::wstring fallback)
    : options_(std::move(options)), log_(std::move(logPath), std::move(fallback)) {
  for (std::size_t i = 0; i < std::size(models_); ++i)
    models_[i].outcome = {db::kModels[i], db::ModelStatus::NotStored, {}};
}

void Run::Note(const std::string& line) { log_.Write(line); }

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

void Run::ConfigurationRead(const db::ConnectionConfig& c) {
  Note(logline::ConfigurationRead(c.connectionsFile, c.driversFile, c.driver.driverName,
                                  c.driver.vendorLib, c.options.database));
}

void Run::ClientLibraryLoaded(const std::string& fullPath) {
  Note(logline::ClientLibraryLoaded(fullPath));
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
  if (closeRequested_) return;
  closeRequested_ = true;
  Note(logline::CloseDeferred(stage));
}

void Run::StaleCopy(const proc::EndedProcess& p) {
  Note(logline::StaleCopy(p.id, p.path, p.ended));
}

void Run::ModelCommitting(std::size_t index) {
  if (index < std::size(models_) && models_[index].step == ModelProgress::Step::NotTold)
    models_[index].step = ModelProgress::Step::CommitSent;
}

void Run::ModelCommitted(std::size_t index) {
  if (index < std::size(models_) && models_[index].step != ModelProgress::Step::Known)
    models_[index].step = ModelProgress::Step::Committed;
}

void Run::ModelKnown(const db::ModelOutcome& outcome) {
  const std::size_t i = db::ModelIndex(outcome.model);
  if (i >= std::size(models_) || models_[i].step == ModelProgress::Step::Known) return;
  models_[i] = {ModelProgress::Step::Known, outcome};
  Note(ModelLine(outcome));
}

void Run::CatalogueConnection(const db::ConnectionNews& news) {
  Note(logline::CatalogueConnection(news));
}

void Run::CatalogueEnded(const db::CallEnd& end) {
  if (!end.Done()) Note(logline::CatalogueStopped(end.text));
  const std::string why = end.Done() ? "the stage did not tell it" : end.text;
  for (std::size_t i = 0; i < std::size(models_); ++i) {
    using Step = ModelProgress::Step;
    const Step step = models_[i].step;
    if (step == Step::Known) continue;
    // A commit sent and not answered in time may have landed: the row is not known missing.
    const char* detail = step == Step::Committed    ? "committed, not read back: "
                         : step == Step::CommitSent ? "commit sent, not answered: "
                                                    : "not verified: ";
    ModelKnown(db::NotVerified(db::kModels[i], step != Step::NotTold, detail + why));
  }
}

void Run::ScriptWritten(const sdk::RegistrationOutcome& written) {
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
  db::CatalogueOutcome known;
  for (const ModelProgress& m : models_)
    if (m.step == ModelProgress::Step::Known) known.push_back(m.outcome);
  const Completion completion = Decide(known, registration_);
  Note(logline::Report(completion.text));
  Decided(completion.exitCode);
  return completion;
}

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

std::string Run::ModelsKnown() const {
  std::string text;
  for (const ModelProgress& p : models_) {
    using Step = ModelProgress::Step;
    const db::ModelOutcome& m = p.outcome;
    const char* state = p.step == Step::Committed                   ? "committed, not read back"
                        : p.step == Step::CommitSent                ? "its commit sent, not known"
                        : p.step == Step::NotTold                   ? "not known"
                        : m.status == db::ModelStatus::Stored       ? "stored"
                        : m.status == db::ModelStatus::NotConfirmed ? "not confirmed"
                                                                    : "not stored";
    if (!text.empty()) text += ", ";
    text += std::string(m.model.equip) + " (" + std::to_string(m.model.codigo) + ") " + state;
  }
  return text;
}

int Run::SessionEnded(const std::string& where) {
  Note(logline::SessionEnded(where, ModelsKnown()));
  if (!decided_) Decided(ExitCode::SessionEnded);
  return End();
}

int Run::Crashed(unsigned long code, const std::string& address, const std::string& module) {
  Note(logline::Crashed(code, address, module));
  Decided(ExitCode::Crashed);
  return End();
}

int Run::DatabaseThreadEnded(unsigned long threadExitCode) {
  Note(logline::DatabaseThreadEnded(threadExitCode));
  Decided(ExitCode::Crashed);
  return End();
}

}  // namespace app
