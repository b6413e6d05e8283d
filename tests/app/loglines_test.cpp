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

// The catalogue stage's connection, as support reads it: what was under way when it was lost, how
// reaching the server again ended, and what the read-back after an unanswered commit found and
// wrote again.
TEST(LogLines, TellTheCatalogueConnectionsStory) {
  namespace ll = app::logline;
  const std::string err = "Error reading data from the connection.";
  EXPECT_EQ(ll::ConnectionLost(db::LostDuring::Commit, err),
            "Catalogue stage: connection lost with the commit sent and not answered: " + err);
  EXPECT_EQ(
      ll::ConnectionLost(db::LostDuring::Transaction, err),
      "Catalogue stage: connection lost during the transaction (nothing of it committed): " + err);
  EXPECT_EQ(ll::ConnectionLost(db::LostDuring::ReadBack, err),
            "Catalogue stage: connection lost while reading the models back: " + err);

  EXPECT_EQ(ll::Reconnect(true, 1, 4, ""),
            "Catalogue stage: server reached again (try 1, 0.0 s after the loss)");
  EXPECT_EQ(ll::Reconnect(true, 5, 2051, ""),
            "Catalogue stage: server reached again (try 5, 2.0 s after the loss)");
  EXPECT_EQ(ll::Reconnect(false, 1, 1999, "refused"),
            "Catalogue stage: server not reached again (1 try in 1.9 s): refused");
  EXPECT_EQ(ll::Reconnect(false, 99, 49512, "Unable to complete network request"),
            "Catalogue stage: server not reached again (99 tries in 49.5 s): Unable to complete "
            "network request");
  EXPECT_EQ(ll::Reconnect(false, 0, 0, "no further try once the run was asked to end"),
            "Catalogue stage: server not reached again (no try): no further try once the run was "
            "asked to end");

  const std::string head = "Catalogue stage: read back after the unanswered commit: ";
  EXPECT_EQ(ll::ReadBack({{"TOPDATA INNER REP PLUS", 14, ""}, {"TOPDATA INNER REP", 27, ""}}, ""),
            head +
                "TOPDATA INNER REP PLUS (14) in place, TOPDATA INNER REP (27) in place; nothing "
                "written again");
  EXPECT_EQ(ll::ReadBack({{"TOPDATA INNER REP PLUS", 14, "no row"},
                          {"TOPDATA INNER REP", 27, ""},
                          {"TOPDATA INNER ZIVUZ 4", 45, "code 9"}},
                         ""),
            head +
                "TOPDATA INNER REP PLUS (14) not in place (no row), TOPDATA INNER REP (27) in "
                "place, TOPDATA INNER ZIVUZ 4 (45) not in place (code 9); written again: "
                "TOPDATA INNER REP PLUS (14), TOPDATA INNER ZIVUZ 4 (45)");
  EXPECT_EQ(ll::ReadBack({}, "Table unknown"),
            "Catalogue stage: not read back after the unanswered commit: Table unknown; nothing "
            "written again");
}

}  // namespace
