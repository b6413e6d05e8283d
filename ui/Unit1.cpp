#include "ui/Unit1.h"

#include <commctrl.h>

#include <string>

#include "base/System.h"
#include "base/Text.h"
#include "ui/Design.h"
#include "ui/WindowTexts.h"
#include "win/DynCalls.h"
#include "win/Paint.h"

namespace ui {

namespace {

const wchar_t kFormClass[] = L"TForm1";
const wchar_t kBannerClass[] = L"TSpeedButton";
const UINT_PTR kTimer1Id = 1;
const UINT kTimer1Interval = 1000;

// Design data (pixels at 96 dots per inch); the sizes are in ui/Design.h.
const COLORREF kTeal = RGB(0, 128, 128);
const COLORREF kGray = RGB(128, 128, 128);  // Memo1's font

win::Font MakeFont(int height, bool bold, const wchar_t* face, BYTE charset) {
  win::Font font(::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                               charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, face));
  if (!font) base::sys::ThrowLastError(kErrorFont);
  return font;
}

void RegisterClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC bannerProc) {
  static bool done = false;
  if (done) return;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = formProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = ::LoadIconW(instance, L"MAINICON");
  wc.lpszClassName = kFormClass;
  if (!::RegisterClassW(&wc)) base::sys::ThrowLastError(kErrorWindowClass);

  WNDCLASSW bc = {};
  bc.lpfnWndProc = bannerProc;
  bc.hInstance = instance;
  bc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  bc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  bc.lpszClassName = kBannerClass;
  if (!::RegisterClassW(&bc)) base::sys::ThrowLastError(kErrorWindowClass);
  done = true;
}

HWND Child(const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle, int x,
           int y, int width, int height, HWND parent, HINSTANCE instance) {
  const HWND child = ::CreateWindowExW(exStyle, className, Shown(text).c_str(), style, x, y, width,
                                       height, parent, nullptr, instance, nullptr);
  if (!child) base::sys::ThrowLastError(kErrorWindow);
  return child;
}

}  // namespace

TForm1::TForm1(TApplication& application, Handlers handlers)
    : application_(application), handlers_(std::move(handlers)) {
  HINSTANCE instance = application_.Instance();
  RegisterClasses(instance, &TForm1::WindowProc, &TForm1::BannerProc);

  // Fixed dialog frame, close box only; the client area is the designed one.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
  RECT r = {0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const int left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;

  formFont_ = MakeFont(-11, false, L"MS Sans Serif", DEFAULT_CHARSET);
  bannerFont_ = MakeFont(-15, true, L"Arial", ANSI_CHARSET);
  labelFont_ = MakeFont(-11, true, L"Tahoma", ANSI_CHARSET);

  // Owned by the application's window: the task bar shows that one's button and title.
  if (!Create(exStyle, kFormClass, Shown(kFormCaption).c_str(), style, left, top, width, height,
              application_.Handle(), instance))
    base::sys::ThrowLastError(kErrorWindow);
  CreateComponents();
  application_.SetMainForm(handle_);
  FormCreate();
}

void TForm1::CreateComponents() {
  HINSTANCE instance = application_.Instance();
  ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.Get()), FALSE);
  if (HICON icon = ::LoadIconW(instance, L"MAINICON")) {
    ::SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  // The banner: a flat button that stays disabled, so only the timer starts the sequence.
  SpeedButton1 = Child(kBannerClass, kBannerCaption, WS_CHILD | WS_VISIBLE, 0, 14, 8, 355, 40,
                       handle_, instance);
  ::SendMessageW(SpeedButton1, WM_SETFONT, reinterpret_cast<WPARAM>(bannerFont_.Get()), FALSE);
  ::EnableWindow(SpeedButton1, FALSE);

  Memo1 = Child(L"EDIT", "", WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                WS_EX_CLIENTEDGE, 13, 96, 359, 140, handle_, instance);
  ::SendMessageW(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_.Get()), FALSE);

  ProgressBar1 = Child(PROGRESS_CLASSW, "", WS_CHILD, 0, 14, 48, 355, 17, handle_, instance);
  ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, kProgressInitialMax);

  Label1 = Child(L"STATIC", kLabelInitial, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 14, 239, 3, 13,
                 handle_, instance);
  ::SendMessageW(Label1, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_.Get()), FALSE);

  // Without its timer the window would wait for ever.
  Timer1 = ::SetTimer(handle_, kTimer1Id, kTimer1Interval, nullptr);
  if (!Timer1) base::sys::ThrowLastError(kErrorTimer);
}

