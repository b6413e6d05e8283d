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
//                                              (as a distribution tool hands one), read to its end;
//                                              --stdout-unread: the same pipe, but full before the
//                                              copy starts and read only once it has exited
//   quit     <copy> <posted|error>             --quit-on-text FILE TEXT: WM_QUIT posted to the
//                                              thread of the copy's windows once it has one and
//                                              the file holds the text
//   end-session <copy> <wineboot's exit code>  --end-session-on-text FILE TEXT: Windows' own
//                                              session end (wineboot --end-session, with --force
//                                              after --end-session-force), at the same moment
//   force-end <copy> <answers> <ended-itself|terminated>
//                                              --force-end-on-text FILE TEXT: at the same moment,
//                                              WM_QUERYENDSESSION then WM_ENDSESSION (critical)
//                                              sent to each of its windows, hidden ones too
//                                              (answers: 1 agreed, 0 refused, - none), then the
//                                              process ended with code 0 if it still ran
//   exit     <copy> <exit code>
//   clock    - <GetTickCount at start>         other processes' ticks can be set against the times
//   codepages - <ANSI> <OEM>                   the code pages this Wine gives a program (GetACP,
//                                              GetOEMCP): the updater, started with the same
//                                              environment, gets the same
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

#include "tests/support/StartProcess.h"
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
  std::string looksShot;      // --looks
  bool stdoutPipe = false;    // --stdout-pipe
  bool stdoutUnread = false;  // --stdout-unread
  // Once the first copy has a window and the file holds the text: a quit message posted to its
  // thread, Windows' own session end (wineboot), or one forced by the driver.
  std::string quitOnTextFile, quitOnText;
  std::string endSessionOnTextFile, endSessionOnText;
  bool endSessionForce = false;  // --end-session-force: wineboot's --force too
  std::string forceEndOnTextFile, forceEndOnText;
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
  bool hiddenToo;
  std::vector<HWND> found;
};

BOOL CALLBACK collectTopWindow(HWND w, LPARAM lp) {
  auto* c = reinterpret_cast<TopWindows*>(lp);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner == c->pid && (c->hiddenToo || IsWindowVisible(w))) c->found.push_back(w);
  return TRUE;
}

