// The real Windows client: its own refusals and errors, its wire, and how it finds what it loads.
#include "tests/e2e/updater_run.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HeldPort.h"

namespace e2e {
namespace {

// ---- the real Windows client: what only it shows -------------------------------------------

// Every server case runs through the real client (AppDir::Populate); these show its own
// refusals and how it finds what it loads itself.
class RealClient : public UpdaterRun {
 protected:
  void SetUp() override {
    UpdaterRun::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(RequireServer());
    db_.server = true;
  }

  void TearDown() override {
    UpdaterRun::TearDown();
    if (!ownServer_.empty()) RunCommand(ownServer_ + " stop >/dev/null 2>&1");
  }

  // A server of the case's own on a port of the case's own, with `environment` (FIREBIRD_TEST_*)
  // added. Should the system have given the port to another socket in the moment between letting
  // it go and the server binding it, the server cannot start: then again on another port.
  void StartOwnServer(const std::string& environment) {
    for (int attempt = 1;; ++attempt) {
      auto port = std::make_unique<testsupport::HeldPort>();
      ASSERT_GT(port->Port(), 0);
      ownServer_ = "FIREBIRD_TEST_PORT=" + std::to_string(port->Port()) +
                   " FIREBIRD_TEST_STATE=" + Quote(base_ + "/server") + " " + environment + " " +
                   Quote(std::string(E2E_SOURCE_DIR) + "/scripts/firebird-server");
      port->LetGo();
      const auto started = RunCommand(ownServer_ + " start 2>&1");
      if (started.status != 0 && attempt < 4 && !port->Hold()) {
        RunCommand(ownServer_ + " stop >/dev/null 2>&1");
        continue;
      }
      ASSERT_EQ(started.status, 0) << started.out;
      db_.port = port->Port();
      ownPort_ = std::move(port);
      return;
    }
  }

  // From now on each change of MODELO notes how its attachment's wire was: "compressed|encrypted",
  // each TRUE or FALSE, as the server saw it.
  void NoteTheWire() {
    Isql(db_,
         "CREATE TABLE WIRE_SEEN (COMPRESSED VARCHAR(5), ENCRYPTED VARCHAR(5));\n"
         "SET TERM ^ ;\n"
         "CREATE TRIGGER MODELO_WIRE FOR MODELO AFTER INSERT OR UPDATE OR DELETE AS\n"
         "BEGIN\n"
         "  INSERT INTO WIRE_SEEN VALUES (RDB$GET_CONTEXT('SYSTEM', 'WIRE_COMPRESSED'),\n"
         "                                RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED'));\n"
         "END^\n"
         "SET TERM ; ^");
  }
  // The distinct notes, sorted.
  std::vector<std::string> WireSeen() {
    const std::string out = Isql(
        db_, "SELECT DISTINCT '#' || COMPRESSED || '|' || ENCRYPTED FROM WIRE_SEEN ORDER BY 1;");
    std::vector<std::string> seen;
    std::string::size_type at = 0;
    while ((at = out.find('#', at)) != std::string::npos) {
      const auto end = out.find_first_of(" \r\n", at);
      seen.push_back(out.substr(at + 1, end == std::string::npos ? end : end - at - 1));
      at = end;
    }
    return seen;
  }

  // The open was refused: "NÃO LOCALIZADO", exit 2, nothing changed, and the log holds the
  // client's own words and error code.
  void ExpectRefused(const Report& r, const std::string& clientText, long code) {
    const auto boxes = r.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << r.raw;
    EXPECT_EQ(boxes[0].text, app::kDatabaseNotFound);
    EXPECT_EQ(r.ExitCode(), 2) << r.raw;
    EXPECT_FALSE(Exists(Script()));
    const std::string log = ReadFile(Paths::DefaultLog());
    ExpectInOrder(log, {"Client library loaded: ", "Database not opened: " + clientText,
                        "(error code " + std::to_string(code) + ")",
                        std::string("Report: ") + app::kDatabaseNotFound,
                        "Exit code 2 (database not opened)"});
  }

