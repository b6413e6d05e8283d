// Opening the connection from the two files, against a real Firebird (embedded and server).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "FirebirdTest.h"
#include "base/Unicode.h"
#include "db/ConnectionConfig.h"
#include "db/FbClient.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/Throws.h"

namespace {

using dbtest::Access;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text lacks " + from);
  return text.replace(at, from.size(), to);
}

// One database of each kind for the whole suite.
class OpenFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new dbtest::TempDir();
    embedded_ = dir_->Path() + "embedded.fdb";
    server_ = dbtest::DatabaseName(Access::Server, dir_->Path() + "server.fdb");
    dbtest::CreateDatabase(embedded_, {"CREATE TABLE T (N INTEGER)"});
    if (dbtest::ServerAnswers(dbtest::ServerPort()))
      dbtest::CreateDatabase(server_, {"CREATE TABLE T (N INTEGER)"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(dbtest::ServerAnswers(dbtest::ServerPort()))
        << "no Firebird server on 127.0.0.1:" << dbtest::ServerPort()
        << "; run scripts/firebird-server start";
  }
  static std::string DbName(Access a) { return a == Access::Embedded ? embedded_ : server_; }

  static inline dbtest::TempDir* dir_ = nullptr;
  static inline std::string embedded_, server_;
};

struct OpenFailure {
  const char* name;
  Access access;
  // Changes the files before the open: connections text, drivers text; an empty text means no file.
  std::function<void(std::string& connections, std::string& drivers, const std::string& password)>
      change;
  db::ErrorKind kind;
  // What the message must say: the file, section, key and rule, or the client library's own words.
  std::vector<std::string> says;
  long gdsCode = 0;  // the client library's code, for a refusal
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

// What a support call needs to hear from the log: which kind of failure, where, and the database's
// own text and code; never the password nor the parameter list.
class OpenFails : public OpenFixture, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFails, SaysWhereAndWhyWithoutThePassword) {
  const OpenFailure& c = GetParam();
  dbtest::TempDir config;
  std::string connections = dbtest::ConnectionsIni(DbName(c.access), dbtest::SysdbaPassword());
  std::string drivers = dbtest::DriversIni();
  c.change(connections, drivers, dbtest::SysdbaPassword());
  if (!connections.empty()) dbtest::WriteFile(config.Path() + db::kConnectionsIni, connections);
  if (!drivers.empty()) dbtest::WriteFile(config.Path() + db::kDriversIni, drivers);

  db::TSQLConnection conn;
  testsupport::ExpectThrown<db::EDatabaseError>(
      [&] {
        conn.Close();
        conn.Open(
            db::ReadConnectionConfig(base::unicode::FromUtf8(config.Path()), db::kConnectionName));
      },
      "opened",
      [&](const db::EDatabaseError& e) {
        const std::string text = e.what();
        EXPECT_EQ(e.Kind(), c.kind) << text;
        EXPECT_EQ(e.Fault().has_value(), c.kind == db::ErrorKind::Configuration) << text;
        for (const std::string& part : c.says)
          EXPECT_NE(text.find(part), std::string::npos) << text;
        if (c.gdsCode) {
          EXPECT_EQ(e.GdsCode(), c.gdsCode) << text;
        }
        EXPECT_EQ(text.find(dbtest::SysdbaPassword()), std::string::npos)
            << "error text shows the password";
        EXPECT_EQ(text.find("Wr0ng-Pa55"), std::string::npos) << text;
        EXPECT_EQ(text.find("User_Name="), std::string::npos) << text;
        EXPECT_EQ(text.find("Password="), std::string::npos) << text;
      });
  EXPECT_FALSE(conn.Connected());
}

const auto kNoPassword = [](std::string& c, std::string&, const std::string& pw) {
  c = Replace(c, "Password=" + pw + "\n", "");
};

// A change of one connection entry's value.
std::function<void(std::string&, std::string&, const std::string&)> Entry(std::string from,
                                                                          std::string to) {
  return [from, to](std::string& c, std::string&, const std::string&) { c = Replace(c, from, to); };
}