// The process's visible top-level windows; with hiddenToo, every one (the system sends the
// session's end to hidden windows as well).
std::vector<HWND> topWindowsOf(DWORD pid, bool hiddenToo = false) {
  TopWindows ctx{pid, hiddenToo, {}};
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
  std::unique_ptr<class PipeFiller> filler;  // --stdout-unread: what keeps that pipe full
  bool closeOnTextSent = false;
  bool quitSent = false;
  bool endSessionSent = false;
  bool forceEndSent = false;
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

// Writes to the write end of a pipe that nobody reads until it is full, from a thread of its own,
// and keeps it full: a caller that hands a program its standard output and reads it only after
// the program's exit. Stop lets it end once the pipe has room again.
class PipeFiller {
 public:
  explicit PipeFiller(HANDLE writeEnd) {
    HANDLE own = nullptr;
    DuplicateHandle(GetCurrentProcess(), writeEnd, GetCurrentProcess(), &own, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    pipe_.Reset(own);
    thread_.Reset(CreateThread(nullptr, 0, &PipeFiller::Run, this, 0, nullptr));
    // Full once a write has not come back for a while.
    for (long seen = -1; written_ != seen;) {
      seen = written_;
      Sleep(300);
    }
  }
  ~PipeFiller() {
    stop_ = true;
    if (thread_) WaitForSingleObject(thread_.Get(), 10000);
  }
  void Stop() { stop_ = true; }
  PipeFiller(const PipeFiller&) = delete;
  PipeFiller& operator=(const PipeFiller&) = delete;

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* f = static_cast<PipeFiller*>(self);
    const std::string block(4096, '#');
    DWORD n = 0;
    while (!f->stop_ && WriteFile(f->pipe_.Get(), block.data(), 4096, &n, nullptr)) ++f->written_;
    f->pipe_.Reset();
    return 0;
  }
  win::Handle pipe_;
  win::Handle thread_;
  volatile long written_ = 0;
  volatile bool stop_ = false;
};

bool startProcess(const std::wstring& exe, const std::wstring& args, const std::wstring& cwd,
                  ProcessHandle& process, DWORD& pid, ProcessHandle* stdoutRead = nullptr,
                  std::unique_ptr<PipeFiller>* filler = nullptr) {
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
    if (filler) *filler = std::make_unique<PipeFiller>(writeEnd);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
  }
  const BOOL inheritHandles = stdoutRead ? TRUE : FALSE;
  PROCESS_INFORMATION pi{};
  DWORD err = ERROR_SUCCESS;
  const bool ok = testsupport::StartProcess(exe.c_str(), cmdBuf.data(), inheritHandles,
                                            cwd.empty() ? nullptr : cwd.c_str(), si, pi, err);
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
  const bool pipe = opt.stdoutPipe || opt.stdoutUnread;
  if (!startProcess(opt.exeW, opt.argsW, opt.cwdW, c->process, c->pid,
                    pipe ? &c->stdoutRead : nullptr, opt.stdoutUnread ? &c->filler : nullptr))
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

// ---- the options: one row each ---------------------------------------------------------------

struct Values {
  std::vector<std::string> narrow;  // as the driver's own code page has them
  std::vector<std::wstring> wide;   // as given
};

struct OptionRow {
  const char* name;
  const char* values;  // what follows the name, for the usage line; blank-separated
  void (*set)(Options&, const Values&);
};

long Number(const std::string& s) { return atol(s.c_str()); }

const OptionRow kOptionRows[] = {
    {"--cwd", "DIR", [](Options& o, const Values& v) { o.cwdW = v.wide[0]; }},
    {"--args", "TEXT", [](Options& o, const Values& v) { o.argsW = v.wide[0]; }},
    {"--timeout", "MS",
     [](Options& o, const Values& v) { o.timeoutMs = static_cast<DWORD>(Number(v.narrow[0])); }},
    {"--ok-delay", "MS",
     [](Options& o, const Values& v) { o.okDelayMs = static_cast<DWORD>(Number(v.narrow[0])); }},
    {"--close-after", "MS",
     [](Options& o, const Values& v) { o.closeAfterMs = Number(v.narrow[0]); }},
    {"--close-after-ok", "MS",
     [](Options& o, const Values& v) { o.closeAfterOkMs = Number(v.narrow[0]); }},
    {"--close-on-text", "FILE TEXT",
     [](Options& o, const Values& v) {
       o.closeOnTextFile = v.narrow[0];
       o.closeOnText = v.narrow[1];
     }},
    {"--second-copy", "", [](Options& o, const Values&) { o.secondCopy = true; }},
    {"--kill-first", "", [](Options& o, const Values&) { o.killFirst = true; }},
    {"--taskbar-close", "", [](Options& o, const Values&) { o.taskbarClose = true; }},
    {"--probe", "MS",
     [](Options& o, const Values& v) { o.probeMs = static_cast<DWORD>(Number(v.narrow[0])); }},
    {"--hold-mutex", "NAME", [](Options& o, const Values& v) { o.holdMutex = v.narrow[0]; }},
    {"--kill-when-exists", "FILE",
     [](Options& o, const Values& v) { o.killWhenExists = v.narrow[0]; }},
    {"--stale", "PATH",
     [](Options& o, const Values& v) {
       o.stalePathW = v.wide[0];
       o.stalePath = v.narrow[0];
     }},
    {"--looks", "FILE.bmp", [](Options& o, const Values& v) { o.looksShot = v.narrow[0]; }},
    {"--stdout-pipe", "", [](Options& o, const Values&) { o.stdoutPipe = true; }},
    {"--stdout-unread", "", [](Options& o, const Values&) { o.stdoutUnread = true; }},
    {"--screenshot", "FILE.bmp", [](Options& o, const Values& v) { o.screenshot = v.narrow[0]; }},
    {"--quit-on-text", "FILE TEXT",
     [](Options& o, const Values& v) {
       o.quitOnTextFile = v.narrow[0];
       o.quitOnText = v.narrow[1];
     }},
    {"--end-session-on-text", "FILE TEXT",
     [](Options& o, const Values& v) {
       o.endSessionOnTextFile = v.narrow[0];
       o.endSessionOnText = v.narrow[1];
     }},
    {"--end-session-force", "", [](Options& o, const Values&) { o.endSessionForce = true; }},
    {"--force-end-on-text", "FILE TEXT",
     [](Options& o, const Values& v) {
       o.forceEndOnTextFile = v.narrow[0];
       o.forceEndOnText = v.narrow[1];
     }},
};

void usage() {
  std::string text = "usage: e2e_driver";
  for (const OptionRow& row : kOptionRows)
    text += std::string(" [") + row.name + (*row.values ? " " : "") + row.values + "]";
  text += " EXE\n       e2e_driver --sleep SECONDS [READY_EVENT]\n";
  fputs(text.c_str(), stderr);
}

// How many blank-separated words a row's values have.
int ValueCount(const OptionRow& row) {
  int n = 0;
  for (const char* p = row.values; *p; ++p)
    if ((p == row.values || p[-1] == ' ') && *p != ' ') ++n;
  return n;
}

// ---- what the driver does while the copies run: one function each ---------------------------

// The state of one drive: the options, the copies, the stale process.
struct Drive {
  Options opt;
  std::vector<std::unique_ptr<Copy>> copies;
  ProcessHandle stale;
  bool secondStarted = false;
  bool screenshotTaken = true;
};

// Reports the copy's windows as they appear: the main window, task bar buttons, message boxes
// (whose OK is then due after the OK delay).
void WatchWindows(Drive& d, Copy& c, bool first) {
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
      if (d.opt.probeMs && first) {
        c.prober = std::make_unique<Prober>(d.opt.probeMs);
        c.prober->Start(w);
      }
      const HWND owner = GetWindow(w, GW_OWNER);
      report("window", c.tag, {cls, windowText(w), owner ? className(owner) : ""});
      reportClock(c.tag, "window", notBefore, lookEnd);
      if (first && !d.opt.looksShot.empty()) {
        reportGeometry(c.tag, w);
        c.looks = looksState(w);
        report("state", c.tag, c.looks);
        if (!saveWindowShot(w, d.opt.looksShot)) report("error", "-", {"window picture not saved"});
      }
      if (first && d.stale) {
        // Termination is not instant: give a killed process a moment to go.
        const bool gone = WaitForSingleObject(d.stale.Get(), 500) == WAIT_OBJECT_0;
        report("stale", "stale", {gone ? "gone" : "running"});
      }
    } else if (cls == "#32770" && !c.boxesSeen.count(w)) {
      c.boxesSeen.insert(w);
      report("msgbox", c.tag,
             {windowText(w), messageText(w), iconKind(w), enabledState(c.mainWindow)});
      reportClock(c.tag, "msgbox", notBefore, lookEnd);
      if (d.opt.taskbarClose) {
        for (HWND t : c.taskbarSeen) {
          if (!IsWindow(t) || t == w) continue;
          PostMessageA(t, WM_SYSCOMMAND, SC_CLOSE, 0);
          report("taskbar-close", c.tag, {className(t)});
        }
      }
      if (!d.screenshotTaken) {
        d.screenshotTaken = true;
        if (saveScreenshot(d.opt.screenshot))
          report("screenshot", c.tag, {d.opt.screenshot});
        else
          report("error", "-", {"screenshot not saved"});
      }
      c.okDue[w] = GetTickCount() + d.opt.okDelayMs;
    }
  }
}

