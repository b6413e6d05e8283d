#include "app/Update.h"

#include <exception>
#include <string>
#include <utility>

#include "app/FixedTexts.h"
#include "app/LogLines.h"
#include "base/Error.h"
#include "base/Ticks.h"
#include "db/Bounds.h"
#include "proc/TerminateProcesses.h"
#include "win/Exit.h"

namespace app {

namespace {
const DWORD kCatalogueBoundMs = static_cast<DWORD>(db::kCatalogueBoundSeconds) * 1000;
// What an error that says nothing of itself is shown as.
const char kUnknownError[] = "Erro desconhecido";
}  // namespace

Update::Update(Run& run, db::TDM& dm, ui::TApplication& application, bool opened)
    : run_(run), dm_(dm), application_(application), opened_(opened) {
  application_.OnStrayQuit([this] {
    run_.StrayQuit();
    On(Event::Quit);
  });
}

Update::~Update() { application_.OnStrayQuit(nullptr); }

ui::TForm1::Handlers Update::Handlers() {
  ui::TForm1::Handlers handlers;
  handlers.created = [this] { EndStaleCopies(); };
  handlers.start = [this] { On(Event::Timer); };
  handlers.closing = [this] { return sequence::Agrees(On(Event::Close).act); };
  handlers.sessionQuery = [this] { return sequence::Agrees(On(Event::SessionQuery).act); };
  handlers.sessionEnd = [this] { On(Event::SessionEnd); };
  return handlers;
}

sequence::Transition Update::On(Event event) {
  sequence::Transition first;
  for (bool isFirst = true;; isFirst = false) {
    const sequence::State from = state_;
    const sequence::Transition t = sequence::Next(from, event);
    if (isFirst) first = t;
    state_ = t.next;
    HoldSession(sequence::Changing(state_.step));
    std::optional<Event> brought;
    for (const Action action : {t.act, t.then}) {
      if (action == Action::None) continue;
      // An error that escapes an action is kept for the error report, and is the next event.
      try {
        brought = Do(action, from);
      } catch (const sdk::ScriptNotWritten& e) {
        // Shown in its own words; the log has the file and the system's reason.
        run_.Note(logline::ScriptNotWritten(e.Path(), e.Why().Logged(), e.Removed()));
        error_ = e.what();
        brought = Event::Error;
      } catch (const base::Error& e) {
        // The system's code and words, where a call of it failed, go to the log beside the text.
        error_ = e.what();
        errorWhy_ = e.Why();
        brought = Event::Error;
      } catch (const std::exception& e) {
        error_ = e.what();
        brought = Event::Error;
      } catch (...) {
        error_ = kUnknownError;
        brought = Event::Error;
      }
      if (brought) break;
    }
    if (!brought) return first;
    event = *brought;
  }
}

std::optional<sequence::Event> Update::Do(Action action, const sequence::State& from) {
  switch (action) {
    case Action::None:
    case Action::IgnoreClose:
    case Action::AgreeSessionEnd:
      break;
    case Action::StartCatalogue:
      return StartCatalogue();
    case Action::TakeCatalogue:
      run_.CatalogueEnded(db::CallEnd{});
      break;
    case Action::GiveUpCatalogue:
      run_.CatalogueEnded(dm_.GiveUpCatalogue());
      break;
    case Action::WriteScript:
      return WriteScript();
    case Action::StartPause:
      // A timer of the loop: the window keeps answering through it.
      Wait(nullptr, sdk::kPauseBeforeScriptMs, [this](bool) { On(Event::PauseEnded); });
      break;
    case Action::LaunchScript:
      return LaunchScript();
    case Action::TakeScript:
      run_.ScriptEnded(script_.ScriptEnded(scriptProcess_.Get()));
      break;
    case Action::ShowReport: {
      const Completion completion = run_.Finish();
      form_->ShowCompletion(completion.text, completion.completed);
      return Event::ReportAnswered;
    }
    case Action::EndWithoutReport:
      // Whoever closed the window is not kept by a report: the log has it.
      run_.Finish();
      application_.Terminate();
      break;
    case Action::End:
    case Action::AllowClose:
      application_.Terminate();
      break;
    case Action::DeferClose:
      run_.CloseDeferred(sequence::StageName(from.step));
      if (from.step == sequence::Step::Catalogue) dm_.HurryCatalogue();
      break;
    case Action::EndBeforeStart:
      // Nothing was changed; without a database the run ends as not opened.
      if (opened_) run_.ClosedBeforeStart();
      application_.Terminate();
      break;
    case Action::RefuseSessionEnd:
      run_.SessionEndRefused(sequence::StageName(from.step));
      break;
    case Action::EndWithSession:
      // Before this message returns: the system may end the process, with a code of its own, as
      // soon as it has. A catalogue transaction under way is undone by the server with the
      // connection.
      win::EndNow(static_cast<unsigned>(run_.SessionEnded(sequence::Name(from.step))));
    case Action::ShowError:
      application_.ShowException(error_, errorWhy_);
      break;
  }
  return std::nullopt;
}

void Update::Wait(HANDLE handle, DWORD timeoutMs, std::function<void(bool)> then) {
  // The sequence waits for one thing at a time, well within the loop's room.
  if (!application_.WaitFor(handle, timeoutMs, std::move(then))) throw base::Error("wait refused");
}

void Update::EndStaleCopies() {
  // A stale copy left running under its temporary name would fight the update; its failure to
  // end must not stop this one. This process may have been started under that name itself: it
  // is the update, never a stale copy.
  try {
    for (const proc::EndedProcess& p : proc::TerminateProcessesByExeName(
             proc::kStaleExeName, proc::ListingMethod::ByPlatform, proc::Caller::Spared))
      run_.StaleCopy(p);
  } catch (...) {
  }
}

std::optional<sequence::Event> Update::StartCatalogue() {
  form_->ShowUpdating();
  // The run hears each piece of news on this thread, from the loop.
  if (!dm_.StartCatalogue([this](const db::CatalogueNews& news) { run_.Hear(news); }))
    return Event::CatalogueBound;
  catalogueStart_ = ::GetTickCount();
  WaitForCatalogue();
  return std::nullopt;
}

void Update::WaitForCatalogue() {
  Wait(dm_.CatalogueSignal(),
       base::MillisecondsLeft(catalogueStart_, kCatalogueBoundMs, ::GetTickCount()),
       [this](bool signalled) {
         if (dm_.TakeCatalogueNews())
           On(Event::CatalogueEnded);
         else if (signalled)
           WaitForCatalogue();
         else
           On(Event::CatalogueBound);
       });
}

std::optional<sequence::Event> Update::WriteScript() {
  form_->ShowCatalogueDone();
  sdk::ScriptSetup setup;
  // A run that shows no window shows no console either.
  if (application_.Hidden()) setup.consoleShow = SW_HIDE;
  const sdk::RegistrationOutcome written = script_.WriteRegistrationScript(setup);
  form_->ShowScript(written.lines);
  run_.ScriptWritten(written);
  return Event::ScriptSaved;
}

std::optional<sequence::Event> Update::LaunchScript() {
  scriptProcess_ = script_.RunRegistrationScript();
  if (!scriptProcess_) return Event::ScriptEnded;
  Wait(scriptProcess_.Get(), script_.WaitLimitMs(),
       [this](bool ended) { On(ended ? Event::ScriptEnded : Event::ScriptLimit); });
  return std::nullopt;
}

void Update::HoldSession(bool hold) {
  if (hold == sessionHeld_ || !form_) return;
  sessionHeld_ = hold;
  form_->ShowSessionHeld(hold ? kSessionHeld : "");
}

}  // namespace app
