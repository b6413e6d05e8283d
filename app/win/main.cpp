// Entry point: one copy at a time, then the data module, the main window and the message loop.
#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "app/Report.h"
#include "app/Texts.h"
#include "app/Unicode.h"
#include "app/win/Application.h"
#include "app/win/Handle.h"
#include "app/win/Libraries.h"
#include "app/win/LogWin.h"
#include "app/win/Paths.h"
#include "db/Unit2.h"
#include "ui/Unit1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // A library planted in the working directory must never be the one loaded.
  win::KeepCurrentDirectoryOutOfLibrarySearch();

  const app::Options options = app::ProcessOptions();
  // What /LOG names, unless something other than our log is there: then the default log.
  app::Log log(app::LogPath(options), app::DefaultLogPath());

  // Held until the process ends; the system drops ownership then, so a killed copy never
  // blocks the next one. A mutex that cannot be created leaves the program unguarded.
  win::Handle oneCopy(::CreateMutexA(nullptr, FALSE, texts::kMutexName));
  const bool refused = ::WaitForSingleObject(oneCopy.Get(), 0) == WAIT_TIMEOUT;
  // Only the copy that runs may move a grown log aside, before its first line: a refused copy
  // would cut the running copy's lines in two.
  if (!refused) log.Rotate();
  log.Write(app::logline::Start(app::GatherStartFacts(options)));
  if (refused) {
    log.Write(app::logline::SecondCopyRefused());
    if (!options.silent && !options.verySilent) {
      const std::string caption = report::DefaultApplicationTitle(unicode::ToCp1252(win::ExecutablePath()));
      ::MessageBoxA(nullptr, texts::kAlreadyRunning, caption.c_str(), MB_OK);
    }
    log.Write(app::logline::Exit(app::ExitCode::Completed));
    return static_cast<int>(app::ExitCode::Completed);
  }

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&icc);

  TApplication app;
  Application = &app;
  app.Configure(options, log);
  try {
    app.Initialize(instance);
    app.SetTitle(texts::kAppTitle);

    TDM dm;
    TForm1 form(dm);
    app.Run();

    dm.SQLConnection1.Close();
  } catch (const std::exception& e) {
    // A window, class, font or timer that cannot be had: without it the program could only
    // wait for ever.
    app.ShowException(e.what());
  }
  log.Write(app::logline::Exit(app.ExitCode));
  return static_cast<int>(app.ExitCode);
}
