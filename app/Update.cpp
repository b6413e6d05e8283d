#include "app/Update.h"

#include <exception>
#include <string>

#include "base/Error.h"
#include "db/Bounds.h"
#include "proc/TerminateProcesses.h"

namespace app {

namespace {
const DWORD kCatalogueBoundMs = static_cast<DWORD>(db::kCatalogueBoundSeconds) * 1000;

DWORD Left(DWORD start, DWORD boundMs) {
  const DWORD elapsed = ::GetTickCount() - start;
  return elapsed >= boundMs ? 0 : boundMs - elapsed;
}
}  // namespace

Update::Update(Run& run, db::TDM& dm, ui::TApplication& application, bool opened)
    : SQLQuery1(std::make_shared<db::TSQLQuery>()),
      run_(run),
      dm_(dm),
      application_(application),
      opened_(opened) {
  SQLQuery1->SQLConnection = dm.Connection();
}

ui::TForm1::Handlers Update::Handlers() {
  ui::TForm1::Handlers handlers;
  handlers.created = [this] { EndStaleCopies(); };
  handlers.start = [this] { Guarded(&Update::Start); };
  handlers.closing = [this] { return Closing(); };
  return handlers;
}

void Update::Guarded(void (Update::*step)()) {
  try {
    (this->*step)();
  } catch (const std::exception& e) {
    stage_ = Stage::Over;
    application_.ShowException(e.what());
  } catch (...) {
    stage_ = Stage::Over;
    application_.ShowException("Erro desconhecido");
  }
}

void Update::EndStaleCopies() {
  // A stale copy left running under its temporary name would fight the update; its failure to
  // end must not stop this one. This process may have been started under that name itself: it
  // is the update, never a stale copy.
  try {
    for (const proc::EndedProcess& p : proc::EndProcessesByExeName(
             proc::kStaleExeName, proc::ListingMethod::ByPlatform, proc::Caller::Spared))
      run_.StaleCopy(p);
  } catch (...) {
  }
}

void Update::Start() {
  stage_ = Stage::Catalogue;
  form_->ShowUpdating();

  // The run hears of each model on this thread, in the loop; once the stage has been given up,
  // a call left behind tells nobody and commits nothing more.
  const auto query = SQLQuery1;
  const auto models = models_;
  const auto stopped = stopped_;
  const auto closing = closing_;
  Run& run = run_;
  const bool started = dm_.DatabaseThread().Start([query, models, stopped, closing,
                                                   &run](const win::Worker::Post& post) {
    db::CatalogueHooks hooks;
    // The run hears of a commit before it is sent, or it is not sent: a commit in flight
    // when the stage is given up is reported not confirmed, never not stored.
    hooks.committing = [post, &run](std::size_t i) {
      return post([&run, i] { run.ModelCommitting(i); });
    };
    hooks.committed = [post, &run](std::size_t i) { post([&run, i] { run.ModelCommitted(i); }); };
    hooks.known = [post, &run](const db::ModelOutcome& o) {
      post([&run, o] { run.ModelKnown(o); });
    };
    hooks.stopped = [stopped] { return stopped->load(); };
    hooks.closing = [closing] { return closing->load(); };
    *models = db::UpdateModelCatalogue(*query, hooks);
  });
  if (!started) {
    CatalogueOver(win::Worker::Ended::NotRun);
    return;
  }
  catalogueStart_ = ::GetTickCount();
  WaitForCatalogue();
}

void Update::WaitFor(HANDLE handle, DWORD timeoutMs, void (Update::*step)()) {
  const bool waiting = application_.WaitFor(handle, timeoutMs, [this, step](bool signalled) {
    signalled_ = signalled;
    Guarded(step);
  });
  // The sequence waits for one thing at a time.
  if (!waiting) throw base::Error("wait refused");
}

void Update::WaitForCatalogue() {
  WaitFor(dm_.DatabaseThread().Ready(), Left(catalogueStart_, kCatalogueBoundMs),
          &Update::CatalogueReady);
}

void Update::CatalogueReady() {
  win::Worker& worker = dm_.DatabaseThread();
  if (worker.RunNotes()) {
    CatalogueOver(win::Worker::Ended::InTime);
  } else if (signalled_) {
    WaitForCatalogue();
  } else {
    // The call must commit nothing more, as nobody will report it.
    worker.LeaveBehind();
    stopped_->store(true);
    CatalogueOver(win::Worker::Ended::LeftBehind);
  }
}

void Update::CatalogueOver(win::Worker::Ended ended) {
  if (ended == win::Worker::Ended::InTime)
    run_.CatalogueEnded(*models_);
  else
    run_.CatalogueNotAnswered(db::NoAnswer(ended, db::kCatalogueBoundSeconds));
  form_->ShowCatalogueDone();

  // Closed during the catalogue stage: the run ends with what it did; the script stage does not
  // start.
  if (run_.CloseRequested()) {
    Finish();
    return;
  }
  stage_ = Stage::Script;
  sdk::ScriptSetup setup;
  // A run that shows no window shows no console either.
  if (application_.Hidden()) setup.consoleShow = SW_HIDE;
  const sdk::RegistrationOutcome written = script_.WriteRegistrationScript(setup);
  form_->ShowScript(written.lines);
  run_.ScriptWritten(written);
  // The pause is a timer of the loop: the window keeps answering through it.
  WaitFor(nullptr, sdk::kPauseBeforeScriptMs, &Update::LaunchScript);
}

void Update::LaunchScript() {
  scriptProcess_ = script_.RunRegistrationScript();
  if (!scriptProcess_) {
    ScriptOver();
    return;
  }
  WaitFor(scriptProcess_.Get(), script_.WaitLimitMs(), &Update::ScriptOver);
}

void Update::ScriptOver() {
  run_.ScriptEnded(script_.ScriptEnded(scriptProcess_.Get()));
  Finish();
}

void Update::Finish() {
  const Completion completion = run_.Finish();
  // Whoever closed the window is not kept by a report: the log has it.
  if (!run_.CloseRequested()) {
    stage_ = Stage::Report;
    form_->ShowCompletion(completion.text, completion.completed);
  }
  stage_ = Stage::Over;
  application_.Terminate();
}

bool Update::Closing() {
  switch (stage_) {
    case Stage::Catalogue:
      // A stage is never cut short by a close: the run ends once the stage has ended.
      closing_->store(true);
      run_.CloseDeferred("catalogue stage");
      return false;
    case Stage::Script:
      run_.CloseDeferred("script stage");
      return false;
    case Stage::Report:
      // The report is up: its OK ends the run.
      return false;
    case Stage::NotStarted:
      // Closed before the timer started the update: nothing was changed.
      if (opened_) run_.ClosedBeforeStart();
      return true;
    case Stage::Over:
      break;
  }
  return true;
}

}  // namespace app
