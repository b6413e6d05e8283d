#include "ui/Unit1.h"

#include <commctrl.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>

#include "base/ScopeExit.h"
#include "db/Bounds.h"
#include "db/Catalogue.h"
#include "db/Unit2.h"
#include "proc/TerminateProcesses.h"
#include "ui/Application.h"
#include "ui/Design.h"
#include "ui/Texts.h"

namespace ui {

TForm1* Form1 = nullptr;

namespace {

const char kFormClass[] = "TForm1";
const char kBannerClass[] = "TSpeedButton";
const UINT_PTR kTimer1Id = 1;
const UINT kTimer1Interval = 1000;

// Design data (pixels at 96 dots per inch); the sizes are in ui/Design.h.
const COLORREF kTeal = RGB(0, 128, 128);
const COLORREF kGray = RGB(128, 128, 128);  // Memo1's font

win::Font MakeFont(int height, bool bold, const char* face, BYTE charset) {
  win::Font font(::CreateFontA(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                               charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, face));
  if (!font) throw std::runtime_error(kErrorFont);
  return font;
}

void RegisterClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC bannerProc) {
  static bool done = false;
  if (done) return;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = formProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = ::LoadIconA(instance, "MAINICON");
  wc.lpszClassName = kFormClass;
  if (!::RegisterClassA(&wc)) throw std::runtime_error(kErrorWindowClass);

  WNDCLASSA bc = {};
  bc.lpfnWndProc = bannerProc;
  bc.hInstance = instance;
  bc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  bc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  bc.lpszClassName = kBannerClass;
  if (!::RegisterClassA(&bc)) throw std::runtime_error(kErrorWindowClass);
  done = true;
}

}  // namespace

TForm1::TForm1(db::TDM& dm, RunEvents& run)
    : SQLQuery1(std::make_shared<db::TSQLQuery>()), dm_(dm), run_(run) {
  SQLQuery1->SQLConnection = dm.Connection();

  HINSTANCE instance = Application->Instance();
  RegisterClasses(instance, &TForm1::WndProc, &TForm1::BannerProc);

  // Fixed dialog frame, close box only; the client area is the designed one.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
  RECT r = {0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const int left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;

  formFont_ = MakeFont(-11, false, "MS Sans Serif", DEFAULT_CHARSET);
  bannerFont_ = MakeFont(-15, true, "Arial", ANSI_CHARSET);
  labelFont_ = MakeFont(-11, true, "Tahoma", ANSI_CHARSET);

  // Owned by the application's window: the task bar shows that one's button and title.
  Form1 = this;
  handle_ = ::CreateWindowExA(exStyle, kFormClass, kFormCaption, style, left, top, width, height,
                              Application->Handle(), nullptr, instance, this);
  if (!handle_) {
    Form1 = nullptr;
    throw std::runtime_error(creationError_ ? creationError_ : kErrorWindow);
  }
  Application->SetMainForm(handle_);
}

TForm1::~TForm1() {
  if (handle_ && ::IsWindow(handle_)) ::DestroyWindow(handle_);
  if (Form1 == this) Form1 = nullptr;
}

const char* TForm1::CreateComponents() {
  HINSTANCE instance = Application->Instance();
  HICON icon = ::LoadIconA(instance, "MAINICON");
  if (icon) {
    ::SendMessageA(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageA(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  // The banner: a flat button that stays disabled, so only the timer starts the sequence.
  SpeedButton1 = ::CreateWindowExA(0, kBannerClass, kBannerCaption, WS_CHILD | WS_VISIBLE, 14, 8,
                                   355, 40, handle_, nullptr, instance, nullptr);
  if (!SpeedButton1) return kErrorWindow;
  ::SendMessageA(SpeedButton1, WM_SETFONT, reinterpret_cast<WPARAM>(bannerFont_.Get()), FALSE);
  ::EnableWindow(SpeedButton1, FALSE);

  Memo1 = ::CreateWindowExA(
      WS_EX_CLIENTEDGE, "EDIT", "",
      WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP, 13, 96, 359,
      140, handle_, nullptr, instance, nullptr);
  if (!Memo1) return kErrorWindow;
  ::SendMessageA(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.Get()), FALSE);

  ProgressBar1 = ::CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_TABSTOP, 14, 48, 355, 17,
                                   handle_, nullptr, instance, nullptr);
  if (!ProgressBar1) return kErrorWindow;
  ::SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, kProgressInitialMax);

  Label1 = ::CreateWindowExA(0, "STATIC", kLabelInitial, WS_CHILD | WS_VISIBLE | SS_LEFT, 14, 239,
                             3, 13, handle_, nullptr, instance, nullptr);
  if (!Label1) return kErrorWindow;
  ::SendMessageA(Label1, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_.Get()), FALSE);

  // Without its timer the window would wait for ever.
  Timer1 = ::SetTimer(handle_, kTimer1Id, kTimer1Interval, nullptr);
  if (!Timer1) return kErrorTimer;
  return nullptr;
}

