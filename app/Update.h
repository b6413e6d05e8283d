// The update sequence, driven from here while the main window shows it. What happens next is the
// table's to say (app/Sequence.h): each event goes through it, and this class only carries out
// the actions it gives. Whatever takes time is started and waited for by the one message loop,
// which brings its end back here as an event; nothing here blocks or pumps messages. Everything
// runs on the window's thread.
#pragma once
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "app/Run.h"
#include "app/Sequence.h"
#include "db/Unit2.h"
#include "sdk/RegistrationScript.h"
#include "ui/Application.h"
#include "ui/Unit1.h"
#include "win/Handle.h"

namespace app {

class Update {
 public:
  // opened: the database was opened, so the update may start.
  Update(Run& run, db::TDM& dm, ui::TApplication& application, bool opened);
  ~Update();
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // What the main window tells: for a form, which then shows this update.
  ui::TForm1::Handlers Handlers();
  void Shows(ui::TForm1& form) { form_ = &form; }

 private:
  using Event = sequence::Event;
  using Action = sequence::Action;

  // Feeds event to the table and carries out what it says, then each event an action brings at
  // once (an error that escapes an action brings Event::Error). Returns the transition event
  // itself led to.
  sequence::Transition On(Event event);
  // Carries out one action of the transition out of from; the event it brings at once, if any.
  std::optional<Event> Do(Action action, const sequence::State& from);
  // The loop calls then(true) once handle is signalled, then(false) once timeoutMs have passed.
  void Wait(HANDLE handle, DWORD timeoutMs, std::function<void(bool)> then);

  void EndStaleCopies();
  std::optional<Event> StartCatalogue();
  void WaitForCatalogue();
  std::optional<Event> WriteScript();
  std::optional<Event> LaunchScript();
  std::optional<Event> ShowReport();
  // The system shows why the session may not end while the update changes something.
  void HoldSession(bool hold);

  Run& run_;
  db::TDM& dm_;
  ui::TApplication& application_;
  const bool opened_;
  ui::TForm1* form_ = nullptr;
  sequence::State state_;
  bool sessionHeld_ = false;
  DWORD catalogueStart_ = 0;
  std::string error_;  // the text of the error that stopped the sequence
  std::optional<base::SystemError> errorWhy_;  // and the system's reason, where it gave one
  sdk::RegistrationScript script_;
  win::Handle scriptProcess_;
};

}  // namespace app
