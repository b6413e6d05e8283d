// How long the program waits for the database, at most. Past a bound the waiting thread goes on
// without the answer; the call that did not answer is left behind and never holds up the end.
#pragma once

namespace db {

// The client library's own limit for reaching the server, sent with the attach.
inline constexpr int kConnectTimeoutSeconds = 15;
// The whole open at start-up: loading the client library and the attach.
inline constexpr int kOpenBoundSeconds = 30;
// The whole catalogue stage, lock waits included.
inline constexpr int kCatalogueBoundSeconds = 60;
// How long the stage goes on trying models that other transactions hold back: a queue of PCs
// updating one server at once may take longer than one lock wait. It ends well inside the
// stage's bound, so that every model the stage tried is read back and reported as it is.
inline constexpr int kCatalogueRetrySeconds = kCatalogueBoundSeconds - 10;
// Closing the connection at exit.
inline constexpr int kCloseBoundSeconds = 5;

}  // namespace db
