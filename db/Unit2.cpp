#include "db/Unit2.h"

#include <windows.h>

#include <exception>

#include "app/LogLines.h"
#include "app/Texts.h"
#include "db/Bounds.h"
#include "win/Paths.h"

TDM* DM = nullptr;

namespace {
// The executable's directory with its trailing separator: the two INI files are never taken
// from the current directory.
std::wstring ExecutableDirectory() { return win::DirectoryOf(win::ExecutablePath()); }

DWORD Milliseconds(int seconds) { return static_cast<DWORD>(seconds) * 1000; }

// What the attach on the database's thread found, kept with the call.
struct Attempt {
  std::optional<db::EDatabaseError> error;
  std::string libraryPath;
};
}  // namespace

TDM::TDM(Pump pump, Note note)
    : connection_(std::make_shared<db::TSQLConnection>()), SQLConnection1(*connection_),
      pump_(std::move(pump)), note_(std::move(note)) {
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
  namespace logline = app::logline;
  opened_ = false;
  failure_.reset();
  try {
    const db::ConnectionConfig config =
        db::ReadConnectionConfig(ExecutableDirectory(), texts::kConnectionName);
    note_(logline::ConfigurationRead(config.connectionsFile, config.driversFile,
                                     config.driver.driverName, config.driver.vendorLib,
                                     config.options.database));
    const auto attempt = std::make_shared<Attempt>();
    const auto connection = connection_;
    const win::Worker::Ended ended = OnDatabaseThread(
        [connection, config, attempt](const win::Worker::Post&) {
          try {
            connection->Close();
            connection->Open(config);
          } catch (const db::EDatabaseError& e) {
            attempt->error = e;
          } catch (const std::exception& e) {
            attempt->error = db::EDatabaseError(e.what());
          }
          attempt->libraryPath = connection->ClientLibraryPath();
        },
        db::kOpenBoundSeconds);
    if (ended != win::Worker::Ended::InTime) {
      // Not cut short by an error: the server, or the way to it, kept silent.
      const std::string why = ended == win::Worker::Ended::LeftBehind
                                  ? logline::DidNotAnswer(db::kOpenBoundSeconds)
                                  : std::string("no thread could be started for the database");
      failure_ = db::EDatabaseError(db::ErrorKind::Database, why);
      note_(logline::DatabaseNotOpened(why));
      return;
    }
    if (attempt->error) {
      // Loaded before the database refused: say which file it was.
      if (attempt->error->Kind() == db::ErrorKind::Database && !attempt->libraryPath.empty())
        note_(logline::ClientLibraryLoaded(attempt->libraryPath));
      throw *attempt->error;
    }
    note_(logline::ClientLibraryLoaded(attempt->libraryPath));
    note_(logline::DatabaseOpened(config.options.database));
    opened_ = true;
  } catch (const db::EDatabaseError& e) {
    failure_ = e;
    switch (e.Kind()) {
      case db::ErrorKind::Configuration:
        note_(logline::ConfigurationFailed(e.what()));
        break;
      case db::ErrorKind::ClientLibrary:
        note_(logline::ClientLibraryFailed(e.what()));
        break;
      case db::ErrorKind::Database:
        note_(logline::DatabaseRefused(e.what(), e.GdsCode()));
        break;
    }
  } catch (const std::exception& e) {
    failure_ = db::EDatabaseError(e.what());
    note_(logline::DatabaseRefused(e.what(), 0));
  }
}

void TDM::Close() {
  namespace logline = app::logline;
  if (worker_.Stuck()) {
    note_(logline::ConnectionNotClosed("a call to the database is still waiting"));
    return;
  }
  if (!connection_->Connected()) return;
  const auto connection = connection_;
  const win::Worker::Ended ended =
      OnDatabaseThread([connection](const win::Worker::Post&) { connection->Close(); },
                       db::kCloseBoundSeconds);
  if (ended == win::Worker::Ended::LeftBehind)
    note_(logline::ConnectionNotClosed(logline::DidNotAnswer(db::kCloseBoundSeconds)));
  else if (ended == win::Worker::Ended::NotRun)
    note_(logline::ConnectionNotClosed("no thread could be started for the database"));
}
