// The program's own exception: a message, in code page 1252 like every text. It derives from
// std::exception alone: the standard's runtime_error carries libstdc++'s copy-on-write string,
// whose code is about 45 KB of the i686 executable.
#pragma once
#include <exception>
#include <string>
#include <utility>

namespace base {

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace base