// --looks: each change of what the main window shows, until the first message box, which would
// lie over the window in a picture of it.
void ReportLooks(const Drive& d, Copy& c) {
  if (d.opt.looksShot.empty() || !c.mainWindow || !c.boxesSeen.empty() || !IsWindow(c.mainWindow))
    return;
  const std::vector<std::string> now = looksState(c.mainWindow);
  if (now.empty() || now == c.looks) return;
  c.looks = now;
  report("state", c.tag, now);
  // Once it has painted what changed.
  Sleep(100);
  if (!saveWindowShot(c.mainWindow, d.opt.looksShot))
    report("error", "-", {"window picture not saved"});
  // After the catalogue stage: the script stage then holds the window for a second and more
  // before its message box, and the memo has its lines.
  if (!c.memoChecked && now[3] != "0") {
    c.memoChecked = true;
    reportMemoColour(c.tag, c.mainWindow, d.opt.looksShot + ".memo.bmp");
  }
}

void PressOkWhenDue(Copy& c) {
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
}

// The main window's status label, hidden or not; empty when there is none.
std::string statusLabel(DWORD pid) {
  for (HWND w : topWindowsOf(pid, true)) {
    if (className(w) != "TForm1") continue;
    for (HWND child : childrenOf(w))
      if (className(child) == "Static") return windowText(child);
  }
  return std::string();
}

