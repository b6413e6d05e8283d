// The log's Windows side under Wine: where it goes and what the first line says about the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/Texts.h"
#include "app/win/LogWin.h"

namespace {

// Runs the log against the real system: the path chosen from the options, the facts gathered about
// the current process, and a file written and read back. GetTempPathA returns a path ending in a
// backslash, so the tests append file names to this result directly. The current directory belongs
// to the whole process, so the test that changes it puts it back before checking what it gathered.
std::string TempDirectory() {
  char buffer[MAX_PATH + 1] = "";
  const DWORD n = ::GetTempPathA(sizeof buffer, buffer);
  return std::string(buffer, n);
}

TEST(LogPath, TemporaryDirectoryUnlessLogNamesAFile) {
  EXPECT_EQ(app::LogPath(app::ParseCommandLine("u.exe /SILENT")), TempDirectory() + texts::kLogFileName);
  EXPECT_EQ(app::LogPath(app::ParseCommandLine("u.exe /LOG=\"C:\\Meus Logs\\a.log\"")), "C:\\Meus Logs\\a.log");
}

TEST(StartFacts, DescribeThisProcess) {
  // Blanks and accented letters in the name check that the current directory comes through
  // unchanged.
  const std::string dir = TempDirectory() + "Instalação log test";
  ::CreateDirectoryA(dir.c_str(), nullptr);
  char before[MAX_PATH + 1] = "";
  ::GetCurrentDirectoryA(sizeof before, before);
  ASSERT_TRUE(::SetCurrentDirectoryA(dir.c_str()));

  // The facts are taken while the changed directory is in force. Restoring the old one must come
  // before the removal, because Windows does not remove a directory that is a process's current
  // one.
  const app::logline::StartFacts f = app::GatherStartFacts(app::ParseCommandLine("u.exe -verysilent /Q"));
  ::SetCurrentDirectoryA(before);
  ::RemoveDirectoryA(dir.c_str());

  char exe[MAX_PATH + 1] = "";
  ::GetModuleFileNameA(nullptr, exe, sizeof exe);
  EXPECT_EQ(f.executable, exe);
  EXPECT_EQ(f.currentDirectory, dir);
  EXPECT_FALSE(f.version.empty());
  EXPECT_FALSE(f.user.empty());
  EXPECT_EQ(f.windows.rfind("Windows ", 0), 0u) << f.windows;
  EXPECT_NE(f.windows.find(" build "), std::string::npos) << f.windows;
  // Both outcomes name a 64-bit Windows, so a 32-bit build of this test has to run on a 64-bit
  // system.
  EXPECT_EQ(f.bits, sizeof(void*) == 8 ? "64-bit program on 64-bit Windows" : "32-bit program on 64-bit Windows");
  EXPECT_EQ(f.options, "/VERYSILENT ignored: \"/Q\"");
}

TEST(Log, WritesTheNamedFile) {
  const std::string path = TempDirectory() + "log win test.log";
  ::DeleteFileA(path.c_str());
  // The quotes enclose the whole argument because the file name has blanks; without them it would
  // be split and the log would go to a shortened path.
  app::Log log(app::LogPath(app::ParseCommandLine("u.exe \"/LOG=" + path + "\"")));
  log.Write(app::logline::Start(app::GatherStartFacts(app::Options{})));
  log.Write("Atualização Concluída com êxito    ");

  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  ::DeleteFileA(path.c_str());
  const std::string last = "Atualização Concluída com êxito    \r\n";
  // Must stop the test when the text is too short: the subtraction in the next check is unsigned
  // and would wrap around.
  ASSERT_GE(text.size(), last.size()) << text;
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_NE(text.find(" Start: Zivuz_Brelomix_Pacote_Topdata "), std::string::npos) << text;
  // The first \n must directly follow the first \r. An earlier bare \n makes the positions differ,
  // and so does a text without line breaks, where npos + 1 wraps to 0.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
}

}  // namespace
