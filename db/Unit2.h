// The data module: owns the one connection to the product database and the thread that talks
// to it, so that the window's thread never waits on the network.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "db/Catalogue.h"
#include "db/Outcome.h"
#include "db/SqlConnection.h"
#include "win/Worker.h"

namespace db {

// How reading the catalogue for /CHECK ended, and the four models as MODELO holds them when it
// was done.
struct CatalogueRead {
  CallEnd end;
  CatalogueOutcome models;
};

class TDM {
 public:
  TDM();
  // Closes the connection when Close() was not called, telling nobody.
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

 private:
  // Shared with the calls that use it, so that one left behind never outlives it.
  std::shared_ptr<TSQLConnection> connection_;

 public:
  TSQLConnection& SQLConnection1;
  // The statement the catalogue's work runs over SQLConnection1, on the database's thread only.
  // Shared with that work, which may be left behind and outlive this object.
  std::shared_ptr<TSQLQuery> SQLQuery1;

  // Reads the two files beside the executable and opens the database on its thread, waiting
  // here at most kOpenBoundSeconds: called before any window is up. Each piece of news of the
  // open goes to hear, on this thread, while this waits.
  OpenOutcome DataModuleCreate(const std::function<void(const OpenNews&)>& hear);

  // ---- the catalogue stage, for a caller that waits in its own message loop
  // Starts the stage on the database's thread and returns at once; false when no thread could
  // run it. Each piece of the stage's news goes to hear as it is, on the caller's thread, from
  // TakeCatalogueNews; every model's outcome exactly once, and before it whether its commit was
  // sent and answered.
  bool StartCatalogue(std::function<void(const CatalogueNews&)> hear);
  // Signalled whenever the stage has news or has ended.
  HANDLE CatalogueSignal() const { return worker_.Ready(); }
  // Tells the news so far; true once the stage has ended and every model has been told.
  bool TakeCatalogueNews();
  // Nobody waits for the stage any more: it commits nothing more, its later news is dropped, and
  // no other call starts until it has ended. Returns why it brought no answer.
  CallEnd GiveUpCatalogue();
  // The run was asked to end: a model held back by a lock gets no further try.
  void HurryCatalogue() { closing_->store(true); }

  // ---- /CHECK: reads the four models in one read-only snapshot, waiting at most the stage's
  // bound; for a caller with no window.
  CatalogueRead ReadCatalogue();

  // A call left behind still waits for the database.
  bool Stuck() const { return worker_.Stuck(); }

  // Closes the connection, waiting at most kCloseBoundSeconds; skipped while a call is left
  // behind, as the connection is in its hands. Done when closed, or never open.
  CallEnd Close();

 private:
  win::Worker worker_;
  bool catalogueStarted_ = false;
  // Shared with the stage's call, which may be left behind and outlive this object.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace db
