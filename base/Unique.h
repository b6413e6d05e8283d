// One move-only owner for every kind of handle the program holds. A policy says what the handle
// is, which value means "none" and how it is closed:
//   struct Policy { using Type = ...; static Type Empty(); static void Close(Type); };
// The Win32 kinds are in win/Handle.h. Closing keeps the thread's last error (base/LastError.h).
#pragma once
#include <utility>

#include "base/LastError.h"

namespace base {

template <class Policy>
class Unique {
 public:
  using Type = typename Policy::Type;

  Unique() = default;
  explicit Unique(Type h) : h_(h) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : h_(other.Release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~Unique() { Reset(); }

  Type Get() const { return h_; }
  // A zero value is never a live handle either, whatever the kind's empty value: a call of the
  // other family may have put it there.
  bool Valid() const { return h_ != Policy::Empty() && h_ != Type(); }
  explicit operator bool() const { return Valid(); }
  Type Release() { return std::exchange(h_, Policy::Empty()); }
  void Reset(Type h = Policy::Empty()) {
    if (Valid()) {
      const KeepLastError keep;
      Policy::Close(h_);
    }
    h_ = h;
  }

 private:
  Type h_ = Policy::Empty();
};

}  // namespace base
