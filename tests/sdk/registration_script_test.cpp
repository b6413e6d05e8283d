// The script stages against real directories, files and processes in the Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "base/Text.h"
#include "sdk/RegisteredAssembly.h"
#include "sdk/RegistrationScript.h"
#include "sdk/ScriptLines.h"
#include "tests/support/Files.h"
#include "tests/support/StartProcess.h"
#include "tests/support/Throws.h"
#include "win/Handle.h"

namespace fs = std::filesystem;

namespace sdk {
// Statuses by name in failure messages.
void PrintTo(RegistrationStatus status, std::ostream* os) {
  static const char* const names[] = {"Registered", "NoFramework", "NoAssembly", "PathUnsupported",
                                      "Written",    "NotStarted",  "Failed",     "NotConfirmed"};
  *os << names[static_cast<int>(status)];
}
}  // namespace sdk

namespace {

const wchar_t kV4[] = L"C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319";
const wchar_t kV2[] = L"C:\\WINDOWS\\Microsoft.NET\\Framework\\v2.0.50727";

// A directory on drive Z: (the Unix root) that belongs to this Wine prefix: tests side by side,
// each in a prefix of its own, never share it, as they would a fixed one such as Z:\tmp.
fs::path OtherDriveDirectory() {
  wchar_t prefix[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || prefix[0] != L'/') return fs::path(L"Z:\\tmp");
  std::wstring path = L"Z:";
  for (const wchar_t* c = prefix; *c; ++c) path += *c == L'/' ? L'\\' : *c;
  return fs::path(path);
}
const char kCdV4[] = "cd C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\";
const char kCdV2[] = "cd C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\";
const char kOldMemo[] = "old memo text";

// The file the script stage should produce for a framework line and D (in the file's bytes).
std::string ExpectedScript(const std::string& cdLine, const std::string& d) {
  return "@echo off\r\nrunas>nul\r\n" + cdLine + "\r\nRegAsm.exe \"" + d +
         "\\SDK_Inner_REP.dll\" /u\r\nRegAsm.exe \"" + d + "\\SDK_Inner_REP.dll\"\r\n";
}

// In a code page; representable, when given, tells whether every letter had a byte form there.
std::string Narrow(const std::wstring& text, UINT codePage, DWORD flags = 0,
                   bool* representable = nullptr) {
  BOOL defaulted = FALSE;
  BOOL* defaultedArg = representable ? &defaulted : nullptr;
  const int n =
      WideCharToMultiByte(codePage, flags, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, text.c_str(), -1, &bytes[0], n, nullptr, defaultedArg);
  bytes.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  if (representable) *representable = !defaulted;
  return bytes;
}

std::string Ansi(const std::wstring& text) { return Narrow(text, CP_ACP); }

using testsupport::ReadFile;
using testsupport::WriteFile;

std::string SystemReason(DWORD error) {
  char buffer[1024] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, buffer, sizeof buffer, nullptr);
  std::string reason(buffer, n);
  while (!reason.empty() &&
         (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

// Removes a tree, retrying while a just-ended process may still hold a file in it.
void RemoveTree(const fs::path& path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!fs::exists(path)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Starts a program and waits for it; its exit code, or -1 when it did not start or end.
long RunAndWait(const fs::path& exe) {
  std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  DWORD error = ERROR_SUCCESS;
  if (!testsupport::StartProcess(exe.wstring().c_str(), &commandLine[0], FALSE, nullptr, startup,
                                 info, error)) {
    return -1;
  }
  const win::Handle thread(info.hThread);
  const win::Handle process(info.hProcess);
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process.Get(), 60000) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process.Get(), &code);
  return ended ? static_cast<long>(code) : -1;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> result;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

// Wine as root ignores read-only attributes and permissions; only the immutable flag of the
// Unix file system stops it. Inside a user namespace (the 32-bit Wine where the kernel runs no
// i386 program) even root may not set that flag; there the path is mounted read-only over itself
// instead, which Wine refuses in the same words. Wine starts Unix programs given by
// their Unix path. The Unix path is UTF-8 and goes through the wide functions, so a checkout under
// any directory name works.
class Immutable {
 public:
  explicit Immutable(const fs::path& path) : path_(path), unixPath_(UnixPath(path)) {
    const std::wstring p = ShellQuoted(unixPath_);
    way_ = Shell(L"chattr +i " + p + L" 2>/dev/null && echo flag || { mount --bind " + p + L" " +
                 p + L" && mount -o remount,ro,bind " + p + L" " + p + L" && echo mount; }");
    EXPECT_TRUE(way_ == "flag" || way_ == "mount")
        << "cannot make " << path_.string() << " unwritable";
  }
  ~Immutable() {
    const std::wstring p = ShellQuoted(unixPath_);
    if (way_ == "flag") {
      EXPECT_EQ(Shell(L"chattr -i " + p + L" && echo done"), "done");
    } else if (way_ == "mount") {
      // Lazily: a directory may still be some process's current one.
      EXPECT_EQ(Shell(L"cd / && umount -l " + p + L" && echo done"), "done");
    }
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

 private:
  static std::wstring UnixPath(const fs::path& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) throw std::runtime_error("not running under Wine");
    char* unix = toUnix(path.wstring().c_str());
    if (!unix) throw std::runtime_error("no Unix path for " + path.string());
    const int n = MultiByteToWideChar(CP_UTF8, 0, unix, -1, nullptr, 0);
    std::wstring result(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, unix, -1, &result[0], n);
    result.resize(result.size() - 1);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
  }

  // A word for /bin/sh, whatever the path holds.
  static std::wstring ShellQuoted(const std::wstring& text) {
    std::wstring quoted = L"'";
    for (const wchar_t c : text) quoted += c == L'\'' ? std::wstring(L"'\\''") : std::wstring(1, c);
    return quoted + L"'";
  }

  // Runs a shell command; what it printed, without the line break, or "" when it did not end.
  // The Unix process cannot be waited for from here: its output goes to a file beside the path,
  // renamed into place when complete.
  std::string Shell(const std::wstring& command) {
    const std::wstring out = path_.wstring() + L".shell-out";
    const std::wstring unixOut = ShellQuoted(unixPath_ + L".shell-out");
    DeleteFileW(out.c_str());
    std::wstring commandLine = L"/bin/sh -c \"{ " + command + L"; } >" + unixOut + L".part; mv " +
                               unixOut + L".part " + unixOut + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    DWORD error = ERROR_SUCCESS;
    if (!testsupport::StartProcess(L"Z:\\bin\\sh", &commandLine[0], FALSE, nullptr, startup, info,
                                   error)) {
      return "";
    }
    const win::Handle thread(info.hThread);
    const win::Handle process(info.hProcess);
    if (!WaitUntil([&] { return GetFileAttributesW(out.c_str()) != INVALID_FILE_ATTRIBUTES; },
                   std::chrono::seconds(10)))
      return "";
    std::string result = ReadFile(fs::path(out));
    DeleteFileW(out.c_str());
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
  }

  fs::path path_;
  std::wstring unixPath_;
  std::string way_;
};

// Holds a file open for reading, as another program might.
class HeldOpen {
 public:
  HeldOpen(const fs::path& path, DWORD share)
      : file_(CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_TRUE(file_.Valid());
  }

 private:
  win::FileHandle file_;
};

// Every test gets its own framework directories (what the prefix had is put aside and restored),
// a fresh current directory, an executable's directory holding the assembly, and what Memo1
// shows.
class ScriptStage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* dir : {kV4, kV2}) {
      const fs::path kept = Kept(dir);
      if (fs::exists(kept)) {  // left behind by an interrupted run
        RemoveTree(dir);
        fs::rename(kept, dir);
      }
      if (fs::exists(dir)) fs::rename(dir, kept);
    }

    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    work_ = fs::path(temp) / L"sdk-tests" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(work_);
    fs::create_directories(work_);
    wchar_t cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    savedCwd_ = cwd;
    ASSERT_TRUE(SetCurrentDirectoryW(work_.wstring().c_str()));
  }

