// Drives the real updater end to end: starts it with a chosen current directory, watches its
// top-level windows, reads and answers its message boxes, and reports what it saw on stdout.
//
// One line per event, fields separated by tabs:  <ms since start> <event> <copy> [fields...]
// Texts are the windows' own bytes (code page 1252) with \ CR LF TAB escaped as \\ \r \n \t.
//   start    <copy> <pid>
//   window   <copy> <class> <caption> <owner class>   main window became visible
//   taskbar  <copy> <class> <caption>          a visible window that gets a task bar button
//   msgbox   <copy> <caption> <text> <icon> <main>   icon: none information error warning question
//                                              unknown; main: the main window's state then,
//                                              enabled disabled or - (none)
//   taskbar-close <copy> <class>               WM_SYSCOMMAND SC_CLOSE posted to a task bar
//                                              button's window while a message box shows, as the
//                                              task bar's Close does (--taskbar-close)
//   clock    <copy> <window|msgbox> <after> <by>
//                                              when the event just reported happened, on the system
//                                              clock in microseconds since 1970-01-01 UTC: after
//                                              the last look that did not find it, and no later
//                                              than the look that did
//   ok       <copy> <button id>
//   gone     <copy>                            a message box vanished before it was answered
//   close    <copy>                            WM_CLOSE posted to the main window (--close-after
//                                              MS after it appeared, --close-after-ok MS after the
//                                              last message box was answered, --close-on-text once
//                                              a file, say the updater's log, holds a text)
//   kill     <copy>                            TerminateProcess (--kill-first once the first copy's
//                                              window shows, --kill-when-exists once a file exists)
//   probe    <copy> <answered> <worst us> <unanswered>
//                                              --probe MS: every MS ms, from the main window's
//                                              appearance to the copy's exit, WM_NULL was sent with
//                                              SendMessageTimeout (SMTO_NORMAL, waiting at most
//                                              kProbeWaitMs): how many answered, the longest any of
//                                              them took, and how many did not answer in time
//   mutex    - <name>                          --hold-mutex: the driver owns a mutex of that name
//                                              before the first copy starts, until it ends
//   stale    stale <running|gone>              state of the stale process when the window appeared
//   stale-end stale <running|gone>             its state once the updater copies have exited
//   screenshot <copy> <path>
//   --looks FILE.bmp: what the main window shows a user; FILE.bmp is the window as it looked at
//   its last change before the first message box, FILE.bmp.memo.bmp the memo shown as below
//   geometry <copy> <client w> <client h> <left> <top> <width> <height> <screen w> <screen h>
//            <frame>                           when the main window appeared; frame: the style
//                                              flags caption sysmenu minimizebox maximizebox
//                                              thickframe that it has, blank-separated
//   child    <copy> <class> <text> <x> <y> <w> <h> <visible|hidden> <enabled|disabled>
//                                              each child then, in client coordinates
//   memo     <copy> <darkest> <grey>           the hidden read-only memo, once the progress bar has
//                                              moved, shown for a moment over the client area
//                                              with text in it: the darkest
//                                              channel of any pixel in its client area, and how
//                                              many pixels are RGB(128,128,128)
//   state    <copy> <label> <low> <high> <pos> the status label and the progress bar, first when
//                                              the window appeared, then at each change
//   version  - <FileVersion> <ProductVersion> <fixed file version a.b.c.d>
//                                              the updater executable's version resource
//   stdout   <copy> <text>                     --stdout-pipe: everything the copy wrote to the
//                                              standard output it was given, an anonymous pipe
//                                              (as a distribution tool hands one), read to its end
//   exit     <copy> <exit code>
//   clock    - <GetTickCount at start>         other processes' ticks can be set against the times
//   timeout  -
//   error    - <text>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

#include "win/Handle.h"

