// The log's Windows side under Wine: where it goes, what the first line says about the run, and
// files named in any script.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/FixedTexts.h"
#include "app/Startup.h"
#include "base/Log.h"
#include "base/System.h"
#include "base/Unicode.h"
#include "tests/support/Files.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDirectory;

// True for a directory as well as a file. The wide call looks the name up exactly as given, with
// no conversion to the ANSI code page that could match another file.
bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(LogPath, TemporaryDirectoryUnlessLogNamesAFile) {
  // Without /LOG the default name in the temporary directory is used; /SILENT has no say in the
  // path.
  EXPECT_EQ(app::LogPath(base::ParseCommandLine(L"u.exe /SILENT")),
            TempDirectory() + L"Zivuz_Brelomix_Pacote_Topdata.log");
  EXPECT_EQ(app::DefaultLogPath(), TempDirectory() + L"Zivuz_Brelomix_Pacote_Topdata.log");
  EXPECT_EQ(app::LogPath(
                base::ParseCommandLine(L"u.exe /LOG=\"C:\\Meus Logs\\\u0141\u00F3d\u017A.log\"")),
            L"C:\\Meus Logs\\\u0141\u00F3d\u017A.log");
}

TEST(StartFacts, DescribeThisProcessInCodePage1252) {
  const std::wstring dir = TempDirectory() + L"Instalação \u0141\u00F3d\u017A log test";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  // The current directory belongs to the whole process, so it is saved here and put back once the
  // facts are gathered. Windows will not remove a directory that is still some process's current
  // one.
  wchar_t before[MAX_PATH + 1] = L"";
  ::GetCurrentDirectoryW(MAX_PATH + 1, before);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.c_str()));

  const app::logline::StartFacts f =
      app::GatherStartFacts(base::ParseCommandLine(L"u.exe -verysilent /Q\uFF02"));
  ::SetCurrentDirectoryW(before);
  ::RemoveDirectoryW(dir.c_str());

  wchar_t exe[MAX_PATH + 1] = L"";
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH + 1);
  EXPECT_EQ(f.executable, base::unicode::ToCp1252(exe));
  EXPECT_EQ(f.currentDirectory,
            base::unicode::ToCp1252(TempDirectory()) + "Instalação ?ód? log test");
  // Version, user and Windows build differ between machines, so these are checked for presence and
  // form, not for exact text.
  EXPECT_FALSE(f.version.empty());
  EXPECT_FALSE(f.user.empty());
  EXPECT_EQ(f.windows.rfind("Windows ", 0), 0u) << f.windows;
  EXPECT_NE(f.windows.find(" build "), std::string::npos) << f.windows;
  // The pointer size tells how the test itself was built. Both expected texts assume a 64-bit
  // Windows underneath.
  EXPECT_EQ(f.bits, sizeof(void*) == 8 ? "64-bit program on 64-bit Windows"
                                       : "32-bit program on 64-bit Windows");
  EXPECT_EQ(f.options, "/VERYSILENT ignored: \"/Q?\"");
}

// The file's own name, not one the ANSI code page could hold: no "Lodz.log" beside it.
TEST(Log, WritesTheFileItIsNamedInAnyScript) {
  const std::wstring path =
      TempDirectory() + L"log win test \u0141\u00F3d\u017A \u041B\u043E\u0433.log";
  ::DeleteFileW(path.c_str());
  {
    base::Log log(app::LogPath(base::ParseCommandLine(L"u.exe \"/LOG=" + path + L"\"")),
                  app::DefaultLogPath());
    log.Rotate();
    log.Write(app::logline::Start(app::GatherStartFacts(base::Options{})));
    log.Write("Atualização Concluída com êxito    ");
    EXPECT_EQ(log.Path(), path);
  }
  const std::string text = ReadFile(path);
  ::DeleteFileW(path.c_str());
  EXPECT_FALSE(Exists(TempDirectory() + L"log win test Lodz ???.log"));
  // The four blanks at the end of the message must reach the file untrimmed, directly before CR
  // LF.
  const std::string last = "Atualização Concluída com êxito    \r\n";
  ASSERT_GE(text.size(), last.size()) << text;
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  const std::string pid = " [" + std::to_string(::GetCurrentProcessId()) + "] ";
  EXPECT_NE(text.find(pid + "Start: Zivuz_Brelomix_Pacote_Topdata "), std::string::npos) << text;
  // The first LF must sit right behind the first CR. With no line end at all the sides are npos
  // and npos + 1, so the check fails then too.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
}

// A user whose temporary directory is named in another script still gets the default log.
TEST(Log, DefaultLogInATemporaryDirectoryNamedInAnyScript) {
  // The name is Cyrillic throughout, so a path that passed through a Western ANSI code page would
  // lose it completely.
  const std::wstring dir =
      TempDirectory() + L"\u0412\u0440\u0435\u043C\u0435\u043D\u043D\u044B\u0435";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  wchar_t saved[MAX_PATH + 1] = L"";
  // A length of 0 means TMP was not set. The restore below then passes null, which deletes the
  // variable instead of leaving it empty.
  const DWORD savedLength = ::GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", dir.c_str()));
  // The path is taken while TMP points at the test directory; the variable is restored before
  // anything is checked, so later tests see the old value.
  const std::wstring path = app::DefaultLogPath();
  ::SetEnvironmentVariableW(L"TMP", savedLength ? saved : nullptr);

  EXPECT_EQ(path, dir + L"\\Zivuz_Brelomix_Pacote_Topdata.log");
  // The temporary Log is gone at the end of this statement, before the file is read and deleted.
  base::Log(path).Write("line");
  EXPECT_NE(ReadFile(path).find("] line\r\n"), std::string::npos);
  ::DeleteFileW(path.c_str());
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace
