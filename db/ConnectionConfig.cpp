#include "db/ConnectionConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Text.h"
#include "base/Unicode.h"

namespace db {

namespace {

using base::text::EqualsNoCase;

bool IsTrue(const std::string& value) { return EqualsNoCase(ini::Trim(value), "TRUE"); }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the entries being checked come from. A fault names the key, never the value: the value
// might be anything the file holds.
struct Place {
  // Both strings are borrowed, so a Place must not outlive them, and what they hold must be set
  // before a check can fail.
  const std::string& file;
  const std::string& section;
  [[noreturn]] void Fail(const std::string& key, const std::string& rule) const {
    throw EDatabaseError(ConfigFault{file, section, key, rule});
  }
};

// The numbers an entry takes, and what a fault says of one past them.
struct Bounds {
  long long low;
  long long high;
  const char* below;
  const char* above;
};
constexpr Bounds kInt32{INT_MIN, INT_MAX, "too small (at least -2147483648)",
                        "too large (at most 2147483647)"};
constexpr Bounds kDialects{1, 3, "must be 1, 2 or 3", "must be 1, 2 or 3"};

// A whole number within the bounds, or the fallback when the entry is empty or only blanks: an
// empty entry counts as absent, so a file that leaves one empty opens as one without it. Any
// number of digits is read as the number it is, so one past the bounds is told apart from a text
// that is no number.
int WholeNumber(const Place& at, const Params& params, const std::string& key, int fallback,
                const Bounds& bounds) {
  const std::string text = ini::Trim(ParamValue(params, key));
  if (text.empty()) return fallback;
  const std::size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool valid = digits < text.size();
  for (std::size_t j = digits; valid && j < text.size(); ++j)
    valid = text[j] >= '0' && text[j] <= '9';
  if (!valid) at.Fail(key, "not a whole number");
  // Past 64 bits strtoll gives its own limit of that sign, which is past the bounds as well.
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (n < bounds.low) at.Fail(key, bounds.below);
  if (n > bounds.high) at.Fail(key, bounds.above);
  return static_cast<int>(n);
}

// Fails unless the entry is empty (absent, as above) or a hexadecimal number of up to 32 bits.
void CheckHexNumber(const Place& at, const Params& params, const std::string& key) {
  const std::string text = ini::Trim(ParamValue(params, key));
  if (text.empty()) return;
  bool valid = true;
  for (char c : text) valid = valid && IsHexDigit(c);
  if (!valid) at.Fail(key, "not a hexadecimal number");
  // Past 64 bits strtoull gives its largest value: too large all the same.
  if (std::strtoull(text.c_str(), nullptr, 16) > 0xFFFFFFFFull)
    at.Fail(key, "too large (at most FFFFFFFF)");
}

// The client library takes these texts with a one-byte length.
std::string ShortText(const Place& at, const Params& params, const std::string& key) {
  std::string value = ParamValue(params, key);
  // The value is not trimmed here, unlike Database: blanks around a password count as part of it.
  if (value.size() > 255) at.Fail(key, "longer than 255 characters");
  return value;
}

// Opened by its Unicode name; `shown` is that name as messages give it.
ini::IniFile ReadFile(const std::wstring& path, const std::string& shown) {
  const ini::FileBytes file = ini::ReadWholeFile(path);
  if (!file.bytes) {
    const std::string rule =
        file.error == ENOENT ? "not found"
                             : std::string("cannot be read (") + std::strerror(file.error) + ")";
    throw EDatabaseError(ConfigFault{shown, "", "", rule});
  }
  return ini::IniFile::Parse(*file.bytes);
}

std::string Required(const Place& at, const ini::IniFile& file, const std::string& key) {
  std::string value = ini::Trim(file.Value(at.section, key));
  if (value.empty()) at.Fail(key, "missing or empty");
  return value;
}

}  // namespace

std::string ConfigFault::Text() const {
  std::string text = file;
  if (!section.empty()) text += " [" + section + "]";
  if (!key.empty()) text += " " + key;
  return text + ": " + rule;
}

std::string ParamValue(const Params& params, const std::string& key) {
  // The first match wins when a key is repeated. Callers cannot tell an absent key from an empty
  // one.
  for (const auto& e : params)
    if (EqualsNoCase(e.key, key)) return e.value;
  return "";
}

ConnectionOptions OptionsFromParams(const Params& params, const std::string& driverName,
                                    const std::string& file, const std::string& section) {
  const Place at{file, section};
  ConnectionOptions o;
  o.database = ini::Trim(ParamValue(params, "Database"));
  if (o.database.empty()) at.Fail("Database", "missing or empty");
  if (o.database.size() > 32767) at.Fail("Database", "longer than 32767 characters");
  o.userName = ShortText(at, params, "User_Name");
  o.password = ShortText(at, params, "Password");
  o.roleName = ShortText(at, params, "RoleName");
  o.serverCharSet = ShortText(at, params, "ServerCharSet");
  o.sqlDialect = WholeNumber(at, params, "SQLDialect", 3, kDialects);
  WholeNumber(at, params, "BlobSize", -1, kInt32);  // checked only
  o.waitOnLocks = IsTrue(ParamValue(params, "WaitOnLocks"));
  CheckHexNumber(at, params, "LocaleCode");
  const std::string isolation = ini::Trim(ParamValue(params, driverName + " TransIsolation"));
  if (EqualsNoCase(isolation, "RepeatableRead"))
    o.isolation = Isolation::RepeatableRead;
  else if (EqualsNoCase(isolation, "DirtyRead"))
    o.isolation = Isolation::DirtyRead;
  else
    o.isolation = Isolation::ReadCommitted;
  return o;
}

ConnectionConfig ReadConnectionConfig(const std::wstring& configDir,
                                      const std::string& connectionName) {
  const std::wstring connectionsPath = configDir + base::unicode::FromCp1252(kConnectionsIni);
  const std::wstring driversPath = configDir + base::unicode::FromCp1252(kDriversIni);
  ConnectionConfig c;
  c.connectionsFile = base::unicode::ToCp1252(connectionsPath);
  c.driversFile = base::unicode::ToCp1252(driversPath);

  const ini::IniFile connections = ReadFile(connectionsPath, c.connectionsFile);
  const Place connection{c.connectionsFile, connectionName};
  if (!connections.HasSection(connectionName)) connection.Fail("", "section missing");
  c.driver.driverName = Required(connection, connections, "DriverName");

  const ini::IniFile drivers = ReadFile(driversPath, c.driversFile);
  const Place driver{c.driversFile, c.driver.driverName};
  if (!drivers.HasSection(c.driver.driverName)) driver.Fail("", "section missing");
  c.driver.libraryName = Required(driver, drivers, "LibraryName");
  c.driver.vendorLib = Required(driver, drivers, "VendorLib");
  // Not read through Required: an empty entry fails the comparison below instead, which is exact
  // in case.
  c.driver.getDriverFunc = ini::Trim(drivers.Value(c.driver.driverName, "GetDriverFunc"));

  // Runs before the driver function is compared, so a bad option is the fault reported when both
  // are wrong.
  c.options = OptionsFromParams(connections.Section(connectionName), c.driver.driverName,
                                c.connectionsFile, connectionName);
  if (c.driver.getDriverFunc != kInterbaseDriverFunc)
    driver.Fail("GetDriverFunc",
                std::string("names no driver built in (only ") + kInterbaseDriverFunc + ")");
  return c;
}

}  // namespace db
