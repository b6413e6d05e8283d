// The update's sequence: every event at every step, with and without a close waiting, against one
// table of what must happen. A pair the table does not name must change nothing.
#include "app/Sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace app::sequence;

const Step kSteps[] = {Step::NotStarted,    Step::Catalogue, Step::WritingScript, Step::Pause,
                       Step::ScriptRunning, Step::Report,    Step::Over};
// Also the source of a sweep: 7 steps, 2 states of the closing flag and 13 events make 182 cases.
// A new event has to be listed here to be tried.
const Event kEvents[] = {Event::Timer,       Event::CatalogueEnded, Event::CatalogueBound,
                         Event::ScriptSaved, Event::PauseEnded,     Event::ScriptEnded,
                         Event::ScriptLimit, Event::ReportAnswered, Event::Close,
                         Event::Quit,        Event::SessionQuery,   Event::SessionEnd,
                         Event::Error};

// The text is used only in failure messages, so a wrong name here misleads the reader but changes
// no result.
std::string EventName(Event e) {
  // Indexed by the enumerator's number: the strings must stand in the order in which the enum
  // declares its values, counting from zero.
  const char* names[] = {"Timer",      "CatalogueEnded", "CatalogueBound", "ScriptSaved",
                         "PauseEnded", "ScriptEnded",    "ScriptLimit",    "ReportAnswered",
                         "Close",      "Quit",           "SessionQuery",   "SessionEnd",
                         "Error"};
  return names[static_cast<int>(e)];
}

// Unlike the event names, these decide a result: the walks compare actions by this text, so two
// actions sharing one string would pass for each other.
std::string ActionName(Action a) {
  const char* names[] = {"None",
                         "StartCatalogue",
                         "TakeCatalogue",
                         "GiveUpCatalogue",
                         "WriteScript",
                         "StartPause",
                         "LaunchScript",
                         "TakeScript",
                         "ShowReport",
                         "EndWithoutReport",
                         "End",
                         "DeferClose",
                         "EndBeforeStart",
                         "AllowClose",
                         "IgnoreClose",
                         "RefuseSessionEnd",
                         "AgreeSessionEnd",
                         "EndWithSession",
                         "ShowError"};
  return names[static_cast<int>(a)];
}

enum class When { Open, Closing, Either };  // whether a close waits, in the row's state
// Keep carries the flag over as it was; the other two set it whatever it was. The Timer row pairs
// Either with Open, so starting the update clears a close marked as waiting.
enum class Then { Keep, Closing, Open };    // whether one waits afterwards

// Step, when and event select the row; the remaining fields are what the transition must yield.
struct Row {
  Step step;
  When when;
  Event event;
  Step next;
  Then closing;
  Action act;
  // The second action, carried out after act. The default lets a row with a single action leave it
  // out.
  Action then = Action::None;
};

// What each event does where it means something. Read a row as: at this step, with or without a
// close waiting, this event leads to that step and these actions.
const std::vector<Row> kTable = {
    // Before the update: the timer starts it; a close or a stray quit ends the run untouched.
    {Step::NotStarted, When::Either, Event::Timer, Step::Catalogue, Then::Open,
     Action::StartCatalogue},
    {Step::NotStarted, When::Either, Event::Close, Step::Over, Then::Closing,
     Action::EndBeforeStart},
    {Step::NotStarted, When::Either, Event::Quit, Step::Over, Then::Closing,
     Action::EndBeforeStart},
    {Step::NotStarted, When::Either, Event::SessionQuery, Step::NotStarted, Then::Keep,
     Action::AgreeSessionEnd},

    // The catalogue stage: its end or its bound, then the script; after a close, the end.
    {Step::Catalogue, When::Open, Event::CatalogueEnded, Step::WritingScript, Then::Open,
     Action::TakeCatalogue, Action::WriteScript},
    {Step::Catalogue, When::Closing, Event::CatalogueEnded, Step::Over, Then::Closing,
     Action::TakeCatalogue, Action::EndWithoutReport},
    {Step::Catalogue, When::Open, Event::CatalogueBound, Step::WritingScript, Then::Open,
     Action::GiveUpCatalogue, Action::WriteScript},
    {Step::Catalogue, When::Closing, Event::CatalogueBound, Step::Over, Then::Closing,
     Action::GiveUpCatalogue, Action::EndWithoutReport},

    // The script: written, the pause, started and waited for, then the report.
    {Step::WritingScript, When::Either, Event::ScriptSaved, Step::Pause, Then::Keep,
     Action::StartPause},
    {Step::Pause, When::Either, Event::PauseEnded, Step::ScriptRunning, Then::Keep,
     Action::LaunchScript},
    {Step::ScriptRunning, When::Open, Event::ScriptEnded, Step::Report, Then::Open,
     Action::TakeScript, Action::ShowReport},
    {Step::ScriptRunning, When::Open, Event::ScriptLimit, Step::Report, Then::Open,
     Action::TakeScript, Action::ShowReport},
    {Step::ScriptRunning, When::Closing, Event::ScriptEnded, Step::Over, Then::Closing,
     Action::TakeScript, Action::EndWithoutReport},
    {Step::ScriptRunning, When::Closing, Event::ScriptLimit, Step::Over, Then::Closing,
     Action::TakeScript, Action::EndWithoutReport},
    {Step::Report, When::Either, Event::ReportAnswered, Step::Over, Then::Keep, Action::End},
    {Step::Report, When::Either, Event::Close, Step::Report, Then::Keep, Action::IgnoreClose},
    {Step::Report, When::Either, Event::Quit, Step::Report, Then::Keep, Action::IgnoreClose},
    {Step::Report, When::Either, Event::SessionQuery, Step::Report, Then::Keep,
     Action::AgreeSessionEnd},

    {Step::Over, When::Either, Event::Close, Step::Over, Then::Keep, Action::AllowClose},
    {Step::Over, When::Either, Event::Quit, Step::Over, Then::Keep, Action::AllowClose},
    {Step::Over, When::Either, Event::SessionQuery, Step::Over, Then::Keep,
     Action::AgreeSessionEnd},
};

