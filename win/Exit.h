// The one way the program ends once everything it owes the log is written.
#pragma once

namespace win {

// Ends this process at once with code. No library's unload runs after this (a client library
// whose unload never returns would otherwise keep the process alive), so call it only once every
// line is written and the database connection is closed or given up.
[[noreturn]] void EndNow(unsigned code);

}  // namespace win
