// The main window: banner, progress bar, the hidden status label and script buffer, the one-shot
// auto-start timer and the update sequence.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "db/SqlConnection.h"
#include "sdk/RegistrationScript.h"
#include "ui/RunEvents.h"
#include "win/Handle.h"

namespace db {
class TDM;
}

namespace ui {

class TForm1 {
 public:
  // Creates the window, owned by the application's hidden window; its handlers tell run what
  // happens. Throws std::runtime_error when a class, font, window or the timer cannot be created.
  TForm1(db::TDM& dm, RunEvents& run);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return handle_; }

  // Components, in declaration order. The statement is shared with the database's thread.
  std::shared_ptr<db::TSQLQuery> SQLQuery1;
  HWND SpeedButton1 = nullptr;
  HWND Memo1 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Label1 = nullptr;
  UINT_PTR Timer1 = 0;

  void SpeedButton1Click();  // the update sequence
  void FormCreate();
  void Timer1Timer();

 private:
  // What the sequence is doing, so that a close can wait for the stage to end.
  enum class Stage { None, Catalogue, Script, Report };

  // The catalogue stage on the database's thread, within its bound, the window answering all
  // along; what it finds goes to the run as soon as it is known.
  void UpdateCatalogue();
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK BannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  // Null when all were created, else the error's text.
  const char* CreateComponents();
  void ClickSpeedButton1();

  db::TDM& dm_;
  RunEvents& run_;
  HWND handle_ = nullptr;
  win::Font formFont_;
  win::Font bannerFont_;
  win::Font labelFont_;
  const char* creationError_ = nullptr;
  sdk::RegistrationScript script_;
  bool sequenceStarted_ = false;
  Stage stage_ = Stage::None;
  // Set by a close during the catalogue stage; read on the database's thread.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

extern TForm1* Form1;

}  // namespace ui