  void TearDown() override {
    SetCurrentDirectoryW(savedCwd_.c_str());
    RemoveTree(work_);
    for (const wchar_t* dir : {kV4, kV2}) {
      RemoveTree(dir);
      if (fs::exists(Kept(dir))) fs::rename(Kept(dir), dir);
    }
  }

  static fs::path Kept(const wchar_t* dir) { return fs::path(dir).concat(L".kept-by-sdk-tests"); }

  // A real assembly of the given build (see cmake/SdkTestAssemblies.cmake): v1, v2.
  static fs::path BuiltAssembly(const wchar_t* label) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / L"sdk-assemblies" / label / L"SDK_Inner_REP.dll";
  }

  // An executable's directory (the executable need not exist) holding the assembly, a real one
  // that the stand-in tool registers.
  sdk::ScriptSetup AppIn(const fs::path& dir, const wchar_t* assembly = L"v1") {
    fs::create_directories(dir);
    const fs::path built = BuiltAssembly(assembly);
    EXPECT_TRUE(fs::exists(built)) << Ansi(built.wstring()) << " was not built (mcs)";
    fs::copy_file(built, dir / L"SDK_Inner_REP.dll", fs::copy_options::overwrite_existing);
    sdk::ScriptSetup setup;
    setup.exePath = (dir / L"Zivuz_Brelomix_Pacote_Topdata.exe").wstring();
    return setup;
  }

  // Writes the script as the update does; Memo1 shows the lines of a script that was written.
  sdk::RegistrationOutcome Write(sdk::RegistrationScript& stage,
                                 const sdk::ScriptSetup& setup = {}) {
    const sdk::RegistrationOutcome written = stage.WriteRegistrationScript(setup);
    if (!written.lines.empty()) memo_ = base::text::JoinLines(written.lines);
    return written;
  }
  sdk::RegistrationOutcome Write(sdk::RegistrationScript&& stage, const sdk::ScriptSetup& setup) {
    return Write(stage, setup);
  }
  const std::string& MemoText() const { return memo_; }

  // Starts the written script, waits for it as long as the stage allows and says how it ended.
  static sdk::RegistrationOutcome RunScript(sdk::RegistrationScript& stage) {
    const win::Handle process = stage.RunRegistrationScript();
    if (process) WaitForSingleObject(process.Get(), stage.WaitLimitMs());
    return stage.ScriptEnded(process.Get());
  }

  fs::path Script() const { return work_ / L"registraTOPDATA.bat"; }

  // A framework directory as the script stage looks for it: the directory and its RegAsm.exe
  // (here one that is never run).
  static void MakeFramework(const wchar_t* dir) {
    fs::create_directories(dir);
    WriteFile(fs::path(dir) / L"RegAsm.exe", "MZ");
  }

  // The stand-in tool in the v4 framework directory (created when missing), told what to do.
  static void InstallStandIn(const std::string& plan = "") {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path standIn = fs::path(self).parent_path() / L"RegAsm.exe";
    ASSERT_TRUE(fs::exists(standIn));
    fs::create_directories(kV4);
    fs::copy_file(standIn, fs::path(kV4) / L"RegAsm.exe", fs::copy_options::overwrite_existing);
    if (!plan.empty()) WriteFile(fs::path(kV4) / L"RegAsm.plan", plan);
  }
  // What the stand-in logged beside itself: calls ("<directory> TAB <arguments>"), the ticks at
  // which calls ended, and the answers to its rewrite attempts.
  static std::vector<std::string> StandInLog(const wchar_t* name) {
    return Lines(ReadFile(fs::path(kV4) / name));
  }

  // The two calls a script run makes, from the framework directory, for the assembly in app.
  static void ExpectRegisteredFrom(const fs::path& app) {
    const std::vector<std::string> calls = StandInLog(L"RegAsm.log");
    ASSERT_EQ(calls.size(), 2u) << "calls:\n"
                                << ReadFile(fs::path(kV4) / L"RegAsm.log") << "starts:\n"
                                << ReadFile(fs::path(kV4) / L"RegAsm.starts") << "ends:\n"
                                << ReadFile(fs::path(kV4) / L"RegAsm.ends");
    const std::string assembly = "\"" + Ansi(app.wstring()) + "\\SDK_Inner_REP.dll\"";
    const std::string tails[] = {assembly + " /u", assembly};
    for (size_t i = 0; i < 2; ++i) {
      const std::string::size_type tab = calls[i].find('\t');
      ASSERT_NE(tab, std::string::npos) << calls[i];
      std::string dir = calls[i].substr(0, tab);
      if (!dir.empty() && dir.back() == '\\') dir.pop_back();
      EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, dir.c_str(), -1,
                               "C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319", -1),
                CSTR_EQUAL)
          << dir;
      EXPECT_EQ(calls[i].substr(tab + 1), tails[i]);
    }
  }

  fs::path work_;
  std::wstring savedCwd_;
  std::string memo_ = kOldMemo;
};

