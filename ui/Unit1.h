// The main window: banner, progress bar, the hidden status label and script buffer, the one-shot
// auto-start timer and the update sequence.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/win/Handle.h"
#include "db/SqlConnection.h"
#include "sdk/RegistrationScript.h"

class TDM;

class TForm1 {
 public:
  // Creates the window, owned by the application's hidden window. Throws std::runtime_error
  // when a class, font, window or the timer cannot be created.
  explicit TForm1(TDM& dm);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return handle_; }

  // Components, in declaration order.
  db::TSQLQuery SQLQuery1;
  HWND SpeedButton1 = nullptr;
  HWND Memo1 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Label1 = nullptr;
  UINT_PTR Timer1 = 0;

  void SpeedButton1Click();  // the update sequence
  void FormCreate();
  void Timer1Timer();

  // True once the completion message said the update succeeded.
  bool UpdateCompleted() const { return completed_; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK BannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  // Null when all were created, else the error's text.
  const char* CreateComponents();
  void ClickSpeedButton1();

  HWND handle_ = nullptr;
  win::Font formFont_;
  win::Font bannerFont_;
  win::Font labelFont_;
  const char* creationError_ = nullptr;
  sdk::RegistrationScript script_;
  bool sequenceStarted_ = false;
  bool sequenceRunning_ = false;
  bool completed_ = false;
};

extern TForm1* Form1;
