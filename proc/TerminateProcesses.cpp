#include "proc/TerminateProcesses.h"

#include <windows.h>

#include <algorithm>

#include "proc/ExeNameMatch.h"
#include "app/win/Handle.h"

namespace proc {

namespace {

// The ANSI process record of the ToolHelp functions.
struct ProcessEntryA {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
};
static_assert(sizeof(ProcessEntryA) == (sizeof(void*) == 8 ? 304 : 296), "PROCESSENTRY32 layout");
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA layout");

constexpr DWORD kSnapProcess = 0x00000002;          // TH32CS_SNAPPROCESS
constexpr DWORD kQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kPlatformWindows = 1;               // VER_PLATFORM_WIN32_WINDOWS
constexpr DWORD kPlatformNt = 2;                    // VER_PLATFORM_WIN32_NT
// The longest path the system reports (32,767 characters and the ending zero).
constexpr DWORD kLongestPath = 32768;
constexpr DWORD kFirstPathBuffer = 300;

using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using ProcessWalkFn = BOOL(WINAPI*)(HANDLE, ProcessEntryA*);
using QueryImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using ModuleFileNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);

template <class Fn>
Fn Lookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  // GetProcAddress's generic result becomes the function's own type.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct ToolHelp {
  CreateSnapshotFn createSnapshot = nullptr;
  ProcessWalkFn first = nullptr;
  ProcessWalkFn next = nullptr;
  QueryImageNameFn queryImageName = nullptr;  // absent before Vista; optional
  bool Usable() const { return createSnapshot && first && next; }
};

const ToolHelp& ToolHelpFunctions() {
  static const ToolHelp functions = [] {
    ToolHelp f;
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    f.createSnapshot = Lookup<CreateSnapshotFn>(kernel, "CreateToolhelp32Snapshot");
    f.first = Lookup<ProcessWalkFn>(kernel, "Process32First");
    f.next = Lookup<ProcessWalkFn>(kernel, "Process32Next");
    f.queryImageName = Lookup<QueryImageNameFn>(kernel, "QueryFullProcessImageNameA");
    return f;
  }();
  return functions;
}

struct ProcessStatus {
  EnumProcessesFn enumProcesses = nullptr;
  EnumProcessModulesFn enumModules = nullptr;
  ModuleFileNameFn moduleFileName = nullptr;
  bool Usable() const { return enumProcesses && enumModules && moduleFileName; }
};

const ProcessStatus& ProcessStatusFunctions() {
  static const ProcessStatus functions = [] {
    ProcessStatus f;
    // Loaded once and kept for the life of the process.
    const HMODULE psapi = LoadLibraryA("PSAPI.dll");
    f.enumProcesses = Lookup<EnumProcessesFn>(psapi, "EnumProcesses");
    f.enumModules = Lookup<EnumProcessModulesFn>(psapi, "EnumProcessModules");
    f.moduleFileName = Lookup<ModuleFileNameFn>(psapi, "GetModuleFileNameExA");
    return f;
  }();
  return functions;
}

// Whether opening or terminating works is not checked: a match counts as found either way.
void EndProcess(DWORD id, DWORD access) {
  const win::Handle process(OpenProcess(access, FALSE, id));
  if (process) TerminateProcess(process.Get(), 0);
}

// Calls fill(buffer, size) -> characters written (0 on failure), growing the buffer while the
// result fills it, so a long directory is never cut off.
template <class Fill>
bool ReadWholePath(std::string& path, Fill fill) {
  for (DWORD size = kFirstPathBuffer;; size = std::min(size * 2, kLongestPath)) {
    path.assign(size, '\0');
    const DWORD written = fill(&path[0], size);
    if (written == 0) return false;
    if (written + 1 < size || size == kLongestPath) {
      path.resize(std::min(written, size));
      return true;
    }
  }
}

