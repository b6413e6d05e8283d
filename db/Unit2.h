// The data module: owns the one connection to the product database and the thread that talks
// to it, so that the window's thread never waits on the network.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/DataModuleEvents.h"
#include "db/SqlConnection.h"
#include "win/Worker.h"

namespace db {

class TDM {
 public:
  using Pump = std::function<void()>;
  // pump keeps the window answering while the database's thread works; events hears what the open
  // and the close did, for the log. Both are called on the creating thread only.
  TDM(Pump pump, DataModuleEvents& events);  // runs DataModuleCreate
  // Closes the connection as Close() does.
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

 private:
  // Shared with the calls that use it, so that one left behind never outlives it.
  std::shared_ptr<TSQLConnection> connection_;

 public:
  TSQLConnection& SQLConnection1;

  // Reads the two files and opens the database on its thread, waiting at most
  // kOpenBoundSeconds; the result is kept (Opened, Failure).
  void DataModuleCreate();
  bool Opened() const { return opened_; }
  // Why the database was not opened, when the database layer said (kind, file and key, or the
  // client library's text and code); never holds the password.
  const std::optional<EDatabaseError>& Failure() const { return failure_; }

  // The connection, for work on the database's thread.
  std::shared_ptr<TSQLConnection> Connection() const { return connection_; }
  // Runs work on the database's thread, waiting at most boundSeconds with the window answering.
  win::Worker::Ended OnDatabaseThread(win::Worker::Work work, int boundSeconds);
  // A call left behind still waits for the database.
  bool Stuck() const { return worker_.Stuck(); }
  // The open was left behind inside the client library's load: the system's loader stays held
  // until that ends, so whatever needs it (a window, a resource, a library, a sound) would wait
  // as long.
  bool LoaderHeld() const { return loaderHeld_; }

  // Closes the connection, waiting at most kCloseBoundSeconds; skipped while a call is left
  // behind, as the connection is in its hands.
  void Close();

 private:
  Pump pump_;
  DataModuleEvents& events_;
  win::Worker worker_;
  bool opened_ = false;
  std::optional<EDatabaseError> failure_;
  std::string loading_;  // the client library whose load began, as found
  bool loaded_ = false;  // and that load ended
  bool loaderHeld_ = false;
};

extern TDM* DM;

// Why a call on the database's thread brought no answer, in the log's words: its bound passed
// ("database did not answer in N s"), or no thread could be started for it.
std::string NoAnswer(win::Worker::Ended ended, int boundSeconds);

}  // namespace db
