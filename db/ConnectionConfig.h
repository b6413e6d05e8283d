// The connection's parameter list and what it means to the database layer.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/IniFile.h"

namespace db {

// Raised for every failure of the database layer; its text never holds the parameter list.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message, long gdsCode = 0, bool connectionLost = false,
                          bool lockConflict = false)
      : std::runtime_error(message),
        gdsCode_(gdsCode),
        connectionLost_(connectionLost),
        lockConflict_(lockConflict) {}
  long GdsCode() const { return gdsCode_; }
  bool ConnectionLost() const { return connectionLost_; }
  // Another transaction held what the statement needed (and any wait for it ran out).
  bool LockConflict() const { return lockConflict_; }

 private:
  long gdsCode_;
  bool connectionLost_;
  bool lockConflict_;
};

// The parameter list: the lines of the connection section, in file order.
using Params = std::vector<ini::Entry>;
std::string ParamValue(const Params& params, const std::string& key);  // key without case; "" when absent

enum class Isolation { ReadCommitted, RepeatableRead, DirtyRead };

struct ConnectionOptions {
  std::string database;           // trimmed, required
  std::string userName;
  std::string password;
  std::string roleName;           // passed on only when not empty
  std::string serverCharSet;      // passed on only when not empty
  int sqlDialect = 3;
  int blobSize = -1;
  bool commitRetain = false;
  bool waitOnLocks = false;
  bool trimChar = false;
  std::string errorResourceFile;  // trimmed
  unsigned localeCode = 0;
  Isolation isolation = Isolation::ReadCommitted;
  std::optional<bool> autoCommit;  // set only by a non-empty AutoCommit entry
};

// Reads the options from the parameter list; driverName names the "<driver> TransIsolation" key.
// Throws EDatabaseError when Database is missing or a numeric entry is not a number.
ConnectionOptions OptionsFromParams(const Params& params, const std::string& driverName);

// The driver settings that opening takes from the two files.
struct DriverSettings {
  std::string driverName;     // DriverName of the connection section
  std::string libraryName;    // LibraryName of the driver section
  std::string vendorLib;      // VendorLib of the driver section, blanks trimmed
  std::string getDriverFunc;  // GetDriverFunc of the driver section
};

// Reads DriverName from the connection file's section and the driver's section of the driver
// file, both in configDir (with its trailing separator). Throws EDatabaseError on any gap.
DriverSettings ReadDriverSettings(const std::string& configDir, const std::string& connectionName);

// The only driver entry point built in.
inline constexpr const char kInterbaseDriverFunc[] = "getSQLDriverINTERBASE";

}  // namespace db
