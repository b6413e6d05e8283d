// What opening the database told as it went, and how it ended; no Windows needed.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "db/ConnectionConfig.h"

namespace db {

// Told on the opening thread as the open goes: both files read and their sections found (the
// options hold the password: only the files, the driver, the client library and the database are
// for the log), and the client library's load ended (its full path).
struct OpenHooks {
  std::function<void(const ConnectionConfig&)> configurationRead;
  std::function<void(const std::string&)> clientLibraryLoaded;
};

struct OpenOutcome {
  bool opened = false;
  std::string database;  // what was opened
  // Why not, when the database layer said: a rule of the files, the client library, or the
  // database's own refusal (its kind, text and code); never the password.
  std::optional<EDatabaseError> failure;
  // Why not, when the open ended without the database layer's word (its bound passed).
  std::string notAnswered;
  // The open was left behind inside the client library's load: the system's loader stays held
  // until that ends, so whatever needs it (a window, a resource, a library, a sound) would wait
  // as long.
  bool loaderHeld = false;
};

}  // namespace db
