#include "tests/proc/ProcessPlayground.h"

#include <winternl.h>

#include <stdexcept>

namespace proctest {

namespace {

void Fail(const std::string& what, DWORD error) {
  throw std::runtime_error(what + " (error " + std::to_string(error) + ")");
}

std::wstring Widen(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], length);
  return wide;
}

// The A functions stop at MAX_PATH; longer paths go through the W ones with the "\\?\" prefix.
bool IsLong(const std::string& path) { return path.size() >= MAX_PATH; }
std::wstring LongForm(const std::string& path) { return L"\\\\?\\" + Widen(path); }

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
  const FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
  if (!found) Fail(std::string("ntdll has no ") + name, ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

HANDLE StartLongPath(const std::string& path, const std::string& commandLine, DWORD& id) {
  const auto initString = NtdllFunction<InitUnicodeStringFn>("RtlInitUnicodeString");
  const auto createParameters = NtdllFunction<CreateParametersFn>("RtlCreateProcessParameters");
  const auto destroyParameters = NtdllFunction<DestroyParametersFn>("RtlDestroyProcessParameters");
  const auto createProcess = NtdllFunction<CreateUserProcessFn>("RtlCreateUserProcess");

  const std::wstring dosPath = Widen(path);
  const std::wstring ntPath = L"\\??\\" + dosPath;
  const std::wstring wideCommand = Widen(commandLine);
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
  status = createProcess(&image, 0, parameters, nullptr, nullptr, nullptr, FALSE, nullptr,
                         nullptr, &info);
  destroyParameters(parameters);
  if (status != 0) Fail("RtlCreateUserProcess " + path, static_cast<DWORD>(status));
  ResumeThread(info.Thread);  // the first thread starts suspended
  CloseHandle(info.Thread);
  id = GetProcessId(info.Process);
  return info.Process;
}

}  // namespace

std::string SleeperPath() {
  std::string path = std::string("Z:") + PROC_SLEEPER_UNIX_PATH;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

Playground::Playground() {
  char temp[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length > MAX_PATH) Fail("GetTempPathA", GetLastError());
  static unsigned serial = 0;
  root_ = std::string(temp, length) + "proc_tests_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(++serial);
  MakeDirectory(root_);
}

Playground::~Playground() {
  for (Started& s : started_) {
    if (WaitForSingleObject(s.process.Get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(s.process.Get(), 99);
      WaitForSingleObject(s.process.Get(), 10000);
    }
    s.process.Reset();
  }
  for (const std::string& file : files_) {
    // A program that has just ended may keep its file busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const BOOL removed =
          IsLong(file) ? DeleteFileW(LongForm(file).c_str()) : DeleteFileA(file.c_str());
      if (removed) break;
      Sleep(20);
    }
  }
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
    if (IsLong(*it)) {
      RemoveDirectoryW(LongForm(*it).c_str());
    } else {
      RemoveDirectoryA(it->c_str());
    }
  }
}

void Playground::MakeDirectory(const std::string& path) {
  const BOOL made =
      IsLong(path) ? CreateDirectoryW(LongForm(path).c_str(), nullptr) : CreateDirectoryA(path.c_str(), nullptr);
  const DWORD error = GetLastError();
  if (made) {
    directories_.push_back(path);
  } else if (error != ERROR_ALREADY_EXISTS) {
    Fail("CreateDirectory " + path, error);
  }
}

std::string Playground::Place(const std::string& subdir, const std::string& file) {
  std::string directory = root_;
  std::string::size_type start = 0;
  while (start < subdir.size()) {
    std::string::size_type end = subdir.find('\\', start);
    if (end == std::string::npos) end = subdir.size();
    directory += "\\" + subdir.substr(start, end - start);
    MakeDirectory(directory);
    start = end + 1;
  }
  const std::string path = directory + "\\" + file;
  const std::string sleeper = SleeperPath();
  const BOOL copied = IsLong(path) ? CopyFileW(Widen(sleeper).c_str(), LongForm(path).c_str(), TRUE)
                                   : CopyFileA(sleeper.c_str(), path.c_str(), TRUE);
  const DWORD error = GetLastError();
  if (!copied) Fail("CopyFile " + sleeper + " -> " + path, error);
  files_.push_back(path);
  return path;
}

std::size_t Playground::Start(const std::string& path, const std::string& arguments) {
  const bool waitReady = arguments.empty();
  const std::string eventName = "proc_sleeper_ready_" + std::to_string(GetCurrentProcessId()) +
                                "_" + std::to_string(++counter_);
  const win::Handle ready(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
  if (!ready) Fail("CreateEventA", GetLastError());

  std::string commandLine = "\"" + path + "\" " + (waitReady ? eventName : arguments);
  Started started;
  if (IsLong(path)) {
    started.process.Reset(StartLongPath(path, commandLine, started.id));
  } else {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &info);
    const DWORD error = GetLastError();
    if (!created) Fail("CreateProcessA " + path, error);
    CloseHandle(info.hThread);
    started.process.Reset(info.hProcess);
    started.id = info.dwProcessId;
  }
  started_.push_back(std::move(started));
  const std::size_t index = started_.size() - 1;

  if (waitReady) {
    const HANDLE waitFor[] = {ready.Get(), Process(index)};
    const DWORD woke = WaitForMultipleObjects(2, waitFor, FALSE, 20000);
    if (woke != WAIT_OBJECT_0) Fail("sleeper did not come up: " + path, woke);
  }
  return index;
}

bool Playground::Ended(std::size_t index, DWORD waitMs, DWORD& exitCode) const {
  if (WaitForSingleObject(Process(index), waitMs) != WAIT_OBJECT_0) return false;
  exitCode = 0;
  GetExitCodeProcess(Process(index), &exitCode);
  return true;
}

}  // namespace proctest
