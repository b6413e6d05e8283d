// Opening and closing the product database, for the update and the check alike, with the run
// logging each step.
#pragma once

#include "app/Run.h"
#include "db/Outcome.h"
#include "db/Unit2.h"

namespace app {

// Opens the database with dm, before any window is up; run logs each step as it comes.
db::OpenOutcome OpenDatabase(db::TDM& dm, Run& run);
// Closes it within its bound; run logs why when it could not.
void CloseDatabase(db::TDM& dm, Run& run);

}  // namespace app