// The copy has a window (hidden ones count: the system's messages reach them too), and file
// holds text; the file "label" is the main window's status label, which says when the update
// has started ("Atualizando, aguarde...").
bool OnText(const Copy& c, const std::string& file, const std::string& text) {
  if (text.empty()) return false;
  if (topWindowsOf(c.pid, true).empty()) return false;
  const std::string holds = file == "label" ? statusLabel(c.pid) : fileText(file);
  return holds.find(text) != std::string::npos;
}

// Each way of asking closes once: on the text, and after a time.
void CloseWhenDue(const Drive& d, Copy& c) {
  const Options& o = d.opt;
  if (!c.mainWindow) return;
  const DWORD now = GetTickCount();
  const bool onText = !c.closeOnTextSent && !o.closeOnText.empty() &&
                      fileText(o.closeOnTextFile).find(o.closeOnText) != std::string::npos;
  const bool onTime =
      !c.closeSent &&
      ((o.closeAfterMs >= 0 && now - c.windowAt >= static_cast<DWORD>(o.closeAfterMs)) ||
       (o.closeAfterOkMs >= 0 && c.lastOkAt && c.okDue.empty() &&
        now - c.lastOkAt >= static_cast<DWORD>(o.closeAfterOkMs)));
  if (!onText && !onTime) return;
  c.closeOnTextSent = c.closeOnTextSent || onText;
  c.closeSent = c.closeSent || onTime;
  PostMessageA(c.mainWindow, WM_CLOSE, 0, 0);
  report("close", c.tag);
}

// A quit message posted to the thread of the copy's windows, as a program outside may post one.
void QuitWhenDue(const Drive& d, Copy& c) {
  if (c.quitSent || !OnText(c, d.opt.quitOnTextFile, d.opt.quitOnText)) return;
  c.quitSent = true;
  const std::vector<HWND> windows = topWindowsOf(c.pid, true);
  const DWORD thread = GetWindowThreadProcessId(windows.front(), nullptr);
  const BOOL posted = PostThreadMessageA(thread, WM_QUIT, 0, 0);
  report("quit", c.tag, {posted ? "posted" : lastError("PostThreadMessage", GetLastError())});
}

// Windows' own end of the session: wineboot asks every window, then ends what still runs.
void EndSessionWhenDue(const Drive& d, Copy& c) {
  if (c.endSessionSent || !OnText(c, d.opt.endSessionOnTextFile, d.opt.endSessionOnText)) return;
  c.endSessionSent = true;
  ProcessHandle wineboot;
  DWORD pid = 0;
  const std::wstring args = d.opt.endSessionForce ? L"--end-session --force" : L"--end-session";
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  if (!startProcess(std::wstring(system) + L"\\wineboot.exe", args, L"", wineboot, pid)) return;
  WaitForSingleObject(wineboot.Get(), 60000);
  DWORD code = 0;
  GetExitCodeProcess(wineboot.Get(), &code);
  report("end-session", c.tag, {std::to_string(code)});
}

// A session that ends whatever the answers: the system asks each window, tells each that the
// session ends (critically), and ends the process with code 0 if it still runs.
void ForceEndWhenDue(const Drive& d, Copy& c) {
  if (c.forceEndSent || !OnText(c, d.opt.forceEndOnTextFile, d.opt.forceEndOnText)) return;
  c.forceEndSent = true;
  const std::vector<HWND> windows = topWindowsOf(c.pid, true);
  std::string answers;
  for (HWND w : windows) {
    DWORD_PTR answer = 0;
    const bool answered = SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0, ENDSESSION_CRITICAL,
                                              SMTO_NORMAL, 5000, &answer) != 0;
    answers += answered ? (answer ? "1" : "0") : "-";
  }
  for (HWND w : windows) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(w, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL, SMTO_NORMAL, 5000, &ignored);
  }
  const bool ended = WaitForSingleObject(c.process.Get(), 1000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(c.process.Get(), 0);
  report("force-end", c.tag, {answers, ended ? "ended-itself" : "terminated"});
}

