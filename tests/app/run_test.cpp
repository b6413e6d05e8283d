// The owner of a run: how each way a run can end sets the exit code, what the report then says,
// and that every event is in the log the moment the run hears of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/Run.h"
#include "app/FixedTexts.h"
#include "base/Unicode.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// The index is the model's position in db::kModels, the same number ModelCommitting and
// ModelCommitted take.
db::ModelOutcome Outcome(std::size_t i, db::ModelStatus status, const std::string& detail = "") {
  return {db::kModels[i], status, detail};
}

// With the default exit code of 0, a Registered outcome is logged as "Script ended: interpreter
// exit code 0".
sdk::RegistrationOutcome Script(sdk::RegistrationStatus status, unsigned long exitCode = 0) {
  sdk::RegistrationOutcome r;
  r.status = status;
  r.exitCode = exitCode;
  // These three statuses are refusals decided before anything is written, so they carry neither
  // script path nor framework directory, as in a real outcome.
  if (status != sdk::RegistrationStatus::NoFramework &&
      status != sdk::RegistrationStatus::NoAssembly &&
      status != sdk::RegistrationStatus::PathUnsupported) {
    r.scriptPath = "C:\\inst\\registraTOPDATA.bat";
    r.frameworkDir = "C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319";
  }
  return r;
}

// The catalogue stage's news as the data module hands it to the run.
void Known(app::Run& run, const db::ModelOutcome& outcome) {
  db::CatalogueNews news;
  news.kind = db::CatalogueNews::Kind::Known;
  news.index = db::ModelIndex(outcome.model);
  news.outcome = outcome;
  run.Hear(news);
}
void Told(app::Run& run, db::CatalogueNews::Kind kind, std::size_t index) {
  db::CatalogueNews news;
  news.kind = kind;
  news.index = index;
  run.Hear(news);
}

void AllStored(app::Run& run) {
  for (std::size_t i = 0; i < std::size(db::kModels); ++i)
    Known(run, Outcome(i, db::ModelStatus::Stored));
}

// The two events of a script stage that went well, in the order the run must hear them: written
// first, then ended.
void ScriptRegistered(app::Run& run) {
  sdk::RegistrationOutcome written = Script(sdk::RegistrationStatus::Written);
  run.ScriptWritten(written);
  run.ScriptEnded(Script(sdk::RegistrationStatus::Registered));
}

// The completion report as the log holds it: its lines on one.
std::string Report(const std::vector<std::string>& problems) {
  // A log entry is one line, so the CR LF between the problems of the message shown to the user
  // becomes " | " here.
  std::string text = app::kCompletionFailed;
  for (const std::string& p : problems) text += " | " + p;
  return text;
}

// One row of the table: the events fed to a fresh run, the exit code End must return and the log
// text they must leave.
struct Ending {
  const char* name;
  std::function<void(app::Run&)> events;  // what the run hears, in order, before it ends
  int exitCode;
  // Fragments rather than whole lines, since each log line starts with a prefix that changes from
  // run to run.
  std::vector<std::string> logHas;  // in this order
};

// GoogleTest finds this function by its name and uses it to print the parameter; without it a
// failure would show the bytes of the struct.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class RunEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(RunEnds, WithTheExitCodeOfWhatHappenedAndTheLogSayingIt) {
  const Ending& e = GetParam();
  // Each row gets its own directory, so no log text from another row can satisfy a search.
  TempDir dir;
  const std::string path = dir.Path() + "run.log";
  app::Run run(base::Options{}, base::unicode::FromUtf8(path));
  e.events(run);
  // End must come before the log is read, because it writes the "Exit code" line that the rows
  // look for.
  EXPECT_EQ(run.End(), e.exitCode);

  const std::string log = ReadFile(path);
  // The search for each fragment starts where the last one ended. A fragment that is present but
  // too early is therefore not found, which makes this a check of order as well as of presence.
  std::string::size_type at = 0;
  for (const std::string& line : e.logHas) {
    const auto found = log.find(line, at);
    // Stops at the first missing fragment: going on from npos would make the positions of the
    // later ones meaningless.
    ASSERT_NE(found, std::string::npos) << "\"" << line << "\" missing, or out of order, in:\n"
                                        << log;
    at = found + line.size();
  }
}

