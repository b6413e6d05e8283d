#include "db/Unit2.h"

#include <windows.h>

#include <exception>

#include "app/Log.h"
#include "app/Texts.h"
#include "app/win/Application.h"
#include "app/win/Paths.h"

TDM* DM = nullptr;

namespace {
// The executable's directory with its trailing separator: the two INI files are never taken
// from the current directory.
std::wstring ExecutableDirectory() { return win::DirectoryOf(win::ExecutablePath()); }
}  // namespace

TDM::TDM() {
  DM = this;
  DataModuleCreate();
}

void TDM::DataModuleCreate() {
  namespace logline = app::logline;
  try {
    SQLConnection1.Close();
    const db::ConnectionConfig config =
        db::ReadConnectionConfig(ExecutableDirectory(), texts::kConnectionName);
    Application->LogEvent(logline::ConfigurationRead(config.connectionsFile, config.driversFile,
                                                     config.driver.driverName,
                                                     config.driver.vendorLib,
                                                     config.options.database));
    try {
      SQLConnection1.Open(config);
    } catch (const db::EDatabaseError& e) {
      // Loaded before the database refused: say which file it was.
      if (e.Kind() == db::ErrorKind::Database && !SQLConnection1.ClientLibraryPath().empty())
        Application->LogEvent(logline::ClientLibraryLoaded(SQLConnection1.ClientLibraryPath()));
      throw;
    }
    Application->LogEvent(logline::ClientLibraryLoaded(SQLConnection1.ClientLibraryPath()));
    Application->LogEvent(logline::DatabaseOpened(config.options.database));
    opened_ = true;
  } catch (const db::EDatabaseError& e) {
    failure_ = e;
    switch (e.Kind()) {
      case db::ErrorKind::Configuration:
        Application->LogEvent(logline::ConfigurationFailed(e.what()));
        break;
      case db::ErrorKind::ClientLibrary:
        Application->LogEvent(logline::ClientLibraryFailed(e.what()));
        break;
      case db::ErrorKind::Database:
        Application->LogEvent(logline::DatabaseRefused(e.what(), e.GdsCode()));
        break;
    }
    ReportNotFound();
  } catch (const std::exception& e) {
    Application->LogEvent(logline::DatabaseRefused(e.what(), 0));
    ReportNotFound();
  } catch (...) {
    ReportNotFound();
  }
}

// The underlying error's text is not shown: it could carry connection details. The log has it.
void TDM::ReportNotFound() {
  Application->ExitCode = app::ExitCode::DatabaseNotOpened;
  Application->Beep();
  Application->LogEvent(app::logline::Report(texts::kDatabaseNotFound));
  Application->Tell(Application->Handle(), texts::kDatabaseNotFound, Application->Title(), MB_OK);
  Application->Terminate();
}
