// Entry point: one copy at a time, then the data module, the main window and the message loop.
#include <windows.h>

#include <commctrl.h>

#include "app/Report.h"
#include "app/Texts.h"
#include "app/win/Application.h"
#include "app/win/Handle.h"
#include "db/Unit2.h"
#include "ui/Unit1.h"

namespace {

// A client library planted in the working directory must never be the one loaded.
void RemoveCurrentDirectoryFromDllSearch() {
  using SetDllDirectoryAFn = BOOL(WINAPI*)(LPCSTR);
  HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
  if (!kernel32) return;
  auto fn = reinterpret_cast<SetDllDirectoryAFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDllDirectoryA")));
  if (fn) fn("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RemoveCurrentDirectoryFromDllSearch();

  // Held until the process ends; the system drops ownership then, so a killed copy never
  // blocks the next one. A mutex that cannot be created leaves the program unguarded.
  win::Handle oneCopy(::CreateMutexA(nullptr, FALSE, texts::kMutexName));
  if (::WaitForSingleObject(oneCopy.Get(), 0) == WAIT_TIMEOUT) {
    const std::string caption = report::DefaultApplicationTitle(ExecutablePath());
    ::MessageBoxA(nullptr, texts::kAlreadyRunning, caption.c_str(), MB_OK);
    return 0;
  }

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&icc);

  TApplication app;
  Application = &app;
  app.Initialize(instance);
  app.SetTitle(texts::kAppTitle);

  TDM dm;
  TForm1 form(dm);
  app.Run();

  dm.SQLConnection1.Close();
  return app.ExitCode;
}