using db::ErrorKind;
const long kIoError = 335544344L;
const long kLoginRefused = 335544472L;

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFails,
    ::testing::Values(
        OpenFailure{"ClientLibraryMissing",
                    Access::Embedded,
                    [](std::string&, std::string& d, auto&) {
                      d = Replace(d, "libfbclient.so.2", "libnosuchclient.so.9");
                    },
                    ErrorKind::ClientLibrary,
                    {"Unable to load libnosuchclient.so.9: ", "cannot open shared object file"}},
        OpenFailure{"ClientLibraryLacksEntries",
                    Access::Embedded,
                    [](std::string&, std::string& d, auto&) {
                      d = Replace(d, "libfbclient.so.2", "libm.so.6");
                    },
                    ErrorKind::ClientLibrary,
                    {"isc_attach_database", "libm.so.6"}},
        // Whatever the status says, an attach without a handle opened nothing.
        OpenFailure{"ClientLibraryGivesNoHandle",
                    Access::Embedded,
                    [](std::string&, std::string& d, auto&) {
                      d = Replace(d, "libfbclient.so.2", FAKE_CLIENT_NULL_HANDLE);
                    },
                    ErrorKind::ClientLibrary,
                    {"no database handle"}},
        OpenFailure{"EmbeddedFileMissing",
                    Access::Embedded,
                    Entry("embedded.fdb", "no-such.fdb"),
                    ErrorKind::Database,
                    {"I/O error", "no-such.fdb"},
                    kIoError},
        OpenFailure{
            "NothingListens",
            Access::Server,
            Entry("127.0.0.1/" + std::to_string(dbtest::ServerPort()) + ":", "127.0.0.1/1:"),
            ErrorKind::Database,
            {"Unable to complete network request"}},
        OpenFailure{"ServerFileMissing",
                    Access::Server,
                    Entry("server.fdb", "no-such.fdb"),
                    ErrorKind::Database,
                    {"I/O error", "no-such.fdb"},
                    kIoError},
        OpenFailure{"WrongPassword",
                    Access::Server,
                    [](std::string& c, std::string&, const std::string& pw) {
                      c = Replace(c, "Password=" + pw, "Password=Wr0ng-Pa55");
                    },
                    ErrorKind::Database,
                    {"Your user name and password are not defined"},
                    kLoginRefused},
        // The stored list is not a fallback: without Password in the file there is none.
        OpenFailure{"PasswordNotInFile",
                    Access::Server,
                    kNoPassword,
                    ErrorKind::Database,
                    {"Your user name and password are not defined"},
                    kLoginRefused}),
    [](const auto& info) { return std::string(info.param.name); });

class OpenSucceeds : public OpenFixture, public ::testing::WithParamInterface<Access> {
 protected:
  // The two files as the product writes them, in config, and the connection opened from them.
  std::shared_ptr<db::TSQLConnection> OpenWithPlainFiles(dbtest::TempDir& config) {
    dbtest::WriteFile(config.Path() + db::kConnectionsIni,
                      dbtest::ConnectionsIni(DbName(GetParam()), dbtest::SysdbaPassword()));
    dbtest::WriteFile(config.Path() + db::kDriversIni, dbtest::DriversIni());
    return dbtest::OpenLikeDataModule(config.Path());
  }
};

