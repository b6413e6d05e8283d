// The application object: hidden owner window, title, message loop and the default error report.
#pragma once
#include <windows.h>

#include <exception>
#include <string>

#include "ui/RunEvents.h"

namespace ui {

class TApplication {
 public:
  // Registers the class and creates the hidden window; throws std::runtime_error when either
  // cannot be had.
  void Initialize(HINSTANCE instance);
  void SetTitle(const std::string& title);
  const std::string& Title() const { return title_; }
  HWND Handle() const { return handle_; }
  HINSTANCE Instance() const { return instance_; }

  // The first form created becomes the main window; Run shows it.
  void SetMainForm(HWND form) {
    if (!mainForm_) mainForm_ = form;
  }
  HWND MainForm() const { return mainForm_; }

  // Shows the main window and dispatches messages until the application is asked to end. The
  // hidden window is shown too, at no size: it carries the task bar's button, with the title.
  void Run();
  // Asks the application to end; the loop stops when it takes up the request.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Dispatches what is waiting, without blocking.
  void ProcessMessages();

  // The run this application shows: how it was asked to behave, and who hears of its errors.
  // Called before anything else.
  void Configure(RunEvents& run) { run_ = &run; }
  // No message box and no beep (/SILENT, /VERYSILENT).
  bool Silent() const { return run_ && run_->Silent(); }
  // No window at all (/VERYSILENT).
  bool Hidden() const { return run_ && run_->Hidden(); }
  // A message box, except in a silent run, where the log alone hears of it.
  void Tell(HWND owner, const std::string& text, const std::string& caption, UINT flags);
  void Beep();

  // The default error report: stop icon, the application title, the error's own text. The main
  // window is disabled while it shows, so closing it cannot dismiss the report unread. A silent
  // run logs it and ends instead of waiting for someone to read it.
  void ShowException(const std::string& message);

 private:
  bool ProcessMessage();
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HINSTANCE instance_ = nullptr;
  HWND handle_ = nullptr;
  HWND mainForm_ = nullptr;
  std::string title_;
  bool terminated_ = false;
  RunEvents* run_ = nullptr;
};

extern TApplication* Application;

}  // namespace ui
