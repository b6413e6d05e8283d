// The lines of a run's events: what support reads in the log.
#include <gtest/gtest.h>

#include "app/LogLines.h"
#include "base/Options.h"

namespace {

// What support reads: each event with what it needs to tell the cause.
TEST(LogLines, SayWhatSupportAsksFor) {
  app::logline::StartFacts facts;
  facts.version = "1.0.0";
  facts.executable = "C:\\Instalação\\Zivuz_Brelomix_Pacote_Topdata.exe";
  facts.currentDirectory = "Z:\\Instalação 100%";
  facts.user = "joão";
  facts.windows = app::logline::WindowsText(5, 1, 2600, 3, false);
  facts.bits = app::logline::BitsText(32, true);
  facts.options = base::DescribeOptions(base::ParseCommandLine(L"u.exe /SILENT /X"));
  EXPECT_EQ(app::logline::Start(facts),
            "Start: Zivuz_Brelomix_Pacote_Topdata 1.0.0; executable "
            "\"C:\\Instalação\\Zivuz_Brelomix_Pacote_Topdata.exe\"; "
            "current directory \"Z:\\Instalação 100%\"; user \"joão\"; Windows 5.1 build 2600 "
            "Service Pack 3; "
            "32-bit program on 64-bit Windows; options: /SILENT ignored: \"/X\"");
  EXPECT_EQ(app::logline::WindowsText(10, 0, 17763, 0, true), "Windows 10.0 build 17763 server");
  EXPECT_EQ(app::logline::BitsText(64, true), "64-bit program on 64-bit Windows");

  EXPECT_EQ(app::logline::ConfigurationRead("C:\\U\\dbxconnections.ini", "C:\\U\\dbxdrivers.ini",
                                            "Interbase", "gds32.dll", "C:\\DADOS\\X.FDB"),
            "Configuration read: \"C:\\U\\dbxconnections.ini\" [BrelomixConnection], "
            "\"C:\\U\\dbxdrivers.ini\" "
            "[Interbase]; client library \"gds32.dll\"; database \"C:\\DADOS\\X.FDB\"");
  EXPECT_EQ(
      app::logline::DatabaseRefused(
          "Your user name and password are not defined.\nAsk your administrator", 335544472L),
      "Database not opened: Your user name and password are not defined.\nAsk your administrator "
      "(error code 335544472)");
  EXPECT_EQ(app::logline::StaleCopy(4242, "C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp", true),
            "Stale copy ended: process 4242 \"C:\\T\\Zivuz_Brelomix_Pacote_Topdata.tmp\"");
  EXPECT_EQ(app::logline::Model("TOPDATA INNER REP", 27, false, "lock conflict"),
            "Model TOPDATA INNER REP (27): not stored: lock conflict");
  EXPECT_EQ(app::logline::Model("TOPDATA INNER REP PLUS", 14, true),
            "Model TOPDATA INNER REP PLUS (14): stored");
  EXPECT_EQ(app::logline::ScriptFinished(3221225477UL),
            "Script ended: interpreter exit code 3221225477");
  EXPECT_EQ(app::logline::Exit(app::ExitCode::DatabaseNotOpened),
            "Exit code 2 (database not opened)");
  EXPECT_EQ(app::logline::Exit(app::ExitCode::ClosedBeforeStart),
            "Exit code 4 (window closed before the update started)");
}

// The check's registration line says what the registry holds against the file beside, in each
// of the ways they can disagree; the lines the end-to-end cases meet are spelled out there too.
TEST(LogLines, RegistrationLineNamesBothVersionsOrWhatIsWrongWithTheFile) {
  using sdk::RegistrationFinding;
  struct Case {
    RegistrationFinding finding;
    const char* registered;
    const char* why;
    const char* line;
  } const cases[] = {
      {RegistrationFinding::Present, "2.1.3.4", "", "SDK_Inner_REP registration: present"},
      {RegistrationFinding::NotRegistered, "", "",
       "SDK_Inner_REP registration: missing (no class in HKCR\\CLSID, 32-bit view, names it)"},
      {RegistrationFinding::OtherVersion, "1.0.0.0 and 1.1.0.0", "",
       "SDK_Inner_REP registration: missing: version 1.0.0.0 and 1.1.0.0 registered, 2.1.3.4 "
       "beside the updater"},
      {RegistrationFinding::OtherVersion, "", "",
       "SDK_Inner_REP registration: missing: a version that cannot be read registered, 2.1.3.4 "
       "beside the updater"},
      {RegistrationFinding::NoFileBeside, "1.0.0.0", "",
       "SDK_Inner_REP registration: missing: version 1.0.0.0 registered, no SDK_Inner_REP.dll "
       "beside the updater"},
      {RegistrationFinding::FileNotAssembly, "", "not a PE image",
       "SDK_Inner_REP registration: missing: SDK_Inner_REP.dll beside the updater is not a .NET "
       "assembly (not a PE image)"},
      {RegistrationFinding::FileUnreadable, "1.0.0.0", "no metadata signature",
       "SDK_Inner_REP registration: missing: the version of SDK_Inner_REP.dll beside the updater "
       "cannot be read (no metadata signature)"},
      {RegistrationFinding::FileOtherAssembly, "1.0.0.0", "",
       "SDK_Inner_REP registration: missing: SDK_Inner_REP.dll beside the updater is another "
       "assembly, not SDK_Inner_REP"},
  };
  for (const Case& c : cases) {
    sdk::RegistrationCheck check;
    check.finding = c.finding;
    check.registered = c.registered;
    check.why = c.why;
    if (c.finding == RegistrationFinding::Present || c.finding == RegistrationFinding::OtherVersion)
      check.beside = "2.1.3.4";
    EXPECT_EQ(app::logline::CheckRegistration(check), c.line);
  }
}

}  // namespace
