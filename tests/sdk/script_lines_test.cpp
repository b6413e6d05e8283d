// The script's directory rule and its exact bytes, for directories of every shape.
#include <gtest/gtest.h>

#include <string>

#include "sdk/RegisteredAssembly.h"
#include "sdk/ScriptLines.h"

namespace {

const char kCdV4[] = "cd C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\";
const char kCdV2[] = "cd C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\";

TEST(ScriptDirectory, DropsTheFileNameAndItsSeparatorUnlessAtARoot) {
  struct Case {
    const char* exePath;
    const char* d;
  };
  const Case cases[] = {
      {"C:\\Brelomix\\Zivuz_Brelomix_Pacote_Topdata.exe", "C:\\Brelomix"},
      {"C:\\Program Files\\Dovar Brelomix\\x.exe", "C:\\Program Files\\Dovar Brelomix"},
      {"C:\\x.exe", "C:\\"},  // a drive root keeps its separator
      {"C:x.exe", "C:"},      // drive-relative: up to the colon
      {"\\\\server\\share\\x.exe", "\\\\server\\share"},
      {"C:\\a\\\\x.exe", "C:\\a\\\\"},  // a doubled separator stays whole
      {"\\x.exe", "\\"},
      {"x.exe", ""},
      {"C:\\Relógio Ponto\\x.exe", "C:\\Relógio Ponto"},
      {"C:\\100% Certo\\x.exe", "C:\\100% Certo"},
      {"C:\\a.b\\c d\\x", "C:\\a.b\\c d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sdk::ScriptDirectory(std::string(c.exePath)), c.d) << c.exePath;
  }
}

TEST(ScriptDirectory, UnicodeFollowsTheSameRule) {
  EXPECT_EQ(sdk::ScriptDirectory(std::wstring(L"C:\\x.exe")), L"C:\\");
  EXPECT_EQ(sdk::ScriptDirectory(std::wstring(L"C:\\Rel\u00f3gio \u20ac\\x.exe")),
            L"C:\\Rel\u00f3gio \u20ac");
  EXPECT_EQ(sdk::ScriptDirectory(std::wstring(L"x.exe")), L"");
}

TEST(ScriptText, IsTheFiveLinesByteForByte) {
  struct Case {
    const char* cdLine;
    std::string d;
    std::string line4;  // the unregister line; line 5 is the same without " /u"
  };
  const std::string longDir = "C:\\" + std::string(240, 'p');
  const Case cases[] = {
      {kCdV4, "C:\\Brelomix", "RegAsm.exe \"C:\\Brelomix\\SDK_Inner_REP.dll\" /u"},
      {kCdV2, "C:\\Brelomix", "RegAsm.exe \"C:\\Brelomix\\SDK_Inner_REP.dll\" /u"},
      {kCdV4, "C:\\Program Files\\Dovar Brelomix",
       "RegAsm.exe \"C:\\Program Files\\Dovar Brelomix\\SDK_Inner_REP.dll\" /u"},
      {kCdV4, "C:\\", "RegAsm.exe \"C:\\\\SDK_Inner_REP.dll\" /u"},
      {kCdV4, "C:\\100% Certo", "RegAsm.exe \"C:\\100%% Certo\\SDK_Inner_REP.dll\" /u"},
      {kCdV4, "C:\\%PATH%", "RegAsm.exe \"C:\\%%PATH%%\\SDK_Inner_REP.dll\" /u"},
      {kCdV4, "C:\\Relógio Ponto", "RegAsm.exe \"C:\\Rel\xF3gio Ponto\\SDK_Inner_REP.dll\" /u"},
      {kCdV4, longDir, "RegAsm.exe \"" + longDir + "\\SDK_Inner_REP.dll\" /u"},
  };
  for (const Case& c : cases) {
    const std::string line5 = c.line4.substr(0, c.line4.size() - 3);
    const std::string expected = std::string("@echo off\r\nrunas>nul\r\n") + c.cdLine + "\r\n" +
                                 c.line4 + "\r\n" + line5 + "\r\n";
    const std::vector<std::string> lines = sdk::ScriptLines(c.cdLine, c.d);
    ASSERT_EQ(lines.size(), 5u) << c.d;
    EXPECT_EQ(lines[3], c.line4) << c.d;
    EXPECT_EQ(lines[4], line5) << c.d;
    EXPECT_EQ(sdk::ScriptText(lines), expected) << c.d;
  }
}

TEST(ScriptText, LengthIs142PlusTwiceTheDirectoryForPlainDirectories) {
  for (const std::string& d :
       {std::string("C:\\"), std::string("C:\\Brelomix"), std::string("D:\\a b\\c.d"),
        "\\\\server\\share\\" + std::string(200, 'x')}) {
    for (const sdk::Framework& f : sdk::kFrameworks) {
      EXPECT_EQ(sdk::ScriptText(sdk::ScriptLines(f.cdLine, d)).size(), 142 + 2 * d.size()) << d;
    }
  }
}

// The interpreter's command line carries no "%" where a drive can stand for the script's
// directory (it would expand it), and the interpreter never starts in a UNC directory.
TEST(LaunchFor, KeepsPercentOffTheCommandLineAndEndsInTheFrameworkDirectory) {
  const std::wstring fw = L"C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319";
  struct Case {
    const wchar_t* script;
    sdk::ScriptLaunch launch;
  };
  const Case cases[] = {
      {L"C:\\Instalar\\registraTOPDATA.bat", {fw, L"C:\\Instalar\\registraTOPDATA.bat", L""}},
      {L"Z:\\Instalar\\registraTOPDATA.bat", {fw, L"Z:\\Instalar\\registraTOPDATA.bat", L""}},
      // On the framework's drive the change-directory line works from the script's directory.
      {L"C:\\Instala\u00e7\u00e3o 100%\\registraTOPDATA.bat",
       {L"C:\\Instala\u00e7\u00e3o 100%", L".\\registraTOPDATA.bat", L""}},
      {L"c:\\%PATH%\\registraTOPDATA.bat", {L"c:\\%PATH%", L".\\registraTOPDATA.bat", L""}},
      // Elsewhere the script is named relative to its drive's current directory.
      {L"Z:\\Instala\u00e7\u00e3o 100%\\registraTOPDATA.bat",
       {fw, L"Z:registraTOPDATA.bat", L"=Z:=Z:\\Instala\u00e7\u00e3o 100%"}},
      {L"d:\\a %PATH% b\\registraTOPDATA.bat",
       {fw, L"D:registraTOPDATA.bat", L"=D:=d:\\a %PATH% b"}},
      // The interpreter refuses a UNC starting directory and no drive stands for one: it starts
      // in the framework directory and is given the script's full path.
      {L"\\\\srv\\Instala\u00e7\u00e3o 100%\\registraTOPDATA.bat",
       {fw, L"\\\\srv\\Instala\u00e7\u00e3o 100%\\registraTOPDATA.bat", L""}},
      {L"\\\\srv\\share\\registraTOPDATA.bat", {fw, L"\\\\srv\\share\\registraTOPDATA.bat", L""}},
  };
  for (const Case& c : cases) {
    const sdk::ScriptLaunch launch = sdk::LaunchFor(c.script, fw);
    EXPECT_EQ(launch.workDir, c.launch.workDir);
    EXPECT_EQ(launch.target, c.launch.target);
    EXPECT_EQ(launch.driveVariable, c.launch.driveVariable);
  }
}

// A UNC path goes on the command line in full: a lone "%" cannot expand, a pair could.
TEST(CanBeLaunched, RefusesOnlyAUncPathThatCouldExpand) {
  struct Case {
    const wchar_t* script;
    bool launchable;
  };
  const Case cases[] = {
      {L"\\\\srv\\share\\registraTOPDATA.bat", true},
      {L"\\\\srv\\Instala\u00e7\u00e3o 100%\\registraTOPDATA.bat", true},
      {L"\\\\srv\\a %PATH% b\\registraTOPDATA.bat", false},
      {L"\\\\srv\\50% de 100%\\registraTOPDATA.bat", false},
      {L"d:\\a %PATH% b\\registraTOPDATA.bat", true},  // named relative to drive D:
  };
  for (const Case& c : cases) EXPECT_EQ(sdk::CanBeLaunched(c.script), c.launchable) << c.script;
}

// RegAsm.exe writes the assembly's full name; only its simple name, the part before the first
// comma, says which assembly it is.
TEST(AssemblyValueNames, TheSimpleNameWithoutRegardToCase) {
  struct Case {
    const wchar_t* value;
    bool names;
  } cases[] = {
      {L"SDK_Inner_REP, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", true},
      {L"sdk_inner_rep, Version=2.1.0.0", true},
      {L"SDK_Inner_REP", true},
      {L"  SDK_Inner_REP  , Version=1.0.0.0", true},
      {L"SDK_Inner_REP2, Version=1.0.0.0", false},
      {L"SDK_Inner, Version=1.0.0.0", false},
      {L"Other, Version=1.0.0.0, SDK_Inner_REP", false},
      {L"SDK_Inner_REP.dll", false},
      {L"", false},
      {L" , SDK_Inner_REP", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sdk::AssemblyValueNames(c.value, "SDK_Inner_REP"), c.names) << c.value;
}

}  // namespace
