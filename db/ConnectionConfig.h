// The two configuration files, what they mean to the database layer, and how its failures are
// told apart.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "db/IniFile.h"

namespace db {

// The two files beside the executable, and the connection section the program opens.
inline constexpr const char kConnectionsIni[] = "dbxconnections.ini";
inline constexpr const char kDriversIni[] = "dbxdrivers.ini";
inline constexpr const char kConnectionName[] = "BrelomixConnection";

// What kind of failure an error is, so that a log can tell a support call what to look at.
enum class ErrorKind {
  Configuration,  // a configuration file, section or entry breaks a rule
  ClientLibrary,  // the database client library would not load or lacks an entry point
  Database,       // the client library or the database refused: its own text and error code
  Usage,          // the program asked for what the layer cannot do (a second transaction, ...)
};

// Which file, section and key broke which rule. It never holds a value read from the files.
struct ConfigFault {
  std::string file;     // the path as it was opened, in code page 1252 ("?" for what it lacks)
  std::string section;  // empty when the file itself failed
  std::string key;      // empty when the file or the section failed
  std::string rule;     // what is wrong, e.g. "not found", "must be 1, 2 or 3"
  // "<file> [<section>] <key>: <rule>", leaving out what is empty.
  std::string Text() const;
};

// Raised for every failure of the database layer, always with its kind; its text never holds the
// password or the parameter list.
class EDatabaseError : public base::Error {
 public:
  // For ErrorKind::Database, gdsCode is the client library's error code and the flags say what
  // the refusal showed.
  EDatabaseError(ErrorKind kind, const std::string& message, long gdsCode = 0,
                 bool connectionLost = false, bool lockConflict = false)
      : base::Error(message),
        kind_(kind),
        gdsCode_(gdsCode),
        connectionLost_(connectionLost),
        lockConflict_(lockConflict) {}
  explicit EDatabaseError(const ConfigFault& fault)
      : EDatabaseError(ErrorKind::Configuration, fault.Text()) {
    fault_ = fault;
  }

  ErrorKind Kind() const { return kind_; }
  // For the tests: set when a configuration file broke a rule.
  const std::optional<ConfigFault>& Fault() const { return fault_; }
  long GdsCode() const { return gdsCode_; }
  bool ConnectionLost() const { return connectionLost_; }
  // Another transaction held what the statement needed (and any wait for it ran out).
  bool LockConflict() const { return lockConflict_; }

 private:
  ErrorKind kind_;
  std::optional<ConfigFault> fault_;
  long gdsCode_;
  bool connectionLost_;
  bool lockConflict_;
};

// The parameter list: the entries of the connection section, in file order.
using Params = std::vector<ini::Entry>;
std::string ParamValue(const Params& params,
                       const std::string& key);  // key without case; "" when absent

enum class Isolation { ReadCommitted, RepeatableRead, DirtyRead };

struct ConnectionOptions {
  std::string database;  // trimmed, required
  std::string userName;
  std::string password;
  std::string roleName;       // passed on only when not empty
  std::string serverCharSet;  // passed on only when not empty
  int sqlDialect = 3;         // 1, 2 or 3
  bool waitOnLocks = false;
  Isolation isolation = Isolation::ReadCommitted;
};

// Reads the options from the parameter list; driverName names the "<driver> TransIsolation" key.
// Throws EDatabaseError with the fault (file and section as given) when Database is missing, a
// numeric entry is not a number of its kind or past its bounds (the fault says which), or a text
// is too long for the client library. A numeric entry that is empty counts as absent.
// BlobSize and LocaleCode are only checked: nothing uses them, but one that is no number of its
// kind keeps the database from opening, as a configuration that the product itself would refuse.
ConnectionOptions OptionsFromParams(const Params& params, const std::string& driverName,
                                    const std::string& file = kConnectionsIni,
                                    const std::string& section = kConnectionName);

// The driver settings that opening takes from the two files.
struct DriverSettings {
  std::string driverName;     // DriverName of the connection section
  std::string libraryName;    // LibraryName of the driver section
  std::string vendorLib;      // VendorLib of the driver section, blanks trimmed
  std::string getDriverFunc;  // GetDriverFunc of the driver section
};

// Everything the two files say, read once.
struct ConnectionConfig {
  std::string connectionsFile;  // the two paths read, as messages show them (code page 1252, "?"
  std::string driversFile;      // for what it lacks)
  DriverSettings driver;
  ConnectionOptions options;
};

// Reads the connection section of "dbxconnections.ini" and the driver's section of
// "dbxdrivers.ini", both in configDir (with its trailing separator; files are opened by their
// Unicode names), and checks them in the order an open meets them. Throws EDatabaseError
// (ErrorKind::Configuration) at the first fault.
ConnectionConfig ReadConnectionConfig(const std::wstring& configDir,
                                      const std::string& connectionName);

// The only driver entry point built in.
inline constexpr const char kInterbaseDriverFunc[] = "getSQLDriverINTERBASE";

}  // namespace db