const std::string kExitLine = "Exit code ";

INSTANTIATE_TEST_SUITE_P(
    Table, RunEnds,
    ::testing::Values(
        Ending{"AnotherCopyRunning",
               [](app::Run& run) { run.AnotherCopyRunning("mutex OneCopyMutex is held"); },
               1618,
               {"Not run: another copy is running (mutex OneCopyMutex is held)",
                "Exit code 1618 (not run: another copy is running)\r\n"}},
        Ending{"DatabaseNotOpened",
               [](app::Run& run) { run.DatabaseNotOpened(app::kDatabaseNotFound); },
               2,
               {std::string("Report: ") + app::kDatabaseNotFound,
                "Exit code 2 (database not opened)"}},
        Ending{"ClosedBeforeStart",
               [](app::Run& run) { run.ClosedBeforeStart(); },
               4,
               {"Exit code 4 (window closed before the update started)"}},
        Ending{"StoppedByError",
               [](app::Run& run) { run.ErrorReported("Cannot create file \"x\". Access denied."); },
               3,
               {"Report: Cannot create file \"x\". Access denied.",
                "Exit code 3 (stopped by an error)"}},
        // A failed call of the system: the shown text stays, the log line ends with its code.
        Ending{"StoppedByAFailedCall",
               [](app::Run& run) {
                 run.ErrorReported("Error creating window", base::SystemError{1400, "Bad handle."});
               },
               3,
               {"Report: Error creating window. (error 1400: Bad handle.)\r\n",
                "Exit code 3 (stopped by an error)"}},
        Ending{
            "ScriptNotStarted",
            [](app::Run& run) {
              AllStored(run);
              run.ScriptWritten(Script(sdk::RegistrationStatus::Written));
              sdk::RegistrationOutcome ended = Script(sdk::RegistrationStatus::NotStarted);
              ended.startError = base::SystemError{2, "File not found."};
              run.ScriptEnded(ended);
              run.Finish();
            },
            1,
            {std::string("Script: ") + app::kSdkNotStarted + " (error 2: File not found.)\r\n",
             "Report: " + Report({app::kSdkNotStarted}) + "\r\n", "Exit code 1 (not completed)"}},
        Ending{"Completed",
               [](app::Run& run) {
                 AllStored(run);
                 run.CatalogueEnded(db::CallEnd{});
                 ScriptRegistered(run);
                 run.Finish();
               },
               0,
               {"Model TOPDATA INNER REP PLUS (14): stored",
                "Model TOPDATA INNER ZIVUZ 4 (45): stored",
                "Script written: \"C:\\inst\\registraTOPDATA.bat\" for",
                "Script ended: interpreter exit code 0",
                std::string("Report: ") + app::kCompletionOk, "Exit code 0 (completed)"}},
        // A user who may not write MODELO, with its four rows already right: the update
        // completes, and each model's line keeps the server's refusal for an administrator.
        Ending{"CompletedWithTheWritesRefused",
               [](app::Run& run) {
                 for (std::size_t i = 0; i < std::size(db::kModels); ++i)
                   Known(run, Outcome(i, db::ModelStatus::Stored,
                                      "already in place, not written: no permission for "
                                      "DELETE access to TABLE MODELO"));
                 ScriptRegistered(run);
                 run.Finish();
               },
               0,
               {"Model TOPDATA INNER REP PLUS (14): stored: already in place, not written: no "
                "permission for DELETE access to TABLE MODELO",
                "Model TOPDATA INNER ZIVUZ 4 (45): stored: already in place, not written: no "
                "permission for DELETE access to TABLE MODELO",
                std::string("Report: ") + app::kCompletionOk, "Exit code 0 (completed)"}},
        // The database fell silent after two models: one committed but not read back, the
        // next one's commit sent and never answered (its row may be there), the last never
        // reached. Every model is in the log; the script stage still runs.
        Ending{
            "CatalogueNotAnswered",
            [](app::Run& run) {
              Told(run, db::CatalogueNews::Kind::Committing, 0);
              Told(run, db::CatalogueNews::Kind::Committed, 0);
              Known(run, Outcome(0, db::ModelStatus::Stored));
              Told(run, db::CatalogueNews::Kind::Committing, 1);
              Told(run, db::CatalogueNews::Kind::Committed, 1);
              Told(run, db::CatalogueNews::Kind::Committing, 2);
              run.CatalogueEnded({db::CallStatus::NotAnswered, "database did not answer in 60 s"});
              ScriptRegistered(run);
              run.Finish();
            },
            1,
            {"Model TOPDATA INNER REP PLUS (14): stored",
             "Catalogue stage: database did not answer in 60 s",
             "Model TOPDATA INNER REP (27): not confirmed: committed, not read back: database did "
             "not answer in 60 s",
             "Model TOPDATA INNER REP PLUS 671 (44): not confirmed: commit sent, not answered: "
             "database did not answer in 60 s",
             "Model TOPDATA INNER ZIVUZ 4 (45): not stored: not verified: database did not answer",
             "Script ended: interpreter exit code 0",
             "Report: " + Report({"Modelo não confirmado: TOPDATA INNER REP (27)",
                                  "Modelo não confirmado: TOPDATA INNER REP PLUS 671 (44)",
                                  "Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)"}),
             "Exit code 1 (not completed)"}},
        // Closed during the catalogue: the run ends after it, the script stage never starts.
        Ending{"ClosedDuringCatalogue",
               [](app::Run& run) {
                 run.CloseDeferred("catalogue stage");
                 AllStored(run);
                 run.CatalogueEnded(db::CallEnd{});
                 run.Finish();
               },
               1,
               {"Window closed during the catalogue stage: the run ends once it has ended",
                "Model TOPDATA INNER ZIVUZ 4 (45): stored",
                "Report: " + Report({app::kSdkNotRunClosed}), "Exit code 1 (not completed)"}},
        // Closed while the script ran, which then ended well: the update completed.
        Ending{"ClosedDuringScript",
               [](app::Run& run) {
                 AllStored(run);
                 run.ScriptWritten(Script(sdk::RegistrationStatus::Written));
                 run.CloseDeferred("script stage");
                 run.ScriptEnded(Script(sdk::RegistrationStatus::Registered));
                 run.Finish();
               },
               0,
               {"Window closed during the script stage", "Script ended: interpreter exit code 0",
                std::string("Report: ") + app::kCompletionOk, "Exit code 0 (completed)"}},
        // The session ends in the middle of the catalogue stage: the line says how far each
        // model got, and news that comes after a model is known changes nothing of it.
        Ending{"SessionEndsDuringTheCatalogue",
               [](app::Run& run) {
                 using Kind = db::CatalogueNews::Kind;
                 for (std::size_t i : {0, 1, 2}) Told(run, Kind::Committing, i);
                 for (std::size_t i : {0, 1}) Told(run, Kind::Committed, i);
                 Known(run, Outcome(0, db::ModelStatus::Stored));
                 Told(run, Kind::Committed, 0);
                 run.SessionEnded("catalogue stage");
               },
               5,
               {"Model TOPDATA INNER REP PLUS (14): stored",
                "Windows session ended (catalogue stage): the run ends now; models: TOPDATA INNER "
                "REP PLUS (14) stored, TOPDATA INNER REP (27) committed, not read back, TOPDATA "
                "INNER REP PLUS 671 (44) its commit sent, not known, TOPDATA INNER ZIVUZ 4 (45) "
                "not known\r\n",
                "Exit code 5 ("}},
        Ending{"NothingWritten",
               [](app::Run& run) {
                 AllStored(run);
                 run.ScriptWritten(Script(sdk::RegistrationStatus::NoFramework));
                 run.ScriptEnded(Script(sdk::RegistrationStatus::NoFramework));
                 run.Finish();
               },
               1,
               {std::string("Script: ") + app::kSdkNoFramework,
                "Report: " + Report({app::kSdkNoFramework}), "Exit code 1 (not completed)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each event is in the file the moment the run hears of it: a run killed at any point leaves a
// log that holds everything up to there. Each model is told once.
TEST(Run, WritesEachEventAtOnce) {
  TempDir dir;
  const std::string path = dir.Path() + "run.log";
  app::Run run(base::Options{}, base::unicode::FromUtf8(path));
  auto count = [&](const std::string& text) {
    const std::string log = ReadFile(path);
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };

  Known(run, Outcome(1, db::ModelStatus::NotStored,
                     "code 2 - locked by another transaction: lock time-out"));
  EXPECT_EQ(
      count("Model TOPDATA INNER REP (27): not stored: code 2 - locked by another transaction"),
      1u);
  Known(run,
        Outcome(2, db::ModelStatus::NotConfirmed, "committed, not read back: connection lost"));
  EXPECT_EQ(count("Model TOPDATA INNER REP PLUS 671 (44): not confirmed: committed, not read back"),
            1u);

  // A model told twice is logged once; one the stage never told is not verified once it has
  // ended.
  Known(run, Outcome(1, db::ModelStatus::Stored));
  Known(run, Outcome(0, db::ModelStatus::Stored));
  run.CatalogueEnded(db::CallEnd{});
  EXPECT_EQ(count("Model TOPDATA INNER REP (27)"), 1u);
  EXPECT_EQ(count("Model TOPDATA INNER REP PLUS (14): stored"), 1u);
  EXPECT_EQ(count("Model TOPDATA INNER ZIVUZ 4 (45): not stored: not verified: the stage did not "
                  "tell it"),
            1u);
  EXPECT_EQ(count("Model "), 4u);

  run.ScriptWritten(Script(sdk::RegistrationStatus::Written));
  EXPECT_EQ(count("Script written: "), 1u);
  // A second close while the first waits adds nothing.
  run.CloseDeferred("script stage");
  run.CloseDeferred("script stage");
  EXPECT_EQ(count("Window closed during the script stage"), 1u);
  EXPECT_EQ(count("Script ended"), 0u);
  run.ScriptEnded(Script(sdk::RegistrationStatus::NotConfirmed));
  EXPECT_EQ(count(std::string("Script: ") + app::kSdkNotConfirmed), 1u);

  const app::Completion done = run.Finish();
  EXPECT_EQ(done.problems,
            (std::vector<std::string>{"Modelo não gravado: TOPDATA INNER REP (27)",
                                      "Modelo não confirmado: TOPDATA INNER REP PLUS 671 (44)",
                                      "Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)",
                                      app::kSdkNotConfirmed}));
  EXPECT_EQ(count("Report: " + Report(done.problems)), 1u);
  EXPECT_EQ(count(kExitLine), 0u);
  run.End();
  EXPECT_EQ(count("Exit code 1 (not completed)"), 1u);
}

// What the data module and the windows tell the owner: each becomes its line at once, and no line
// carries the password the configuration holds.
TEST(Run, LogsWhatTheLayersBelowTellIt) {
  TempDir dir;
  const std::string path = dir.Path() + "run.log";
  app::Run run(base::Options{}, base::unicode::FromUtf8(path));
  db::ConnectionConfig config;
  config.connectionsFile = "C:\\U\\dbxconnections.ini";
  config.driversFile = "C:\\U\\dbxdrivers.ini";
  config.driver.driverName = "Interbase";
  config.driver.vendorLib = "gds32.dll";
  config.options.database = "C:\\DADOS\\X.FDB";
  config.options.userName = "sysdba";
  config.options.password = "s3cr3t-pw";
  run.Note("the lines below follow this one");

  const struct {
    std::function<void()> event;
    std::string line;
  } cases[] = {
      {[&] {
         run.Hear({db::OpenNews::Kind::ConfigurationRead, config, {}});
       },
       "Configuration read: \"C:\\U\\dbxconnections.ini\" [BrelomixConnection], "
       "\"C:\\U\\dbxdrivers.ini\" "
       "[Interbase]; client library \"gds32.dll\"; database \"C:\\DADOS\\X.FDB\""},
      {[&] {
         run.Hear({db::OpenNews::Kind::ClientLibraryLoaded, {}, "C:\\U\\gds32.dll"});
       },
       "Client library loaded: \"C:\\U\\gds32.dll\""},
      {[&] {
         run.OpenEnded({db::OpenStatus::Opened, "C:\\DADOS\\X.FDB", 0});
       },
       "Database opened: \"C:\\DADOS\\X.FDB\""},
      {[&] {
         run.OpenEnded({db::OpenStatus::Configuration,
                        "C:\\U\\dbxconnections.ini [BrelomixConnection] SQLDialect: must be 1, 2 "
                        "or 3",
                        0});
       },
       "Configuration problem: C:\\U\\dbxconnections.ini [BrelomixConnection] SQLDialect: must be "
       "1, 2 or 3"},
      {[&] {
         run.OpenEnded({db::OpenStatus::ClientLibrary, "error 126: not found", 0});
       },
       "Client library not loaded: error 126: not found"},
      {[&] {
         run.OpenEnded({db::OpenStatus::Refused, "I/O error during \"open\"", 335544344L});
       },
       "Database not opened: I/O error during \"open\" (error code 335544344)"},
      {[&] {
         run.OpenEnded({db::OpenStatus::NotAnswered, "database did not answer in 30 s", 0});
       },
       "Database not opened: database did not answer in 30 s"},
      {[&] {
         run.StaleCopy({4242, "C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp", false});
       },
       "Stale copy could not be ended: process 4242 \"C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp\""},
      {[&] {
         run.StaleCopy({4242, "C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp", false,
                        base::SystemError{5, "Acesso negado."}});
       },
       "Stale copy could not be ended: process 4242 \"C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp\" "
       "(error 5: Acesso negado.)"},
      {[&] {
         run.Closed({db::CallStatus::NotRun, "a call to the database is still waiting"});
       },
       "Connection not closed: a call to the database is still waiting"},
  };
  for (const auto& c : cases) {
    const std::size_t before = ReadFile(path).size();
    c.event();
    const std::string added = ReadFile(path).substr(before);
    const std::size_t text = added.find("] ");
    ASSERT_NE(text, std::string::npos) << c.line;
    EXPECT_EQ(added.substr(text + 2), c.line + "\r\n");
  }
  EXPECT_EQ(ReadFile(path).find("s3cr3t-pw"), std::string::npos);
}

// The windows' view of the end: the error report's text and the completion message come from the
// same decisions as the log and the exit code.
TEST(Run, AnswersTheWindowsAsItDecides) {
  TempDir dir;
  const std::string path = dir.Path() + "run.log";
  {
    // The block ends this run before the next one opens the same file. The second run appends,
    // which is why both reports are found in one log below.
    app::Run run(base::Options{}, base::unicode::FromUtf8(path));
    // The returned text has the full stop added, and the log line checked at the end has it too:
    // the window and the log show the same words.
    EXPECT_EQ(run.ErrorReported("Cannot create file \"x\". Acesso negado"),
              "Cannot create file \"x\". Acesso negado.");
    EXPECT_EQ(run.End(), 3);
  }
  {
    app::Run run(base::Options{}, base::unicode::FromUtf8(path));
    AllStored(run);
    ScriptRegistered(run);
    // Finish hands the window its message and has already settled the exit code that End returns
    // afterwards.
    const app::Completion shown = run.Finish();
    EXPECT_TRUE(shown.completed);
    EXPECT_EQ(shown.text, app::kCompletionOk);
    EXPECT_EQ(run.End(), 0);
  }
  const std::string log = ReadFile(path);
  // The search includes the end of the prefix and the CR LF, so the report must fill its line
  // completely, with nothing before or after it.
  EXPECT_NE(log.find("] Report: Cannot create file \"x\". Acesso negado.\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("] Report: ") + app::kCompletionOk + "\r\n"), std::string::npos)
      << log;
}

}  // namespace
