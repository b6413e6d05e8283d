// How each call across the database's boundary ended, one shape each: a status, with the text
// for the log (and a code where the client library gives one). What opening the database tells as
// it goes. No Windows needed.
#pragma once
#include <functional>
#include <string>

#include "db/ConnectionConfig.h"

namespace db {

// One piece of news of the open, told on the opening thread as it comes.
struct OpenNews {
  enum class Kind {
    // Both files read and their sections found: config. Its options hold the password: only the
    // files, the driver, the client library and the database are for the log.
    ConfigurationRead,
    ClientLibraryLoaded,  // the client library's load ended: clientLibrary, its full path
  } kind = Kind::ConfigurationRead;
  ConnectionConfig config;
  std::string clientLibrary;
};

// How the open ended. The text never holds the password.
enum class OpenStatus {
  Opened,         // text: the database opened
  Configuration,  // text: the file not read, or the file, section and key that broke a rule
  ClientLibrary,  // text: why the client library would not load, or lacks what is needed
  Refused,        // text and code: the database's own refusal, in its client library's words
  NotAnswered,    // text: which bound passed first
  // text: the client library whose load did not end within the open's bound. The system's loader
  // stays held until it ends, so whatever needs it (a window, a resource, a library, a sound)
  // would wait as long.
  LoaderHeld,
};

struct OpenOutcome {
  OpenStatus status = OpenStatus::NotAnswered;
  std::string text;
  long code = 0;  // the client library's error code, for a refusal
  bool Opened() const { return status == OpenStatus::Opened; }
};

// How a call on the database's thread ended: the close, the catalogue stage, the check's read.
enum class CallStatus {
  Done,         // it ended within its bound
  NotAnswered,  // text: its bound passed first; the call goes on alone, and nobody hears of it
  NotRun,       // text: no thread could run it, or a call left behind still holds the connection
};

struct CallEnd {
  CallStatus status = CallStatus::Done;
  std::string text;  // for the log; empty when done
  bool Done() const { return status == CallStatus::Done; }
};

}  // namespace db