TEST_P(OpenSucceeds, FromFilesWrittenLooselyAndRunsStatements) {
  dbtest::TempDir config;
  std::string connections = dbtest::ConnectionsIni(DbName(GetParam()), dbtest::SysdbaPassword());
  // A bare word defines no key, so it hides no later entry.
  connections = Replace(connections, "[BrelomixConnection]",
                        "; written by hand\nstray=line\n[  brelomixconnection ]\nDatabase");
  connections = Replace(connections, "Database=", "  DATABASE   =   ");
  dbtest::WriteFile(config.Path() + db::kConnectionsIni, connections);
  dbtest::WriteFile(
      config.Path() + db::kDriversIni,
      "[INTERBASE]\nGetDriverFunc = getSQLDriverINTERBASE\nLibraryName = dbexpint.dll\n"
      "VendorLib =   libfbclient.so.2   \n");

  const db::ConnectionConfig settings =
      db::ReadConnectionConfig(base::unicode::FromUtf8(config.Path()), db::kConnectionName);
  EXPECT_EQ(settings.driver.vendorLib, "libfbclient.so.2");
  EXPECT_EQ(settings.driver.driverName, "Interbase");
  EXPECT_EQ(settings.connectionsFile, config.Path() + db::kConnectionsIni);
  EXPECT_EQ(settings.driversFile, config.Path() + db::kDriversIni);
  auto conn = std::make_shared<db::TSQLConnection>();
  std::string library;
  conn->ClientLibraryLoaded = [&](const std::string& file) { library = file; };
  conn->Open(settings);
  ASSERT_TRUE(conn->Connected());
  EXPECT_TRUE(conn->Options().waitOnLocks);
  EXPECT_EQ(conn->Config().driversFile, settings.driversFile);
  EXPECT_EQ(conn->Options().database, DbName(GetParam()));
  // The file the loader found, for the log: a full path.
  EXPECT_EQ(library.front(), '/') << library;
  EXPECT_NE(library.find("libfbclient.so.2"), std::string::npos) << library;

  db::TSQLQuery q;
  q.SQLConnection = conn;
  q.SQL = {"INSERT INTO T (N) VALUES (7)"};
  q.ExecSQL();
  // Committed at once: another attachment sees it.
  EXPECT_EQ(
      dbtest::Texts(DbName(GetParam()), "SELECT CAST(COUNT(*) AS VARCHAR(9)) FROM T WHERE N = 7"),
      std::vector<std::string>{"1"});
  q.SQL = {"SELECT N FROM T WHERE N = 7"};
  EXPECT_TRUE(dbtest::HasRows(q));
  q.SQL = {"SELECT N FROM T WHERE N = 8"};
  EXPECT_FALSE(dbtest::HasRows(q));
  q.SQL = {"DELETE FROM T WHERE N = 7"};
  q.ExecSQL();

  // A failing statement is an error and leaves the connection open.
  q.SQL = {"INSERT INTO NO_SUCH_TABLE (N) VALUES (1)"};
  EXPECT_THROW(q.ExecSQL(), db::EDatabaseError);
  EXPECT_TRUE(conn->Connected());

  // The files were read once: opening again needs neither of them.
  conn->Close();
  EXPECT_FALSE(conn->Connected());
  std::filesystem::remove(config.Path() + db::kConnectionsIni);
  std::filesystem::remove(config.Path() + db::kDriversIni);
  conn->Open();
  EXPECT_TRUE(conn->Connected());
}

// Both files saved by Notepad as "UTF-8": a byte-order mark, CR LF, accented text in UTF-8 (the
// driver's name, in both files), which the configuration holds in code page 1252. (The database
// path stays plain: the Linux client would take 1252 bytes in a file name for its own locale's.)
TEST_P(OpenSucceeds, FromUtf8FilesWithByteOrderMark) {
  auto notepad = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
      text.insert(at, "\r");
    return "\xEF\xBB\xBF" + text;
  };
  dbtest::TempDir config;
  const std::string connections =
      Replace(dbtest::ConnectionsIni(DbName(GetParam()), dbtest::SysdbaPassword()),
              "DriverName=Interbase", "DriverName=Interbase em portugu\xC3\xAAs");
  const std::string drivers =
      Replace(dbtest::DriversIni(), "[Interbase]", "[Interbase em portugu\xC3\xAAs]");
  dbtest::WriteFile(config.Path() + db::kConnectionsIni, notepad(connections));
  dbtest::WriteFile(config.Path() + db::kDriversIni, notepad(drivers));

  auto conn = dbtest::OpenLikeDataModule(config.Path());
  EXPECT_TRUE(conn->Connected());
  EXPECT_EQ(conn->Options().database, DbName(GetParam()));
  EXPECT_EQ(conn->Config().driver.driverName, "Interbase em português");  // code page 1252
}