namespace {

// Process, thread and event handles: null when empty.
using ProcessHandle = win::Handle;
using ThreadHandle = win::Handle;
using EventHandle = win::Handle;

// GDI objects of the screen grabs: a memory device context the product never makes, and a bitmap.
struct MemoryDcPolicy {
  using Type = HDC;
  static Type Empty() { return nullptr; }
  static void Close(Type dc) { DeleteDC(dc); }
};
using MemoryDc = base::Unique<MemoryDcPolicy>;
using Bitmap = base::Unique<win::policy::GdiObject<HBITMAP>>;

DWORD g_start;

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void report(const std::string& event, const std::string& copy,
            const std::vector<std::string>& fields = {}) {
  std::string line = std::to_string(GetTickCount() - g_start) + "\t" + event + "\t" + copy;
  for (const auto& f : fields) line += "\t" + escape(f);
  line += "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

// The system clock in microseconds since 1970-01-01 UTC: the clock the database and the file system
// stamp their changes with, so that a test can put the driver's sightings in order with those.
long long wallMicros() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const unsigned long long since1601 =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<long long>((since1601 - 116444736000000000ULL) / 10);
}

// A window is only seen by looking, so its moment is the span between the last look that did not
// find it and the look that did.
void reportClock(const std::string& copy, const std::string& event, long long after, long long by) {
  report("clock", copy, {event, std::to_string(after), std::to_string(by)});
}

std::string lastError(const char* what, DWORD err) {
  return std::string(what) + " failed, error " + std::to_string(err);
}

// How long one WM_NULL probe waits for the window to answer: long enough that only a window that
// no longer handles its messages misses it.
const UINT kProbeWaitMs = 10000;

// Paths and the updater's arguments are kept as the driver got them, in Unicode: the updater
// must see exactly the characters a test gave, those no code page holds among them.
struct Options {
  std::string exe;
  std::wstring exeW;
  std::wstring argsW;  // the updater's command line after its own name, as given
  std::wstring cwdW;
  DWORD timeoutMs = 60000;
  DWORD okDelayMs = 0;
  long closeAfterMs = -1;
  long closeAfterOkMs = -1;
  bool secondCopy = false;
  bool killFirst = false;
  bool taskbarClose = false;
  DWORD probeMs = 0;
  std::string holdMutex;
  std::string killWhenExists;
  std::string closeOnTextFile, closeOnText;
  std::string stalePath;
  std::wstring stalePathW;
  std::string screenshot;
  std::string looksShot;    // --looks
  bool stdoutPipe = false;  // --stdout-pipe
};

// In code page 1252, whatever the PC's own: the texts are compared with the program's bytes, and a
// letter the window does not hold as itself reads as "?".
std::string windowText(HWND w) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(w, buf, static_cast<int>(sizeof buf / sizeof buf[0]));
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n) * 2, '\0');
  const int m = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, buf, n, &text[0],
                                    static_cast<int>(text.size()), "?", nullptr);
  text.resize(m > 0 ? static_cast<size_t>(m) : 0);
  return text;
}

