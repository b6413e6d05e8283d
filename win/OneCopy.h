// One copy at a time: a named mutex in the user's session, held until the process ends.
#pragma once
#include <windows.h>

#include <string>

#include "win/Handle.h"

namespace win {

struct OneCopyClaim {
  Handle mutex;  // kept for the life of the process; the system lets go when it ends
  bool refused = false;
  // Why the run may not go on, for the log: "mutex NAME is held", or why the name could not be
  // had as our mutex (another kind of object holds it, no rights), in the system's words.
  std::string why;
};

// Creates or opens the mutex and takes it without waiting. A name that cannot be had as our
// mutex refuses the run as a held one does: a run that went on unguarded could meet another copy.
OneCopyClaim ClaimOneCopy(const char* name);

}  // namespace win