void TForm1::FormCreate() {
  // A stale copy left running under its temporary name would fight the update; its failure to
  // end must not stop this one. This process may have been started under that name itself: it
  // is the update, never a stale copy.
  try {
    for (const proc::EndedProcess& p : proc::EndProcessesByExeName(
             proc::kStaleExeName, proc::ListingMethod::ByPlatform, proc::Caller::Spared))
      run_.StaleCopy(p);
  } catch (...) {
  }
  ::SetWindowTextA(Label1, "");
}

void TForm1::Timer1Timer() {
  ::KillTimer(handle_, kTimer1Id);
  Timer1 = 0;
  ClickSpeedButton1();
}

void TForm1::ClickSpeedButton1() {
  // Errors that escape the sequence stop it and go to the default error report.
  try {
    SpeedButton1Click();
  } catch (const std::exception& e) {
    Application->ShowException(e.what());
  } catch (...) {
    Application->ShowException("Erro desconhecido");
  }
}

void TForm1::SpeedButton1Click() {
  sequenceStarted_ = true;
  const base::ScopeExit done([this] { stage_ = Stage::None; });
  const auto pump = [] { Application->ProcessMessages(); };

  stage_ = Stage::Catalogue;
  ::SetWindowTextA(Label1, kStatusUpdating);
  Application->ProcessMessages();

  ::SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);
  ::SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, kProgressSteps);
  ::ShowWindow(ProgressBar1, SW_SHOW);

  UpdateCatalogue();

  ::SendMessageA(ProgressBar1, PBM_DELTAPOS, 1, 0);
  Application->ProcessMessages();
  ::SetWindowTextA(Label1, kStatusDone);

  // Closed during the catalogue stage: the run ends with what it did; the script stage does
  // not start.
  if (!run_.CloseRequested()) {
    stage_ = Stage::Script;
    sdk::ScriptSetup setup;
    // A run that shows no window shows no console either.
    if (Application->Hidden()) setup.consoleShow = SW_HIDE;
    run_.ScriptWritten(script_.WriteRegistrationScript(Memo1, setup));
    // The window keeps answering through the pause and while the script runs.
    run_.ScriptEnded(script_.RunRegistrationScript(pump));
  }

  const CompletionMessage completion = run_.SequenceEnded();
  // Whoever closed the window is not kept by a report: the log has it.
  if (!run_.CloseRequested()) {
    stage_ = Stage::Report;
    Application->Beep();
    Application->Tell(handle_, completion.text, kCompletionCaption,
                      MB_OK | (completion.completed ? MB_ICONINFORMATION : MB_ICONERROR));
  }
  Application->Terminate();
}

