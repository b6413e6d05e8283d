// The script stages against real directories, files and processes in the Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Texts.h"
#include "sdk/RegistrationScript.h"

namespace fs = std::filesystem;

namespace {

// Directories the tests create and delete themselves; the fixture moves the real ones out of the
// way first. Where both exist, v4 is expected to win.
const wchar_t kV4[] = L"C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319";
const wchar_t kV2[] = L"C:\\WINDOWS\\Microsoft.NET\\Framework\\v2.0.50727";
// The script spells "Windows" where the paths above have "WINDOWS", so the directory can be
// compared with these only when case is ignored.
const char kCdV4[] = "cd C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\";
const char kCdV2[] = "cd C:\\Windows\\Microsoft.NET\\Framework\\v2.0.50727\\";
// Put into the control before the stage runs; finding it afterwards shows that the stage left the
// control alone.
const char kOldMemo[] = "old memo text";

// The file the script stage should produce for a framework line and D (in the file's bytes).
std::string ExpectedScript(const std::string& cdLine, const std::string& d) {
  // The tool is called twice on the same assembly, first with /u to unregister it and then to
  // register it. Each line ends with CR LF, the last one too.
  return "@echo off\r\nrunas>nul\r\n" + cdLine + "\r\nRegAsm.exe \"" + d +
         "\\SDK_Inner_REP.dll\" /u\r\nRegAsm.exe \"" + d + "\\SDK_Inner_REP.dll\"\r\n";
}

std::string Ansi(const std::wstring& text) {
  // With a length of -1 the count includes the terminating zero: "app" gives 4, and the last
  // resize cuts it back to 3. A failed conversion gives 0 and ends as an empty string.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &bytes[0], n, nullptr, nullptr);
  bytes.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return bytes;
}

// Reads in binary mode so that CR LF stays visible to the comparisons. A file that cannot be
// opened reads as empty, which lets callers poll for one that does not exist yet.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode matters here as well: text mode would turn each "\r\n" into "\r\r\n".
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string SystemReason(DWORD error) {
  char buffer[1024] = {};
  // No arguments are passed, so placeholders such as %1 in the message must be left as they are.
  // System messages end with a line break, which the loop below trims to get the bare sentence.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, buffer, sizeof buffer, nullptr);
  std::string reason(buffer, n);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

// Removes a tree, retrying while a just-ended process may still hold a file in it.
void RemoveTree(const fs::path& path) {
  // Up to 50 tries 100 ms apart, about 5 s in all. The error code overload keeps a refused
  // deletion from throwing, so the next try can follow. After the last one the function returns
  // without a report, even if the tree is still there.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!fs::exists(path)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Polls done every 100 ms until it holds or the limit has passed. done is called repeatedly and so
// must bear being asked again.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Asks once more after the deadline, so that a condition met during the last sleep still counts.
  return done();
}

// Wine as root ignores read-only attributes and permissions; only the immutable flag of the
// Unix file system stops it. Wine starts Unix programs given by their Unix path.
class Immutable {
 public:
  // The flag holds for the lifetime of the object. Its scope must end before anything deletes or
  // rewrites the path, since the flag stops the tests' own clean-up as well.
  explicit Immutable(const fs::path& path) : unixPath_(UnixPath(path)) { EXPECT_TRUE(Chattr("+i")); }
  ~Immutable() { EXPECT_TRUE(Chattr("-i")); }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

 private:
  static std::string UnixPath(const fs::path& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // Wine's kernel32 exports this function and Windows' own does not, so a null pointer tells
    // that the test runs outside Wine.
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) throw std::runtime_error("not running under Wine");
    char* unix = toUnix(path.wstring().c_str());
    if (!unix) throw std::runtime_error("no Unix path for " + path.string());
    std::string result(unix);
    // Wine allocates the returned string on the process heap and leaves it to the caller, so it is
    // freed once copied.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
  }

  // The Unix process cannot be waited for from here: it leaves a marker when done.
  bool Chattr(const char* change) {
    // The marker lies beside the path and not in it: while a directory is immutable, no file can
    // be created inside.
    const std::string marker = unixPath_ + ".chattr-done";
    const std::string done = "Z:" + marker;
    // A marker left by an earlier call would end the wait below before chattr has run.
    DeleteFileA(done.c_str());
    // The && creates the marker only if chattr succeeded, so a refused change shows up as a wait
    // that runs out after 10 s. The single quotes keep a path with blanks in one piece.
    std::string commandLine = "/bin/sh -c \"chattr " + std::string(change) + " '" + unixPath_ +
                              "' && touch '" + marker + "'\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA("Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
      return false;
    }
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    const bool ok = WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; },
                              std::chrono::seconds(10));
    DeleteFileA(done.c_str());
    return ok;
  }

  std::string unixPath_;
};