  std::string ownServer_;  // the command that runs the case's own server, when it has one
  std::unique_ptr<testsupport::HeldPort> ownPort_;  // its port, no other case's meanwhile
};

TEST_F(RealClient, WrongPasswordIsRefusedInTheClientsOwnWords) {
  Install();
  app_.WriteConnections(db_, "not-the-password");
  const Report& r = Run();

  ExpectRefused(r, "Your user name and password are not defined", 335544472);
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
}

TEST_F(RealClient, PortThatRefusesIsRefusedInTheClientsOwnWords) {
  Install();
  // Held, never listening, by this case alone: the client's connection is refused.
  const testsupport::HeldPort refusing;
  ASSERT_GT(refusing.Port(), 0);
  Database nowhere = db_;
  nowhere.port = refusing.Port();
  app_.WriteConnections(nowhere);
  const Report& r = Run();

  ExpectRefused(r, "Unable to complete network request to host \"127.0.0.1\"", 335544721);
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
}

// A server that takes only encrypted connections: the client encrypts, and the update completes.
TEST_F(RealClient, ServerThatRequiresWireEncryptionIsUpdated) {
  StartOwnServer("FIREBIRD_TEST_WIRECRYPT=Required");
  if (HasFatalFailure()) return;
  Install();
  NoteTheWire();
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_EQ(WireSeen(), (std::vector<std::string>{"FALSE|TRUE"}));
}

// The engine the tier's server is of (scripts/firebird-server refuses any other), and the client's
// (scripts/build-fbclient): "3.0" or "4.0".
std::string Engine() {
  const char* e = std::getenv("FIREBIRD_TEST_ENGINE");
  return e && *e ? e : "3.0";
}
std::string ClientEngine() {
  const char* e = std::getenv("FIREBIRD_TEST_CLIENT");
  return e && *e ? e : "3.0";
}

// What the client and the server agree on for the update's attachment, as the server saw it: the
// login method, whether the wire is encrypted, and the protocol version. Firebird 3 takes Srp;
// a Firebird 4 server takes Srp256 only, which either client offers. Protocol 17 needs both sides
// of Firebird 4.
TEST_F(RealClient, LogsInWithTheServersMethodOverAnEncryptedWire) {
  Install();
  Isql(db_,
       "CREATE TABLE LOGIN_SEEN (NOTE VARCHAR(200));\n"
       "SET TERM ^ ;\n"
       "CREATE TRIGGER MODELO_LOGIN FOR MODELO AFTER INSERT OR UPDATE OR DELETE AS\n"
       "BEGIN\n"
       "  INSERT INTO LOGIN_SEEN SELECT MON$AUTH_METHOD || '|' ||\n"
       "      RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') || '|' || MON$REMOTE_VERSION\n"
       "    FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION;\n"
       "END^\n"
       "SET TERM ; ^");
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const std::string out = Isql(db_, "SELECT DISTINCT '#' || NOTE || '#' FROM LOGIN_SEEN;");
  const std::string expected = Engine() == "3.0"         ? "#Srp|TRUE|P15#"
                               : ClientEngine() == "3.0" ? "#Srp256|TRUE|P15#"
                                                         : "#Srp256|TRUE|P17#";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '#'), 2) << "more than one way of attaching\n"
                                                        << out;
}

// A client configured as older ones are (Srp only, as Firebird 3.0.0 to 3.0.3 knew; or no wire
// encryption), against the tier's server as it stands and against one of the case's own with the
// firebird.conf lines that let such clients in.
struct OlderClient {
  const char* name;
  const char* clientConf;  // firebird.conf beside the client
  const char* server;      // FIREBIRD_TEST_* of a server of the case's own; empty: the tier's
  // Refused on that engine with these words and error code; empty words: the update completes.
  const char* refused30;
  const char* refused40;
  long code;
};
void PrintTo(const OlderClient& c, std::ostream* os) { *os << c.name; }

class OlderClients : public RealClient, public ::testing::WithParamInterface<OlderClient> {};

TEST_P(OlderClients, AreRefusedOrLetInAsTheServerSays) {
  const OlderClient& c = GetParam();
  if (*c.server) {
    ASSERT_NO_FATAL_FAILURE(StartOwnServer(c.server));
  }
  Install();
  WriteFile(app_.dir + "/firebird.conf", std::string(c.clientConf) + "\r\n");
  const Report& r = Run();

  const std::string refused = Engine() == "4.0" ? c.refused40 : c.refused30;
  if (refused.empty()) {
    ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  } else {
    ExpectRefused(r, refused, c.code);
    EXPECT_EQ(Models(db_), kOriginalCatalogue);
  }
}

