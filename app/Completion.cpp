#include "app/Completion.h"

#include <iterator>

#include "app/FixedTexts.h"
#include "base/Path.h"
#include "base/Text.h"

namespace app {

namespace {

std::string ModelLine(const char* prefix, const db::Model& m) {
  return std::string(prefix) + m.equip + " (" + std::to_string(m.codigo) + ")";
}

bool Reported(const db::CatalogueOutcome& catalogue, const db::Model& m) {
  for (const db::ModelOutcome& o : catalogue)
    if (db::SameModel(o.model, m)) return true;
  return false;
}

}  // namespace

std::string RegistrationProblem(const sdk::RegistrationOutcome& r) {
  switch (r.status) {
    case sdk::RegistrationStatus::Registered:
      return std::string();
    case sdk::RegistrationStatus::NoFramework:
      return kSdkNoFramework;
    case sdk::RegistrationStatus::NoAssembly:
      return kSdkNoAssembly;
    case sdk::RegistrationStatus::PathUnsupported:
      return kSdkPathUnsupported;
    case sdk::RegistrationStatus::Written:  // and never started
    case sdk::RegistrationStatus::NotStarted:
      return kSdkNotStarted;
    case sdk::RegistrationStatus::Failed:
      return kSdkFailedPrefix + std::to_string(r.exitCode);
    case sdk::RegistrationStatus::NotConfirmed:
      return kSdkNotConfirmed;
  }
  // A status this code does not know is no success.
  return kSdkNotConfirmed;
}

std::vector<std::string> ProblemLines(const db::CatalogueOutcome& catalogue,
                                      const std::optional<sdk::RegistrationOutcome>& registration) {
  std::vector<std::string> lines;
  for (const db::ModelOutcome& o : catalogue) {
    if (o.status == db::ModelStatus::NotConfirmed)
      lines.push_back(ModelLine(kModelNotConfirmedPrefix, o.model));
    else if (o.status != db::ModelStatus::Stored)
      lines.push_back(ModelLine(kModelNotStoredPrefix, o.model));
  }
  // A model the stage said nothing about was not verified, so it is not stored either.
  for (const db::Model& m : db::kModels)
    if (!Reported(catalogue, m)) lines.push_back(ModelLine(kModelNotStoredPrefix, m));
  const std::string sdkLine = registration ? RegistrationProblem(*registration) : kSdkNotRunClosed;
  if (!sdkLine.empty()) lines.push_back(sdkLine);
  return lines;
}

Completion Decide(const db::CatalogueOutcome& catalogue,
                  const std::optional<sdk::RegistrationOutcome>& registration) {
  Completion c;
  c.problems = ProblemLines(catalogue, registration);
  c.completed = c.problems.empty();
  c.text = c.completed ? std::string(kCompletionOk) : CompletionFailedText(c.problems);
  c.exitCode = c.completed ? ExitCode::Completed : ExitCode::NotCompleted;
  return c;
}

std::string ErrorReportText(const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

std::string CompletionFailedText(const std::vector<std::string>& problems) {
  std::string text = kCompletionFailed;
  if (!problems.empty()) text += "\r\n" + base::text::JoinLines(problems);
  return text;
}

namespace {
char LowerCp1252(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
  // Accented capitals of code page 1252 (À..Þ except ×), and Š Œ Ž Ÿ.
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<char>(u + 32);
  if (u == 0x8A || u == 0x8C || u == 0x8E) return static_cast<char>(u + 16);
  if (u == 0x9F) return static_cast<char>(0xFF);
  return c;
}
}  // namespace

std::string DefaultApplicationTitle(const std::string& exePath) {
  std::string name = base::path::FileName(exePath);
  std::string::size_type dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  for (std::string::size_type i = 1; i < name.size(); ++i) name[i] = LowerCp1252(name[i]);
  return name;
}

}  // namespace app
