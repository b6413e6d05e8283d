#include "win/OneCopy.h"

#include "base/System.h"

namespace win {

namespace {
std::string NotOurs(const char* name, DWORD code) {
  return std::string("the name ") + name +
         " cannot be had as a mutex: " + base::sys::DescribeError(code).Logged();
}
}  // namespace

OneCopyClaim ClaimOneCopy(const char* name) {
  OneCopyClaim claim;
  const HANDLE created = ::CreateMutexA(nullptr, FALSE, name);
  const DWORD error = ::GetLastError();
  claim.mutex.Reset(created);
  if (!claim.mutex) {
    // An event or a semaphore of that name (ERROR_INVALID_HANDLE), or a mutex we may not open.
    claim.refused = true;
    claim.why = NotOurs(name, error);
    return claim;
  }
  const DWORD waited = ::WaitForSingleObject(claim.mutex.Get(), 0);
  // An abandoned mutex is ours now: its owner ended without letting go.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return claim;
  claim.refused = true;
  claim.why = waited == WAIT_TIMEOUT ? std::string("mutex ") + name + " is held"
                                     : NotOurs(name, ::GetLastError());
  return claim;
}

}  // namespace win