TEST_F(ScriptStage, UsesTheFirstFrameworkDirectoryThatHoldsTheTool) {
  struct Case {
    const char* name;
    bool v4Dir, v4Tool, v4File, v2Dir, v2Tool;
    const char* cdLine;  // null: nothing written, no framework
  };
  const Case cases[] = {
      {"both", true, true, false, true, true, kCdV4},
      {"only v4", true, true, false, false, false, kCdV4},
      {"only v2", false, false, false, true, true, kCdV2},
      {"v4 is a file", false, false, true, true, true, kCdV2},
      // A directory without the tool would only run a script that cannot register.
      {"v4 without the tool", true, false, false, true, true, kCdV2},
      {"v4 without the tool, no v2", true, false, false, false, false, nullptr},
      {"neither holds the tool", true, false, false, true, false, nullptr},
  };
  const fs::path app = work_ / L"app";
  const std::string d = Ansi(app.wstring());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(kV4);
    RemoveTree(kV2);
    std::error_code ignored;
    fs::remove(Script(), ignored);
    memo_ = kOldMemo;
    if (c.v4Dir) fs::create_directories(kV4);
    if (c.v4Tool) MakeFramework(kV4);
    if (c.v4File) {
      fs::create_directories(fs::path(kV4).parent_path());
      WriteFile(kV4, "not a directory");
    }
    if (c.v2Dir) fs::create_directories(kV2);
    if (c.v2Tool) MakeFramework(kV2);

    sdk::RegistrationScript stage;
    const sdk::RegistrationOutcome written = Write(stage, AppIn(app));

    if (!c.cdLine) {
      EXPECT_EQ(written.status, sdk::RegistrationStatus::NoFramework);
      EXPECT_EQ(written.frameworkDir, "");
      EXPECT_FALSE(stage.Written());
      EXPECT_FALSE(fs::exists(Script()));
      EXPECT_EQ(MemoText(), kOldMemo);
      continue;
    }
    const std::string expected = ExpectedScript(c.cdLine, d);
    EXPECT_EQ(ReadFile(Script()), expected);
    EXPECT_EQ(expected.size(), 142 + 2 * d.size());
    EXPECT_EQ(MemoText(), expected.substr(0, expected.size() - 2));  // lines CR LF separated
    EXPECT_TRUE(stage.Written());
    EXPECT_EQ(fs::path(stage.ScriptPath()), Script());
  }
}

