// The main window, a view of the update: banner, progress bar, the hidden status label and
// script buffer, the one-shot auto-start timer, and the completion message. What to do when it
// is created, started or closed is the run's business: it hears of them through its handlers.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/BaseWindow.h"
#include "win/Handle.h"

namespace ui {

class TForm1 : public BaseWindow<TForm1> {
 public:
  struct Handlers {
    std::function<void()> created;  // FormCreate: the window is up, not yet shown
    std::function<void()> start;    // SpeedButton1Click: the update is to start now
    // A close was asked for: true lets the window go.
    std::function<bool()> closing;
    // Windows asks whether the session may end: true agrees.
    std::function<bool()> sessionQuery;
    // The session ends now, whatever the answers were.
    std::function<void()> sessionEnd;
  };

  // Creates the window, owned by the application's hidden window. Throws base::Error when
  // a class, font, window or the timer cannot be created.
  TForm1(TApplication& application, Handlers handlers);

  // Components, in declaration order.
  HWND SpeedButton1 = nullptr;
  HWND Memo1 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Label1 = nullptr;
  UINT_PTR Timer1 = 0;

  void SpeedButton1Click();  // starts the update
  void FormCreate();
  void Timer1Timer();

  // ---- what the update shows as it goes (texts in code page 1252)
  void ShowUpdating();
  void ShowCatalogueDone();
  void ShowScript(const std::vector<std::string>& lines);
  // The completion message, with the beep; returns once it is answered.
  void ShowCompletion(const std::string& text, bool completed);
  // Where the system has it (Vista onwards), the reason it shows for a session whose end this
  // window holds back; empty: none any more.
  void ShowSessionHeld(const std::string& reason);

  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

 private:
  // noexcept as every window procedure (ui::BaseWindow).
  static LRESULT CALLBACK BannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  void CreateComponents();

  TApplication& application_;
  Handlers handlers_;
  win::Font formFont_;
  win::Font bannerFont_;
  win::Font labelFont_;
};

}  // namespace ui
