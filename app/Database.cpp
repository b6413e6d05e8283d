/*
 * Passes the data module's progress to the run while it opens, then logs the outcome of the open
 * and of the close.
 */
#include "app/Database.h"

#include <string>

namespace app {

db::OpenOutcome OpenDatabase(db::TDM& dm, Run& run) {
  db::OpenHooks hooks;
  hooks.configurationRead = [&run](const db::ConnectionConfig& c) { run.ConfigurationRead(c); };
  hooks.clientLibraryLoaded = [&run](const std::string& path) { run.ClientLibraryLoaded(path); };
  const db::OpenOutcome open = dm.DataModuleCreate(hooks);
  run.OpenEnded(open);
  return open;
}

void CloseDatabase(db::TDM& dm, Run& run) { run.Closed(dm.Close()); }

}  // namespace app
