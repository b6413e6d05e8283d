// What the data module did while opening and closing the database, told as it happens: the owner
// of the run logs it. No Windows needed.
#pragma once
#include <string>

#include "db/ConnectionConfig.h"

namespace db {

class DataModuleEvents {
 public:
  // Both files read and their sections found. The options hold the password: only the files, the
  // driver, the client library and the database are for the log.
  virtual void ConfigurationRead(const ConnectionConfig& config) = 0;
  virtual void ClientLibraryLoaded(const std::string& fullPath) = 0;
  virtual void DatabaseOpened(const std::string& database) = 0;
  // The open failed: a configuration file broke a rule, the client library would not load, or the
  // database refused (error.Kind()).
  virtual void OpenFailed(const EDatabaseError& error) = 0;
  // The open ended without the database's word: why.
  virtual void OpenNotAnswered(const std::string& why) = 0;
  // The connection was not closed at exit: why.
  virtual void ConnectionNotClosed(const std::string& why) = 0;

 protected:
  ~DataModuleEvents() = default;
};

}  // namespace db
