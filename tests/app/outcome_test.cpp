#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Completion.h"
#include "app/FixedTexts.h"

namespace {

using sdk::RegistrationStatus;

// One entry per model in kModels order, which is what lets With address them by index.
db::CatalogueOutcome AllStored() {
  db::CatalogueOutcome c;
  for (const db::Model& m : db::kModels) c.push_back({m, db::ModelStatus::Stored, ""});
  return c;
}

// The numbers are positions in db::kModels, not model codes: With({1, 3}) marks TOPDATA INNER REP
// (27) and TOPDATA INNER ZIVUZ 4 (45). An index in both lists ends as NotConfirmed, since that
// loop runs last. An index past the table would write out of bounds.
db::CatalogueOutcome With(std::vector<int> notStored, std::vector<int> notConfirmed = {}) {
  db::CatalogueOutcome c = AllStored();
  for (int i : notStored) {
    c[i].status = db::ModelStatus::NotStored;
    // The detail differs from anything in the expected lines: the user's message names the model,
    // and the reason stays out of it.
    c[i].detail = "2 rows";
  }
  for (int i : notConfirmed) {
    c[i].status = db::ModelStatus::NotConfirmed;
    c[i].detail = "committed, not read back: connection lost";
  }
  return c;
}

// The exit code matters for Failed, whose problem line quotes it. The table uses 70000, which
// would come out as 4464 if it were cut to 16 bits.
sdk::RegistrationOutcome Ended(RegistrationStatus status, unsigned long exitCode = 0) {
  sdk::RegistrationOutcome r;
  r.status = status;
  r.exitCode = exitCode;
  return r;
}

const std::string kRep = "Modelo não gravado: TOPDATA INNER REP (27)";
const std::string kPlusConfirm = "Modelo não confirmado: TOPDATA INNER REP PLUS (14)";
const std::string kZivuz = "Modelo não gravado: TOPDATA INNER ZIVUZ 4 (45)";
// Listed in kModels order, the order Decide reports in whatever the catalogue holds.
const std::vector<std::string> kEveryModel = {
    "Modelo não gravado: TOPDATA INNER REP PLUS (14)", kRep,
    "Modelo não gravado: TOPDATA INNER REP PLUS 671 (44)", kZivuz};

TEST(Decide, CompletedOnlyWhenEveryModelIsStoredAndTheRegistrationEndedWell) {
  struct Case {
    const char* name;
    db::CatalogueOutcome catalogue;
    std::optional<sdk::RegistrationOutcome> registration;  // none: the run ended before the script
    // Empty means the update completed; the checks below take the flag, text and exit code from
    // this.
    std::vector<std::string> problems;
  } cases[] = {
      {"everything done", AllStored(), Ended(RegistrationStatus::Registered), {}},
      {"two models missing", With({1, 3}), Ended(RegistrationStatus::Registered), {kRep, kZivuz}},
      {"no framework", AllStored(), Ended(RegistrationStatus::NoFramework), {app::kSdkNoFramework}},
      {"no assembly", AllStored(), Ended(RegistrationStatus::NoAssembly), {app::kSdkNoAssembly}},
      {"path", AllStored(), Ended(RegistrationStatus::PathUnsupported), {app::kSdkPathUnsupported}},
      {"not started", AllStored(), Ended(RegistrationStatus::NotStarted), {app::kSdkNotStarted}},
      {"tool failed",
       AllStored(),
       Ended(RegistrationStatus::Failed, 70000),
       {"Registro do SDK falhou: RegAsm.exe terminou com código 70000"}},
      {"not confirmed",
       AllStored(),
       Ended(RegistrationStatus::NotConfirmed),
       {app::kSdkNotConfirmed}},
      {"models before the registration",
       With({1}),
       Ended(RegistrationStatus::Failed, 1),
       {kRep, "Registro do SDK falhou: RegAsm.exe terminou com código 1"}},
      // A stage that returned less than the four models verified none of the missing ones.
      {"nothing said", {}, Ended(RegistrationStatus::Registered), kEveryModel},
      {"one said",
       {AllStored()[1]},
       Ended(RegistrationStatus::Registered),
       {kEveryModel[0], kEveryModel[2], kEveryModel[3]}},
      // Committed but not read back: most likely there, yet not confirmed, so no completion.
      {"committed, not read back",
       With({1}, {0}),
       Ended(RegistrationStatus::Registered),
       {kPlusConfirm, kRep}},
      {"closed before the script stage", AllStored(), std::nullopt, {app::kSdkNotRunClosed}},
      {"closed, models missing", With({3}), std::nullopt, {kZivuz, app::kSdkNotRunClosed}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to each failure inside the loop, as the expectations themselves do not
    // show which row they belong to.
    SCOPED_TRACE(c.name);
    const app::Completion done = app::Decide(c.catalogue, c.registration);
    EXPECT_EQ(done.problems, c.problems);
    EXPECT_EQ(done.completed, c.problems.empty());
    if (c.problems.empty()) {
      EXPECT_EQ(done.text, app::kCompletionOk);
      EXPECT_EQ(done.exitCode, app::ExitCode::Completed);
    } else {
      // The message is the failure heading with one CR LF before each problem, so it has no line
      // end after the last one.
      std::string text = app::kCompletionFailed;
      for (const std::string& line : c.problems) text += "\r\n" + line;
      EXPECT_EQ(done.text, text);
      EXPECT_EQ(done.exitCode, app::ExitCode::NotCompleted);
    }
  }
}

}  // namespace
