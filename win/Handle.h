// Move-only owners for Win32 handles; each kind knows its own empty value.
#pragma once
#include <windows.h>

#include <utility>

namespace win {

struct NullHandleTraits {
  static HANDLE Empty() { return nullptr; }
};
struct InvalidHandleTraits {
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
};

template <typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, Traits::Empty())) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.h_, Traits::Empty()));
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != Traits::Empty() && h_ != nullptr; }
  explicit operator bool() const { return Valid(); }
  HANDLE Release() { return std::exchange(h_, Traits::Empty()); }
  void Reset(HANDLE h = Traits::Empty()) {
    if (Valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = Traits::Empty();
};

// OpenProcess, CreateMutex, CreateProcess and thread handles: null when empty.
using Handle = UniqueHandle<NullHandleTraits>;
// CreateFile and ToolHelp snapshots: INVALID_HANDLE_VALUE when empty.
using FileHandle = UniqueHandle<InvalidHandleTraits>;

// GDI objects (fonts): deleted with DeleteObject, null when empty.
template <typename T>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(T h) : h_(h) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  GdiObject(GdiObject&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~GdiObject() { Reset(); }

  T Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_) ::DeleteObject(h_);
    h_ = nullptr;
  }

 private:
  T h_ = nullptr;
};

using Font = GdiObject<HFONT>;

}  // namespace win