// Holds a file open for reading, as another program might.
class HeldOpen {
 public:
  // share is what other openers are still allowed to do: 0 shuts them all out, the three
  // FILE_SHARE flags together shut out none. The file must already exist.
  HeldOpen(const fs::path& path, DWORD share)
      : h_(CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(h_, INVALID_HANDLE_VALUE);
  }
  ~HeldOpen() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  HANDLE h_;
};

// Every test gets its own framework directories (what the prefix had is put aside and restored),
// a fresh current directory, an executable's directory holding the assembly, and a hidden EDIT
// control as Memo1.
class ScriptStage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* dir : {kV4, kV2}) {
      const fs::path kept = Kept(dir);
      // If a kept copy exists, the directory under the real name is only a leftover of the tests.
      // It has to go before the copy can return, or the prefix's own directory would stay lost.
      if (fs::exists(kept)) {  // left behind by an interrupted run
        RemoveTree(dir);
        fs::rename(kept, dir);
      }
      // After this loop neither directory exists, and each test creates just the ones it needs.
      if (fs::exists(dir)) fs::rename(dir, kept);
    }

    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    // The test's name is part of the path, so tests do not meet each other's files; the removal
    // below clears what an earlier run of the same test left.
    work_ = fs::path(temp) / L"sdk-tests" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(work_);
    fs::create_directories(work_);
    wchar_t cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    savedCwd_ = cwd;
    // The stage writes its script into the current directory, so each test has to start from
    // work_.
    ASSERT_TRUE(SetCurrentDirectoryW(work_.wstring().c_str()));

    // Created without WS_VISIBLE, so no window appears. ES_READONLY stops typing only; the text
    // can still be set by the program.
    memo_ = CreateWindowExA(0, "EDIT", kOldMemo, WS_POPUP | ES_MULTILINE | ES_READONLY, 0, 0, 300,
                            100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(memo_, nullptr);
  }

  void TearDown() override {
    // googletest calls TearDown even when an ASSERT in SetUp failed, so the window may not exist
    // here.
    if (memo_) DestroyWindow(memo_);
    // Must come before work_ is removed, because a process's current directory cannot be deleted
    // on Windows.
    SetCurrentDirectoryW(savedCwd_.c_str());
    RemoveTree(work_);
    for (const wchar_t* dir : {kV4, kV2}) {
      // The test's directory goes first, to free the name for the kept one.
      RemoveTree(dir);
      if (fs::exists(Kept(dir))) fs::rename(Kept(dir), dir);
    }
  }

  // The suffix is added to the name itself, so the copy stays in the same parent directory and
  // moving it is a plain rename.
  static fs::path Kept(const wchar_t* dir) { return fs::path(dir).concat(L".kept-by-sdk-tests"); }

  // An executable's directory (the executable need not exist) holding the assembly.
  sdk::ScriptSetup AppIn(const fs::path& dir) {
    fs::create_directories(dir);
    // Two bytes make no loadable assembly, but the tests need no more than a file of that name.
    WriteBytes(dir / L"SDK_Inner_REP.dll", "MZ");
    sdk::ScriptSetup setup;
    setup.exePath = (dir / L"Zivuz_Brelomix_Pacote_Topdata.exe").wstring();
    return setup;
  }

  std::string MemoText() const {
    // Holds up to 4095 characters and the terminating zero. The scripts here take 142 characters
    // plus twice the directory, so they fit.
    char buffer[4096] = {};
    const int n = GetWindowTextA(memo_, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
  }

  // Right only while work_ is the current directory; the last test moves elsewhere and does not
  // use it.
  fs::path Script() const { return work_ / L"registraTOPDATA.bat"; }

  fs::path work_;
  std::wstring savedCwd_;
  HWND memo_ = nullptr;
};

