/*
 * Gives process tests a temporary directory tree, copies of a sleeper program in it, and running
 * instances of those copies. A copy is made first and named by its index; starting it yields a
 * second, separate index that is used to ask whether the process has ended. Paths too long for the
 * usual Win32 calls take other routes, both for file operations and for starting a program.
 * Failures while setting up or starting throw with the system's error code, while the destructor
 * cleans up without reporting.
 */
#include "tests/proc/ProcessPlayground.h"

#include <winternl.h>

#include <stdexcept>

#include "base/Unicode.h"
#include "tests/support/StartProcess.h"

namespace proctest {

namespace {

void Fail(const std::string& what, DWORD error) {
  throw std::runtime_error(what + " (error " + std::to_string(error) + ")");
}
void Fail(const std::string& what, const std::wstring& path, DWORD error) {
  Fail(what + " " + base::unicode::ToCp1252(path), error);
}

// Paths from MAX_PATH on go to the system with the "\\?\" prefix.
bool IsLong(const std::wstring& path) { return path.size() >= MAX_PATH; }
// MAX_PATH (260) counts the terminating null, so 259 characters still pass unchanged and 260 get
// the prefix.
std::wstring Plain(const std::wstring& path) { return IsLong(path) ? L"\\\\?\\" + path : path; }

// Wine's CreateProcess refuses program paths beyond MAX_PATH, so such programs are started the
// way CreateProcess itself does it underneath.
struct RtlProcessInformation {
  ULONG Length;
  HANDLE Process;
  HANDLE Thread;
  CLIENT_ID ClientId;
  BYTE ImageInformation[64];
};
using InitUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING, PCWSTR);
using CreateParametersFn = NTSTATUS(NTAPI*)(PRTL_USER_PROCESS_PARAMETERS*, PUNICODE_STRING,
                                            PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING,
                                            PWSTR, PUNICODE_STRING, PUNICODE_STRING,
                                            PUNICODE_STRING, PUNICODE_STRING);
using DestroyParametersFn = NTSTATUS(NTAPI*)(PRTL_USER_PROCESS_PARAMETERS);
using CreateUserProcessFn = NTSTATUS(NTAPI*)(PUNICODE_STRING, ULONG, PRTL_USER_PROCESS_PARAMETERS,
                                             PVOID, PVOID, HANDLE, BOOLEAN, HANDLE, HANDLE,
                                             RtlProcessInformation*);

template <class Fn>
Fn NtdllFunction(const char* name) {
  // ntdll is mapped into every Windows process, so its handle needs no LoadLibrary and no release.
  const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
  if (!found) Fail(std::string("ntdll has no ") + name, ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

// Returns the process handle, which the caller must close, and sets id only on success.
HANDLE StartLongPath(const std::wstring& dosPath, const std::wstring& wideCommand, DWORD& id) {
  const auto initString = NtdllFunction<InitUnicodeStringFn>("RtlInitUnicodeString");
  const auto createParameters = NtdllFunction<CreateParametersFn>("RtlCreateProcessParameters");
  const auto destroyParameters = NtdllFunction<DestroyParametersFn>("RtlDestroyProcessParameters");
  const auto createProcess = NtdllFunction<CreateUserProcessFn>("RtlCreateUserProcess");

  const std::wstring ntPath = L"\\??\\" + dosPath;
  // These only point into the wide strings' buffers, so the strings must stay alive and unchanged
  // until the process is created.
  UNICODE_STRING image, dosImage, command;
  initString(&image, ntPath.c_str());
  initString(&dosImage, dosPath.c_str());
  initString(&command, wideCommand.c_str());
  PRTL_USER_PROCESS_PARAMETERS parameters = nullptr;
  NTSTATUS status = createParameters(&parameters, &dosImage, nullptr, nullptr, &command, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  if (status != 0) Fail("RtlCreateProcessParameters", static_cast<DWORD>(status));
  RtlProcessInformation info{};
  info.Length = sizeof info;
  status = createProcess(&image, 0, parameters, nullptr, nullptr, nullptr, FALSE, nullptr, nullptr,
                         &info);
  // Freed before the status is looked at, so a failed start does not leak the block.
  destroyParameters(parameters);
  if (status != 0) Fail("RtlCreateUserProcess", dosPath, static_cast<DWORD>(status));
  const win::Handle thread(info.Thread);
  ResumeThread(thread.Get());  // the first thread starts suspended
  id = GetProcessId(info.Process);
  return info.Process;
}

}  // namespace

// Wine maps Z: to the Unix root, so /b/sleeper becomes Z:\b\sleeper.
std::wstring SleeperPath() {
  std::wstring path = L"Z:" + base::unicode::FromUtf8(PROC_SLEEPER_UNIX_PATH);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

Playground::Playground() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) Fail("GetTempPathW", GetLastError());
  // A directory of its own, never one an earlier run left behind: where every run starts a fresh
  // Wine session, process ids repeat from run to run.
  static unsigned serial = 0;
  // GetTempPathW's result already ends in a backslash. Process 32 tries proc_tests_32_1 first,
  // then proc_tests_32_2 if that exists.
  const std::wstring base =
      std::wstring(temp, length) + L"proc_tests_" + std::to_wstring(GetCurrentProcessId()) + L"_";
  for (;;) {
    root_ = base + std::to_wstring(++serial);
    if (CreateDirectoryW(Plain(root_).c_str(), nullptr)) break;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS || serial > 1000) Fail("CreateDirectory", root_, error);
  }
  directories_.push_back(root_);
}

// The order matters: a running program's file cannot be deleted, and a directory must be empty
// before it can be removed.
Playground::~Playground() {
  for (Started& s : started_) {
    if (WaitForSingleObject(s.process.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(s.process.Get(), 99);
      // TerminateProcess only requests the end, so wait for it before touching the file.
      WaitForSingleObject(s.process.Get(), 10000);
    }
    s.process.Reset();
  }
  for (const std::wstring& file : files_) {
    // A program that has just ended may keep its file busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (DeleteFileW(Plain(file).c_str())) break;
      Sleep(20);
    }
  }
  // Parents were recorded before their children, so going backwards empties each directory before
  // its own turn.
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
    RemoveDirectoryW(Plain(*it).c_str());
}

// A directory that already exists is accepted but not recorded again, so several files can share a
// subdirectory.
void Playground::MakeDirectory(const std::wstring& path) {
  const BOOL made = CreateDirectoryW(Plain(path).c_str(), nullptr);
  const DWORD error = GetLastError();
  if (made) {
    directories_.push_back(path);
  } else if (error != ERROR_ALREADY_EXISTS) {
    Fail("CreateDirectory", path, error);
  }
}

// Creates subdir one level at a time: "a\b" makes root\a, then root\a\b. An empty subdir places
// the file in the root itself.
std::size_t Playground::Place(const std::wstring& subdir, const std::wstring& file) {
  std::wstring directory = root_;
  std::wstring::size_type start = 0;
  while (start < subdir.size()) {
    std::wstring::size_type end = subdir.find(L'\\', start);
    if (end == std::wstring::npos) end = subdir.size();
    directory += L"\\" + subdir.substr(start, end - start);
    MakeDirectory(directory);
    start = end + 1;
  }
  const std::wstring path = directory + L"\\" + file;
  const std::wstring sleeper = SleeperPath();
  // TRUE refuses to overwrite, so placing the same path twice throws.
  const BOOL copied = CopyFileW(sleeper.c_str(), Plain(path).c_str(), TRUE);
  // Read at once, because the string conversions below could change the last error.
  const DWORD error = GetLastError();
  if (!copied) Fail("CopyFile " + base::unicode::ToCp1252(sleeper) + " ->", path, error);
  files_.push_back(path);
  return files_.size() - 1;
}

std::string Playground::Path(std::size_t placed) const {
  return base::unicode::ToCp1252(files_[placed]);
}

// Without arguments the sleeper is given an event name and this returns only once that event is
// set. With arguments it returns as soon as the process exists, with no sign that it is ready.
std::size_t Playground::Start(std::size_t placed, const std::wstring& arguments) {
  const std::wstring& path = files_[placed];
  const bool waitReady = arguments.empty();
  // The process id and a rising counter keep each start's event apart from the others.
  const std::wstring eventName = L"proc_sleeper_ready_" + std::to_wstring(GetCurrentProcessId()) +
                                 L"_" + std::to_wstring(++counter_);
  const win::Handle ready(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  if (!ready) Fail("CreateEventW", GetLastError());

  std::wstring commandLine = L"\"" + path + L"\" " + (waitReady ? eventName : arguments);
  Started started;
  if (IsLong(path)) {
    started.process.Reset(StartLongPath(path, commandLine, started.id));
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    DWORD error = ERROR_SUCCESS;
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (!testsupport::StartProcess(path.c_str(), &commandLine[0], FALSE, nullptr, startup, info,
                                   error)) {
      Fail("CreateProcessW", path, error);
    }
    const win::Handle thread(info.hThread);
    started.process.Reset(info.hProcess);
    started.id = info.dwProcessId;
  }
  // Recorded before the wait, so the destructor still ends a process that never reports ready.
  started_.push_back(std::move(started));
  const std::size_t index = started_.size() - 1;

  if (waitReady) {
    const HANDLE waitFor[] = {ready.Get(), Process(index)};
    // The event comes first, so it wins if both are signalled. A process that ends without
    // signalling gives 1, and 20 seconds without either gives 258 (WAIT_TIMEOUT); both throw.
    const DWORD woke = WaitForMultipleObjects(2, waitFor, FALSE, 20000);
    if (woke != WAIT_OBJECT_0) Fail("sleeper did not come up:", path, woke);
  }
  return index;
}

// A waitMs of 0 just polls. On false, exitCode is left untouched; it is read only after the
// process has ended, since a running one would report STILL_ACTIVE.
bool Playground::Ended(std::size_t index, DWORD waitMs, DWORD& exitCode) const {
  if (WaitForSingleObject(Process(index), waitMs) != WAIT_OBJECT_0) return false;
  exitCode = 0;
  GetExitCodeProcess(Process(index), &exitCode);
  return true;
}

}  // namespace proctest