constexpr const char* kLoginError = "Error occurred during login";
constexpr const char* kWireIncompatible = "Incompatible wire encryption levels";

INSTANTIATE_TEST_SUITE_P(
    Config, OlderClients,
    ::testing::Values(OlderClient{"OnlySrp", "AuthClient = Srp", "", "", kLoginError, 335545106},
                      OlderClient{"OnlySrpLetIn", "AuthClient = Srp",
                                  "FIREBIRD_TEST_AUTHSERVER='Srp256, Srp'", "", "", 0},
                      OlderClient{"NoWireEncryption", "WireCrypt = Disabled", "", kWireIncompatible,
                                  kWireIncompatible, 335545064},
                      OlderClient{"NoWireEncryptionLetIn", "WireCrypt = Disabled",
                                  "FIREBIRD_TEST_WIRECRYPT=Enabled", "", "", 0}),
    [](const ::testing::TestParamInfo<OlderClient>& p) { return std::string(p.param.name); });

// Whatever the configuration calls it, the client is the one loaded from beside the updater.
class RealClientNamed : public RealClient, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealClientNamed, UpdatesTheCatalogue) {
  app_.vendorLib = GetParam();
  Install();
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Client library loaded: \"" + WinPath(app_.dir) + "\\" + GetParam() + "\""),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(VendorLib, RealClientNamed, ::testing::Values("gds32.dll", "fbclient.dll"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return p.param[0] == 'g' ? std::string("Gds32")
                                                    : std::string("Fbclient");
                         });

// The client in a directory of its own, with zlib1.dll and a firebird.conf that asks for wire
// compression beside it: the client loads zlib1.dll by bare name when it attaches, and finds it
// beside itself, as for any other program. A zlib1.dll in the current directory is never the one
// loaded.
struct ClientInstall {
  const char* name;
  bool onPath;       // VendorLib names the file, and the client's directory is on PATH
  bool zlibBeside;   // zlib1.dll beside the client; otherwise only in the current directory
  const char* wire;  // what the server saw: "compressed|encrypted"
};
void PrintTo(const ClientInstall& c, std::ostream* os) { *os << c.name; }

class ClientOfItsOwn : public RealClient, public ::testing::WithParamInterface<ClientInstall> {
 protected:
  void TearDown() override {
    unsetenv("WINEPATH");
    RealClient::TearDown();
  }
};

TEST_P(ClientOfItsOwn, FindsItsSiblingsBesideItself) {
  const ClientInstall& c = GetParam();
  cwd_ = base_ + "/cwd";
  const std::string clientDir = base_ + "/Firebird Client";
  const std::string zlib =
      std::string(I686() ? "/usr/i686-w64-mingw32" : "/usr/x86_64-w64-mingw32") + "/lib/zlib1.dll";
  app_.vendorLib = c.onPath ? "fbclient.dll" : WinPath(clientDir) + "\\fbclient.dll";
  Install();
  std::remove((app_.dir + "/" + app_.vendorLib).c_str());
  MakeDirs(clientDir);
  CopyFile(Paths::Client(), clientDir + "/fbclient.dll");
  WriteFile(clientDir + "/firebird.conf", "WireCompression = true\r\n");
  CopyFile(zlib, (c.zlibBeside ? clientDir : cwd_) + "/zlib1.dll");
  if (c.onPath) setenv("WINEPATH", WinPath(clientDir).c_str(), 1);
  NoteTheWire();
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_EQ(WireSeen(), (std::vector<std::string>{c.wire}));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Client library loaded: \"" + WinPath(clientDir) + "\\fbclient.dll\""),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Install, ClientOfItsOwn,
    ::testing::Values(ClientInstall{"ByFullPath", false, true, "TRUE|TRUE"},
                      ClientInstall{"OnPath", true, true, "TRUE|TRUE"},
                      ClientInstall{"ZlibOnlyInCurrentDirectory", false, false, "FALSE|TRUE"}),
    [](const ::testing::TestParamInfo<ClientInstall>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