void TForm1::FormCreate() {
  if (handlers_.created) handlers_.created();
  ::SetWindowTextW(Label1, L"");
}

void TForm1::Timer1Timer() {
  ::KillTimer(handle_, kTimer1Id);
  Timer1 = 0;
  SpeedButton1Click();
}

void TForm1::SpeedButton1Click() {
  if (handlers_.start) handlers_.start();
}

void TForm1::ShowUpdating() {
  ::SetWindowTextW(Label1, Shown(kStatusUpdating).c_str());
  ::SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
  ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, kProgressSteps);
  ::ShowWindow(ProgressBar1, SW_SHOW);
}

void TForm1::ShowCatalogueDone() {
  ::SendMessageW(ProgressBar1, PBM_DELTAPOS, 1, 0);
  ::SetWindowTextW(Label1, Shown(kStatusDone).c_str());
}

void TForm1::ShowScript(const std::vector<std::string>& lines) {
  // Memo1 only gathers the lines of a script that was written.
  if (lines.empty()) return;
  ::SetWindowTextW(Memo1, Shown(base::text::JoinLines(lines)).c_str());
}

void TForm1::ShowCompletion(const std::string& text, bool completed) {
  application_.Beep();
  application_.Tell(handle_, text, kCompletionCaption,
                    MB_OK | (completed ? MB_ICONINFORMATION : MB_ICONERROR));
}

void TForm1::ShowSessionHeld(const std::string& reason) {
  if (reason.empty())
    win::dyn::ShutdownBlockReasonDestroy(handle_);
  else
    win::dyn::ShutdownBlockReasonCreate(handle_, Shown(reason).c_str());
}

LRESULT TForm1::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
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
        const LRESULT brush = ::DefWindowProcW(handle_, msg, wp, lp);
        ::SetTextColor(reinterpret_cast<HDC>(wp), kGray);
        return brush;
      }
      break;
    case WM_CLOSE:
      // A window disabled by a message box stays until the box is answered: a close sent to it
      // would take the message away unread. Otherwise the run says whether the window may go
      // now: a stage is never cut short by a close, and the report's OK ends the run.
      if (!::IsWindowEnabled(handle_)) return 0;
      if (!handlers_.closing || handlers_.closing()) ::DestroyWindow(handle_);
      return 0;
    case WM_QUERYENDSESSION:
      return handlers_.sessionQuery ? handlers_.sessionQuery() : TRUE;
    case WM_ENDSESSION:
      if (wp && handlers_.sessionEnd) handlers_.sessionEnd();
      return 0;
    case WM_DESTROY:
      if (Timer1) ::KillTimer(handle_, kTimer1Id);
      Timer1 = 0;
      application_.Terminate();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(handle_, msg, wp, lp);
}

// The banner is always drawn disabled: shadow-coloured text over a highlight copy one pixel
// right and down, as a disabled flat button looks.
LRESULT CALLBACK TForm1::BannerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  switch (msg) {
    case WM_SETFONT:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wp));
      if (LOWORD(lp)) ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return ::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    case WM_ENABLE:
      ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT: {
      const win::PaintSession paint(hwnd);
      const HDC dc = paint.Dc();
      RECT rc;
      ::GetClientRect(hwnd, &rc);
      wchar_t text[256];
      const int len = ::GetWindowTextW(hwnd, text, static_cast<int>(std::size(text)));
      const win::SelectedObject font(
          dc, reinterpret_cast<HFONT>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
      ::SetBkMode(dc, TRANSPARENT);
      const UINT fmt = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
      RECT shifted = rc;
      ::OffsetRect(&shifted, 1, 1);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
      ::DrawTextW(dc, text, len, &shifted, fmt);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
      ::DrawTextW(dc, text, len, &rc, fmt);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace ui