void TForm1::UpdateCatalogue() {
  // Kept with the call: one left behind may still look at them long after this returns.
  const auto stopped = std::make_shared<std::atomic<bool>>(false);
  const auto result = std::make_shared<db::CatalogueOutcome>();
  const std::shared_ptr<db::TSQLQuery> query = SQLQuery1;
  const std::shared_ptr<db::TSQLConnection> connection = dm_.Connection();
  RunEvents& run = run_;
  // The run hears of each model on this thread, while it waits; once it has stopped waiting, a
  // call left behind tells nobody.
  const win::Worker::Ended ended = dm_.OnDatabaseThread(
      [stopped, closing = closing_, result, query, connection,
       &run](const win::Worker::Post& post) {
        db::CatalogueHooks hooks;
        // The run hears of a commit before it is sent, or it is not sent: a commit in flight
        // when the stage is given up is reported not confirmed, never not stored.
        hooks.committing = [post, &run](std::size_t i) {
          return post([&run, i] { run.ModelCommitting(i); });
        };
        hooks.committed = [post, &run](std::size_t i) {
          post([&run, i] { run.ModelCommitted(i); });
        };
        hooks.known = [post, &run](const db::ModelOutcome& o) {
          post([&run, o] { run.ModelKnown(o); });
        };
        hooks.stopped = [stopped] { return stopped->load(); };
        hooks.closing = [closing] { return closing->load(); };
        *result = db::UpdateModelCatalogue(*query, hooks);
      },
      db::kCatalogueBoundSeconds);
  if (ended == win::Worker::Ended::InTime) {
    run_.CatalogueEnded(*result);
    return;
  }
  // Left behind: the call must commit nothing more, as nobody will report it.
  if (ended == win::Worker::Ended::LeftBehind) stopped->store(true);
  run_.CatalogueNotAnswered(db::NoAnswer(ended, db::kCatalogueBoundSeconds));
}

LRESULT CALLBACK TForm1::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TForm1* self = nullptr;
  if (msg == WM_NCCREATE) {
    self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->handle_ = hwnd;
  } else {
    self = reinterpret_cast<TForm1*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  }
  if (!self) return ::DefWindowProcA(hwnd, msg, wp, lp);
  return self->HandleMessage(msg, wp, lp);
}

LRESULT TForm1::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      ::SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.Get()), FALSE);
      // A part that cannot be created fails the window's creation.
      creationError_ = CreateComponents();
      if (creationError_) return -1;
      FormCreate();
      return 0;
    case WM_TIMER:
      if (wp == kTimer1Id) {
        Timer1Timer();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == Label1) {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, kTeal);
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      // A read-only edit asks for its colours as a static control does; its background stays
      // the system's.
      if (reinterpret_cast<HWND>(lp) == Memo1) {
        const LRESULT brush = ::DefWindowProcA(handle_, msg, wp, lp);
        ::SetTextColor(reinterpret_cast<HDC>(wp), kGray);
        return brush;
      }
      break;
    case WM_CLOSE:
      // A stage is never cut short by a close: the run ends once the stage has ended.
      if (stage_ == Stage::Catalogue || stage_ == Stage::Script) {
        if (stage_ == Stage::Catalogue) closing_->store(true);
        run_.CloseDeferred(stage_ == Stage::Catalogue ? "catalogue stage" : "script stage");
        return 0;
      }
      // The report is up: its OK ends the run.
      if (stage_ == Stage::Report) return 0;
      // Closed before the timer started the update: nothing was changed.
      if (!sequenceStarted_ && dm_.Opened()) run_.ClosedBeforeStart();
      ::DestroyWindow(handle_);
      return 0;
    case WM_DESTROY:
      if (Timer1) ::KillTimer(handle_, kTimer1Id);
      Timer1 = 0;
      // A window that failed its creation ends the program through the error report, which a
      // pending request to end would close at once.
      if (!creationError_) Application->Terminate();
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
      handle_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcA(handle_, msg, wp, lp);
}

// The banner is always drawn disabled: shadow-coloured text over a highlight copy one pixel
// right and down, as a disabled flat button looks.
LRESULT CALLBACK TForm1::BannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETFONT:
      ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wp));
      if (LOWORD(lp)) ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return ::GetWindowLongPtrA(hwnd, GWLP_USERDATA);
    case WM_ENABLE:
      ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT rc;
      ::GetClientRect(hwnd, &rc);
      char text[256];
      int len = ::GetWindowTextA(hwnd, text, sizeof(text));
      HFONT font = reinterpret_cast<HFONT>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
      HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
      ::SetBkMode(dc, TRANSPARENT);
      const UINT fmt = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
      RECT shifted = rc;
      ::OffsetRect(&shifted, 1, 1);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
      ::DrawTextA(dc, text, len, &shifted, fmt);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
      ::DrawTextA(dc, text, len, &rc, fmt);
      if (old) ::SelectObject(dc, old);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace ui