TEST_F(ScriptStage, UsesTheFirstFrameworkDirectoryThatExists) {
  struct Case {
    const char* name;
    bool v4Dir, v4File, v2Dir;
    const char* cdLine;
  };
  // The last row is why existence alone is not enough: v4 exists there as a file, and the stage
  // must go on to v2.
  const Case cases[] = {
      {"both", true, false, true, kCdV4},
      {"only v4", true, false, false, kCdV4},
      {"only v2", false, false, true, kCdV2},
      {"v4 is a file", false, true, true, kCdV2},
  };
  const fs::path app = work_ / L"app";
  const std::string d = Ansi(app.wstring());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row begins with neither directory. The removal also takes the plain file that a row may
    // have put in the place of v4.
    RemoveTree(kV4);
    RemoveTree(kV2);
    if (c.v4Dir) fs::create_directories(kV4);
    if (c.v4File) {
      fs::create_directories(fs::path(kV4).parent_path());
      WriteBytes(kV4, "not a directory");
    }
    if (c.v2Dir) fs::create_directories(kV2);

    sdk::RegistrationScript stage;
    std::vector<std::string> problems;
    stage.WriteRegistrationScript(memo_, problems, AppIn(app));

    EXPECT_TRUE(problems.empty());
    const std::string expected = ExpectedScript(c.cdLine, d);
    EXPECT_EQ(ReadBytes(Script()), expected);
    // 142 is the fixed text: 11 + 11 for the first two lines, 49 + 2 for the cd line, 36 and 33
    // for the two calls without the directory. The directory comes in once per call, hence twice.
    EXPECT_EQ(expected.size(), 142 + 2 * d.size());
    // The file ends each line with CR LF, while the control gets them between lines only, so the
    // last two characters are missing there.
    EXPECT_EQ(MemoText(), expected.substr(0, expected.size() - 2));  // lines CR LF separated
    EXPECT_TRUE(stage.Written());
    EXPECT_EQ(fs::path(stage.ScriptPath()), Script());
  }
}

TEST_F(ScriptStage, WithoutFrameworkNothingIsWrittenOrStarted) {
  // The first run has to succeed, so that Written() is true and the failing second run has
  // something to take back.
  fs::create_directories(kV4);
  sdk::RegistrationScript stage;
  std::vector<std::string> problems;
  const sdk::ScriptSetup setup = AppIn(work_ / L"app");
  stage.WriteRegistrationScript(memo_, problems, setup);
  ASSERT_TRUE(stage.Written());
  ASSERT_TRUE(problems.empty());

  // The same object, a later run with no framework and a planted script that would leave a mark.
  RemoveTree(kV4);
  const std::string planted = "echo started> started.txt\r\n";
  WriteBytes(Script(), planted);
  SetWindowTextA(memo_, kOldMemo);
  stage.WriteRegistrationScript(memo_, problems, setup);

  // problems was empty after the first run, so this one entry must come from the second.
  EXPECT_EQ(problems, std::vector<std::string>{texts::kSdkNoFramework});
  EXPECT_FALSE(stage.Written());
  EXPECT_EQ(ReadBytes(Script()), planted);
  EXPECT_EQ(MemoText(), kOldMemo);

  const auto before = std::chrono::steady_clock::now();
  // With nothing written the call still takes its pause of about a second, but must not start the
  // planted script lying at the expected path.
  stage.RunRegistrationScript();
  // The designed pause, timer granularity allowed.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(990));
  // Gives a wrongly started script time to leave its mark, since the start would not be waited for
  // here.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(work_ / L"started.txt"));
}

