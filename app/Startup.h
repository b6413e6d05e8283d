// What a run needs of Windows around the update and the check: the options of its command line,
// where its log goes and the facts of its first line, the end of a crash, and the database's open
// and close, with the run logging each step.
#pragma once
#include <string>

#include "app/LogLines.h"
#include "base/Options.h"
#include "db/Outcome.h"
#include "db/Unit2.h"

namespace app {

class Run;

// The options of this process's command line, read in Unicode.
base::Options ProcessOptions();

// Zivuz_Brelomix_Pacote_Topdata.log in the user's temporary directory; empty (no log) when the
// system names no temporary directory.
std::wstring DefaultLogPath();
// The file /LOG named, else the default log.
std::wstring LogPath(const base::Options& options);

// Version, executable, current directory, user, Windows version, 32/64-bit and options.
logline::StartFacts GatherStartFacts(const base::Options& options);

// From here on no fault or critical-error box of the system waits for a user, and a fault nothing
// handles, on any thread and in any module (an access violation, an illegal instruction, a stack
// overflow, a C++ exception nothing catches, abort()), and faults inside window procedures and
// hooks of the window's thread, which the system would swallow, are logged by run (the code,
// address and module), followed by the exit line, and the process ends with ExitCode::Crashed.
// So does the end of the database's thread. Call it on the window's thread; run must live until
// the process ends.
void EndCrashesQuietly(Run& run);

// Opens the database with dm, before any window is up; run logs each step as it comes.
db::OpenOutcome OpenDatabase(db::TDM& dm, Run& run);
// Closes it within its bound; run logs why when it could not.
void CloseDatabase(db::TDM& dm, Run& run);

}  // namespace app
