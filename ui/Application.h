// The application object: hidden owner window, title, the one message loop and the default error
// report.
#pragma once
#include <windows.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/Error.h"
#include "ui/BaseWindow.h"

namespace ui {

class TApplication : public BaseWindow<TApplication> {
 public:
  // The error report's text for an error's own message; the run logs it, with the system's
  // reason when a failed call of the system caused it (called before the report shows).
  using ErrorReported = std::function<std::string(const std::string& message,
                                                  const std::optional<base::SystemError>& why)>;

  // silent: no message box and no beep (/SILENT, /VERYSILENT); hidden: no window at all
  // (/VERYSILENT).
  TApplication(bool silent, bool hidden, ErrorReported errorReported);

  // Registers the class and creates the hidden window; throws base::Error when either
  // cannot be had.
  void Initialize(HINSTANCE instance);
  // Texts are in code page 1252, as every text shown.
  void SetTitle(const std::string& title);
  const std::string& Title() const { return title_; }
  HINSTANCE Instance() const { return instance_; }

  // The first form created becomes the main window; Run shows it.
  void SetMainForm(HWND form) {
    if (!mainForm_) mainForm_ = form;
  }

  // Shows the main window and runs the one message loop until the application is asked to end:
  // it waits on the messages and on the handles of WaitFor together. The hidden window is shown
  // too, at no size: it carries the task bar's button, with the title.
  void Run();
  // Asks the application to end; the loop stops when it takes up the request.
  void Terminate();
  // A quit message that Terminate did not post (another program's, say) does not end the loop:
  // quit hears of it instead.
  void OnStrayQuit(std::function<void()> quit) { strayQuit_ = std::move(quit); }
  // Within the loop: then(true) once handle is signalled, then(false) once timeoutMs have passed
  // first. A null handle is a timer: then(false) after timeoutMs. then runs on this thread, from
  // the loop itself, once. At most kMaxWaits waits at a time; false when that many are pending.
  static constexpr std::size_t kMaxWaits = 4;
  bool WaitFor(HANDLE handle, DWORD timeoutMs, std::function<void(bool signalled)> then);

  bool Silent() const { return silent_; }
  bool Hidden() const { return hidden_; }
  // A message box, except in a silent run, where the log alone hears of it.
  void Tell(HWND owner, const std::string& text, const std::string& caption, UINT flags);
  void Beep();

  // The default error report: stop icon, the application title, the error's own text. The main
  // window is disabled while it shows, so closing it cannot dismiss the report unread. A silent
  // run logs it and ends instead of waiting for someone to read it. why goes to the log only.
  void ShowException(const std::string& message,
                     const std::optional<base::SystemError>& why = std::nullopt);

  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

 private:
  struct Wait {
    HANDLE handle;
    DWORD start;
    DWORD timeoutMs;
    std::function<void(bool)> then;
  };
  // Dispatches what is waiting, without blocking.
  void DispatchWaiting();
  // The time until the nearest wait times out.
  DWORD NextTimeout() const;
  // Takes wait i out of the list and runs its then.
  void Finish(std::size_t i, bool signalled);

  bool silent_;
  bool hidden_;
  ErrorReported errorReported_;
  HINSTANCE instance_ = nullptr;
  HWND mainForm_ = nullptr;
  std::string title_;
  bool terminated_ = false;
  bool ending_ = false;  // Terminate was called: the next quit message is the loop's end
  std::function<void()> strayQuit_;
  Wait waits_[kMaxWaits] = {};
  std::size_t waitCount_ = 0;
};

}  // namespace ui
