// Entry point: one copy at a time, then the data module, the main window and the message loop.
#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "app/Check.h"
#include "app/Completion.h"
#include "app/FixedTexts.h"
#include "app/Run.h"
#include "app/Startup.h"
#include "app/Update.h"
#include "base/Unicode.h"
#include "db/Unit2.h"
#include "ui/Application.h"
#include "ui/Unit1.h"
#include "win/Exit.h"
#include "win/Libraries.h"
#include "win/OneCopy.h"
#include "win/Paths.h"

namespace {

// Once the exit line is written the process ends at once: a call still waiting inside the client
// library, or a library whose unload never returns, would hold up an ordinary exit.
[[noreturn]] void ExitWith(int code) { win::EndNow(static_cast<unsigned>(code)); }

// Another copy runs, or the mutex's name is taken by something else: the run logs it, the user is
// told unless the run is silent, and nothing more is done.
int RefuseSecondCopy(app::Run& run, const std::string& why) {
  run.AnotherCopyRunning(why);
  if (!run.Silent()) {
    const std::string caption =
        app::DefaultApplicationTitle(base::unicode::ToCp1252(win::ExecutablePath()));
    ::MessageBoxW(nullptr, base::unicode::FromCp1252(app::kAlreadyRunning).c_str(),
                  base::unicode::FromCp1252(caption).c_str(), MB_OK);
  }
  return run.End();
}

// The windows and the one message loop. When the database was not opened, the user hears so and
// the window is created (it ends the stale copies) but the update never starts.
void ShowWindows(app::Run& run, db::TDM& dm, bool opened, HINSTANCE instance) {
  ui::TApplication application(
      run.Silent(), run.Hidden(),
      [&run](const std::string& message, const std::optional<base::SystemError>& why) {
        return run.ErrorReported(message, why);
      });
  try {
    application.Initialize(instance);
    application.SetTitle(app::kAppTitle);
    if (!opened) {
      application.Beep();
      application.Tell(application.Handle(), app::kDatabaseNotFound, application.Title(), MB_OK);
      application.Terminate();
    }
    app::Update update(run, dm, application, opened);
    ui::TForm1 form(application, update.Handlers());
    update.Shows(form);
    application.Run();
  } catch (const base::Error& e) {
    // A window, class, font or timer that cannot be had: without it the program could only
    // wait for ever.
    application.ShowException(e.what(), e.Why());
  } catch (const std::exception& e) {
    application.ShowException(e.what());
  }
}

// Opens the database before any window is up, runs the windows, and closes the database last,
// within its bound.
int RunUpdate(app::Run& run, db::TDM& dm, HINSTANCE instance) {
  const db::OpenOutcome open = app::OpenDatabase(dm, run);
  // The underlying error's text is not shown: it could carry connection details. The log has it.
  if (!open.Opened()) run.DatabaseNotOpened(app::kDatabaseNotFound);

  // A client library still loading holds the system's loader, which the beep, the message box
  // and the window (its classes, icon, controls) would all wait for, as long as the load takes:
  // the run ends without them, and without ending the stale copies.
  if (open.status == db::OpenStatus::LoaderHeld) {
    if (!run.Silent()) run.Note(app::logline::NotShownLoaderHeld());
  } else {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&icc);
    ShowWindows(run, dm, open.Opened(), instance);
  }

  app::CloseDatabase(dm, run);
  return run.End();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // A library planted in the working directory must never be the one loaded.
  win::KeepCurrentDirectoryOutOfLibrarySearch();

  const base::Options options = app::ProcessOptions();
  // What /LOG names, unless something other than our log is there: then the default log.
  app::Run run(options, app::LogPath(options), app::DefaultLogPath());
  // Nobody may have to answer a crash: unattended runs would wait behind it for ever.
  app::EndCrashesQuietly(run);
  // Never destroyed: the process ends while it holds the client library (ExitWith).
  db::TDM dm;
  // A check only reads, so it may run beside an update: it never claims the one-copy mutex.
  if (options.check) ExitWith(app::RunCheck(run, dm, options));

  // The mutex is held until the process ends, and the system releases it then, so a copy that
  // was killed never blocks the next one. A name already taken by something that is not our
  // mutex refuses the run too.
  const win::OneCopyClaim oneCopy = win::ClaimOneCopy(app::kMutexName);
  // Only the copy that holds the mutex moves a grown log aside, before its first line: a
  // refused copy doing it would split the running copy's log in two.
  if (!oneCopy.refused) run.BeginRun();
  run.Started(app::GatherStartFacts(options));
  if (oneCopy.refused) ExitWith(RefuseSecondCopy(run, oneCopy.why));
  ExitWith(RunUpdate(run, dm, instance));
}
