#include "app/Check.h"

#include <windows.h>

#include <string>

#include "app/LogLines.h"
#include "app/Run.h"
#include "app/Startup.h"
#include "base/Log.h"
#include "base/Text.h"
#include "db/Catalogue.h"
#include "db/Unit2.h"
#include "sdk/RegisteredAssembly.h"
#include "sdk/ScriptLines.h"
#include "win/BoundedOutput.h"

namespace app {

namespace {

// How long all the lines together may take to reach the caller's standard output.
const DWORD kCallerOutputBoundMs = 5000;

// A GUI program has a standard output only when its caller handed it one (a pipe, a file); none
// is made. Lines are code page 1252, as in the log. A caller that does not read (a full pipe, or
// one read only after the exit) must not hold the check up; a reader that went away loses the
// lines, not the check.
class CallerOutput {
 public:
  explicit CallerOutput(Run& run) : run_(run) {}

  // An item's line: to the log, then to the caller, as the log holds it (control bytes of a
  // configured value escaped).
  void Say(const std::string& line) {
    run_.Note(line);
    if (out_.Write(base::LogText(line) + "\r\n") || givenUp_) return;
    givenUp_ = true;
    run_.Note(logline::CallerOutputGivenUp(kCallerOutputBoundMs / 1000));
  }

 private:
  Run& run_;
  win::BoundedOutput out_{::GetStdHandle(STD_OUTPUT_HANDLE), kCallerOutputBoundMs};
  bool givenUp_ = false;
};

}  // namespace

int RunCheck(Run& run, db::TDM& dm, const base::Options& options) {
  run.Started(GatherStartFacts(options));
  CallerOutput caller(run);

  bool upToDate = true;
  std::string notOpened;  // why the database could not be read; empty when it was
  db::CatalogueOutcome found;
  const db::OpenOutcome open = OpenDatabase(dm, run);
  if (!open.Opened()) {
    // The database's own words may span lines; each item keeps to one.
    notOpened = base::text::OneLine(open.text, " | ");
  } else {
    const db::CatalogueRead read = dm.ReadCatalogue();
    // Opened, then silent: whether the models are there is as unknown as when it never opened.
    if (read.end.Done())
      found = read.models;
    else
      notOpened = read.end.text;
  }
  caller.Say(logline::CheckDatabase(dm.SQLConnection1.Config().options.database, notOpened));
  for (const db::ModelOutcome& o : found) {
    caller.Say(logline::CheckModel(o.model.equip, o.model.codigo, o.Stored() ? "" : o.detail));
    upToDate = upToDate && o.Stored();
  }
  CloseDatabase(dm, run);

  // Registered means registered with the version of the file beside, read from its metadata: a
  // registration an older package left does not count once a newer assembly ships.
  const sdk::AssemblyBeside beside = sdk::AssemblyBesideExecutable();
  caller.Say(logline::CheckAssemblyFile(beside.present));
  const sdk::RegistrationCheck registration = sdk::CheckRegistration(
      beside, sdk::RegisteredAssemblyValues(sdk::kSdkAssemblyName), sdk::kSdkAssemblyName);
  caller.Say(logline::CheckRegistration(registration));
  upToDate = upToDate && notOpened.empty() && beside.present && registration.Present();

  caller.Say(upToDate ? "Up to date" : "Not up to date");
  const CheckCode code = !notOpened.empty() ? CheckCode::DatabaseNotOpened
                         : upToDate         ? CheckCode::UpToDate
                                            : CheckCode::NotUpToDate;
  run.Note(logline::CheckExit(code));
  return static_cast<int>(code);
}

}  // namespace app
