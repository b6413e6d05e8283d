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
  for (const db::Model& m : db::kModels) models_.push_back({m, db::ModelStatus::NotStored, {}});
}

void Run::Note(const std::string& line) { log_.Write(line); }

void Run::Decided(base::ExitCode code) {
  code_ = code;
  decided_ = true;
}

void Run::Started(const logline::StartFacts& facts) { Note(logline::Start(facts)); }

void Run::AnotherCopyRunning(const std::string& why) {
  Note(logline::SecondCopyRefused(why));
  Decided(base::ExitCode::AnotherCopyRunning);
}

void Run::BeginRun() {
  // A copy that was refused never gets here, so it never moves the running copy's log aside.
  log_.Rotate();
}

void Run::DatabaseNotOpened(const std::string& reportText) {
  Note(logline::Report(reportText));
  Decided(base::ExitCode::DatabaseNotOpened);
}

void Run::ConfigurationRead(const db::ConnectionConfig& c) {
  Note(logline::ConfigurationRead(c.connectionsFile, c.driversFile, c.driver.driverName,
                                  c.driver.vendorLib, c.options.database));
}

void Run::ClientLibraryLoaded(const std::string& fullPath) {
  Note(logline::ClientLibraryLoaded(fullPath));
}

void Run::DatabaseOpened(const std::string& database) { Note(logline::DatabaseOpened(database)); }

void Run::OpenFailed(const db::EDatabaseError& e) {
  switch (e.Kind()) {
    case db::ErrorKind::Configuration:
      Note(logline::ConfigurationFailed(e.what()));
      break;
    case db::ErrorKind::ClientLibrary:
      Note(logline::ClientLibraryFailed(e.what()));
      break;
    case db::ErrorKind::Usage:  // a fault of the program, told as the database's refusal
    case db::ErrorKind::Database:
      Note(logline::DatabaseRefused(e.what(), e.GdsCode()));
      break;
  }
}

void Run::OpenEnded(const db::OpenOutcome& outcome) {
  if (outcome.opened)
    DatabaseOpened(outcome.database);
  else if (outcome.failure)
    OpenFailed(*outcome.failure);
  else
    OpenNotAnswered(outcome.notAnswered);
}

void Run::OpenNotAnswered(const std::string& why) { Note(logline::DatabaseNotOpened(why)); }

void Run::ConnectionNotClosed(const std::string& why) { Note(logline::ConnectionNotClosed(why)); }

void Run::ClosedBeforeStart() { Decided(base::ExitCode::ClosedBeforeStart); }

std::string Run::ErrorReported(const std::string& message) {
  const std::string text = ErrorReportText(message);
  Note(logline::Report(text));
  Decided(base::ExitCode::StoppedByError);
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

void Run::ModelCommitted(std::size_t index) {
  if (index < std::size(committed_)) committed_[index] = true;
}

void Run::ModelCommitting(std::size_t index) {
  if (index < std::size(commitSent_)) commitSent_[index] = true;
}

void Run::ModelKnown(const db::ModelOutcome& outcome) {
  const std::size_t i = db::ModelIndex(outcome.model);
  if (i >= models_.size() || known_[i]) return;
  known_[i] = true;
  models_[i] = outcome;
  Note(ModelLine(outcome));
}

void Run::CatalogueEnded(const db::CatalogueOutcome& outcome) {
  for (const db::ModelOutcome& o : outcome) ModelKnown(o);
}

void Run::CatalogueNotAnswered(const std::string& why) {
  Note(logline::CatalogueStopped(why));
  for (std::size_t i = 0; i < models_.size(); ++i) {
    if (known_[i]) continue;
    // A commit sent and not answered in time may have landed: the row is not known missing.
    const char* detail = committed_[i]    ? "committed, not read back: "
                         : commitSent_[i] ? "commit sent, not answered: "
                                          : "not verified: ";
    ModelKnown(db::NotVerified(db::kModels[i], committed_[i] || commitSent_[i], detail + why));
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
    Note(logline::ScriptProblem(RegistrationProblem(ended)));
}

Completion Run::Finish() {
  db::CatalogueOutcome known;
  for (std::size_t i = 0; i < models_.size(); ++i)
    if (known_[i]) known.push_back(models_[i]);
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
  for (std::size_t i = 0; i < models_.size(); ++i) {
    const db::ModelOutcome& m = models_[i];
    const char* state = !known_[i]                                  ? "not known"
                        : m.status == db::ModelStatus::Stored       ? "stored"
                        : m.status == db::ModelStatus::NotConfirmed ? "not confirmed"
                                                                    : "not stored";
    if (!text.empty()) text += ", ";
    text += std::string(m.model.equip) + " (" + std::to_string(m.model.codigo) + ") " + state;
    if (!known_[i] && commitSent_[i]) text += " (its commit was sent)";
  }
  return text;
}

int Run::SessionEnded(const std::string& where) {
  Note(logline::SessionEnded(where, ModelsKnown()));
  if (!decided_) Decided(base::ExitCode::SessionEnded);
  return End();
}

int Run::Crashed(unsigned long code, const std::string& address, const std::string& module) {
  Note(logline::Crashed(code, address, module));
  Decided(base::ExitCode::Crashed);
  return End();
}

}  // namespace app
