#include "ui/Application.h"

#include <utility>

#include "base/ScopeExit.h"
#include "base/System.h"
#include "base/Ticks.h"
#include "ui/WindowTexts.h"

namespace ui {

namespace {
const wchar_t kAppWindowClass[] = L"TApplication";
}  // namespace

TApplication::TApplication(bool silent, bool hidden, ErrorReported errorReported)
    : silent_(silent), hidden_(hidden), errorReported_(std::move(errorReported)) {}

LRESULT TApplication::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    // Closing from the task bar closes the main window, unless a modal message has disabled
    // it: destroying this window would take the message with it.
    if (mainForm_ && ::IsWindowEnabled(mainForm_)) ::SendMessageW(mainForm_, WM_CLOSE, 0, 0);
    return 0;
  }
  // The session's end is the main window's to answer, whichever window the system asks first.
  if ((msg == WM_QUERYENDSESSION || msg == WM_ENDSESSION) && mainForm_)
    return ::SendMessageW(mainForm_, msg, wp, lp);
  return ::DefWindowProcW(handle_, msg, wp, lp);
}

void TApplication::Initialize(HINSTANCE instance) {
  instance_ = instance;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &TApplication::WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kAppWindowClass;
  wc.hIcon = ::LoadIconW(instance, L"MAINICON");
  // Registered once per process: a class of that name from an earlier start serves as well.
  if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    base::sys::ThrowLastError(kErrorWindowClass);
  // It has no size: it owns the main window and the application-wide dialogs, which centre on
  // it, so it sits, empty, in the middle of the screen. Its caption is the task bar's text.
  const int x = ::GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  if (!Create(0, kAppWindowClass, Shown(title_).c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y,
              0, 0, nullptr, instance))
    base::sys::ThrowLastError(kErrorWindow);
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (handle_) ::SetWindowTextW(handle_, Shown(title_).c_str());
}

void TApplication::DispatchWaiting() {
  MSG msg;
  while (!terminated_ && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (ending_ || !strayQuit_) {
        terminated_ = true;
        return;
      }
      strayQuit_();
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

DWORD TApplication::NextTimeout() const {
  DWORD next = INFINITE;
  const DWORD now = ::GetTickCount();
  for (std::size_t i = 0; i < waitCount_; ++i) {
    const Wait& w = waits_[i];
    const DWORD left = base::MillisecondsLeft(w.start, w.timeoutMs, now);
    if (left < next) next = left;
  }
  return next;
}

void TApplication::Finish(std::size_t i, bool signalled) {
  const std::function<void(bool)> then = std::move(waits_[i].then);
  for (; i + 1 < waitCount_; ++i) waits_[i] = std::move(waits_[i + 1]);
  waits_[--waitCount_] = Wait();
  then(signalled);
}

bool TApplication::WaitFor(HANDLE handle, DWORD timeoutMs, std::function<void(bool)> then) {
  if (waitCount_ == kMaxWaits) return false;
  waits_[waitCount_++] = {handle, ::GetTickCount(), timeoutMs, std::move(then)};
  return true;
}

void TApplication::Run() {
  if (mainForm_ && !Hidden()) {
    ::ShowWindow(handle_, SW_SHOWNA);
    ::ShowWindow(mainForm_, SW_SHOWNORMAL);
    ::UpdateWindow(mainForm_);
  }
  // A request to end made before this point (the database was not found) is taken up first:
  // the quit message comes ahead of the timer's, so the update never starts.
  while (!terminated_) {
    HANDLE handles[kMaxWaits];
    std::size_t owners[kMaxWaits];
    DWORD count = 0;
    for (std::size_t i = 0; i < waitCount_; ++i)
      if (waits_[i].handle) {
        handles[count] = waits_[i].handle;
        owners[count++] = i;
      }
    const DWORD result = ::MsgWaitForMultipleObjectsEx(count, handles, NextTimeout(), QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
    if (result < WAIT_OBJECT_0 + count) {
      Finish(owners[result - WAIT_OBJECT_0], true);
    } else if (result == WAIT_OBJECT_0 + count) {
      DispatchWaiting();
    } else {
      // Timed out (or the wait failed): every wait past its time hears so.
      const DWORD now = ::GetTickCount();
      bool any = false;
      for (std::size_t i = 0; i < waitCount_; ++i) {
        if (base::MillisecondsLeft(waits_[i].start, waits_[i].timeoutMs, now) > 0 &&
            result == WAIT_TIMEOUT)
          continue;
        Finish(i, false);
        any = true;
        break;
      }
      // A failed wait with nothing to give up could only fail again.
      if (!any && result != WAIT_TIMEOUT) terminated_ = true;
    }
  }
}

void TApplication::Terminate() {
  ending_ = true;
  ::PostQuitMessage(0);
}

void TApplication::Tell(HWND owner, const std::string& text, const std::string& caption,
                        UINT flags) {
  if (Silent()) return;
  ::MessageBoxW(owner, Shown(text).c_str(), Shown(caption).c_str(), flags);
}

void TApplication::Beep() {
  if (!Silent()) ::MessageBeep(0);
}

void TApplication::ShowException(const std::string& message,
                                 const std::optional<base::SystemError>& why) {
  const std::string text = errorReported_ ? errorReported_(message, why) : message;
  if (Silent()) {
    // Nobody will close the window of an unattended run.
    Terminate();
    return;
  }
  const HWND main = mainForm_ && ::IsWindowEnabled(mainForm_) ? mainForm_ : nullptr;
  if (main) ::EnableWindow(main, FALSE);
  const base::ScopeExit enableAgain([main] {
    if (main) ::EnableWindow(main, TRUE);
  });
  ::MessageBoxW(handle_, Shown(text).c_str(), Shown(title_).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace ui
