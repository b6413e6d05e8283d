// A critical section that is set up and torn down with its owner, and its one way of being held.
#pragma once
#include <windows.h>

namespace win {

class CriticalSection {
 public:
  CriticalSection() { ::InitializeCriticalSection(&section_); }
  ~CriticalSection() { ::DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Held for the scope it lives in.
  class Lock {
   public:
    explicit Lock(CriticalSection& owner) : owner_(owner) {
      ::EnterCriticalSection(&owner_.section_);
    }
    ~Lock() { ::LeaveCriticalSection(&owner_.section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    CriticalSection& owner_;
  };

 private:
  CRITICAL_SECTION section_;
};

}  // namespace win
