// The update sequence, driven from here while the main window shows it: start → catalogue →
// script → pause → launch and wait → report → end. Each step starts what takes time and returns
// to the one message loop, which calls the next step when that has ended; nothing here blocks or
// pumps messages. Everything runs on the window's thread.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

#include "app/Run.h"
#include "db/Catalogue.h"
#include "db/SqlConnection.h"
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
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // What the main window tells: for a form, which then shows this update.
  ui::TForm1::Handlers Handlers();
  void Shows(ui::TForm1& form) { form_ = &form; }

  // The statement of the update, over the data module's connection.
  std::shared_ptr<db::TSQLQuery> SQLQuery1;

 private:
  enum class Stage { NotStarted, Catalogue, Script, Report, Over };

  void EndStaleCopies();
  void Start();
  void WaitForCatalogue();
  void CatalogueReady();
  void CatalogueOver(win::Worker::Ended ended);
  void LaunchScript();
  void ScriptOver();
  void Finish();
  bool Closing();
  // Runs step; an error that escapes it stops the sequence and goes to the default error report.
  void Guarded(void (Update::*step)());
  // The loop calls step once handle is signalled or timeoutMs have passed (signalled_ says which).
  void WaitFor(HANDLE handle, DWORD timeoutMs, void (Update::*step)());

  Run& run_;
  db::TDM& dm_;
  ui::TApplication& application_;
  const bool opened_;
  ui::TForm1* form_ = nullptr;
  Stage stage_ = Stage::NotStarted;
  DWORD catalogueStart_ = 0;
  bool signalled_ = false;  // what the last wait ended with
  // Shared with the catalogue's call, which may be left behind and outlive this object.
  std::shared_ptr<db::CatalogueOutcome> models_ = std::make_shared<db::CatalogueOutcome>();
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  sdk::RegistrationScript script_;
  win::Handle scriptProcess_;
};

}  // namespace app
