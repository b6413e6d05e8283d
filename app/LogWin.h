// What only Windows can tell the log: where it goes, and the facts of the first line.
#pragma once
#include <string>

#include "app/LogLines.h"
#include "base/Options.h"

namespace app {

// The options of this process's command line, read in Unicode.
base::Options ProcessOptions();

// Zivuz_Brelomix_Pacote_Topdata.log in the user's temporary directory; empty (no log) when the
// system names no temporary directory.
std::wstring DefaultLogPath();
// The file /LOG named, else the default log.
std::wstring LogPath(const base::Options& options);

// Version, executable, current directory, user, Windows version, 32/64-bit and options.
logline::StartFacts GatherStartFacts(const base::Options& options);

}  // namespace app