TEST_F(ScriptStage, WithoutAssemblyBesideTheExecutableNothingIsWritten) {
  fs::create_directories(kV4);
  struct Case {
    const char* name;
    bool assemblyIsDirectory;
  };
  for (const Case c : {Case{"missing", false}, Case{"a directory of that name", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path app = work_ / L"app";
    // Clears the previous row's directory, so that each row alone decides what lies beside the
    // executable.
    RemoveTree(app);
    fs::create_directories(app);
    if (c.assemblyIsDirectory) fs::create_directory(app / L"SDK_Inner_REP.dll");
    // Filled in by hand, because AppIn would create the very assembly that has to be absent.
    sdk::ScriptSetup setup;
    setup.exePath = (app / L"x.exe").wstring();

    sdk::RegistrationScript stage;
    std::vector<std::string> problems;
    stage.WriteRegistrationScript(memo_, problems, setup);

    EXPECT_EQ(problems, std::vector<std::string>{texts::kSdkNoAssembly});
    EXPECT_FALSE(stage.Written());
    EXPECT_FALSE(fs::exists(Script()));
    EXPECT_EQ(MemoText(), kOldMemo);
  }
}

TEST_F(ScriptStage, SecondRunReplacesTheFileWithTheSameContent) {
  fs::create_directories(kV4);
  const sdk::ScriptSetup setup = AppIn(work_ / L"app");
  std::vector<std::string> problems;
  sdk::RegistrationScript().WriteRegistrationScript(memo_, problems, setup);
  const std::string first = ReadBytes(Script());
  ASSERT_FALSE(first.empty());

  // If the file were overwritten from the start without being cut, the 500 extra bytes would
  // remain at its end.
  WriteBytes(Script(), first + std::string(500, 'x'));  // longer: must come out shortened
  sdk::RegistrationScript().WriteRegistrationScript(memo_, problems, setup);
  EXPECT_EQ(ReadBytes(Script()), first);
  EXPECT_TRUE(problems.empty());
}

// No injected path: D comes from the running executable, while the script lands in the current
// directory.
TEST_F(ScriptStage, ScriptLandsInTheCurrentDirectoryAndNamesTheExecutablesOwn) {
  fs::create_directories(kV2);
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path exeDir = fs::path(self).parent_path();
  const fs::path assembly = exeDir / L"SDK_Inner_REP.dll";
  // Remembers whether the assembly was put there by this test, so that one already lying beside
  // the program is neither overwritten nor deleted.
  const bool planted = !fs::exists(assembly);
  if (planted) WriteBytes(assembly, "MZ");
  ASSERT_NE(exeDir, work_);

  sdk::RegistrationScript stage;
  std::vector<std::string> problems;
  // Without the last argument the stage has to find the executable's directory by itself.
  stage.WriteRegistrationScript(memo_, problems);
  if (planted) fs::remove(assembly);

  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(ReadBytes(Script()), ExpectedScript(kCdV2, Ansi(exeDir.wstring())));
  EXPECT_FALSE(fs::exists(exeDir / L"registraTOPDATA.bat"));
}

TEST_F(ScriptStage, DirectoryIsWrittenInTheOemCodePage) {
  fs::create_directories(kV4);
  struct Case {
    const wchar_t* dir;
    const char* oem;   // as the file holds it (code page 850)
    const char* ansi;  // as Memo1 holds it (code page 1252)
  };
  // The same letter has different bytes in the two places: "ó" is 0xA2 in code page 850 and 0xF3
  // in 1252. Each "%" is doubled, because cmd reads "%%" in a batch file as one plain percent sign
  // and would expand %PATH% otherwise.
  const Case cases[] = {
      {L"Rel\u00f3gio Ponto", "Rel\xA2gio Ponto", "Rel\xF3gio Ponto"},
      {L"A\u00e7\u00e3o 100%", "A\x87\xC6o 100%%", "A\xE7\xE3o 100%%"},
      {L"\u00c1rea %PATH%", "\xB5rea %%PATH%%", "\xC1rea %%PATH%%"},
  };
  for (const Case& c : cases) {
    const fs::path app = work_ / c.dir;
    const std::string prefix = Ansi(work_.wstring()) + "\\";  // ASCII in this prefix
    sdk::RegistrationScript stage;
    std::vector<std::string> problems;
    stage.WriteRegistrationScript(memo_, problems, AppIn(app));

    EXPECT_TRUE(problems.empty()) << c.oem;
    const std::string expected = ExpectedScript(kCdV4, prefix + c.oem);
    EXPECT_EQ(ReadBytes(Script()), expected);
    const std::string memo = ExpectedScript(kCdV4, prefix + c.ansi);
    EXPECT_EQ(MemoText(), memo.substr(0, memo.size() - 2));
  }
}

TEST_F(ScriptStage, DirectoryTheOemCodePageCannotHoldIsRefused) {
  fs::create_directories(kV4);
  // Letters code page 850 lacks; "Ł" would otherwise best-fit to "L".
  for (const wchar_t* dir : {L"Pre\u00e7o \u20ac", L"\u0141\u00f3d\u017a", L"\u65e5\u672c"}) {
    sdk::RegistrationScript stage;
    std::vector<std::string> problems;
    stage.WriteRegistrationScript(memo_, problems, AppIn(work_ / dir));

    // Framework and assembly are both present, so the directory's letters are the one thing left
    // to refuse. The refusal must come before the file or the control is touched.
    EXPECT_EQ(problems, std::vector<std::string>{texts::kSdkPathUnsupported});
    EXPECT_FALSE(stage.Written());
    EXPECT_FALSE(fs::exists(Script()));
    EXPECT_EQ(MemoText(), kOldMemo);
  }
}

TEST_F(ScriptStage, ScriptThatCannotBeReplacedStopsWithItsFullPath) {
  fs::create_directories(kV4);
  const sdk::ScriptSetup setup = AppIn(work_ / L"app");
  // The expected message is this text followed by the system's own reason for the error code,
  // compared as a whole.
  const std::string prefix = "Cannot create file \"" + Ansi(Script().wstring()) + "\". ";
  const std::string old = "old script\r\n";

  // The stage raises the file-creation error and remembers no script.
  auto expectCreationFails = [&](DWORD error) {
    sdk::RegistrationScript stage;
    std::vector<std::string> problems;
    try {
      stage.WriteRegistrationScript(memo_, problems, setup);
      // Reached only when the call did not throw. It records a failure without leaving the lambda,
      // so Written() is checked too.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), prefix + SystemReason(error));
    }
    EXPECT_FALSE(stage.Written());
  };

  WriteBytes(Script(), old);
  // Held without sharing, and held by a reader that shares everything: the script is opened
  // sharing nothing, so it fails both times.
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    // Closed at the end of each round, which frees the file for the next one and for the read
    // after the loop.
    HeldOpen held(Script(), share);
    expectCreationFails(ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(ReadBytes(Script()), old);

  {
    SCOPED_TRACE("unwritable file");
    // The block ends the lock before the file is read below and deleted in the next block.
    Immutable locked(Script());
    expectCreationFails(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(ReadBytes(Script()), old);

  {
    SCOPED_TRACE("unwritable directory");
    // Has to come before the lock, since nothing can be deleted from an immutable directory. With
    // the file gone, the stage must create it, and that is what the directory refuses.
    fs::remove(Script());
    Immutable locked(work_);
    expectCreationFails(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(Script()));
  }
}

// The written script really runs: the stand-in tool in the framework directory records each call.
TEST_F(ScriptStage, StartedScriptCallsTheToolTwiceFromTheFrameworkDirectory) {
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path standIn = fs::path(self).parent_path() / L"RegAsm.exe";
  ASSERT_TRUE(fs::exists(standIn));

  struct Case {
    const wchar_t* appDir;
    const wchar_t* currentDir;
    // cd without /d does not change the current drive, so this case shows whether the calls still
    // come from the framework directory when everything starts on another one.
    bool otherDrive;  // the current directory on a drive other than the framework's
  };
  const Case cases[] = {
      {L"Rel\u00f3gio Ponto 100%", L"\u00e1rea de trabalho", false},
      {L"app", L"pasta %PATH% x", false},  // the script's own path holds what cmd would expand
      {L"app", L"sdk-tests-other-drive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.currentDir));
    RemoveTree(kV4);
    fs::create_directories(kV4);
    fs::copy_file(standIn, fs::path(kV4) / L"RegAsm.exe");
    const fs::path current =
        c.otherDrive ? fs::path(L"Z:\\tmp") / c.currentDir : work_ / c.currentDir;
    RemoveTree(current);
    fs::create_directories(current);
    ASSERT_TRUE(SetCurrentDirectoryW(current.wstring().c_str()));
    const fs::path app = work_ / c.appDir;

    sdk::RegistrationScript stage;
    std::vector<std::string> problems;
    stage.WriteRegistrationScript(memo_, problems, AppIn(app));
    ASSERT_TRUE(stage.Written());
    stage.RunRegistrationScript();

    const fs::path log = fs::path(kV4) / L"RegAsm.log";
    // Reads the whole log afresh at each poll; as long as there is no log, the result is empty.
    auto lines = [&] {
      std::vector<std::string> result;
      std::istringstream in(ReadBytes(log));
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
      }
      return result;
    };
    // Waits for two lines or more, and the ASSERT below then demands exactly two, so a surplus
    // call already logged fails the test.
    EXPECT_TRUE(WaitUntil([&] { return lines().size() >= 2; }, std::chrono::seconds(15)));
    const std::vector<std::string> calls = lines();
    ASSERT_EQ(calls.size(), 2u);
    const std::string assembly = "\"" + Ansi(app.wstring()) + "\\SDK_Inner_REP.dll\"";
    // In the order of the script: unregister first, then register.
    const std::string tails[] = {assembly + " /u", assembly};
    for (size_t i = 0; i < 2; ++i) {
      // A log line is the directory the tool was called in, a tab, and the arguments as passed,
      // quotes included.
      const std::string::size_type tab = calls[i].find('\t');
      ASSERT_NE(tab, std::string::npos) << calls[i];
      std::string dir = calls[i].substr(0, tab);
      if (!dir.empty() && dir.back() == '\\') dir.pop_back();
      // Case is ignored because the script's cd line spells "Windows" differently from this path.
      EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, dir.c_str(), -1,
                               "C:\\WINDOWS\\Microsoft.NET\\Framework\\v4.0.30319", -1),
                CSTR_EQUAL)
          << dir;
      EXPECT_EQ(calls[i].substr(tab + 1), tails[i]);
    }
    // The directory must be left before it can be removed. The one on the other drive lies outside
    // work_, so TearDown would not clear it.
    ASSERT_TRUE(SetCurrentDirectoryW(work_.wstring().c_str()));
    if (c.otherDrive) RemoveTree(current);
  }
}

}  // namespace
