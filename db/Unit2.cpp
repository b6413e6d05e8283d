#include "db/Unit2.h"

#include <windows.h>

#include "app/Texts.h"
#include "app/win/Application.h"
#include "app/win/Paths.h"

TDM* DM = nullptr;

namespace {
// The executable's directory with its trailing separator: the two INI files are never taken
// from the current directory.
std::string ExecutableDirectory() { return win::DirectoryOf(win::ExecutablePath()); }
}  // namespace

TDM::TDM() {
  DM = this;
  DataModuleCreate();
}

void TDM::DataModuleCreate() {
  try {
    SQLConnection1.Close();
    SQLConnection1.Open(db::ReadConnectionConfig(ExecutableDirectory(), texts::kConnectionName));
    opened_ = true;
  } catch (const db::EDatabaseError& e) {
    failure_ = e;
    ReportNotFound();
  } catch (...) {
    ReportNotFound();
  }
}

// The underlying error's text is not shown: it could carry connection details.
void TDM::ReportNotFound() {
  ::MessageBeep(0);
  ::MessageBoxA(Application->Handle(), texts::kDatabaseNotFound, Application->Title().c_str(), MB_OK);
  Application->Terminate();
}