void KillWhenFileExists(Drive& d, Copy& c) {
  if (d.opt.killWhenExists.empty() ||
      GetFileAttributesA(d.opt.killWhenExists.c_str()) == INVALID_FILE_ATTRIBUTES)
    return;
  d.opt.killWhenExists.clear();
  TerminateProcess(c.process.Get(), 9);
  report("kill", c.tag);
  WaitForSingleObject(c.process.Get(), 10000);
}

// --second-copy and --kill-first: once the first copy's window shows. False when the second
// could not be started.
bool SecondCopyWhenDue(Drive& d, Copy& first) {
  if (!first.mainWindow || d.secondStarted || !(d.opt.secondCopy || d.opt.killFirst)) return true;
  d.secondStarted = true;
  if (d.opt.killFirst) {
    TerminateProcess(first.process.Get(), 9);
    report("kill", first.tag);
    WaitForSingleObject(first.process.Get(), 10000);
  }
  return startCopy(d.opt, "2", d.copies);
}

void ReportProbes(Copy& c) {
  if (!c.prober) return;
  c.prober->Stop();
  report("probe", c.tag,
         {std::to_string(c.prober->answered), std::to_string(c.prober->worstMicros),
          std::to_string(c.prober->unanswered)});
}

// Reads the copy's standard output as it comes (so a writer never waits for room in the pipe),
// unless it is to stay unread; once the copy has exited, the rest and its exit code. True then.
bool ReportExitWhenEnded(Copy& c) {
  if (c.stdoutRead && !c.filler) drainPipe(c.stdoutRead, c.stdoutText);
  if (WaitForSingleObject(c.process.Get(), 0) != WAIT_OBJECT_0) return false;
  if (c.stdoutRead) {
    if (c.filler) c.filler->Stop();
    // Until the write end is gone (a process that inherited it may hold it a little longer).
    for (int waited = 0; drainPipe(c.stdoutRead, c.stdoutText) && waited < 5000; waited += 10)
      Sleep(10);
    c.filler.reset();
    drainPipe(c.stdoutRead, c.stdoutText);
    // What filled the pipe is the driver's, not the copy's.
    c.stdoutText.erase(std::remove(c.stdoutText.begin(), c.stdoutText.end(), '#'),
                       c.stdoutText.end());
    report("stdout", c.tag, {c.stdoutText});
  }
  DWORD code = 0;
  GetExitCodeProcess(c.process.Get(), &code);
  c.exited = true;
  ReportProbes(c);
  report("exit", c.tag, {std::to_string(code)});
  return true;
}

void EndOnTimeout(Drive& d) {
  for (auto& c : d.copies) {
    if (c->exited) continue;
    TerminateProcess(c->process.Get(), 259);
    ReportProbes(*c);
  }
  if (running(d.stale)) TerminateProcess(d.stale.Get(), 0);
  report("timeout", "-");
}

// --stale: a copy of the driver under the stale name, which says when it runs. False on failure.
bool StartStale(Drive& d) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    report("error", "-", {"GetModuleFileName failed"});
    return false;
  }
  BOOL copied = CopyFileW(self, d.opt.stalePathW.c_str(), FALSE);
  DWORD err = GetLastError();
  if (!copied) {
    report("error", "-", {lastError("CopyFile", err)});
    return false;
  }
  // The updater can only tell a process by its executable's name once the process runs: it is
  // started when the stale copy has said so.
  const std::string readyName = "e2e-stale-ready-" + std::to_string(GetCurrentProcessId());
  EventHandle ready(CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
  err = GetLastError();
  if (!ready) {
    report("error", "-", {lastError("CreateEvent", err)});
    return false;
  }
  DWORD pid = 0;
  const std::wstring sleepArgs = L"--sleep 300 " + std::wstring(readyName.begin(), readyName.end());
  if (!startProcess(d.opt.stalePathW, sleepArgs, L"", d.stale, pid)) return false;
  report("start", "stale", {std::to_string(pid)});
  const HANDLE waitFor[] = {ready.Get(), d.stale.Get()};
  if (WaitForMultipleObjects(2, waitFor, FALSE, 30000) != WAIT_OBJECT_0) {
    report("error", "-", {"the stale copy did not start"});
    if (running(d.stale)) TerminateProcess(d.stale.Get(), 0);
    return false;
  }
  return true;
}

