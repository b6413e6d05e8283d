// /CHECK: whether this PC is up to date, for the detection rules of distribution tools. Reads
// only: no window, no message box, no one-copy mutex (a check may run beside an update), no
// process ended, no script written, nothing changed in the database.
#pragma once
#include "base/Options.h"
#include "db/Unit2.h"

namespace app {

class Run;

// Opens the database as an update does, under the same bounds, and checks that MODELO holds each
// model as the update leaves it, that SDK_Inner_REP.dll is beside the executable and that it is
// registered. One line per item, then "Up to date" or "Not up to date", go to the log and to
// standard output when the caller gave one (a pipe or a file), all of them within a few seconds.
// run: this process's, with its log, not yet started; dm: the data module, not yet open, which
// must outlive the process's end (its client library is never unloaded); options: the ones run
// was made with. Returns the exit code, once its line is logged.
int RunCheck(Run& run, db::TDM& dm, const base::Options& options);

}  // namespace app