// Both files saved by Notepad as "Unicode" (UTF-16, little-endian, with its byte-order mark), in
// a directory whose name no code page of ours holds: the files are opened by their Unicode names
// and their text turned into code page 1252.
TEST_P(OpenSucceeds, FromUtf16FilesInADirectoryNamedInAnyScript) {
  auto notepad = [](const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : base::unicode::FromUtf8(utf8)) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
  };
  dbtest::TempDir base;
  const std::string dir =
      base.Path() + u8"\u0141\u00F3d\u017A \u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B/";
  std::filesystem::create_directory(dir);
  const std::string connections =
      Replace(dbtest::ConnectionsIni(DbName(GetParam()), dbtest::SysdbaPassword()),
              "DriverName=Interbase", u8"DriverName=Interbase em portugu\u00EAs \u0141");
  const std::string drivers =
      Replace(dbtest::DriversIni(), "[Interbase]", u8"[Interbase em portugu\u00EAs \u0141]");
  dbtest::WriteFile(dir + db::kConnectionsIni, notepad(connections));
  dbtest::WriteFile(dir + db::kDriversIni, notepad(drivers));

  const db::ConnectionConfig settings =
      db::ReadConnectionConfig(base::unicode::FromUtf8(dir), db::kConnectionName);
  // Messages name the files in code page 1252, "?" for what it lacks.
  EXPECT_EQ(settings.connectionsFile, base.Path() +
                                          "?ód? ?????????"
                                          "/" +
                                          db::kConnectionsIni);
  EXPECT_EQ(settings.driver.driverName, "Interbase em português ?");
  auto conn = std::make_shared<db::TSQLConnection>();
  conn->Open(settings);
  EXPECT_TRUE(conn->Connected());
  EXPECT_EQ(conn->Options().database, DbName(GetParam()));
}

TEST_P(OpenSucceeds, ExplicitTransactionRollsBack) {
  dbtest::TempDir config;
  auto conn = OpenWithPlainFiles(config);
  db::TSQLQuery q;
  q.SQLConnection = conn;
  {
    db::Transaction unit(*conn);
    q.SQL = {"INSERT INTO T (N) VALUES (11)"};
    q.ExecSQL();
  }
  {
    db::Transaction unit(*conn);
    q.SQL = {"INSERT INTO T (N) VALUES (12)"};
    q.ExecSQL();
    unit.Commit();
  }
  EXPECT_EQ(
      dbtest::Texts(DbName(GetParam()), "SELECT CAST(N AS VARCHAR(9)) FROM T WHERE N IN (11, 12)"),
      std::vector<std::string>{"12"});
  // The query keeps its connection alive once every other holder has let it go.
  conn.reset();
  q.SQL = {"DELETE FROM T"};
  q.ExecSQL();
}

// The guard's rule: what ends a unit before its commit undoes it, an exception or a lost
// connection alike, and leaves the connection free for the next one; a committed unit stays.
TEST_P(OpenSucceeds, TransactionGuardKeepsOnlyWhatWasCommitted) {
  struct Thrown {};
  dbtest::TempDir config;
  auto conn = OpenWithPlainFiles(config);
  db::TSQLQuery q;
  q.SQLConnection = conn;
  try {
    db::Transaction unit(*conn);
    q.SQL = {"INSERT INTO T (N) VALUES (31)"};
    q.ExecSQL();
    EXPECT_TRUE(conn->InTransaction());
    // One at a time: a second would run beside the first, outside its undo.
    EXPECT_THROW(db::Transaction second(*conn), db::EDatabaseError);
    throw Thrown{};
  } catch (const Thrown&) {
  }
  EXPECT_FALSE(conn->InTransaction());
  // Not left open: this statement runs in a transaction of its own and is committed at once.
  q.SQL = {"INSERT INTO T (N) VALUES (32)"};
  q.ExecSQL();
  EXPECT_FALSE(conn->InTransaction());

  {
    db::Transaction unit(*conn);
    dbtest::KillOtherAttachments(DbName(GetParam()));
    q.SQL = {"INSERT INTO T (N) VALUES (33)"};
    EXPECT_THROW(q.ExecSQL(), db::EDatabaseError);
    EXPECT_FALSE(conn->Connected());
    // Its transaction went with the attachment: nothing is left to commit.
    EXPECT_THROW(unit.Commit(), db::EDatabaseError);
  }
  {
    db::Transaction unit(*conn);  // opens the connection again
    q.SQL = {"INSERT INTO T (N) VALUES (34)"};
    q.ExecSQL();
    unit.Commit();
  }
  EXPECT_FALSE(conn->InTransaction());
  EXPECT_EQ(dbtest::Texts(DbName(GetParam()),
                          "SELECT CAST(N AS VARCHAR(9)) FROM T WHERE N > 30 ORDER BY N"),
            (std::vector<std::string>{"32", "34"}));
  q.SQL = {"DELETE FROM T"};
  q.ExecSQL();
}