// While the update changes something, a close or a quit waits for the stage and the session's end
// is refused; whenever the session ends anyway the run ends with it; an error stops the sequence.
std::vector<Row> WholeTable() {
  std::vector<Row> rows = kTable;
  for (Step s : {Step::Catalogue, Step::WritingScript, Step::Pause, Step::ScriptRunning}) {
    rows.push_back({s, When::Either, Event::Close, s, Then::Closing, Action::DeferClose});
    rows.push_back({s, When::Either, Event::Quit, s, Then::Closing, Action::DeferClose});
    rows.push_back({s, When::Either, Event::SessionQuery, s, Then::Keep, Action::RefuseSessionEnd});
  }
  for (Step s : kSteps) {
    rows.push_back(
        {s, When::Either, Event::SessionEnd, Step::Over, Then::Keep, Action::EndWithSession});
    rows.push_back({s, When::Either, Event::Error, Step::Over, Then::Keep, Action::ShowError});
  }
  return rows;
}

// Returns null when no row names the case. The result points into rows, so the vector must outlive
// it and stay unchanged meanwhile.
const Row* Find(const std::vector<Row>& rows, Step step, bool closing, Event event) {
  const Row* found = nullptr;
  for (const Row& r : rows) {
    // For a row marked Open, the inner comparison is false == closing, so it matches only while no
    // close waits; a Closing row matches only while one does.
    const bool matches = r.step == step && r.event == event &&
                         (r.when == When::Either || (r.when == When::Closing) == closing);
    if (!matches) continue;
    // The search goes on after a match so that overlapping rows are noticed. A Close row for Pause
    // added to the fixed table, for example, would collide with the one the loop adds. The check
    // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(found, nullptr) << "two rows for one case: step " << Name(step) << ", "
                              << EventName(event);
    found = &r;
  }
  return found;
}

TEST(Sequence, EveryEventAtEveryStepDoesWhatTheTableSays) {
  const std::vector<Row> rows = WholeTable();
  for (Step step : kSteps) {
    for (bool closing : {false, true}) {
      for (Event event : kEvents) {
        const State state{step, closing};
        const Transition t = Next(state, event);
        const Row* row = Find(rows, step, closing, event);
        const Step next = row ? row->next : step;
        // The || binds tighter than the ?:, so a null row takes the first branch and is not
        // dereferenced. With no row, a waiting close stays waiting; Close at Catalogue gives true
        // from either flag.
        const bool nextClosing =
            !row || row->closing == Then::Keep ? closing : row->closing == Then::Closing;
        const Action act = row ? row->act : Action::None;
        const Action then = row ? row->then : Action::None;
        SCOPED_TRACE(std::string("at ") + Name(step) + (closing ? " (closing)" : "") + ", " +
                     EventName(event));
        // All four parts are checked with EXPECT, so one wrong part does not hide the others or
        // end the sweep.
        EXPECT_EQ(t.next.step, next) << Name(t.next.step) << " instead of " << Name(next);
        EXPECT_EQ(t.next.closing, nextClosing);
        EXPECT_EQ(t.act, act) << ActionName(t.act) << " instead of " << ActionName(act);
        EXPECT_EQ(t.then, then) << ActionName(t.then) << " instead of " << ActionName(then);
      }
    }
  }
}

