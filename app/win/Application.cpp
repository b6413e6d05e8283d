#include "app/win/Application.h"

#include "app/Report.h"
#include "app/win/Paths.h"

TApplication* Application = nullptr;

namespace {
const char kAppWindowClass[] = "TApplication";
}

LRESULT CALLBACK TApplication::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

void TApplication::Initialize(HINSTANCE instance) {
  instance_ = instance;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = &TApplication::WndProc;
  wc.hInstance = instance;
  wc.lpszClassName = kAppWindowClass;
  wc.hIcon = ::LoadIconA(instance, "MAINICON");
  ::RegisterClassA(&wc);
  // Never shown: it owns the application-wide dialogs, which centre on it, so it sits, empty,
  // in the middle of the screen.
  const int x = ::GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  handle_ = ::CreateWindowExA(0, kAppWindowClass, title_.c_str(), WS_POPUP, x, y, 0, 0, nullptr,
                              nullptr, instance, nullptr);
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

void TApplication::Terminate() {
  ::PostQuitMessage(0);
}

void TApplication::Configure(const app::Options& options, app::Log& log) {
  options_ = options;
  log_ = &log;
}

void TApplication::LogEvent(const std::string& line) {
  if (log_) log_->Write(line);
}

void TApplication::Tell(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  if (Silent()) return;
  ::MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
}

void TApplication::Beep() {
  if (!Silent()) ::MessageBeep(0);
}

void TApplication::ShowException(const std::string& message) {
  ExitCode = app::ExitCode::StoppedByError;
  std::string text = report::ErrorReportText(message);
  LogEvent(app::logline::Report(text));
  Tell(handle_, text, title_, MB_OK | MB_ICONERROR);
  // Nobody will close the window of an unattended run.
  if (Silent()) Terminate();
}