std::string className(HWND w) {
  char buf[256];
  int n = GetClassNameA(w, buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// What the task bar shows a button for: visible top-level windows that no other window owns,
// unless they ask not to have one, and those that ask for one.
bool hasTaskbarButton(HWND w) {
  const LONG_PTR ex = GetWindowLongPtrA(w, GWL_EXSTYLE);
  if (ex & WS_EX_APPWINDOW) return true;
  if (ex & WS_EX_TOOLWINDOW) return false;
  return GetWindow(w, GW_OWNER) == nullptr;
}

std::string enabledState(HWND w) {
  if (!w || !IsWindow(w)) return "-";
  return IsWindowEnabled(w) ? "enabled" : "disabled";
}

struct TopWindows {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collectTopWindow(HWND w, LPARAM lp) {
  auto* c = reinterpret_cast<TopWindows*>(lp);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner == c->pid && IsWindowVisible(w)) c->found.push_back(w);
  return TRUE;
}

std::vector<HWND> topWindowsOf(DWORD pid) {
  TopWindows ctx{pid, {}};
  EnumWindows(collectTopWindow, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

BOOL CALLBACK collectChild(HWND w, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
  return TRUE;
}

std::vector<HWND> childrenOf(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, collectChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool isIconStatic(HWND w) {
  return className(w) == "Static" &&
         (static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)) & SS_TYPEMASK) == SS_ICON;
}

// 32-bit pixels of a width x height area, top row first.
using Pixels = std::vector<DWORD>;

Pixels copyArea(HDC src, int x, int y, int width, int height, DWORD fill, HICON icon) {
  Pixels out(static_cast<size_t>(width) * height);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  MemoryDc mem(CreateCompatibleDC(nullptr));
  if (!mem) return out;
  Bitmap bm(CreateDIBSection(mem.Get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bm || !bits) return out;
  HGDIOBJ old = SelectObject(mem.Get(), bm.Get());
  auto* p = static_cast<DWORD*>(bits);
  if (src) {
    BitBlt(mem.Get(), 0, 0, width, height, src, x, y, SRCCOPY);
  } else {
    for (size_t i = 0; i < out.size(); ++i) p[i] = fill;
    DrawIconEx(mem.Get(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  }
  GdiFlush();
  for (size_t i = 0; i < out.size(); ++i) out[i] = p[i] & 0xFFFFFF;
  SelectObject(mem.Get(), old);
  return out;
}

// The icon handle belongs to the other process and cannot be compared or read from here, so the
// icon is told by its pixels: the screen under the icon control against each system icon drawn
// on the same background. "unknown" when none of them matches.
std::string iconOnScreen(HWND iconCtl) {
  RECT r;
  if (!GetWindowRect(iconCtl, &r)) return "unknown";
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return "unknown";
  HDC screen = GetDC(nullptr);
  Pixels shown = copyArea(screen, r.left, r.top, w, h, 0, nullptr);
  ReleaseDC(nullptr, screen);
  const struct {
    LPCSTR id;
    const char* name;
  } candidates[] = {{IDI_INFORMATION, "information"},
                    {IDI_ERROR, "error"},
                    {IDI_WARNING, "warning"},
                    {IDI_QUESTION, "question"}};
  std::string best = "unknown";
  size_t bestDiff = shown.size() / 20 + 1;  // more than 5 % off is no match
  for (const auto& c : candidates) {
    Pixels drawn =
        copyArea(nullptr, 0, 0, w, h, shown.empty() ? 0 : shown[0], LoadIconA(nullptr, c.id));
    size_t diff = 0;
    for (size_t i = 0; i < shown.size(); ++i) diff += shown[i] != drawn[i];
    if (diff < bestDiff) {
      bestDiff = diff;
      best = c.name;
    }
  }
  return best;
}

// The screen shows the box's icon only once the box has painted and while nothing lies over it:
// the console of a script the box's program started may come up above it at any moment. So the
// box is raised above every other window and asked to repaint, and the screen is read again until
// an icon matches or kIconWaitMs have passed.
const DWORD kIconWaitMs = 5000;
const DWORD kIconLookMs = 50;
const DWORD kIconRaiseMs = 500;

void raiseAndRepaint(HWND box) {
  SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

std::string iconKind(HWND box) {
  HWND iconCtl = nullptr;
  for (HWND c : childrenOf(box))
    if (isIconStatic(c)) iconCtl = c;
  if (!iconCtl || !IsWindowVisible(iconCtl)) return "none";
  if (!SendMessageA(iconCtl, STM_GETICON, 0, 0)) return "none";
  const DWORD start = GetTickCount();
  DWORD raisedAt = 0;
  bool raised = false;
  for (;;) {
    const std::string kind = iconOnScreen(iconCtl);
    const DWORD now = GetTickCount();
    if (kind != "unknown" || now - start >= kIconWaitMs) return kind;
    if (!raised || now - raisedAt >= kIconRaiseMs) {
      raiseAndRepaint(box);
      raised = true;
      raisedAt = now;
    }
    Sleep(kIconLookMs);
  }
}

std::string messageText(HWND box) {
  std::string fallback;
  for (HWND c : childrenOf(box)) {
    if (className(c) != "Static" || isIconStatic(c)) continue;
    if (GetDlgCtrlID(c) == 0xFFFF) return windowText(c);
    if (fallback.empty()) fallback = windowText(c);
  }
  return fallback;
}

int okButtonId(HWND box) {
  for (int id : {IDOK, IDCANCEL})
    if (GetDlgItem(box, id)) return id;
  return IDOK;
}

bool saveBitmap(const std::string& path, const Pixels& px, int w, int h) {
  const DWORD rowBytes = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + rowBytes * h;
  ih.biSize = sizeof ih;
  ih.biWidth = w;
  ih.biHeight = h;  // bottom-up
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  ih.biCompression = BI_RGB;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(&fh, sizeof fh, 1, f);
  fwrite(&ih, sizeof ih, 1, f);
  std::vector<unsigned char> row(rowBytes);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      DWORD p = px[static_cast<size_t>(y) * w + x];
      row[x * 3] = p & 0xFF;
      row[x * 3 + 1] = (p >> 8) & 0xFF;
      row[x * 3 + 2] = (p >> 16) & 0xFF;
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  return fclose(f) == 0;
}

bool saveScreenshot(const std::string& path) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  Pixels px = copyArea(screen, 0, 0, w, h, 0, nullptr);
  ReleaseDC(nullptr, screen);
  return saveBitmap(path, px, w, h);
}

// The screen's pixels under a window's rectangle, as a user sees it.
bool saveWindowShot(HWND w, const std::string& path) {
  RECT r;
  if (!GetWindowRect(w, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  Pixels px = copyArea(screen, r.left, r.top, width, height, 0, nullptr);
  ReleaseDC(nullptr, screen);
  return saveBitmap(path, px, width, height);
}

std::string frameFlags(HWND w) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
  std::string flags;
  const struct {
    DWORD bits;
    const char* name;
  } known[] = {{WS_CAPTION, "caption"},
               {WS_SYSMENU, "sysmenu"},
               {WS_MINIMIZEBOX, "minimizebox"},
               {WS_MAXIMIZEBOX, "maximizebox"},
               {WS_THICKFRAME, "thickframe"}};
  for (const auto& k : known) {
    if ((style & k.bits) != k.bits) continue;
    if (!flags.empty()) flags += ' ';
    flags += k.name;
  }
  return flags;
}

void reportGeometry(const std::string& copy, HWND w) {
  RECT client{}, frame{};
  GetClientRect(w, &client);
  GetWindowRect(w, &frame);
  report("geometry", copy,
         {std::to_string(client.right), std::to_string(client.bottom), std::to_string(frame.left),
          std::to_string(frame.top), std::to_string(frame.right - frame.left),
          std::to_string(frame.bottom - frame.top), std::to_string(GetSystemMetrics(SM_CXSCREEN)),
          std::to_string(GetSystemMetrics(SM_CYSCREEN)), frameFlags(w)});
  for (HWND c : childrenOf(w)) {
    if (GetParent(c) != w) continue;
    RECT r{};
    GetWindowRect(c, &r);
    POINT topLeft = {r.left, r.top};
    ScreenToClient(w, &topLeft);
    report(
        "child", copy,
        {className(c), windowText(c), std::to_string(topLeft.x), std::to_string(topLeft.y),
         std::to_string(r.right - r.left), std::to_string(r.bottom - r.top),
         IsWindowVisible(c) ? "visible" : "hidden", IsWindowEnabled(c) ? "enabled" : "disabled"});
  }
}

// The memo is hidden and lies below the client area: it is shown over the client area for a
// moment, with text (its own, or some put there while it has none), so that its text colour can
// be read off the screen; then put back as it was.
void reportMemoColour(const std::string& copy, HWND w, const std::string& picture) {
  HWND memo = nullptr;
  for (HWND c : childrenOf(w))
    if (GetParent(c) == w && className(c) == "Edit") memo = c;
  if (!memo) {
    report("error", "-", {"no memo in the main window"});
    return;
  }
  RECT client{}, before{};
  GetClientRect(w, &client);
  GetWindowRect(memo, &before);
  POINT at = {before.left, before.top};
  ScreenToClient(w, &at);
  const bool empty = GetWindowTextLengthA(memo) == 0;
  if (empty)
    SendMessageA(memo, WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>("MWMWMWMW MWMWMWMW\r\nMWMWMWMW MWMWMWMW"));
  SetWindowPos(memo, HWND_TOP, 0, 0, client.right, client.bottom, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  RedrawWindow(memo, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  // The updater's thread paints it when it next takes up its messages: on a loaded machine that
  // may take a while, so the screen is read until the text shows, for at most about 3 s.
  int darkest = 255;
  long grey = 0;
  for (int attempt = 0; attempt < 10 && grey == 0; ++attempt) {
    Sleep(300);
    RECT inner{};
    GetClientRect(memo, &inner);
    POINT origin = {0, 0};
    ClientToScreen(memo, &origin);
    HDC screen = GetDC(nullptr);
    const Pixels px = copyArea(screen, origin.x, origin.y, inner.right, inner.bottom, 0, nullptr);
    ReleaseDC(nullptr, screen);
    saveBitmap(picture, px, inner.right, inner.bottom);
    darkest = 255;
    for (DWORD p : px) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      darkest = std::min(darkest, std::min(r, std::min(g, b)));
      if (r == 128 && g == 128 && b == 128) ++grey;
    }
  }
  SetWindowPos(memo, nullptr, at.x, at.y, before.right - before.left, before.bottom - before.top,
               SWP_HIDEWINDOW | SWP_NOZORDER | SWP_NOACTIVATE);
  if (empty) SendMessageA(memo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  report("memo", copy, {std::to_string(darkest), std::to_string(grey)});
}

// The status label's text and the progress bar's range and position, as one line.
std::vector<std::string> looksState(HWND w) {
  HWND label = nullptr, progress = nullptr;
  for (HWND c : childrenOf(w)) {
    if (GetParent(c) != w) continue;
    const std::string cls = className(c);
    if (cls == "Static") label = c;
    if (cls == "msctls_progress32") progress = c;
  }
  if (!label || !progress) return {};
  // The label's text comes from the window manager while the bar answers only when the
  // updater's thread takes messages, so one reading can mix two moments (the label from before a
  // change, the bar from after it). A state counts once two readings in a row agree.
  auto read = [&]() -> std::vector<std::string> {
    return {windowText(label), std::to_string(SendMessageA(progress, PBM_GETRANGE, TRUE, 0)),
            std::to_string(SendMessageA(progress, PBM_GETRANGE, FALSE, 0)),
            std::to_string(SendMessageA(progress, PBM_GETPOS, 0, 0))};
  };
  std::vector<std::string> last = read();
  for (int tries = 0; tries < 50; ++tries) {
    std::vector<std::string> again = read();
    if (again == last) return last;
    last = std::move(again);
  }
  return {};  // still changing: the next look reports it
}

void reportVersion(const std::wstring& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::vector<char> data(size);
  if (!size || !GetFileVersionInfoW(exe.c_str(), 0, size, data.data())) {
    report("version", "-", {"", "", ""});
    return;
  }
  auto text = [&](const char* name) {
    const std::string key = std::string("\\StringFileInfo\\041604E4\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
      return std::string();
    return std::string(value);
  };
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  std::string numbers;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
              std::to_string(LOWORD(fixed->dwFileVersionLS));
  }
  report("version", "-", {text("FileVersion"), text("ProductVersion"), numbers});
}

// Sends WM_NULL to the main window from a thread of its own, so that a window that does not
// answer never holds up the driver's own loop.
class Prober {
 public:
  explicit Prober(DWORD intervalMs) : intervalMs_(intervalMs) {
    QueryPerformanceFrequency(&frequency_);
    stop_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  }
  ~Prober() { Stop(); }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  void Start(HWND window) {
    if (thread_ || !stop_) return;
    window_ = window;
    thread_.Reset(CreateThread(nullptr, 0, &Prober::Run, this, 0, nullptr));
  }
  // Ends the probing; the counts are final afterwards.
  void Stop() {
    if (!thread_) return;
    SetEvent(stop_.Get());
    WaitForSingleObject(thread_.Get(), INFINITE);
    thread_.Reset();
  }
  bool Started() const { return window_ != nullptr; }
  long answered = 0, unanswered = 0;
  long long worstMicros = 0;

 private:
  static DWORD WINAPI Run(LPVOID self) {
    static_cast<Prober*>(self)->Loop();
    return 0;
  }
  void Loop() {
    while (WaitForSingleObject(stop_.Get(), intervalMs_) == WAIT_TIMEOUT) {
      if (!IsWindow(window_)) continue;
      LARGE_INTEGER before, after;
      QueryPerformanceCounter(&before);
      DWORD_PTR result = 0;
      const LRESULT ok =
          SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, kProbeWaitMs, &result);
      const DWORD err = GetLastError();
      QueryPerformanceCounter(&after);
      const long long micros = (after.QuadPart - before.QuadPart) * 1000000 / frequency_.QuadPart;
      if (ok) {
        ++answered;
        if (micros > worstMicros) worstMicros = micros;
      } else if (err == ERROR_TIMEOUT && IsWindow(window_)) {
        ++unanswered;
        if (micros > worstMicros) worstMicros = micros;
      }
    }
  }

  DWORD intervalMs_;
  LARGE_INTEGER frequency_{};
  HWND window_ = nullptr;
  win::Handle stop_;
  win::Handle thread_;
};

struct Copy {
  std::string tag;
  ProcessHandle process;
  DWORD pid = 0;
  bool exited = false;
  HWND mainWindow = nullptr;
  DWORD windowAt = 0;
  bool closeSent = false;
  DWORD lastOkAt = 0;
  std::set<HWND> boxesSeen;
  std::set<HWND> taskbarSeen;
  long long lookedAt = 0;  // system clock before the last look at the copy's windows
  std::map<HWND, DWORD> okDue;
  std::unique_ptr<Prober> prober;
  std::vector<std::string> looks;  // the last state reported (--looks)
  bool memoChecked = false;
  ProcessHandle stdoutRead;  // the read end of its standard output, with --stdout-pipe
  std::string stdoutText;
};

// Reads what the pipe holds now without waiting; false once the writer has gone.
bool drainPipe(const ProcessHandle& pipe, std::string& text) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(pipe.Get(), buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
    text.append(buffer, n);
  }
}

bool startProcess(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd,
                  ProcessHandle& process, DWORD& pid, ProcessHandle* stdoutRead = nullptr) {
  std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Only the write end is inherited; the copy gets no input and no error output.
  ProcessHandle stdoutWrite;
  if (stdoutRead) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
      report("error", "-", {lastError("CreatePipe", GetLastError())});
      return false;
    }
    stdoutRead->Reset(readEnd);
    stdoutWrite.Reset(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
  }
  const BOOL inheritHandles = stdoutRead ? TRUE : FALSE;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe.c_str(), cmdBuf.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                           cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  DWORD err = GetLastError();
  // Wine's process start has failed once in many runs with an internal error before the program
  // ran at all: one more try, reported, so a case never fails on the start of its program.
  if (!ok && err == ERROR_INTERNAL_ERROR) {
    report("retry", "-", {lastError("CreateProcess", err)});
    Sleep(200);
    ok = CreateProcessW(exe.c_str(), cmdBuf.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    err = GetLastError();
  }
  if (!ok) {
    report("error", "-", {lastError("CreateProcess", err)});
    return false;
  }
  ThreadHandle thread(pi.hThread);
  process.Reset(pi.hProcess);
  pid = pi.dwProcessId;
  return true;
}

bool startCopy(const Options& opt, const std::string& tag,
               std::vector<std::unique_ptr<Copy>>& copies) {
  auto c = std::make_unique<Copy>();
  c->tag = tag;
  c->lookedAt = wallMicros();  // none of its windows can be there before it starts
  if (!startProcess(opt.exeW, opt.argsW, opt.cwdW, c->process, c->pid,
                    opt.stdoutPipe ? &c->stdoutRead : nullptr))
    return false;
  report("start", tag, {std::to_string(c->pid)});
  copies.push_back(std::move(c));
  return true;
}

// What a file holds now; empty when it cannot be read. Others may be writing it.
std::string fileText(const std::string& path) {
  win::FileHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string text;
  if (!file) return text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

bool running(const ProcessHandle& p) {
  return p && WaitForSingleObject(p.Get(), 0) == WAIT_TIMEOUT;
}

void usage() {
  fputs(
      "usage: e2e_driver [--cwd DIR] [--args TEXT] [--timeout MS] [--ok-delay MS] [--close-after "
      "MS]\n"
      "                  [--close-after-ok MS] [--second-copy] [--kill-first] [--stale PATH] "
      "[--screenshot FILE.bmp]\n"
      "                  [--taskbar-close] [--probe MS] [--hold-mutex NAME] [--kill-when-exists "
      "FILE]\n"
      "                  [--close-on-text FILE TEXT] [--looks FILE.bmp]\n"
      "                  EXE\n"
      "       e2e_driver --sleep SECONDS [READY_EVENT]\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  g_start = GetTickCount();
  // The same arguments in Unicode, for what is handed on to the updater.
  int wargc = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (!wargv || wargc != argc) {
    report("error", "-", {"the command line reads differently in Unicode"});
    return 2;
  }
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        exit(2);
      }
      return argv[++i];
    };
    auto wideValue = [&]() -> std::wstring {
      value();
      return wargv[i];
    };
    if (a == "--sleep") {
      // The stale copy: tells the driver it runs, then waits to be ended.
      const DWORD seconds = static_cast<DWORD>(atoi(value().c_str()));
      if (i + 1 < argc) {
        EventHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[i + 1]));
        if (ready) SetEvent(ready.Get());
      }
      Sleep(seconds * 1000);
      return 0;
    } else if (a == "--cwd") {
      opt.cwdW = wideValue();
    } else if (a == "--args") {
      opt.argsW = wideValue();
    } else if (a == "--timeout") {
      opt.timeoutMs = static_cast<DWORD>(atol(value().c_str()));
    } else if (a == "--ok-delay") {
      opt.okDelayMs = static_cast<DWORD>(atol(value().c_str()));
    } else if (a == "--close-after") {
      opt.closeAfterMs = atol(value().c_str());
    } else if (a == "--close-after-ok") {
      opt.closeAfterOkMs = atol(value().c_str());
    } else if (a == "--second-copy") {
      opt.secondCopy = true;
    } else if (a == "--kill-first") {
      opt.killFirst = true;
    } else if (a == "--taskbar-close") {
      opt.taskbarClose = true;
    } else if (a == "--probe") {
      opt.probeMs = static_cast<DWORD>(atol(value().c_str()));
    } else if (a == "--hold-mutex") {
      opt.holdMutex = value();
    } else if (a == "--kill-when-exists") {
      opt.killWhenExists = value();
    } else if (a == "--close-on-text") {
      opt.closeOnTextFile = value();
      opt.closeOnText = value();
    } else if (a == "--stale") {
      opt.stalePathW = wideValue();
      opt.stalePath = argv[i];
    } else if (a == "--looks") {
      opt.looksShot = value();
    } else if (a == "--stdout-pipe") {
      opt.stdoutPipe = true;
    } else if (a == "--screenshot") {
      opt.screenshot = value();
    } else if (!a.empty() && a[0] != '-' && opt.exe.empty()) {
      opt.exe = a;
      opt.exeW = wargv[i];
    } else {
      usage();
      return 2;
    }
  }
  if (opt.exe.empty()) {
    usage();
    return 2;
  }
  report("clock", "-", {std::to_string(g_start)});
  if (!opt.looksShot.empty()) reportVersion(opt.exeW);

  ProcessHandle stale;
  if (!opt.stalePath.empty()) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
      report("error", "-", {"GetModuleFileName failed"});
      return 2;
    }
    BOOL copied = CopyFileW(self, opt.stalePathW.c_str(), FALSE);
    DWORD err = GetLastError();
    if (!copied) {
      report("error", "-", {lastError("CopyFile", err)});
      return 2;
    }
    // The updater can only tell a process by its executable's name once the process runs:
    // it is started when the stale copy has said so.
    const std::string readyName = "e2e-stale-ready-" + std::to_string(GetCurrentProcessId());
    EventHandle ready(CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
    err = GetLastError();
    if (!ready) {
      report("error", "-", {lastError("CreateEvent", err)});
      return 2;
    }
    DWORD pid = 0;
    const std::wstring sleepArgs =
        L"--sleep 300 " + std::wstring(readyName.begin(), readyName.end());
    if (!startProcess(opt.stalePathW, sleepArgs, L"", stale, pid)) return 2;
    report("start", "stale", {std::to_string(pid)});
    const HANDLE waitFor[] = {ready.Get(), stale.Get()};
    if (WaitForMultipleObjects(2, waitFor, FALSE, 30000) != WAIT_OBJECT_0) {
      report("error", "-", {"the stale copy did not start"});
      if (running(stale)) TerminateProcess(stale.Get(), 0);
      return 2;
    }
  }

  // Any program may hold a mutex of the updater's name.
  win::Handle squatted;
  if (!opt.holdMutex.empty()) {
    squatted.Reset(CreateMutexA(nullptr, TRUE, opt.holdMutex.c_str()));
    const DWORD err = GetLastError();
    if (!squatted || err == ERROR_ALREADY_EXISTS) {
      report("error", "-", {lastError("CreateMutex", err)});
      return 2;
    }
    report("mutex", "-", {opt.holdMutex});
  }

  std::vector<std::unique_ptr<Copy>> copies;
  if (!startCopy(opt, "1", copies)) return 2;
  bool secondStarted = false;
  bool screenshotTaken = opt.screenshot.empty();

  for (;;) {
    const DWORD now = GetTickCount();
    if (now - g_start > opt.timeoutMs) {
      for (auto& c : copies) {
        if (c->exited) continue;
        TerminateProcess(c->process.Get(), 259);
        if (c->prober) {
          c->prober->Stop();
          report("probe", c->tag,
                 {std::to_string(c->prober->answered), std::to_string(c->prober->worstMicros),
                  std::to_string(c->prober->unanswered)});
        }
      }
      if (running(stale)) TerminateProcess(stale.Get(), 0);
      report("timeout", "-");
      return 3;
    }
    bool allExited = true;
    for (size_t k = 0; k < copies.size(); ++k) {
      Copy& c = *copies[k];
      if (c.exited) continue;
      const long long lookStart = wallMicros();
      const std::vector<HWND> windows = topWindowsOf(c.pid);
      const long long lookEnd = wallMicros();
      const long long notBefore = c.lookedAt;
      c.lookedAt = lookStart;
      for (HWND w : windows) {
        const std::string cls = className(w);
        if (hasTaskbarButton(w) && !c.taskbarSeen.count(w)) {
          c.taskbarSeen.insert(w);
          report("taskbar", c.tag, {cls, windowText(w)});
        }
        if (cls == "TForm1" && !c.mainWindow) {
          c.mainWindow = w;
          c.windowAt = GetTickCount();
          if (opt.probeMs && k == 0) {
            c.prober = std::make_unique<Prober>(opt.probeMs);
            c.prober->Start(w);
          }
          const HWND owner = GetWindow(w, GW_OWNER);
          report("window", c.tag, {cls, windowText(w), owner ? className(owner) : ""});
          reportClock(c.tag, "window", notBefore, lookEnd);
          if (k == 0 && !opt.looksShot.empty()) {
            reportGeometry(c.tag, w);
            c.looks = looksState(w);
            report("state", c.tag, c.looks);
            if (!saveWindowShot(w, opt.looksShot))
              report("error", "-", {"window picture not saved"});
          }
          if (k == 0 && stale) {
            // Termination is not instant: give a killed process a moment to go.
            const bool gone = WaitForSingleObject(stale.Get(), 500) == WAIT_OBJECT_0;
            report("stale", "stale", {gone ? "gone" : "running"});
          }
        } else if (cls == "#32770" && !c.boxesSeen.count(w)) {
          c.boxesSeen.insert(w);
          report("msgbox", c.tag,
                 {windowText(w), messageText(w), iconKind(w), enabledState(c.mainWindow)});
          reportClock(c.tag, "msgbox", notBefore, lookEnd);
          if (opt.taskbarClose) {
            for (HWND t : c.taskbarSeen) {
              if (!IsWindow(t) || t == w) continue;
              PostMessageA(t, WM_SYSCOMMAND, SC_CLOSE, 0);
              report("taskbar-close", c.tag, {className(t)});
            }
          }
          if (!screenshotTaken) {
            screenshotTaken = true;
            if (saveScreenshot(opt.screenshot))
              report("screenshot", c.tag, {opt.screenshot});
            else
              report("error", "-", {"screenshot not saved"});
          }
          c.okDue[w] = GetTickCount() + opt.okDelayMs;
        }
      }
      // Until the first message box, which would lie over the window in a picture of it.
      if (k == 0 && !opt.looksShot.empty() && c.mainWindow && c.boxesSeen.empty() &&
          IsWindow(c.mainWindow)) {
        const std::vector<std::string> now = looksState(c.mainWindow);
        if (!now.empty() && now != c.looks) {
          c.looks = now;
          report("state", c.tag, now);
          // Once it has painted what changed.
          Sleep(100);
          if (!saveWindowShot(c.mainWindow, opt.looksShot))
            report("error", "-", {"window picture not saved"});
          // After the catalogue stage: the script stage then holds the window for a
          // second and more before its message box, and the memo has its lines.
          if (!c.memoChecked && now[3] != "0") {
            c.memoChecked = true;
            reportMemoColour(c.tag, c.mainWindow, opt.looksShot + ".memo.bmp");
          }
        }
      }
      for (auto it = c.okDue.begin(); it != c.okDue.end();) {
        if (GetTickCount() < it->second) {
          ++it;
          continue;
        }
        if (!IsWindow(it->first)) {
          report("gone", c.tag);
          it = c.okDue.erase(it);
          continue;
        }
        const int id = okButtonId(it->first);
        PostMessageA(it->first, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(it->first, id)));
        report("ok", c.tag, {std::to_string(id)});
        c.lastOkAt = GetTickCount();
        it = c.okDue.erase(it);
      }
      const bool closeDue =
          !c.closeSent &&
          ((!opt.closeOnText.empty() && c.mainWindow &&
            fileText(opt.closeOnTextFile).find(opt.closeOnText) != std::string::npos) ||
           (opt.closeAfterMs >= 0 &&
            GetTickCount() - c.windowAt >= static_cast<DWORD>(opt.closeAfterMs)) ||
           (opt.closeAfterOkMs >= 0 && c.lastOkAt && c.okDue.empty() &&
            GetTickCount() - c.lastOkAt >= static_cast<DWORD>(opt.closeAfterOkMs)));
      if (c.mainWindow && closeDue && k == 0) {
        c.closeSent = true;
        PostMessageA(c.mainWindow, WM_CLOSE, 0, 0);
        report("close", c.tag);
      }
      if (k == 0 && !opt.killWhenExists.empty() &&
          GetFileAttributesA(opt.killWhenExists.c_str()) != INVALID_FILE_ATTRIBUTES) {
        opt.killWhenExists.clear();
        TerminateProcess(c.process.Get(), 9);
        report("kill", c.tag);
        WaitForSingleObject(c.process.Get(), 10000);
      }
      if (k == 0 && c.mainWindow && !secondStarted && (opt.secondCopy || opt.killFirst)) {
        secondStarted = true;
        if (opt.killFirst) {
          TerminateProcess(c.process.Get(), 9);
          report("kill", c.tag);
          WaitForSingleObject(c.process.Get(), 10000);
        }
        // may reallocate copies; c stays valid (owned by unique_ptr)
        if (!startCopy(opt, "2", copies)) return 2;
      }
      // Read as it comes, so a writer never waits for room in the pipe.
      if (c.stdoutRead) drainPipe(c.stdoutRead, c.stdoutText);
      if (WaitForSingleObject(c.process.Get(), 0) == WAIT_OBJECT_0) {
        if (c.stdoutRead) {
          // Until the write end is gone (a process that inherited it may hold it a little longer).
          for (int waited = 0; drainPipe(c.stdoutRead, c.stdoutText) && waited < 5000; waited += 10)
            Sleep(10);
          report("stdout", c.tag, {c.stdoutText});
        }
        DWORD code = 0;
        GetExitCodeProcess(c.process.Get(), &code);
        c.exited = true;
        if (c.prober) {
          c.prober->Stop();
          report("probe", c.tag,
                 {std::to_string(c.prober->answered), std::to_string(c.prober->worstMicros),
                  std::to_string(c.prober->unanswered)});
        }
        report("exit", c.tag, {std::to_string(code)});
      } else {
        allExited = false;
      }
    }
    if (allExited) break;
    Sleep(20);
  }
  if (stale) {
    report("stale-end", "stale", {running(stale) ? "running" : "gone"});
    if (running(stale)) TerminateProcess(stale.Get(), 0);
  }
  return 0;
}
