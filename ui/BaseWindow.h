// The one window template: the object behind a window travels in WM_NCCREATE's creation data and
// its messages go to its HandleMessage. The window is destroyed with the object, unless the system
// has destroyed it first; by then the object no longer hears it, as its parts are gone.
#pragma once
#include <windows.h>

#include "win/Handle.h"

namespace ui {

template <class Derived>
class BaseWindow {
 public:
  HWND Handle() const { return handle_; }

 protected:
  BaseWindow() = default;
  ~BaseWindow() {
    if (handle_) ::SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
  }
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;

  // Creates the window for self, which hears its messages from the first on; null on failure.
  HWND Create(DWORD exStyle, const wchar_t* className, const wchar_t* caption, DWORD style, int x,
              int y, int width, int height, HWND owner, HINSTANCE instance) {
    const HWND created = ::CreateWindowExW(exStyle, className, caption, style, x, y, width, height,
                                           owner, nullptr, instance, static_cast<Derived*>(this));
    window_.Reset(created);
    return created;
  }

  // noexcept: a C++ exception must not reach the system's callback dispatcher, which on 64-bit
  // systems swallows it and the run goes on unaware; here it ends the run as a crash, through
  // the terminate handler.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    Derived* self = nullptr;
    if (msg == WM_NCCREATE) {
      self = static_cast<Derived*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->handle_ = hwnd;
    } else {
      self = reinterpret_cast<Derived*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    const LRESULT result = self->HandleMessage(msg, wp, lp);
    if (msg == WM_NCDESTROY) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->handle_ = nullptr;
      self->window_.Release();  // gone already
    }
    return result;
  }

  HWND handle_ = nullptr;

 private:
  win::Window window_;
};

}  // namespace ui
