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

// The catalogue stage's connection, as support reads it: what was under way when it was lost, how
// reaching the server again ended, and what the read-back after an unanswered commit found and
// wrote again.
TEST(LogLines, TellTheCatalogueConnectionsStory) {
  using Kind = db::ConnectionNews::Kind;
  struct Case {
    db::ConnectionNews news;
    const char* line;  // after "Catalogue stage: "
  };
  auto news = [](Kind kind, int tries, long long ms, const char* text,
                 db::LostDuring during = db::LostDuring::Transaction) {
    db::ConnectionNews n;
    n.kind = kind;
    n.tries = tries;
    n.took = std::chrono::milliseconds(ms);
    n.text = text;
    n.during = during;
    return n;
  };
  auto readBack = [&](std::vector<const char*> found) {
    db::ConnectionNews n = news(Kind::ReadBack, 0, 0, "");
    for (std::size_t i = 0; i < found.size(); ++i)
      n.models.push_back({db::kModels[i],
                          *found[i] ? db::ModelStatus::NotStored : db::ModelStatus::Stored,
                          found[i]});
    return n;
  };
  const char kErr[] = "Error reading data from the connection.";
  const Case cases[] = {
      {news(Kind::Lost, 0, 0, kErr, db::LostDuring::Commit),
       "connection lost with the commit sent and not answered: Error reading data from the "
       "connection."},
      {news(Kind::Lost, 0, 0, kErr, db::LostDuring::Transaction),
       "connection lost during the transaction (nothing of it committed): Error reading data from "
       "the connection."},
      {news(Kind::Lost, 0, 0, kErr, db::LostDuring::ReadBack),
       "connection lost while reading the models back: Error reading data from the connection."},
      {news(Kind::Reached, 1, 4, ""), "server reached again (try 1, 0.0 s after the loss)"},
      {news(Kind::Reached, 5, 2051, ""), "server reached again (try 5, 2.0 s after the loss)"},
      {news(Kind::NotReached, 1, 1999, "refused"),
       "server not reached again (1 try in 1.9 s): refused"},
      {news(Kind::NotReached, 99, 49512, "Unable to complete network request"),
       "server not reached again (99 tries in 49.5 s): Unable to complete network request"},
      {news(Kind::NotReached, 0, 0, "no further try once the run was asked to end"),
       "server not reached again (no try): no further try once the run was asked to end"},
      {readBack({"", ""}),
       "read back after the unanswered commit: TOPDATA INNER REP PLUS (14) in place, TOPDATA "
       "INNER REP (27) in place; nothing written again"},
      {readBack({"no row", "", "", "code 9"}),
       "read back after the unanswered commit: TOPDATA INNER REP PLUS (14) not in place (no row), "
       "TOPDATA INNER REP (27) in place, TOPDATA INNER REP PLUS 671 (44) in place, TOPDATA INNER "
       "ZIVUZ 4 (45) not in place (code 9); written again: TOPDATA INNER REP PLUS (14), TOPDATA "
       "INNER ZIVUZ 4 (45)"},
      {news(Kind::ReadBack, 0, 0, "Table unknown"),
       "not read back after the unanswered commit: Table unknown; nothing written again"},
      {news(Kind::NoSavepoints, 0, 0, "Dynamic SQL Error; SQL error code = -104"),
       "the server has no savepoints; each model is written without one, and a model refused "
       "after its DELETE is left out of a new try of the transaction: Dynamic SQL Error; SQL "
       "error code = -104"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(app::logline::CatalogueConnection(k.news), std::string("Catalogue stage: ") + k.line);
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
