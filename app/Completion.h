// How an update ends: what the stages returned becomes the completion report and the exit code
// here, and nowhere else, so the window, the log and the exit code never disagree. Also the
// texts of the two reports the user can get when the update does not go as planned.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/ExitCodes.h"
#include "db/Catalogue.h"
#include "sdk/Registration.h"

namespace app {

struct Completion {
  bool completed = false;
  std::vector<std::string> problems;  // models first, in catalogue order, then the registration
  std::string text;                   // what the completion message says
  ExitCode exitCode = ExitCode::NotCompleted;
};

// The registration's line of the report; empty when it ended well.
std::string RegistrationProblem(const sdk::RegistrationOutcome& registration);

// "Modelo não gravado: NAME (CODE)" for each model not stored, "Modelo não confirmado: NAME
// (CODE)" for each one committed but not read back, then the registration's line when it did not
// end well. No registration: the run ended before the script stage (the window was closed).
std::vector<std::string> ProblemLines(const db::CatalogueOutcome& catalogue,
                                      const std::optional<sdk::RegistrationOutcome>& registration);

// Completed only when every model of the package is stored and the registration ended well; an
// outcome that does not account for every model is not a completion.
Completion Decide(const db::CatalogueOutcome& catalogue,
                  const std::optional<sdk::RegistrationOutcome>& registration);

// The application's default error report: a full stop is appended when the message's last
// character sorts after "." (so ".", "!" or a trailing blank get none).
std::string ErrorReportText(const std::string& message);

// "Atualização NÃO Concluída !" followed by one CR LF and line per problem.
std::string CompletionFailedText(const std::vector<std::string>& problems);

// The caption a message box gets before the application has a title: the executable's file
// name up to its first dot, every letter after the first in lower case.
std::string DefaultApplicationTitle(const std::string& exePath);

}  // namespace app
