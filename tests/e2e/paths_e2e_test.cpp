// Where the updater lies and what it is given: its directory and the current one, the client
// library's place, the options of an unattended run, its log, and names in any script.
#include "tests/e2e/updater_run.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

// ---- where the executable lies -------------------------------------------------------------

struct Placement {
  const char* name;
  const char* subdir;  // UTF-8 on the Linux side
  bool driveRoot;      // the directory is mapped as drive R: and the exe started from R:\ .
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class PlacedRun : public UpdaterRun, public ::testing::WithParamInterface<Placement> {
 protected:
  void TearDown() override {
    if (!drive_.empty()) unlink(drive_.c_str());
    UpdaterRun::TearDown();
  }
  std::string drive_;
};

TEST_P(PlacedRun, RegAsmGetsTheAssemblyBesideTheExecutable) {
  const Placement& p = GetParam();
  app_.dir = base_ + "/" + p.subdir;
  cwd_ = base_ + "/cwd";
  Install();
  std::string exe, d;
  if (p.driveRoot) {
    drive_ = Paths::Prefix() + "/dosdevices/r:";
    unlink(drive_.c_str());
    ASSERT_EQ(symlink(app_.dir.c_str(), drive_.c_str()), 0);
    exe = "R:\\Zivuz_Brelomix_Pacote_Topdata.exe";
    d = "R:\\";  // the root keeps its separator
  } else {
    exe = WinPath(app_.Exe());
    d = Latin1(WinPath(app_.dir));
  }
  const Report& r = Run({}, exe);

  ExpectUpdateCompleted(r, db_, d);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, PlacedRun,
    ::testing::Values(Placement{"BlanksAndAccents", u8"Arquivos de Programas/Relógio Ponto", false},
                      Placement{"DriveRoot", "rootdrive", true}),
    [](const ::testing::TestParamInfo<Placement>& p) { return std::string(p.param.name); });

// ---- where the client library comes from --------------------------------------------------

TEST_F(UpdaterRun, ClientLibraryInCurrentDirectoryOnlyIsNeverLoaded) {
  cwd_ = base_ + "/cwd";
  Install();
  // The working bridge as a decoy: only in the current directory, nowhere the updater looks.
  std::remove((app_.dir + "/gds32.dll").c_str());
  CopyFile(Paths::Bridge(), cwd_ + "/gds32.dll");
  const Report& r = Run();

  const auto boxes = r.Boxes();
  ASSERT_EQ(boxes.size(), 1u) << r.raw;
  EXPECT_EQ(boxes[0].caption, app::kAppTitle);
  EXPECT_EQ(boxes[0].text, app::kDatabaseNotFound);
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  EXPECT_FALSE(Exists(Script()));
}

// ---- unattended runs: options and the log ------------------------------------------------

TEST_F(UpdaterRun, VerySilentRunShowsNothingAndLogsTheUpdate) {
  Install();
  const Report& r = Run({}, "", "/VERYSILENT");

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir), Told::Silently);
  const std::string log = ReadFile(Paths::DefaultLog());
  for (const std::string& line :
       {std::string("options: /VERYSILENT"), std::string("Database opened: "),
        std::string("Model TOPDATA INNER REP (27): stored"),
        std::string("Script ended: interpreter exit code 0"),
        std::string("Report: ") + app::kCompletionOk, std::string("Exit code 0 (")})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing in:\n" << log;
}

TEST_F(UpdaterRun, SilentRunWithoutConnectionFileEndsByItselfAndLogsWhy) {
  Install();
  std::remove((app_.dir + "/dbxconnections.ini").c_str());
  const Report& r = Run({}, "", "-silent");

  EXPECT_TRUE(r.Boxes().empty()) << r.raw;
  EXPECT_EQ(r.ExitCode(), 2) << r.raw;
  EXPECT_EQ(Models(db_), kOriginalCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("Configuration problem: "), std::string::npos) << log;
  EXPECT_NE(log.find(WinPath(app_.dir) + "\\dbxconnections.ini"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("Report: ") + app::kDatabaseNotFound), std::string::npos) << log;
}

