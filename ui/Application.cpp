#include "ui/Application.h"

#include <stdexcept>

#include "base/ScopeExit.h"
#include "ui/Texts.h"
#include "win/Paths.h"

namespace ui {

TApplication* Application = nullptr;

namespace {
const char kAppWindowClass[] = "TApplication";
}

LRESULT CALLBACK TApplication::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) {
    // Closing from the task bar closes the main window, unless a modal message has disabled
    // it: destroying this window would take the message with it.
    const HWND main = Application ? Application->MainForm() : nullptr;
    if (main && ::IsWindowEnabled(main)) ::SendMessageA(main, WM_CLOSE, 0, 0);
    return 0;
  }
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

void TApplication::Initialize(HINSTANCE instance) {
  instance_ = instance;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = &TApplication::WndProc;
  wc.hInstance = instance;
  wc.lpszClassName = kAppWindowClass;
  wc.hIcon = ::LoadIconA(instance, "MAINICON");
  if (!::RegisterClassA(&wc)) throw std::runtime_error(kErrorWindowClass);
  // It has no size: it owns the main window and the application-wide dialogs, which centre on
  // it, so it sits, empty, in the middle of the screen. Its caption is the task bar's text.
  const int x = ::GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  handle_ =
      ::CreateWindowExA(0, kAppWindowClass, title_.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, x,
                        y, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!handle_) throw std::runtime_error(kErrorWindow);
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (handle_) ::SetWindowTextA(handle_, title_.c_str());
}

bool TApplication::ProcessMessage() {
  MSG msg;
  if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
  return true;
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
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
    MSG msg;
    BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      terminated_ = true;
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

void TApplication::Terminate() { ::PostQuitMessage(0); }

void TApplication::Tell(HWND owner, const std::string& text, const std::string& caption,
                        UINT flags) {
  if (Silent()) return;
  ::MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

void TApplication::Beep() {
  if (!Silent()) ::MessageBeep(0);
}

void TApplication::ShowException(const std::string& message) {
  const std::string text = run_ ? run_->ErrorReported(message) : message;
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
  ::MessageBoxA(handle_, text.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace ui
