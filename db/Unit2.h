// The data module: owns the one connection to the product database and the thread that talks
// to it, so that the window's thread never waits on the network.
#pragma once
#include <memory>
#include <string>

#include "db/OpenOutcome.h"
#include "db/SqlConnection.h"
#include "win/Worker.h"

namespace db {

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

  // Reads the two files beside the executable and opens the database on its thread, waiting
  // here at most kOpenBoundSeconds: called before any window is up.
  OpenOutcome DataModuleCreate(const OpenHooks& hooks);

  // The connection, for work on the database's thread.
  std::shared_ptr<TSQLConnection> Connection() const { return connection_; }
  // The database's thread, for work whose end the window's loop waits for.
  win::Worker& DatabaseThread() { return worker_; }
  // A call left behind still waits for the database.
  bool Stuck() const { return worker_.Stuck(); }

  // Closes the connection, waiting at most kCloseBoundSeconds; skipped while a call is left
  // behind, as the connection is in its hands. Empty when closed (or never open), else why not.
  std::string Close();

 private:
  win::Worker worker_;
};

// Why a call on the database's thread brought no answer, in the log's words: its bound passed
// ("database did not answer in N s"), or no thread could be started for it.
std::string NoAnswer(win::Worker::Ended ended, int boundSeconds);

}  // namespace db