TEST_F(UpdaterRun, LogOptionNamesTheLogFile) {
  db_.server = ServerAnswers();  // the password of a server login must not reach the log
  Install();
  const std::string named = base_ + "/logs/run of today.log";
  MakeDirs(base_ + "/logs");
  logs_.push_back(named);
  const Report& r = Run({}, "", "/log=\"" + WinPath(named) + "\"");

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_FALSE(Exists(Paths::DefaultLog()));
  const std::string log = ReadFile(named);
  EXPECT_NE(log.find("/LOG=\"" + WinPath(named) + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("Client library loaded: "), std::string::npos) << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// ---- characters the code pages lack: the command line and paths ---------------------------

// Full-width quotes (U+FF02), which the ANSI code page's best fit would turn into real ones, are
// read as themselves: the argument stays one, and the /SILENT inside it is no option.
TEST_F(UpdaterRun, FullWidthQuotesInAnArgumentAreReadAsThemselves) {
  Install();
  const Report& r = Run({}, "", u8"\"/Z=q\uFF02 /SILENT x\uFF02\"");

  EXPECT_TRUE(r.Has("window", "1")) << r.raw;
  // Its message box showed: the run was not silent.
  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("; options: ignored: \"/Z=q? /SILENT x?\"\r\n"), std::string::npos) << log;
}

TEST_F(UpdaterRun, LogOptionNamesAFileInAnyScript) {
  Install();
  MakeDirs(base_ + "/logs");
  const std::string named = base_ + u8"/logs/\u0141\u00F3d\u017A.log";
  logs_.push_back(named);
  const Report& r = Run({}, "", "/LOG=\"" + WinPath(named) + "\"");

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  // That file and no namesake the ANSI code page could hold ("Lodz.log").
  EXPECT_EQ(RunCommand("ls " + Quote(base_ + "/logs")).out, u8"\u0141\u00F3d\u017A.log\n");
  EXPECT_FALSE(Exists(Paths::DefaultLog()));
  const std::string log = ReadFile(named);
  EXPECT_NE(log.find("/LOG=\"" + WinPath(base_ + "/logs") + "\\?ód?.log\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// /LOG naming a file that is not a log of ours, past the size at which a log is moved aside:
// the file is neither written nor moved, and the default log takes the lines.
TEST_F(UpdaterRun, LogOptionNamingAFileThatIsNoLogLeavesItUntouched) {
  Install();
  const std::string dll = app_.dir + "/" + sdk::kSdkAssembly;
  // The real assembly, which the registration needs, grown past 1 MB by bytes after its image.
  const std::string bytes =
      ReadFile(Paths::SdkAssembly("v1")) + std::string(3 * 1024 * 1024 / 2, '\x5A') + "end";
  WriteFile(dll, bytes);
  const Report& r = Run({}, "", "/LOG=\"" + WinPath(dll) + "\"");

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_TRUE(ReadFile(dll) == bytes) << "the named file changed";
  EXPECT_FALSE(Exists(dll + ".old"));
  const std::string log = ReadFile(Paths::DefaultLog());
  EXPECT_NE(log.find("; options: /LOG=\"" + WinPath(dll) + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("Log: \"" + WinPath(dll) + "\" is not a log of this program: left alone"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Exit code 0 ("), std::string::npos) << log;
}

// Installed under a directory whose name code page 1252 lacks: the INI files, the client library
// and the database are reached by their Unicode names. The script can only be written where the
// console's code page (850 here) holds the name.
struct ScriptName {
  const char* name;
  const char* subdir;  // UTF-8
  const char* oem;     // the same in code page 850; nullptr when it has no form there
  const char* cp1252;  // as the log shows it
};

void PrintTo(const ScriptName& n, std::ostream* os) { *os << n.name; }

class InstalledUnder : public UpdaterRun, public ::testing::WithParamInterface<ScriptName> {};

TEST_P(InstalledUnder, OpensItsFilesAndTheDatabase) {
  const ScriptName& n = GetParam();
  app_.dir = base_ + "/" + n.subdir;
  cwd_ = app_.dir;
  Install();
  const Report& r = Run();

  EXPECT_EQ(Models(db_), kUpdatedCatalogue);
  const std::string log = ReadFile(Paths::DefaultLog());
  const std::string shown = WinPath(base_) + "\\" + n.cp1252;
  EXPECT_NE(log.find("; executable \"" + shown +
                     "\\Zivuz_Brelomix_Pacote_Topdata.exe\"; current directory \"" + shown + "\";"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Client library loaded: \"" + shown + "\\gds32.dll\""), std::string::npos)
      << log;
  if (!n.oem) {
    const auto boxes = r.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << r.raw;
    EXPECT_EQ(boxes[0].text, FailedReport({app::kSdkPathUnsupported}));
    EXPECT_EQ(r.ExitCode(), 1) << r.raw;
    EXPECT_FALSE(Exists(Script()));
    return;
  }
  ExpectCompletionBox(r);
  // The script names the directory exactly, in the console's code page.
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(base_) + "\\" + n.oem));
  const auto calls = RegAsmCalls(2, 20);
  ASSERT_EQ(calls.size(), 2u) << ReadFile(Paths::RegAsmLog());
  for (const auto& call : calls)
    EXPECT_EQ(Lower(call.first), "c:\\windows\\microsoft.net\\framework\\v4.0.30319");
  const auto endsWith = [](const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(endsWith(calls[0].second, "\\SDK_Inner_REP.dll\" /u")) << calls[0].second;
  EXPECT_TRUE(endsWith(calls[1].second, "\\SDK_Inner_REP.dll\"")) << calls[1].second;
}

INSTANTIATE_TEST_SUITE_P(
    Directories, InstalledUnder,
    ::testing::Values(
        ScriptName{"Cyrillic", u8"\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B", nullptr,
                   "?????????"},
        // Dotless i: in code page 850, not in 1252.
        ScriptName{"OemOnly", u8"Kay\u0131t Rel\u00F3gio", "Kay\xD5t Rel\xA2gio", "Kay?t Relógio"}),
    [](const ::testing::TestParamInfo<ScriptName>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
