#include "app/Sequence.h"

namespace app::sequence {

namespace {

Transition To(Step step, bool closing, Action act, Action then = Action::None) {
  return {{step, closing}, act, then};
}

// A close, or a quit message the run did not post, which counts as one: a stage under way is
// never cut short.
Transition Closed(State s) {
  switch (s.step) {
    case Step::NotStarted:
      return To(Step::Over, true, Action::EndBeforeStart);
    case Step::Catalogue:
    case Step::WritingScript:
    case Step::Pause:
    case Step::ScriptRunning:
      return To(s.step, true, Action::DeferClose);
    case Step::Report:
      return To(s.step, s.closing, Action::IgnoreClose);
    case Step::Over:
      break;
  }
  return To(Step::Over, s.closing, Action::AllowClose);
}

// The end of a stage that a close was waiting for ends the run with what was done; otherwise
// the sequence goes on.
Transition StageEnded(State s, Action take, Step next, Action then) {
  if (s.closing) return To(Step::Over, true, take, Action::EndWithoutReport);
  return To(next, false, take, then);
}

}  // namespace

Transition Next(State s, Event e) {
  // What means the same at every step.
  switch (e) {
    case Event::Close:
    case Event::Quit:
      return Closed(s);
    case Event::SessionQuery:
      return To(s.step, s.closing,
                Changing(s.step) ? Action::RefuseSessionEnd : Action::AgreeSessionEnd);
    case Event::SessionEnd:
      return To(Step::Over, s.closing, Action::EndWithSession);
    case Event::Error:
      return To(Step::Over, s.closing, Action::ShowError);
    default:
      break;
  }

  // The sequence itself: each step waits for one event.
  switch (s.step) {
    case Step::NotStarted:
      if (e == Event::Timer) return To(Step::Catalogue, false, Action::StartCatalogue);
      break;
    case Step::Catalogue:
      if (e == Event::CatalogueEnded)
        return StageEnded(s, Action::TakeCatalogue, Step::WritingScript, Action::WriteScript);
      if (e == Event::CatalogueBound)
        return StageEnded(s, Action::GiveUpCatalogue, Step::WritingScript, Action::WriteScript);
      break;
    case Step::WritingScript:
      if (e == Event::ScriptSaved) return To(Step::Pause, s.closing, Action::StartPause);
      break;
    case Step::Pause:
      if (e == Event::PauseEnded) return To(Step::ScriptRunning, s.closing, Action::LaunchScript);
      break;
    case Step::ScriptRunning:
      if (e == Event::ScriptEnded || e == Event::ScriptLimit)
        return StageEnded(s, Action::TakeScript, Step::Report, Action::ShowReport);
      break;
    case Step::Report:
      if (e == Event::ReportAnswered) return To(Step::Over, s.closing, Action::End);
      break;
    case Step::Over:
      break;
  }
  // An event that means nothing at this step changes nothing.
  return To(s.step, s.closing, Action::None);
}

bool Changing(Step step) {
  switch (step) {
    case Step::Catalogue:
    case Step::WritingScript:
    case Step::Pause:
    case Step::ScriptRunning:
      return true;
    default:
      return false;
  }
}

const char* StageName(Step step) {
  if (step == Step::Catalogue) return "catalogue stage";
  return Changing(step) ? "script stage" : "";
}

bool Agrees(Action action) {
  return action == Action::EndBeforeStart || action == Action::AllowClose ||
         action == Action::AgreeSessionEnd;
}

const char* Name(Step step) {
  switch (step) {
    case Step::NotStarted:
      return "before the update started";
    case Step::Catalogue:
      return "catalogue stage";
    case Step::WritingScript:
      return "writing the script";
    case Step::Pause:
      return "pause before the script";
    case Step::ScriptRunning:
      return "script running";
    case Step::Report:
      return "completion report";
    case Step::Over:
      return "after the update";
  }
  return "?";
}

}  // namespace app::sequence
