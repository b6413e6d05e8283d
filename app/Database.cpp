#include "app/Database.h"

#include <string>

namespace app {

db::OpenOutcome OpenDatabase(db::TDM& dm, Run& run) {
  const db::OpenOutcome open =
      dm.DataModuleCreate([&run](const db::OpenNews& news) { run.Hear(news); });
  run.OpenEnded(open);
  return open;
}

void CloseDatabase(db::TDM& dm, Run& run) { run.Closed(dm.Close()); }

}  // namespace app