TEST_F(ScriptStage, WithoutFrameworkNothingIsWrittenOrStarted) {
  MakeFramework(kV4);
  sdk::RegistrationScript stage;
  const sdk::ScriptSetup setup = AppIn(work_ / L"app");
  Write(stage, setup);
  ASSERT_TRUE(stage.Written());

  // The same object, a later run with no framework, which lets go of the earlier file, and a
  // script planted then that would leave a mark.
  RemoveTree(kV4);
  memo_ = kOldMemo;
  Write(stage, setup);
  const std::string planted = "echo started> started.txt\r\n";
  WriteFile(Script(), planted);

  EXPECT_FALSE(stage.Written());
  EXPECT_EQ(ReadFile(Script()), planted);
  EXPECT_EQ(MemoText(), kOldMemo);

  const sdk::RegistrationOutcome outcome = RunScript(stage);
  EXPECT_EQ(outcome.status, sdk::RegistrationStatus::NoFramework);
  EXPECT_EQ(outcome.scriptPath, "");
  EXPECT_EQ(outcome.frameworkDir, "");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(work_ / L"started.txt"));
}

// Refusals write nothing, leave Memo1 alone and come back from the run with the framework chosen.
TEST_F(ScriptStage, RegistrationThatCannotWorkIsRefusedBeforeWriting) {
  MakeFramework(kV4);
  struct Case {
    const char* name;
    const wchar_t* appDir;
    bool assembly, assemblyIsDirectory;
    sdk::RegistrationStatus status;
  };
  // Letters code page 850 lacks; "Ł" would otherwise best-fit to "L".
  const Case cases[] = {
      {"no assembly", L"app", false, false, sdk::RegistrationStatus::NoAssembly},
      {"a directory named as the assembly", L"app", false, true,
       sdk::RegistrationStatus::NoAssembly},
      {"euro sign", L"Pre\u00e7o \u20ac", true, false, sdk::RegistrationStatus::PathUnsupported},
      {"Polish letters", L"\u0141\u00f3d\u017a", true, false,
       sdk::RegistrationStatus::PathUnsupported},
      {"Japanese", L"\u65e5\u672c", true, false, sdk::RegistrationStatus::PathUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app = work_ / c.appDir;
    RemoveTree(app);
    sdk::ScriptSetup setup;
    if (c.assembly) {
      setup = AppIn(app);
    } else {
      fs::create_directories(app);
      if (c.assemblyIsDirectory) fs::create_directory(app / L"SDK_Inner_REP.dll");
      setup.exePath = (app / L"x.exe").wstring();
    }

    sdk::RegistrationScript stage;
    Write(stage, setup);
    EXPECT_FALSE(stage.Written());
    EXPECT_FALSE(fs::exists(Script()));
    EXPECT_EQ(MemoText(), kOldMemo);

    const sdk::RegistrationOutcome outcome = RunScript(stage);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.scriptPath, "");
    EXPECT_EQ(outcome.frameworkDir, Ansi(kV4));
  }
}