// The attachment deleted from MON$ATTACHMENTS: the statement fails as a lost connection, the
// connection counts as closed, and the next statement opens it again.
TEST_P(OpenSucceeds, LostConnectionClosesAndReopens) {
  dbtest::TempDir config;
  auto conn = OpenWithPlainFiles(config);
  db::TSQLQuery q;
  q.SQLConnection = conn;
  q.SQL = {"SELECT 1 FROM RDB$DATABASE"};
  ASSERT_TRUE(dbtest::HasRows(q));

  dbtest::KillOtherAttachments(DbName(GetParam()));
  q.SQL = {"INSERT INTO T (N) VALUES (21)"};
  testsupport::ExpectThrown<db::EDatabaseError>(
      [&] { q.ExecSQL(); }, "the statement ran on a deleted attachment",
      [&](const db::EDatabaseError& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.GdsCode() << " " << e.what();
        EXPECT_EQ(e.GdsCode(), db::gds::kAttShutdown) << e.what();
      });
  EXPECT_FALSE(conn->Connected());
  q.ExecSQL();
  EXPECT_TRUE(conn->Connected());
  EXPECT_EQ(dbtest::Texts(DbName(GetParam()), "SELECT CAST(N AS VARCHAR(9)) FROM T WHERE N = 21"),
            std::vector<std::string>{"21"});
  q.SQL = {"DELETE FROM T"};
  q.ExecSQL();
}

INSTANTIATE_TEST_SUITE_P(Both, OpenSucceeds, ::testing::Values(Access::Embedded, Access::Server),
                         [](const auto& info) {
                           return std::string(dbtest::AccessName(info.param));
                         });

// A server that takes the connection and then never answers: the attach ends by itself, with
// the client library's error, instead of waiting for ever (the connect time limit the attach
// carries). One that stops answering later in the attach is not covered by that limit: there the
// open's own bound on the window's side ends the wait (the end-to-end cases show it).
TEST(OpenServerSilent, AttachEndsWithAnError) {
  ASSERT_TRUE(dbtest::ServerAnswers(dbtest::ServerPort()));
  testsupport::TcpRelay relay(dbtest::ServerPort());
  dbtest::TempDir dir;
  const std::string file = dir.Path() + "silent.fdb";
  dbtest::CreateDatabase(dbtest::DatabaseName(Access::Server, file),
                         {"CREATE TABLE T (N INTEGER)"});
  dbtest::WriteFile(dir.Path() + db::kConnectionsIni,
                    dbtest::ConnectionsIni(relay.DatabaseName(file), dbtest::SysdbaPassword()));
  dbtest::WriteFile(dir.Path() + db::kDriversIni, dbtest::DriversIni());
  relay.Freeze();

  db::TSQLConnection conn;
  testsupport::ExpectThrown<db::EDatabaseError>(
      [&] {
        conn.Open(
            db::ReadConnectionConfig(base::unicode::FromUtf8(dir.Path()), db::kConnectionName));
      },
      "opened through a server that does not answer",
      [&](const db::EDatabaseError& e) {
        EXPECT_EQ(e.Kind(), db::ErrorKind::Database) << e.what();
        EXPECT_NE(e.GdsCode(), 0) << e.what();
      });
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(relay.Accepted(), 1);
}

}  // namespace
