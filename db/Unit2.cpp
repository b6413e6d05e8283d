#include "db/Unit2.h"

#include <windows.h>

#include <exception>

#include "base/Path.h"
#include "db/Bounds.h"
#include "win/Paths.h"

namespace db {

namespace {
// The executable's directory with its trailing separator: the two INI files are never taken
// from the current directory.
std::wstring ExecutableDirectory() {
  return base::path::DirectoryWithSeparator(win::ExecutablePath());
}

DWORD Milliseconds(int seconds) { return static_cast<DWORD>(seconds) * 1000; }

// What the open on the database's thread found, kept with the call; the load's progress is
// written by notes, which run on the opening thread.
struct Attempt {
  OpenOutcome outcome;
  std::string loading;  // the client library whose load began, as found
  bool loaded = false;  // and that load ended
};

// A failure of the open, by its kind. A misuse of the layer is told as the database's refusal.
OpenOutcome Failed(const EDatabaseError& e) {
  switch (e.Kind()) {
    case ErrorKind::Configuration:
      return {OpenStatus::Configuration, e.what(), 0};
    case ErrorKind::ClientLibrary:
      return {OpenStatus::ClientLibrary, e.what(), 0};
    case ErrorKind::Usage:
    case ErrorKind::Database:
      break;
  }
  return {OpenStatus::Refused, e.what(), e.GdsCode()};
}

// Any other failure of the open (out of memory, say) stops it as a refusal would.
OpenOutcome Failed(const std::exception& e) { return {OpenStatus::Refused, e.what(), 0}; }

// How a call on the database's thread ended, in the log's words.
CallEnd CallEndOf(win::Worker::Ended ended, int boundSeconds) {
  switch (ended) {
    case win::Worker::Ended::InTime:
      break;
    case win::Worker::Ended::LeftBehind:
      return {CallStatus::NotAnswered,
              "database did not answer in " + std::to_string(boundSeconds) + " s"};
    case win::Worker::Ended::NotRun:
      return {CallStatus::NotRun, "no thread could be started for the database"};
  }
  return {};
}
}  // namespace

TDM::TDM()
    : connection_(std::make_shared<TSQLConnection>()),
      SQLConnection1(*connection_),
      SQLQuery1(std::make_shared<TSQLQuery>()) {
  SQLQuery1->SQLConnection = connection_;
}

TDM::~TDM() { Close(); }

OpenOutcome TDM::DataModuleCreate(const std::function<void(const OpenNews&)>& hear) {
  ConnectionConfig config;
  try {
    config = ReadConnectionConfig(ExecutableDirectory(), kConnectionName);
  } catch (const EDatabaseError& e) {
    return Failed(e);
  } catch (const std::exception& e) {
    return Failed(e);
  }
  if (hear) hear({OpenNews::Kind::ConfigurationRead, config, {}});

  const auto attempt = std::make_shared<Attempt>();
  const auto connection = connection_;
  const auto shared = std::make_shared<const ConnectionConfig>(std::move(config));
  // Notes run here, while this function waits, or never: hear outlives every one that runs.
  const auto* const told = &hear;
  const win::Worker::Ended ended = worker_.Call(
      [connection, shared, attempt, told](const win::Worker::Post& post) {
        // The library's load is told as it begins and as it ends, not once the attach is
        // through: a load that never ends can then be named, and one that ended is logged even
        // when the server keeps silent afterwards.
        connection->ClientLibraryLoading = [post, attempt](const std::string& file) {
          post([attempt, file] { attempt->loading = file; });
        };
        connection->ClientLibraryLoaded = [post, attempt, told](const std::string& file) {
          post([attempt, file, told] {
            attempt->loaded = true;
            if (*told) (*told)({OpenNews::Kind::ClientLibraryLoaded, {}, file});
          });
        };
        try {
          connection->Close();
          connection->Open(*shared);
          attempt->outcome = {OpenStatus::Opened, shared->options.database, 0};
        } catch (const EDatabaseError& e) {
          attempt->outcome = Failed(e);
        } catch (const std::exception& e) {
          attempt->outcome = Failed(e);
        }
        connection->ClientLibraryLoading = nullptr;
        connection->ClientLibraryLoaded = nullptr;
      },
      Milliseconds(kOpenBoundSeconds));

  if (ended == win::Worker::Ended::InTime) return attempt->outcome;
  // Not cut short by an error: the library's load, the server, or the way to it kept silent.
  if (ended == win::Worker::Ended::LeftBehind && !attempt->loading.empty() && !attempt->loaded)
    return {OpenStatus::LoaderHeld,
            "client library \"" + attempt->loading + "\" did not finish loading in " +
                std::to_string(kOpenBoundSeconds) + " s",
            0};
  return {OpenStatus::NotAnswered, CallEndOf(ended, kOpenBoundSeconds).text, 0};
}

bool TDM::StartCatalogue(std::function<void(const CatalogueNews&)> hear) {
  // Each piece of news is posted to the waiting thread as it is; once the stage has been given
  // up, a call left behind tells nobody and commits nothing more.
  const auto query = SQLQuery1;
  const auto stopped = stopped_;
  const auto closing = closing_;
  const auto told = std::make_shared<const decltype(hear)>(std::move(hear));
  catalogueStarted_ = worker_.Start([query, stopped, closing, told](const win::Worker::Post& post) {
    CatalogueHooks hooks;
    // False when nobody will hear it: a Committing not posted keeps its commit from being sent.
    hooks.tell = [post, told](const CatalogueNews& n) {
      return post([told, n] {
        if (*told) (*told)(n);
      });
    };
    hooks.stopped = [stopped] { return stopped->load(); };
    hooks.closing = [closing] { return closing->load(); };
    // Every model is told as soon as it is known: the outcome says no more.
    UpdateModelCatalogue(*query, hooks);
  });
  return catalogueStarted_;
}

bool TDM::TakeCatalogueNews() { return catalogueStarted_ && worker_.RunNotes(); }

CallEnd TDM::GiveUpCatalogue() {
  if (!catalogueStarted_) return CallEndOf(win::Worker::Ended::NotRun, kCatalogueBoundSeconds);
  // The call must commit nothing more, as nobody will report it.
  stopped_->store(true);
  worker_.LeaveBehind();
  return CallEndOf(win::Worker::Ended::LeftBehind, kCatalogueBoundSeconds);
}

CatalogueRead TDM::ReadCatalogue() {
  CatalogueRead read;
  // Kept with the call: a read left behind may still write it after the caller gave up.
  const auto models = std::make_shared<CatalogueOutcome>();
  const auto query = SQLQuery1;
  const win::Worker::Ended ended = worker_.Call(
      [query, models](const win::Worker::Post&) { *models = CheckModelCatalogue(*query); },
      Milliseconds(kCatalogueBoundSeconds));
  read.end = CallEndOf(ended, kCatalogueBoundSeconds);
  if (read.end.Done()) read.models = *models;
  return read;
}

CallEnd TDM::Close() {
  if (worker_.Stuck()) return {CallStatus::NotRun, "a call to the database is still waiting"};
  if (!connection_->Connected()) return {};
  const auto connection = connection_;
  return CallEndOf(worker_.Call([connection](const win::Worker::Post&) { connection->Close(); },
                                Milliseconds(kCloseBoundSeconds)),
                   kCloseBoundSeconds);
}

}  // namespace db
