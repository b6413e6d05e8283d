#include "db/Unit2.h"

#include <windows.h>

#include <exception>

#include "base/Path.h"
#include "db/Bounds.h"
#include "win/Paths.h"

namespace db {

TDM* DM = nullptr;

namespace {
// The executable's directory with its trailing separator: the two INI files are never taken
// from the current directory.
std::wstring ExecutableDirectory() {
  return base::path::DirectoryWithSeparator(win::ExecutablePath());
}

DWORD Milliseconds(int seconds) { return static_cast<DWORD>(seconds) * 1000; }

// What the attach on the database's thread found, kept with the call.
struct Attempt {
  std::optional<EDatabaseError> error;
};
}  // namespace

std::string NoAnswer(win::Worker::Ended ended, int boundSeconds) {
  if (ended == win::Worker::Ended::LeftBehind)
    return "database did not answer in " + std::to_string(boundSeconds) + " s";
  return "no thread could be started for the database";
}

TDM::TDM(Pump pump, DataModuleEvents& events)
    : connection_(std::make_shared<TSQLConnection>()),
      SQLConnection1(*connection_),
      pump_(std::move(pump)),
      events_(events) {
  DM = this;
  DataModuleCreate();
}

TDM::~TDM() {
  Close();
  if (DM == this) DM = nullptr;
}

win::Worker::Ended TDM::OnDatabaseThread(win::Worker::Work work, int boundSeconds) {
  return worker_.Call(std::move(work), Milliseconds(boundSeconds), pump_);
}

void TDM::DataModuleCreate() {
  opened_ = false;
  failure_.reset();
  loading_.clear();
  loaded_ = false;
  loaderHeld_ = false;
  try {
    const ConnectionConfig config = ReadConnectionConfig(ExecutableDirectory(), kConnectionName);
    events_.ConfigurationRead(config);
    const auto attempt = std::make_shared<Attempt>();
    const auto connection = connection_;
    // Used by the notes only, which run on this thread while it waits.
    TDM* const self = this;
    const win::Worker::Ended ended = OnDatabaseThread(
        [connection, config, attempt, self](const win::Worker::Post& post) {
          // The library's load is told as it begins and as it ends, not once the attach is
          // through: a load that never ends can then be named, and one that ended is logged
          // even when the server keeps silent afterwards.
          connection->ClientLibraryLoading = [post, self](const std::string& file) {
            post([self, file] { self->loading_ = file; });
          };
          connection->ClientLibraryLoaded = [post, self](const std::string& file) {
            post([self, file] {
              self->loaded_ = true;
              self->events_.ClientLibraryLoaded(file);
            });
          };
          try {
            connection->Close();
            connection->Open(config);
          } catch (const EDatabaseError& e) {
            attempt->error = e;
          } catch (const std::exception& e) {
            attempt->error = EDatabaseError(e.what());
          }
          connection->ClientLibraryLoading = nullptr;
          connection->ClientLibraryLoaded = nullptr;
        },
        kOpenBoundSeconds);
    if (ended != win::Worker::Ended::InTime) {
      // Not cut short by an error: the library's load, the server, or the way to it kept silent.
      std::string why = NoAnswer(ended, kOpenBoundSeconds);
      if (ended == win::Worker::Ended::LeftBehind && !loading_.empty() && !loaded_) {
        loaderHeld_ = true;
        why = "client library \"" + loading_ + "\" did not finish loading in " +
              std::to_string(kOpenBoundSeconds) + " s";
      }
      failure_ = EDatabaseError(ErrorKind::Database, why);
      events_.OpenNotAnswered(why);
      return;
    }
    if (attempt->error) throw *attempt->error;
    events_.DatabaseOpened(config.options.database);
    opened_ = true;
  } catch (const EDatabaseError& e) {
    failure_ = e;
    events_.OpenFailed(e);
  } catch (const std::exception& e) {
    failure_ = EDatabaseError(e.what());
    events_.OpenFailed(*failure_);
  }
}

void TDM::Close() {
  if (worker_.Stuck()) {
    events_.ConnectionNotClosed("a call to the database is still waiting");
    return;
  }
  if (!connection_->Connected()) return;
  const auto connection = connection_;
  const win::Worker::Ended ended = OnDatabaseThread(
      [connection](const win::Worker::Post&) { connection->Close(); }, kCloseBoundSeconds);
  if (ended != win::Worker::Ended::InTime)
    events_.ConnectionNotClosed(NoAnswer(ended, kCloseBoundSeconds));
}

}  // namespace db
