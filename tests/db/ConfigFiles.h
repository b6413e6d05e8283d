// The two configuration files as the product expects them, for the tests that read them and for
// those that open a database through them.
#pragma once
#include <string>

namespace dbtest {

// The client library the files name: the one installed beside the server.
inline constexpr char kClientLibrary[] = "libfbclient.so.2";

inline std::string ConnectionsIni(const std::string& database, const std::string& password,
                                  bool waitOnLocks = true, const std::string& user = "sysdba") {
  return "[BrelomixConnection]\n"
         "DriverName=Interbase\n"
         "Database=" +
         database +
         "\n"
         "RoleName=RoleName\n"
         "User_Name=" +
         user +
         "\n"
         "Password=" +
         password +
         "\n"
         "ServerCharSet=\n"
         "SQLDialect=3\n"
         "BlobSize=-1\n"
         "CommitRetain=False\n"
         "WaitOnLocks=" +
         std::string(waitOnLocks ? "True" : "False") +
         "\n"
         "ErrorResourceFile=\n"
         "LocaleCode=0000\n"
         "Interbase TransIsolation=ReadCommited\n"
         "Trim Char=False\n";
}

inline std::string DriversIni() {
  return std::string(
             "[Interbase]\n"
             "GetDriverFunc=getSQLDriverINTERBASE\n"
             "LibraryName=dbexpint.dll\n"
             "VendorLib=") +
         kClientLibrary + "\n";
}

}  // namespace dbtest