TEST_F(ScriptStage, SecondRunReplacesTheFileWithTheSameContent) {
  MakeFramework(kV4);
  const sdk::ScriptSetup setup = AppIn(work_ / L"app");
  Write(sdk::RegistrationScript(), setup);
  const std::string first = ReadFile(Script());
  ASSERT_FALSE(first.empty());

  WriteFile(Script(), first + std::string(500, 'x'));  // longer: must come out shortened
  Write(sdk::RegistrationScript(), setup);
  EXPECT_EQ(ReadFile(Script()), first);
}

// No injected path: D comes from the running executable, while the script lands in the current
// directory.
TEST_F(ScriptStage, ScriptLandsInTheCurrentDirectoryAndNamesTheExecutablesOwn) {
  MakeFramework(kV2);
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path exeDir = fs::path(self).parent_path();
  const fs::path assembly = exeDir / L"SDK_Inner_REP.dll";
  const bool planted = !fs::exists(assembly);
  if (planted) WriteFile(assembly, "MZ");
  ASSERT_NE(exeDir, work_);

  sdk::RegistrationScript stage;
  Write(stage);
  if (planted) fs::remove(assembly);

  // The tests' own directory is wherever the project was checked out: D as the file holds it.
  bool representable = true;
  const std::string d = Narrow(exeDir.wstring(), CP_OEMCP, WC_NO_BEST_FIT_CHARS, &representable);
  ASSERT_TRUE(representable) << "a checkout directory the OEM code page cannot hold";
  EXPECT_TRUE(stage.Written());
  EXPECT_EQ(ReadFile(Script()), sdk::ScriptText(sdk::ScriptLines(kCdV2, d)));
  EXPECT_FALSE(fs::exists(exeDir / L"registraTOPDATA.bat"));
}

TEST_F(ScriptStage, DirectoryIsWrittenInTheOemCodePage) {
  MakeFramework(kV4);
  struct Case {
    const wchar_t* dir;
    const char* oem;   // as the file holds it (code page 850)
    const char* ansi;  // as Memo1 holds it (code page 1252)
  };
  const Case cases[] = {
      {L"Rel\u00f3gio Ponto", "Rel\xA2gio Ponto", "Rel\xF3gio Ponto"},
      {L"A\u00e7\u00e3o 100%", "A\x87\xC6o 100%%", "A\xE7\xE3o 100%%"},
      {L"\u00c1rea %PATH%", "\xB5rea %%PATH%%", "\xC1rea %%PATH%%"},
  };
  for (const Case& c : cases) {
    const fs::path app = work_ / c.dir;
    const std::string prefix = Ansi(work_.wstring()) + "\\";  // ASCII in this prefix
    sdk::RegistrationScript stage;
    Write(stage, AppIn(app));

    EXPECT_TRUE(stage.Written()) << c.oem;
    const std::string expected = ExpectedScript(kCdV4, prefix + c.oem);
    EXPECT_EQ(ReadFile(Script()), expected);
    const std::string memo = ExpectedScript(kCdV4, prefix + c.ansi);
    EXPECT_EQ(MemoText(), memo.substr(0, memo.size() - 2));
  }
}

