// Move-only owner of a Win32 handle; the traits say which value means "no handle".
#pragma once
#include <windows.h>

namespace proc {

struct NullHandleTraits {  // OpenProcess, mutexes
  static HANDLE Empty() { return nullptr; }
};
struct InvalidHandleTraits {  // files, ToolHelp snapshots
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
};

// Failure values differ between Win32 calls: OpenProcess returns null, CreateToolhelp32Snapshot
// INVALID_HANDLE_VALUE. With the wrong traits a failed call would test as an owned handle and
// reach CloseHandle.
template <class Traits>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    // The source is emptied before the handle held here is closed, so two owners never hold the
    // same one.
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~OwnedHandle() { Reset(); }

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  // Gives up ownership without closing: closing falls to the caller, and the destructor then finds
  // nothing to do.
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = Traits::Empty();
    return h;
  }
  // Takes ownership of h, which must not be the handle already held: that one is closed first.
  void Reset(HANDLE h = Traits::Empty()) {
    if (handle_ != Traits::Empty()) CloseHandle(handle_);
    handle_ = h;
  }

 private:
  HANDLE handle_ = Traits::Empty();
};

using ProcessHandle = OwnedHandle<NullHandleTraits>;
using SnapshotHandle = OwnedHandle<InvalidHandleTraits>;

}  // namespace proc
