// Texts of the two reports the user can get when the update does not go as planned.
#pragma once
#include <string>
#include <vector>

namespace app {

// The application's default error report: a full stop is appended when the message's last
// character sorts after "." (so ".", "!" or a trailing blank get none).
std::string ErrorReportText(const std::string& message);

// "Atualização NÃO Concluída !" followed by one CR LF and line per problem.
std::string CompletionFailedText(const std::vector<std::string>& problems);

// The caption a message box gets before the application has a title: the executable's file
// name up to its first dot, every letter after the first in lower case.
std::string DefaultApplicationTitle(const std::string& exePath);

}  // namespace app