// Walks the events one run meets, in order, from the start: the sequence reaches its end and
// every action the run carries out comes once, in this order.
struct Walk {
  const char* name;
  std::vector<Event> events;
  // Both actions of each transition in turn, with None left out.
  std::vector<Action> actions;
  Step last;
};

TEST(Sequence, RunsFromTheTimerToTheirEnd) {
  // In the second walk the first Close sets the flag and stays at Catalogue, the second repeats
  // the deferral, and CatalogueEnded then finds the flag set: it takes the catalogue and ends
  // without writing a script.
  const std::vector<Walk> walks = {
      {"completed",
       {Event::Timer, Event::CatalogueEnded, Event::ScriptSaved, Event::PauseEnded,
        Event::ScriptEnded, Event::ReportAnswered},
       {Action::StartCatalogue, Action::TakeCatalogue, Action::WriteScript, Action::StartPause,
        Action::LaunchScript, Action::TakeScript, Action::ShowReport, Action::End},
       Step::Over},
      {"closed during the catalogue stage",
       {Event::Timer, Event::Close, Event::Close, Event::CatalogueEnded},
       {Action::StartCatalogue, Action::DeferClose, Action::DeferClose, Action::TakeCatalogue,
        Action::EndWithoutReport},
       Step::Over},
      {"a stray quit during the pause",
       {Event::Timer, Event::CatalogueBound, Event::ScriptSaved, Event::Quit, Event::PauseEnded,
        Event::ScriptLimit},
       {Action::StartCatalogue, Action::GiveUpCatalogue, Action::WriteScript, Action::StartPause,
        Action::DeferClose, Action::LaunchScript, Action::TakeScript, Action::EndWithoutReport},
       Step::Over},
      {"the session asked to end, then ended anyway",
       {Event::Timer, Event::SessionQuery, Event::SessionEnd},
       {Action::StartCatalogue, Action::RefuseSessionEnd, Action::EndWithSession},
       Step::Over},
      {"the script could not be written",
       {Event::Timer, Event::CatalogueEnded, Event::Error, Event::Close},
       {Action::StartCatalogue, Action::TakeCatalogue, Action::WriteScript, Action::ShowError,
        Action::AllowClose},
       Step::Over},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    // The default state must be at NotStarted, since Timer does nothing at any other step and
    // StartCatalogue would be missing from the result.
    State state;
    std::vector<Action> done;
    for (Event e : w.events) {
      const Transition t = Next(state, e);
      // The flag travels with the step: a quit during the pause still lets the script launch and
      // shows its effect only when the script ends or reaches its limit.
      state = t.next;
      for (Action a : {t.act, t.then})
        if (a != Action::None) done.push_back(a);
    }
    // Comparing names makes a failure readable, and comparing whole lists catches a missing, extra
    // or misplaced action.
    std::vector<std::string> got, want;
    for (Action a : done) got.push_back(ActionName(a));
    for (Action a : w.actions) want.push_back(ActionName(a));
    EXPECT_EQ(got, want);
    EXPECT_EQ(state.step, w.last);
  }
}

TEST(Sequence, OnlyTheStepsThatChangeSomethingHoldTheSessionAndACloseBack) {
  for (Step s : kSteps) {
    const bool changing = s == Step::Catalogue || s == Step::WritingScript || s == Step::Pause ||
                          s == Step::ScriptRunning;
    EXPECT_EQ(Changing(s), changing) << Name(s);
    EXPECT_EQ(std::string(StageName(s)).empty(), !changing) << Name(s);
  }
  EXPECT_STREQ(StageName(Step::Catalogue), "catalogue stage");
  EXPECT_STREQ(StageName(Step::Pause), "script stage");
  for (Action a : {Action::EndBeforeStart, Action::AllowClose, Action::AgreeSessionEnd})
    EXPECT_TRUE(Agrees(a)) << ActionName(a);
  for (Action a : {Action::DeferClose, Action::IgnoreClose, Action::RefuseSessionEnd})
    EXPECT_FALSE(Agrees(a)) << ActionName(a);
}

}  // namespace
