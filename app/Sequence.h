// The update's sequence as one table: where the run is (its step) and what has just happened (an
// event) give the next step and what to do. Nothing here carries anything out (app::Update does),
// so every event at every step can be tried natively.
#pragma once

namespace app::sequence {

// The steps of a run, in the order they come.
enum class Step {
  NotStarted,     // the window is up; the timer has not fired
  Catalogue,      // the catalogue stage runs on the database's thread
  WritingScript,  // the catalogue is over; the script is being written
  Pause,          // the pause before the script starts
  ScriptRunning,  // the script was started and is waited for
  Report,         // the completion report is up
  Over,           // the sequence has ended; the window may go
};

enum class Event {
  Timer,           // the one-shot timer: the update is to start
  CatalogueEnded,  // the catalogue stage ended within its bound
  CatalogueBound,  // its bound passed first, or no thread could run it
  ScriptSaved,     // the script stage wrote the script, or found why it writes none
  PauseEnded,
  ScriptEnded,     // the script's process ended, or none could be started
  ScriptLimit,     // the script still ran when its wait limit passed
  ReportAnswered,  // the completion report was answered (at once when nothing is shown)
  Close,           // the window was asked to close
  Quit,            // a quit message the run did not post
  SessionQuery,    // Windows asks whether the session may end
  SessionEnd,      // the session ends now, whatever the answer was
  Error,           // an error escaped a step
};

enum class Action {
  None,
  StartCatalogue,    // shows the update under way; starts the stage and waits for it
  TakeCatalogue,     // the stage's outcome goes to the run
  GiveUpCatalogue,   // nobody waits for the stage any more: what it did not tell is not verified
  WriteScript,       // shows the catalogue done; writes the script (then ScriptSaved, or Error)
  StartPause,        // waits the pause without holding the window
  LaunchScript,      // starts the script and waits for it within its limit
  TakeScript,        // how the script ended goes to the run
  ShowReport,        // decides how the update ended and shows it (then ReportAnswered)
  EndWithoutReport,  // decides how the update ended and logs it; nobody is kept by a report
  End,               // the run ends
  DeferClose,        // the close waits until the stage under way has ended (logged once)
  EndBeforeStart,    // nothing was changed: the run ends as closed before the update started
  AllowClose,        // the window may go
  IgnoreClose,       // the report is up: only its OK ends the run
  RefuseSessionEnd,  // the update is changing something: the session must wait (logged once)
  AgreeSessionEnd,
  EndWithSession,  // the session ends anyway: the run logs where it was and ends the process
  ShowError,       // the default error report with the error's own text
};

// Where the run is: its step, and whether it was asked to close while a stage ran.
struct State {
  Step step = Step::NotStarted;
  bool closing = false;
};

struct Transition {
  State next;
  Action act = Action::None;
  Action then = Action::None;  // after act, unless act brought an event of its own
};

// The table. Pure: the same state and event give the same transition.
Transition Next(State state, Event event);

// The update changes the database or the SDK's registration at this step: the session's end
// waits, and a close waits for the stage.
bool Changing(Step step);
// The stage a close waits for, for the log; empty where a close does not wait.
const char* StageName(Step step);
// Whether the window may go, or the session end, after this action.
bool Agrees(Action action);

// Where the run was, for the log.
const char* Name(Step step);

}  // namespace app::sequence