TEST_F(ScriptStage, ScriptThatCannotBeReplacedStopsWithItsFullPath) {
  MakeFramework(kV4);
  const sdk::ScriptSetup setup = AppIn(work_ / L"app");
  const std::string prefix = "Cannot create file \"" + Ansi(Script().wstring()) + "\". ";
  const std::string old = "old script\r\n";

  // The stage raises the file-creation error and remembers no script.
  auto expectCreationFails = [&](DWORD error) {
    sdk::RegistrationScript stage;
    testsupport::ExpectThrown<base::Error>([&] { Write(stage, setup); }, "no error",
                                           [&](const base::Error& e) {
                                             EXPECT_EQ(e.what(), prefix + SystemReason(error));
                                             // The log's reason keeps the code that the shown text
                                             // lacks.
                                             ASSERT_TRUE(e.Why().has_value());
                                             EXPECT_EQ(e.Why()->code, error);
                                           });
    EXPECT_FALSE(stage.Written());
  };

  WriteFile(Script(), old);
  // Held by a program that does not share writing: the script cannot be replaced.
  for (const DWORD share :
       {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    HeldOpen held(Script(), share);
    expectCreationFails(ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(ReadFile(Script()), old);

  {
    SCOPED_TRACE("unwritable file");
    Immutable locked(Script());
    expectCreationFails(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(ReadFile(Script()), old);

  {
    SCOPED_TRACE("unwritable directory");
    fs::remove(Script());
    Immutable locked(work_);
    expectCreationFails(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(Script()));
  }
}

// The written script really runs and is waited for: the stand-in tool records each call, from the
// framework directory, whatever drive and characters the current directory has.
TEST_F(ScriptStage, ScriptCallsTheToolTwiceFromTheFrameworkDirectoryFromAnyDirectory) {
  struct Case {
    const wchar_t* appDir;
    const wchar_t* currentDir;
    bool otherDrive;  // the current directory on a drive other than the framework's
  };
  const Case cases[] = {
      {L"Rel\u00f3gio Ponto 100%", L"\u00e1rea de trabalho", false},
      {L"app", L"pasta %PATH% x", false},  // the script's own path holds what cmd would expand
      {L"app", L"sdk-tests-other-drive", true},
      {L"app", L"Instala\u00e7\u00e3o 100%", true},
      {L"app", L"sdk-tests %PATH% %X%", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.currentDir));
    RemoveTree(kV4);
    InstallStandIn();
    const fs::path current =
        c.otherDrive ? OtherDriveDirectory() / c.currentDir : work_ / c.currentDir;
    RemoveTree(current);
    fs::create_directories(current);
    ASSERT_TRUE(SetCurrentDirectoryW(current.wstring().c_str()));
    const fs::path app = work_ / c.appDir;

    sdk::RegistrationScript stage;
    Write(stage, AppIn(app));
    ASSERT_TRUE(stage.Written());
    const sdk::RegistrationOutcome outcome = RunScript(stage);

    EXPECT_EQ(outcome.status, sdk::RegistrationStatus::Registered);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.scriptPath, Ansi((current / L"registraTOPDATA.bat").wstring()));
    EXPECT_EQ(outcome.frameworkDir, Ansi(kV4));
    ExpectRegisteredFrom(app);
    ASSERT_TRUE(SetCurrentDirectoryW(work_.wstring().c_str()));
    if (c.otherDrive) RemoveTree(current);
  }
}

// The interpreter ends with the exit code of the script's last call, which decides.
TEST_F(ScriptStage, ExitCodeOfTheRegisteringCallDecides) {
  struct Case {
    const char* name;
    bool standIn;
    const char* plan;
    sdk::RegistrationStatus status;
    unsigned long exitCode;
    size_t calls;
  };
  const Case cases[] = {
      {"tool succeeds", true, "", sdk::RegistrationStatus::Registered, 0, 2},
      {"tool fails", true, "exit 3\r\n", sdk::RegistrationStatus::Failed, 3, 2},
      {"tool fails with a large code", true, "exit 70000\r\n", sdk::RegistrationStatus::Failed,
       70000, 2},
      // No script runs that could only fail with the interpreter's "not recognised".
      {"no tool in the framework directory", false, "", sdk::RegistrationStatus::NoFramework, 0, 0},
  };
  const fs::path app = work_ / L"app";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(kV4);
    if (c.standIn) {
      InstallStandIn(c.plan);
    } else {
      fs::create_directories(kV4);
    }
    sdk::RegistrationScript stage;
    Write(stage, AppIn(app));
    const sdk::RegistrationOutcome outcome = RunScript(stage);

    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(StandInLog(L"RegAsm.log").size(), c.calls);
  }
}

TEST_F(ScriptStage, InterpreterThatCannotBeStartedIsReported) {
  InstallStandIn();
  sdk::ScriptSetup setup = AppIn(work_ / L"app");
  setup.interpreter = (work_ / L"no-such-interpreter.exe").wstring();
  sdk::RegistrationScript stage;
  Write(stage, setup);
  ASSERT_TRUE(stage.Written());

  const sdk::RegistrationOutcome outcome = RunScript(stage);
  EXPECT_EQ(outcome.status, sdk::RegistrationStatus::NotStarted);
  EXPECT_EQ(outcome.scriptPath, Ansi(Script().wstring()));
  // The system's reason for the failed start, for the log.
  ASSERT_TRUE(outcome.startError.has_value());
  EXPECT_EQ(outcome.startError->code, DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_TRUE(StandInLog(L"RegAsm.log").empty());
}

// Starting the script does not wait for it: its process comes back at once, while the tool still
// sleeps, and ends only once the tool's second call has.
TEST_F(ScriptStage, StartReturnsTheScriptsProcessWithoutWaiting) {
  InstallStandIn("sleep 2\r\n");
  sdk::RegistrationScript stage;
  Write(stage, AppIn(work_ / L"app"));
  const win::Handle process = stage.RunRegistrationScript();
  ASSERT_TRUE(process);
  EXPECT_EQ(StandInLog(L"RegAsm.ends").size(), 0u);
  ASSERT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
  const DWORD ended = GetTickCount();

  EXPECT_EQ(stage.ScriptEnded(process.Get()).status, sdk::RegistrationStatus::Registered);
  const std::vector<std::string> ends = StandInLog(L"RegAsm.ends");
  ASSERT_EQ(ends.size(), 2u);
  // Ticks of one system clock, taken by two processes: the second call ended before the script.
  EXPECT_LE(std::stoul(ends[1]), ended);
  ExpectRegisteredFrom(work_ / L"app");
}

// A script still running at the limit is reported unconfirmed; its file stays held while it runs.
TEST_F(ScriptStage, ScriptStillRunningAtTheLimitIsNotConfirmed) {
  InstallStandIn("sleep 3\r\n");
  sdk::ScriptSetup setup = AppIn(work_ / L"app");
  setup.waitLimitMs = 1000;
  const std::string written = ExpectedScript(kCdV4, Ansi((work_ / L"app").wstring()));
  {
    sdk::RegistrationScript stage;
    Write(stage, setup);
    const sdk::RegistrationOutcome outcome = RunScript(stage);
    EXPECT_EQ(outcome.status, sdk::RegistrationStatus::NotConfirmed);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(StandInLog(L"RegAsm.ends").size(), 0u);
    EXPECT_FALSE(DeleteFileW(Script().wstring().c_str()));
  }
  // The tool goes on to its second call; only then may the test's files go.
  EXPECT_TRUE(
      WaitUntil([] { return StandInLog(L"RegAsm.ends").size() == 2; }, std::chrono::seconds(30)));
  ExpectRegisteredFrom(work_ / L"app");
  EXPECT_EQ(ReadFile(Script()), written);
}

// Another program trying to overwrite, rename or delete the script between its writing and the
// interpreter's end cannot: only the bytes written run. Once the interpreter has ended it can.
TEST_F(ScriptStage, OnlyTheWrittenScriptRuns) {
  const std::string attempt = "rewrite " + Ansi(Script().wstring()) + "\r\n";
  InstallStandIn(attempt);  // during the run, from the tool itself
  // Another copy of the tool, elsewhere, as the program that tries during the pause.
  const fs::path other = work_ / L"other";
  fs::create_directories(other);
  fs::copy_file(fs::path(kV4) / L"RegAsm.exe", other / L"RegAsm.exe");
  WriteFile(other / L"RegAsm.plan", attempt);
  const fs::path app = work_ / L"app";

  sdk::RegistrationScript stage;
  Write(stage, AppIn(app));
  const std::string written = ReadFile(Script());
  ASSERT_EQ(RunAndWait(other / L"RegAsm.exe"), 0);
  const sdk::RegistrationOutcome outcome = RunScript(stage);

  EXPECT_EQ(outcome.status, sdk::RegistrationStatus::Registered);
  ExpectRegisteredFrom(app);
  const std::string refused = "32 32 32";  // ERROR_SHARING_VIOLATION each time
  EXPECT_EQ(Lines(ReadFile(other / L"RegAsm.rewrite.log")), std::vector<std::string>{refused});
  EXPECT_EQ(StandInLog(L"RegAsm.rewrite.log"), (std::vector<std::string>{refused, refused}));
  EXPECT_EQ(ReadFile(Script()), written);
  EXPECT_FALSE(fs::exists(fs::path(kV4) / L"swapped.txt"));
  EXPECT_FALSE(fs::exists(work_ / L"swapped.txt"));

  ASSERT_EQ(RunAndWait(other / L"RegAsm.exe"), 0);
  EXPECT_EQ(Lines(ReadFile(other / L"RegAsm.rewrite.log")),
            (std::vector<std::string>{refused, "0 0 0"}));
}

// The tool as a registration leaves the registry (the class key, InprocServer32's values and a
// subkey per version, in the 32-bit view), read back as the check reads it, with either build.
TEST_F(ScriptStage, RegistryHoldsTheVersionTheLastRegistrationWrote) {
  InstallStandIn();
  const fs::path app = work_ / L"app";
  const auto registry = [] { return sdk::RegisteredAssemblyValues(sdk::kSdkAssemblyName); };
  const auto checked = [&] {
    return sdk::CheckRegistration(sdk::ReadAssemblyFile((app / L"SDK_Inner_REP.dll").wstring()),
                                  registry(), sdk::kSdkAssemblyName);
  };
  const std::wstring tool = (fs::path(kV4) / L"RegAsm.exe").wstring();
  const auto standIn = [&](const fs::path& assembly, const wchar_t* option) {
    std::wstring line = L"\"" + tool + L"\" \"" + assembly.wstring() + L"\"" + option;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    DWORD error = 0;
    ASSERT_TRUE(
        testsupport::StartProcess(tool.c_str(), &line[0], FALSE, nullptr, startup, info, error))
        << error;
    const win::Handle process(info.hProcess), thread(info.hThread);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u) << Ansi(line);
  };
  const fs::path v1 = BuiltAssembly(L"v1"), v2 = BuiltAssembly(L"v2");
  // Nothing of an earlier test stays registered.
  standIn(v2, L" /u");
  standIn(v1, L" /u");
  ASSERT_EQ(registry(), std::vector<std::wstring>{});

  // The update of a PC that had version 1: the script of a package that ships version 2.
  for (const wchar_t* shipped : {L"v1", L"v2"}) {
    sdk::RegistrationScript stage;
    Write(stage, AppIn(app, shipped));
    ASSERT_TRUE(stage.Written());
    ASSERT_EQ(RunScript(stage).status, sdk::RegistrationStatus::Registered);
  }
  const std::wstring v2Value =
      L"SDK_Inner_REP, Version=2.1.3.4, Culture=neutral, PublicKeyToken=null";
  EXPECT_EQ(registry(), std::vector<std::wstring>{v2Value});
  EXPECT_TRUE(checked().Present());

  // Version 1 registered again afterwards (an older package run by hand): its values are the
  // class's own again, and version 2's subkey left beside them does not count.
  standIn(v1, L"");
  const sdk::RegistrationCheck older = checked();
  EXPECT_EQ(older.finding, sdk::RegistrationFinding::OtherVersion);
  EXPECT_EQ(older.registered, "1.0.0.0");
  EXPECT_EQ(older.beside, "2.1.3.4");

  standIn(v2, L" /u");
  standIn(v1, L" /u");
  EXPECT_EQ(registry(), std::vector<std::wstring>{});
  EXPECT_EQ(checked().finding, sdk::RegistrationFinding::NotRegistered);
}

}  // namespace
