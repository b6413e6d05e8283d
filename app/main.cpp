// Entry point: one copy at a time, then the data module, the main window and the message loop.
#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <optional>

#include "app/Check.h"
#include "app/LogWin.h"
#include "app/Report.h"
#include "app/Run.h"
#include "app/Texts.h"
#include "base/Unicode.h"
#include "db/Unit2.h"
#include "ui/Application.h"
#include "ui/Unit1.h"
#include "win/Handle.h"
#include "win/Libraries.h"
#include "win/OneCopy.h"
#include "win/Paths.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // A library planted in the working directory must never be the one loaded.
  win::KeepCurrentDirectoryOutOfLibrarySearch();

  const base::Options options = app::ProcessOptions();
  // What /LOG names, unless something other than our log is there: then the default log.
  app::Run run(options, app::LogPath(options), app::DefaultLogPath());
  // A check only reads, so it may run beside an update: it never claims the one-copy mutex.
  if (options.check) return app::RunCheck(run);

  // Held until the process ends; the system drops ownership then, so a killed copy never
  // blocks the next one. A name that cannot be had as our mutex refuses the run too.
  const win::OneCopyClaim oneCopy = win::ClaimOneCopy(app::kMutexName);
  const bool refused = oneCopy.refused;
  // Only the copy that holds the mutex may move a grown log aside, before its first line: a
  // refused copy would cut the running copy's lines in two.
  if (!refused) run.BeginRun();
  run.Started(app::GatherStartFacts(options));
  if (refused) {
    run.AnotherCopyRunning(oneCopy.why);
    if (!run.Silent()) {
      const std::string caption =
          app::DefaultApplicationTitle(base::unicode::ToCp1252(win::ExecutablePath()));
      ::MessageBoxA(nullptr, app::kAlreadyRunning, caption.c_str(), MB_OK);
    }
    return run.End();
  }

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&icc);

  ui::TApplication application;
  ui::Application = &application;
  application.Configure(run);
  // Outlives the window and any error report, so that the connection is closed last, within
  // its bound.
  std::optional<db::TDM> dm;
  try {
    application.Initialize(instance);
    application.SetTitle(app::kAppTitle);

    dm.emplace([&application] { application.ProcessMessages(); }, run);
    if (!dm->Opened()) {
      // The underlying error's text is not shown: it could carry connection details. The log
      // has it.
      run.DatabaseNotOpened(app::kDatabaseNotFound);
      // A client library still loading holds the system's loader, which the beep, the message
      // box and the window (its classes, icon, controls) would all wait for, as long as the
      // load takes: the run ends without them, and without ending the stale copies.
      if (dm->LoaderHeld()) {
        if (!run.Silent()) run.Note(app::logline::NotShownLoaderHeld());
      } else {
        application.Beep();
        application.Tell(application.Handle(), app::kDatabaseNotFound, application.Title(), MB_OK);
      }
      application.Terminate();
    }
    if (!dm->LoaderHeld()) {
      ui::TForm1 form(*dm, run);
      application.Run();
    }
  } catch (const std::exception& e) {
    // A window, class, font or timer that cannot be had: without it the program could only
    // wait for ever.
    application.ShowException(e.what());
  }
  if (dm) dm->Close();
  const int code = run.End();
  // A call still waiting inside the client library would hold up an ordinary exit, which lets
  // every library clean up first: the process ends at once instead, its log already written.
  if (dm && dm->Stuck()) ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}
