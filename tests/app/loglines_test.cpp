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
  // A crash: the code, what it is when it is a usual one, and the module, or that none holds
  // the address.
  EXPECT_EQ(app::logline::Crashed(0xC00000FDUL, "0x6EBC21B3", "C:\\U\\gds32.dll"),
            "Crash: exception 0xC00000FD (stack overflow) at 0x6EBC21B3 in \"C:\\U\\gds32.dll\"");
  EXPECT_EQ(app::logline::Crashed(0x20474343UL, "0x00401000", "C:\\U\\u.exe"),
            "Crash: exception 0x20474343 (unhandled C++ exception) at 0x00401000 in "
            "\"C:\\U\\u.exe\"");
  EXPECT_EQ(app::logline::Crashed(0xC0000409UL, "0x00000010", ""),
            "Crash: exception 0xC0000409 at 0x00000010 in no known module");
  EXPECT_EQ(app::logline::DatabaseThreadEnded(42),
            "Crash: the database's thread ended (thread exit code 42)");
  EXPECT_EQ(app::logline::Exit(app::ExitCode::DatabaseNotOpened),
            "Exit code 2 (database not opened)");
  EXPECT_EQ(app::logline::Exit(app::ExitCode::ClosedBeforeStart),
            "Exit code 4 (window closed before the update started)");
}

}  // namespace