// The stale copy: tells the driver it runs, then waits to be ended.
int SleepAsStale(int argc, char** argv) {
  const DWORD seconds = argc > 2 ? static_cast<DWORD>(atoi(argv[2])) : 0;
  if (argc > 3) {
    EventHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (ready) SetEvent(ready.Get());
  }
  Sleep(seconds * 1000);
  return 0;
}

// The options of the command line, by the table; false on one it does not know.
bool ParseOptions(int argc, char** argv, LPWSTR* wargv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const OptionRow* row = nullptr;
    for (const OptionRow& r : kOptionRows)
      if (a == r.name) row = &r;
    if (!row) {
      if (a.empty() || a[0] == '-' || !opt.exe.empty()) return false;
      opt.exe = a;
      opt.exeW = wargv[i];
      continue;
    }
    Values values;
    for (int n = ValueCount(*row); n > 0; --n) {
      if (++i >= argc) return false;
      values.narrow.push_back(argv[i]);
      values.wide.push_back(wargv[i]);
    }
    row->set(opt, values);
  }
  return !opt.exe.empty();
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  g_start = GetTickCount();
  if (argc > 1 && std::string(argv[1]) == "--sleep") return SleepAsStale(argc, argv);
  // The same arguments in Unicode, for what is handed on to the updater.
  int wargc = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (!wargv || wargc != argc) {
    report("error", "-", {"the command line reads differently in Unicode"});
    return 2;
  }
  Drive d;
  if (!ParseOptions(argc, argv, wargv, d.opt)) {
    usage();
    return 2;
  }
  d.screenshotTaken = d.opt.screenshot.empty();
  report("clock", "-", {std::to_string(g_start)});
  report("codepages", "-", {std::to_string(GetACP()), std::to_string(GetOEMCP())});
  if (!d.opt.looksShot.empty()) reportVersion(d.opt.exeW);
  if (!d.opt.stalePath.empty() && !StartStale(d)) return 2;

  // Any program may hold a mutex of the updater's name.
  win::Handle squatted;
  if (!d.opt.holdMutex.empty()) {
    squatted.Reset(CreateMutexA(nullptr, TRUE, d.opt.holdMutex.c_str()));
    const DWORD err = GetLastError();
    if (!squatted || err == ERROR_ALREADY_EXISTS) {
      report("error", "-", {lastError("CreateMutex", err)});
      return 2;
    }
    report("mutex", "-", {d.opt.holdMutex});
  }

  if (!startCopy(d.opt, "1", d.copies)) return 2;
  for (;;) {
    if (GetTickCount() - g_start > d.opt.timeoutMs) {
      EndOnTimeout(d);
      return 3;
    }
    bool allExited = true;
    for (size_t k = 0; k < d.copies.size(); ++k) {
      // The vector may grow while this runs (the second copy); each copy stays where it is.
      Copy& c = *d.copies[k];
      if (c.exited) continue;
      const bool first = k == 0;
      WatchWindows(d, c, first);
      if (first) ReportLooks(d, c);
      PressOkWhenDue(c);
      if (first) {
        CloseWhenDue(d, c);
        QuitWhenDue(d, c);
        EndSessionWhenDue(d, c);
        ForceEndWhenDue(d, c);
        KillWhenFileExists(d, c);
        if (!SecondCopyWhenDue(d, c)) return 2;
      }
      if (!ReportExitWhenEnded(c)) allExited = false;
    }
    if (allExited) break;
    Sleep(20);
  }
  if (d.stale) {
    report("stale-end", "stale", {running(d.stale) ? "running" : "gone"});
    if (running(d.stale)) TerminateProcess(d.stale.Get(), 0);
  }
  return 0;
}
