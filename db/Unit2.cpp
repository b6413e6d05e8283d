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

// Why a call on the database's thread brought no answer, in the log's words.
std::string NoAnswer(win::Worker::Ended ended, int boundSeconds) {
  if (ended == win::Worker::Ended::LeftBehind)
    return "database did not answer in " + std::to_string(boundSeconds) + " s";
  return "no thread could be started for the database";
}
}  // namespace

TDM::TDM()
    : connection_(std::make_shared<TSQLConnection>()),
      SQLConnection1(*connection_),
      SQLQuery1(std::make_shared<TSQLQuery>()) {
  SQLQuery1->SQLConnection = connection_;
}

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

bool TDM::StartCatalogue(CatalogueNews news) {
  // The stage's hooks hand each piece of news to the waiting thread; once the stage has been
  // given up, a call left behind tells nobody and commits nothing more.
  const auto query = SQLQuery1;
  const auto outcome = catalogue_;
  const auto stopped = stopped_;
  const auto closing = closing_;
  const auto told = std::make_shared<const CatalogueNews>(std::move(news));
  catalogueStarted_ =
      worker_.Start([query, outcome, stopped, closing, told](const win::Worker::Post& post) {
        CatalogueHooks hooks;
        // The run hears of a commit before it is sent, or it is not sent: a commit in flight when
        // the stage is given up is reported not confirmed, never not stored.
        hooks.committing = [post, told](std::size_t i) {
          return post([told, i] {
            if (told->committing) told->committing(i);
          });
        };
        hooks.committed = [post, told](std::size_t i) {
          post([told, i] {
            if (told->committed) told->committed(i);
          });
        };
        hooks.known = [post, told](const ModelOutcome& o) {
          post([told, o] {
            if (told->known) told->known(o);
          });
        };
        hooks.stopped = [stopped] { return stopped->load(); };
        hooks.closing = [closing] { return closing->load(); };
        *outcome = UpdateModelCatalogue(*query, hooks);
      });
  return catalogueStarted_;
}

std::optional<CatalogueOutcome> TDM::TakeCatalogueNews() {
  if (!catalogueStarted_ || !worker_.RunNotes()) return std::nullopt;
  return *catalogue_;
}

std::string TDM::GiveUpCatalogue() {
  if (!catalogueStarted_) return NoAnswer(win::Worker::Ended::NotRun, kCatalogueBoundSeconds);
  // The call must commit nothing more, as nobody will report it.
  stopped_->store(true);
  worker_.LeaveBehind();
  return NoAnswer(win::Worker::Ended::LeftBehind, kCatalogueBoundSeconds);
}

CatalogueRead TDM::ReadCatalogue() {
  CatalogueRead read;
  // Kept with the call: a read left behind may still write it after the caller gave up.
  const auto models = std::make_shared<CatalogueOutcome>();
  const auto query = SQLQuery1;
  const win::Worker::Ended ended = worker_.Call(
      [query, models](const win::Worker::Post&) { *models = CheckModelCatalogue(*query); },
      Milliseconds(kCatalogueBoundSeconds));
  read.answered = ended == win::Worker::Ended::InTime;
  if (read.answered)
    read.models = *models;
  else
    read.notAnswered = NoAnswer(ended, kCatalogueBoundSeconds);
  return read;
}

std::string TDM::Close() {
  if (worker_.Stuck()) return "a call to the database is still waiting";
  if (!connection_->Connected()) return std::string();
  const auto connection = connection_;
  const win::Worker::Ended ended =
      worker_.Call([connection](const win::Worker::Post&) { connection->Close(); },
                   Milliseconds(kCloseBoundSeconds));
  return ended == win::Worker::Ended::InTime ? std::string() : NoAnswer(ended, kCloseBoundSeconds);
}

}  // namespace db
