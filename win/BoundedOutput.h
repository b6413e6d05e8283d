// Writing where nobody may read: a caller's pipe can be full, or read only after this process has
// ended. The writes run on a thread of their own, all of them together within one bound; past it
// nothing more is written there, and the thread still blocked is left to the process's end.
#pragma once
#include <windows.h>

#include <string>

#include "win/Worker.h"

namespace win {

class BoundedOutput {
 public:
  // out: where to write (nothing is written when it is null or invalid); the bound starts now.
  BoundedOutput(HANDLE out, DWORD boundMs);

  // Writes bytes within what is left of the bound. False when they were not written in time
  // (this and every later write is then dropped); true when written, or when there is nowhere to
  // write.
  bool Write(const std::string& bytes);

 private:
  const HANDLE out_;
  const DWORD start_;
  const DWORD boundMs_;
  bool givenUp_ = false;
  Worker writer_;
};

}  // namespace win
