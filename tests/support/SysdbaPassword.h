// The SYSDBA password as the Debian package keeps it; tests never carry one of their own.
#pragma once
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string SysdbaPassword() {
  static const std::string password = [] {
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("ISC_PASSWORD=", 0) != 0) continue;
      std::string v = line.substr(13);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
    throw std::runtime_error("no ISC_PASSWORD in /etc/firebird/3.0/SYSDBA.password");
  }();
  return password;
}

}  // namespace testsupport
