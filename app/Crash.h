// A crash ends the run as every other end does: logged, with its exit line and code.
#pragma once

namespace app {

class Run;

// From here on no fault or critical-error box of the system waits for a user, and a fault nothing
// handles, on any thread and in any module (an access violation, an illegal instruction, a stack
// overflow, a C++ exception nothing catches, abort()), and faults inside window procedures and
// hooks of the window's thread, which the system would swallow, are logged by run (the code,
// address and module), followed by the exit line, and the process ends with ExitCode::Crashed.
// So does the end of the database's thread. Call it on the window's thread; run must live until
// the process ends.
void EndCrashesQuietly(Run& run);

}  // namespace app