bool FullImagePath(const ToolHelp& toolHelp, DWORD id, std::string& path) {
  if (!toolHelp.queryImageName) return false;
  const win::Handle process(OpenProcess(kQueryLimitedInformation, FALSE, id));
  if (!process) return false;
  return ReadWholePath(path, [&](char* buffer, DWORD size) -> DWORD {
    DWORD length = size;
    // A buffer that is too small fails; report it as full so that it grows.
    if (toolHelp.queryImageName(process.Get(), 0, buffer, &length)) return length;
    const DWORD error = GetLastError();
    return error == ERROR_INSUFFICIENT_BUFFER && size < kLongestPath ? size : 0;
  });
}

bool EndBySnapshot(const std::string& name) {
  const ToolHelp& toolHelp = ToolHelpFunctions();
  if (!toolHelp.Usable()) return false;
  const win::FileHandle snapshot(toolHelp.createSnapshot(kSnapProcess, 0));
  if (!snapshot) return false;

  const bool fileNameMode = IsFileNameMode(name);
  bool found = false;
  ProcessEntryA entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = toolHelp.first(snapshot.Get(), &entry); more;
       more = toolHelp.next(snapshot.Get(), &entry)) {
    const char* begin = entry.szExeFile;
    const char* end = std::find(begin, begin + MAX_PATH, '\0');
    std::string path(begin, end);
    // The record holds at most 259 characters, and NT-family systems put only the file name
    // there. When the entry may be cut, or a full path is needed and it holds none, ask the
    // system for the whole image path where it can tell.
    const bool mayBeCut = path.size() + 1 >= MAX_PATH;
    const bool lacksDirectory = !fileNameMode && FileNamePart(path) == path;
    if (mayBeCut || lacksDirectory) {
      std::string whole;
      if (FullImagePath(toolHelp, entry.th32ProcessID, whole)) path = whole;
    }
    if (ExeMatches(name, path)) {
      EndProcess(entry.th32ProcessID, PROCESS_TERMINATE);
      found = true;
    }
  }
  return found;
}

bool EndByProcessStatus(const std::string& name) {
  const ProcessStatus& status = ProcessStatusFunctions();
  if (!status.Usable()) return false;

  bool found = false;
  for (const unsigned long id : ListProcessIds()) {
    const win::Handle query(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!query) continue;  // system processes, other users' processes, already gone
    HMODULE first = nullptr;
    DWORD needed = 0;
    if (!status.enumModules(query.Get(), &first, sizeof first, &needed) || needed == 0 || !first) {
      continue;
    }
    std::string path;
    const bool havePath = ReadWholePath(path, [&](char* buffer, DWORD size) {
      return status.moduleFileName(query.Get(), first, buffer, size);
    });
    if (!havePath) continue;
    if (ExeMatches(name, path)) {
      EndProcess(id, PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE);
      found = true;
    }
  }
  return found;
}

DWORD PlatformId() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  return info.dwPlatformId;
}

}  // namespace

std::vector<unsigned long> ListProcessIds(std::size_t firstCapacity) {
  const ProcessStatus& status = ProcessStatusFunctions();
  if (!status.enumProcesses) return {};
  // No fixed limit on the number of processes: a list that fills the buffer may have been cut,
  // so it is fetched again in a larger one. The bound only guards against a system that never
  // stops filling it.
  constexpr std::size_t kMostIds = std::size_t(1) << 22;
  std::vector<DWORD> ids(std::max<std::size_t>(firstCapacity, 1));
  for (;;) {
    const DWORD capacityBytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    DWORD usedBytes = 0;
    if (!status.enumProcesses(ids.data(), capacityBytes, &usedBytes)) return {};
    if (usedBytes < capacityBytes || ids.size() >= kMostIds) {
      return std::vector<unsigned long>(ids.begin(), ids.begin() + usedBytes / sizeof(DWORD));
    }
    ids.resize(ids.size() * 2);
  }
}

bool TerminateProcessesByExeName(const std::string& name, ListingMethod method) {
  if (method == ListingMethod::ByPlatform) {
    switch (PlatformId()) {
      case kPlatformWindows: method = ListingMethod::Snapshot; break;
      case kPlatformNt: method = ListingMethod::ProcessStatus; break;
      default: return false;
    }
  }
  return method == ListingMethod::Snapshot ? EndBySnapshot(name) : EndByProcessStatus(name);
}

}  // namespace proc
