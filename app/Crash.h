// A crash ends the run as every other end does: logged, with its exit line and code.
#pragma once

namespace app {

class Run;

// From here on no fault or critical-error box of the system waits for a user, and an exception
// nothing handles, on any thread, is logged by run (its code, address and module), followed by
// the exit line, and the process ends with ExitCode::Crashed. run must live until the process
// ends.
void EndCrashesQuietly(Run& run);

}  // namespace app
