#include "app/Check.h"

#include <windows.h>

#include <memory>
#include <string>

#include "app/Database.h"
#include "app/LogLines.h"
#include "app/LogWin.h"
#include "app/Run.h"
#include "base/Text.h"
#include "db/Bounds.h"
#include "db/Catalogue.h"
#include "db/Unit2.h"
#include "sdk/RegisteredAssembly.h"
#include "sdk/ScriptLines.h"

namespace app {

namespace {

// A GUI program has a standard output only when its caller handed it one (a pipe, a file); none
// is made. Lines are code page 1252, as in the log. A reader that went away loses the lines, not
// the check.
void WriteToStandardOutput(const std::string& line) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::WriteFile(out, "\r\n", 2, &written, nullptr);
}

// An item's line: to the log and to the caller.
void Say(Run& run, const std::string& line) {
  run.Note(line);
  WriteToStandardOutput(line);
}

}  // namespace

int RunCheck(Run& run, const base::Options& options) {
  run.Started(GatherStartFacts(options));

  bool upToDate = true;
  std::string notOpened;  // why the database could not be read; empty when it was
  db::CatalogueOutcome found;
  bool stuck = false;
  {
    db::TDM dm;
    const db::OpenOutcome open = OpenDatabase(dm, run);
    if (!open.opened) {
      // The database's own words may span lines; each item keeps to one.
      notOpened =
          base::text::OneLine(open.failure ? open.failure->what() : open.notAnswered, " | ");
    } else {
      // Kept with the call: a read left behind may still write it after the check gave up.
      const auto models = std::make_shared<db::CatalogueOutcome>();
      const win::Worker::Ended ended = dm.DatabaseThread().Call(
          [connection = dm.Connection(), models](const win::Worker::Post&) {
            db::TSQLQuery query;
            query.SQLConnection = connection;
            *models = db::CheckModelCatalogue(query);
          },
          static_cast<DWORD>(db::kCatalogueBoundSeconds) * 1000);
      if (ended == win::Worker::Ended::InTime) {
        found = *models;
      } else {
        // Opened, then silent: whether the models are there is as unknown as when it never opened.
        notOpened = db::NoAnswer(ended, db::kCatalogueBoundSeconds);
      }
    }
    Say(run, logline::CheckDatabase(dm.SQLConnection1.Config().options.database, notOpened));
    for (const db::ModelOutcome& o : found) {
      Say(run, logline::CheckModel(o.model.equip, o.model.codigo, o.Stored() ? "" : o.detail));
      upToDate = upToDate && o.Stored();
    }
    CloseDatabase(dm, run);
    stuck = dm.Stuck();
  }

  const bool beside = sdk::AssemblyBesideExecutable();
  Say(run, logline::CheckAssemblyFile(beside));
  const bool registered = sdk::AssemblyRegistered(sdk::kSdkAssemblyName);
  Say(run, logline::CheckRegistration(registered));
  upToDate = upToDate && notOpened.empty() && beside && registered;

  Say(run, upToDate ? "Up to date" : "Not up to date");
  const CheckCode code = !notOpened.empty() ? CheckCode::DatabaseNotOpened
                         : upToDate         ? CheckCode::UpToDate
                                            : CheckCode::NotUpToDate;
  run.Note(logline::CheckExit(static_cast<int>(code)));
  // A call still waiting inside the client library would hold up an ordinary exit.
  if (stuck) ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  return static_cast<int>(code);
}

}  // namespace app
