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
  std::optional<EDatabaseError> error;
  std::string loading;  // the client library whose load began, as found
  bool loaded = false;  // and that load ended
};

// Any other failure of the open (out of memory, say) stops it as a refusal would.
EDatabaseError AsDatabaseError(const std::exception& e) {
  return EDatabaseError(ErrorKind::Database, e.what());
}
}  // namespace

std::string NoAnswer(win::Worker::Ended ended, int boundSeconds) {
  if (ended == win::Worker::Ended::LeftBehind)
    return "database did not answer in " + std::to_string(boundSeconds) + " s";
  return "no thread could be started for the database";
}

TDM::TDM() : connection_(std::make_shared<TSQLConnection>()), SQLConnection1(*connection_) {}

TDM::~TDM() { Close(); }

OpenOutcome TDM::DataModuleCreate(const OpenHooks& hooks) {
  OpenOutcome outcome;
  ConnectionConfig config;
  try {
    config = ReadConnectionConfig(ExecutableDirectory(), kConnectionName);
  } catch (const EDatabaseError& e) {
    outcome.failure = e;
    return outcome;
  } catch (const std::exception& e) {
    outcome.failure = AsDatabaseError(e);
    return outcome;
  }
  if (hooks.configurationRead) hooks.configurationRead(config);

  const auto attempt = std::make_shared<Attempt>();
  const auto connection = connection_;
  const auto shared = std::make_shared<const ConnectionConfig>(std::move(config));
  // Notes run here, while this function waits, or never: the hooks outlive every one that runs.
  const OpenHooks* const told = &hooks;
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
            if (told->clientLibraryLoaded) told->clientLibraryLoaded(file);
          });
        };
        try {
          connection->Close();
          connection->Open(*shared);
        } catch (const EDatabaseError& e) {
          attempt->error = e;
        } catch (const std::exception& e) {
          attempt->error = AsDatabaseError(e);
        }
        connection->ClientLibraryLoading = nullptr;
        connection->ClientLibraryLoaded = nullptr;
      },
      Milliseconds(kOpenBoundSeconds));

  if (ended != win::Worker::Ended::InTime) {
    // Not cut short by an error: the library's load, the server, or the way to it kept silent.
    outcome.notAnswered = NoAnswer(ended, kOpenBoundSeconds);
    if (ended == win::Worker::Ended::LeftBehind && !attempt->loading.empty() && !attempt->loaded) {
      outcome.loaderHeld = true;
      outcome.notAnswered = "client library \"" + attempt->loading +
                            "\" did not finish loading in " + std::to_string(kOpenBoundSeconds) +
                            " s";
    }
    return outcome;
  }
  outcome.failure = attempt->error;
  outcome.opened = !attempt->error;
  if (outcome.opened) outcome.database = shared->options.database;
  return outcome;
}

std::string TDM::Close() {
  if (worker_.Stuck()) return "a call to the database is still waiting";
  if (!connection_->Connected()) return std::string();
  const auto connection = connection_;
  const win::Worker::Ended ended =
      worker_.Call([connection](const win::Worker::Post&) { connection->Close(); },
                   Milliseconds(kCloseBoundSeconds));
  return ended == win::Worker::Ended::InTime ? std::string()
                                             : NoAnswer(ended, kCloseBoundSeconds);
}

}  // namespace db
