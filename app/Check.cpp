#include "app/Check.h"

#include <windows.h>

#include <memory>
#include <string>

#include "app/LogLines.h"
#include "app/LogWin.h"
#include "app/Run.h"
#include "base/Text.h"
#include "db/Bounds.h"
#include "db/Catalogue.h"
#include "db/Unit2.h"
#include "sdk/RegisteredAssembly.h"

namespace app {

namespace {

// The assembly's name as RegAsm.exe writes it into the registry: its file name without ".dll".
constexpr char kAssemblyName[] = "SDK_Inner_REP";

// A GUI program has a standard output only when its caller handed it one (a pipe, a file); none
// is made. Lines are code page 1252, as in the log. A reader that went away loses the lines, not
// the check.
void WriteToStandardOutput(const std::string& line) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string bytes = line + "\r\n";
  DWORD written = 0;
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int RunCheck(const base::Options& options) {
  Run run(options, LogPath(options), DefaultLogPath());
  run.Started(GatherStartFacts(options));
  const auto say = [&run](const std::string& line) {
    run.Note(line);
    WriteToStandardOutput(line);
  };

  bool opened = false;
  bool upToDate = true;
  bool stuck = false;
  {
    // No window: nothing to keep answering while the database's thread works.
    db::TDM dm(db::TDM::Pump(), run);
    const std::string database = dm.SQLConnection1.Config().options.database;
    opened = dm.Opened();
    if (!opened) {
      // The database's own words may span lines; each item keeps to one.
      say(logline::CheckDatabase(
          database, false, base::text::OneLine(dm.Failure() ? dm.Failure()->what() : "", " | ")));
    } else {
      auto outcome = std::make_shared<db::CatalogueOutcome>();
      const auto connection = dm.Connection();
      const win::Worker::Ended ended = dm.OnDatabaseThread(
          [connection, outcome](const win::Worker::Post&) {
            db::TSQLQuery query;
            query.SQLConnection = connection.get();
            *outcome = db::CheckModelCatalogue(query);
          },
          db::kCatalogueBoundSeconds);
      if (ended != win::Worker::Ended::InTime) {
        // Opened, then silent: whether the models are there is as unknown as when it never opened.
        opened = false;
        say(logline::CheckDatabase(database, false,
                                   db::NoAnswer(ended, db::kCatalogueBoundSeconds)));
      } else {
        say(logline::CheckDatabase(database, true));
        for (const db::ModelOutcome& o : *outcome) {
          say(logline::CheckModel(o.model.equip, o.model.codigo, o.Stored() ? "" : o.detail));
          upToDate = upToDate && o.Stored();
        }
      }
    }
    dm.Close();
    stuck = dm.Stuck();
  }

  const sdk::AssemblyFile file = sdk::FindAssemblyBesideExecutable();
  say(logline::CheckAssemblyFile(file.path, file.present));
  const sdk::RegisteredAssembly registered = sdk::FindRegisteredAssembly(kAssemblyName);
  say(logline::CheckRegistration(kAssemblyName, registered.classId, registered.problem));
  upToDate = upToDate && opened && file.present && registered.found;

  say(logline::CheckVerdict(upToDate));
  const CheckCode code = !opened    ? CheckCode::DatabaseNotOpened
                         : upToDate ? CheckCode::UpToDate
                                    : CheckCode::NotUpToDate;
  run.Note(logline::CheckExit(static_cast<int>(code)));
  // A call still waiting inside the client library would hold up an ordinary exit.
  if (stuck) ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  return static_cast<int>(code);
}

}  // namespace app
