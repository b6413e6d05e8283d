#include "db/ConnectionConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/Texts.h"

namespace db {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsTrue(const std::string& value) { return ini::EqualsNoCase(ini::Trim(value), "TRUE"); }

// A whole number, or the fallback when the entry is empty. The message names the key only: the
// value might be anything the file holds.
int WholeNumber(const Params& params, const std::string& key, int fallback) {
  const std::string text = ini::Trim(ParamValue(params, key));
  if (text.empty()) return fallback;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) throw EDatabaseError("'" + key + "' is not a valid integer value");
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') throw EDatabaseError("'" + key + "' is not a valid integer value");
  errno = 0;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX)
    throw EDatabaseError("'" + key + "' is not a valid integer value");
  return static_cast<int>(n);
}

unsigned HexNumber(const std::string& value) {
  const std::string text = ini::Trim(value);
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || end != text.c_str() + text.size()) return 0;
  return static_cast<unsigned>(n);
}

}  // namespace

std::string ParamValue(const Params& params, const std::string& key) {
  for (const auto& e : params)
    if (ini::EqualsNoCase(e.key, key)) return e.value;
  return "";
}

ConnectionOptions OptionsFromParams(const Params& params, const std::string& driverName) {
  ConnectionOptions o;
  o.database = ini::Trim(ParamValue(params, "Database"));
  if (o.database.empty()) throw EDatabaseError("Database name missing");
  o.userName = ParamValue(params, "User_Name");
  o.password = ParamValue(params, "Password");
  o.roleName = ParamValue(params, "RoleName");
  o.serverCharSet = ParamValue(params, "ServerCharSet");
  o.sqlDialect = WholeNumber(params, "SQLDialect", 3);
  o.blobSize = WholeNumber(params, "BlobSize", -1);
  o.commitRetain = IsTrue(ParamValue(params, "CommitRetain"));
  o.waitOnLocks = IsTrue(ParamValue(params, "WaitOnLocks"));
  o.trimChar = IsTrue(ParamValue(params, "Trim Char"));
  o.errorResourceFile = ini::Trim(ParamValue(params, "ErrorResourceFile"));
  o.localeCode = HexNumber(ParamValue(params, "LocaleCode"));
  const std::string isolation = Lower(ini::Trim(ParamValue(params, driverName + " TransIsolation")));
  if (isolation == "repeatableread")
    o.isolation = Isolation::RepeatableRead;
  else if (isolation == "dirtyread")
    o.isolation = Isolation::DirtyRead;
  else
    o.isolation = Isolation::ReadCommitted;
  const std::string autoCommit = ini::Trim(ParamValue(params, "AutoCommit"));
  if (!autoCommit.empty()) o.autoCommit = IsTrue(autoCommit);
  return o;
}

DriverSettings ReadDriverSettings(const std::string& configDir, const std::string& connectionName) {
  DriverSettings s;
  const auto connections = ini::IniFile::Load(configDir + texts::kConnectionsIni);
  if (!connections) throw EDatabaseError("Connection configuration file not found");
  s.driverName = ini::Trim(connections->Value(connectionName, "DriverName"));
  if (s.driverName.empty()) throw EDatabaseError("Driver name missing for connection " + connectionName);

  const auto drivers = ini::IniFile::Load(configDir + texts::kDriversIni);
  if (!drivers) throw EDatabaseError("Driver configuration file not found");
  if (!drivers->HasSection(s.driverName)) throw EDatabaseError("Unknown driver: " + s.driverName);
  s.libraryName = ini::Trim(drivers->Value(s.driverName, "LibraryName"));
  s.vendorLib = ini::Trim(drivers->Value(s.driverName, "VendorLib"));
  s.getDriverFunc = ini::Trim(drivers->Value(s.driverName, "GetDriverFunc"));
  if (s.libraryName.empty()) throw EDatabaseError("Driver library name missing for driver " + s.driverName);
  if (s.vendorLib.empty()) throw EDatabaseError("Client library name missing for driver " + s.driverName);
  return s;
}

}  // namespace db
