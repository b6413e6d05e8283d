#include "proc/TerminateProcesses.h"

#include <windows.h>

#include <algorithm>

#include "base/Path.h"
#include "base/System.h"
#include "base/Unicode.h"
#include "proc/ExeNameMatch.h"
#include "win/DynCalls.h"
#include "win/Handle.h"
#include "win/Paths.h"

namespace proc {

namespace {

static_assert(sizeof(win::ProcessEntryW) == (sizeof(void*) == 8 ? 568 : 556),
              "PROCESSENTRY32W layout");
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA layout");

constexpr DWORD kSnapProcess = 0x00000002;          // TH32CS_SNAPPROCESS
constexpr DWORD kQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kPlatformWindows = 1;               // VER_PLATFORM_WIN32_WINDOWS
constexpr DWORD kPlatformNt = 2;                    // VER_PLATFORM_WIN32_NT

// A match counts as found whether or not it could be ended; the result only tells the log.
// The match, ended or with the system's reason why not.
EndedProcess EndProcess(DWORD id, const std::string& path, DWORD access) {
  const win::Handle process(OpenProcess(access, FALSE, id));
  if (process && TerminateProcess(process.Get(), 0)) return {id, path, true};
  return {id, path, false, base::sys::LastError()};
}

// The whole image path where the system can tell (Vista onwards); empty otherwise.
std::wstring FullImagePath(DWORD id) {
  const win::Handle process(OpenProcess(kQueryLimitedInformation, FALSE, id));
  if (!process) return std::wstring();
  return win::ReadPath<wchar_t>([&](wchar_t* buffer, DWORD size) -> DWORD {
    DWORD length = size;
    if (win::dyn::QueryFullProcessImageNameW(process.Get(), 0, buffer, &length)) return length;
    // A buffer that is too small fails; report it as full so that it grows.
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size : 0;
  });
}

std::vector<EndedProcess> EndBySnapshot(const std::string& name, DWORD spared) {
  std::vector<EndedProcess> found;
  // Without the snapshot functions this family lists nothing.
  const win::FileHandle snapshot(win::dyn::CreateToolhelp32Snapshot(kSnapProcess, 0));
  if (!snapshot) return found;

  const bool fileNameMode = IsFileNameMode(name);
  win::ProcessEntryW entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = win::dyn::Process32FirstW(snapshot.Get(), &entry); more;
       more = win::dyn::Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == spared) continue;
    const wchar_t* begin = entry.szExeFile;
    const wchar_t* end = std::find(begin, begin + MAX_PATH, L'\0');
    std::wstring listed(begin, end);
    // The record holds at most 259 characters, and NT-family systems put only the file name
    // there. When the entry may be cut, or a full path is needed and it holds none, ask the
    // system for the whole image path where it can tell.
    const bool mayBeCut = listed.size() + 1 >= MAX_PATH;
    const bool lacksDirectory = !fileNameMode && base::path::NameStart(listed) == 0;
    if (mayBeCut || lacksDirectory) {
      std::wstring whole = FullImagePath(entry.th32ProcessID);
      if (!whole.empty()) listed = whole;
    }
    const std::string path = base::unicode::ToCp1252(listed);
    if (ExeMatches(name, path))
      found.push_back(EndProcess(entry.th32ProcessID, path, PROCESS_TERMINATE));
  }
  return found;
}

std::vector<EndedProcess> EndByProcessStatus(const std::string& name, DWORD spared) {
  std::vector<EndedProcess> found;
  // Without PSAPI.dll this family lists nothing.
  for (const unsigned long id : ListProcessIds()) {
    if (id == spared) continue;
    const win::Handle query(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!query) continue;  // system processes, other users' processes, already gone
    HMODULE first = nullptr;
    DWORD needed = 0;
    if (!win::dyn::EnumProcessModules(query.Get(), &first, sizeof first, &needed) || needed == 0 ||
        !first) {
      continue;
    }
    const std::wstring listed = win::ReadPath<wchar_t>([&](wchar_t* buffer, DWORD size) {
      return win::dyn::GetModuleFileNameExW(query.Get(), first, buffer, size);
    });
    if (listed.empty()) continue;
    const std::string path = base::unicode::ToCp1252(listed);
    if (ExeMatches(name, path))
      found.push_back(EndProcess(id, path, PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE));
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
  // No fixed limit on the number of processes: a list that fills the buffer may have been cut,
  // so it is fetched again in a larger one. The bound only guards against a system that never
  // stops filling it.
  constexpr std::size_t kMostIds = std::size_t(1) << 22;
  std::vector<DWORD> ids(std::max<std::size_t>(firstCapacity, 1));
  for (;;) {
    const DWORD capacityBytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    DWORD usedBytes = 0;
    if (!win::dyn::EnumProcesses(ids.data(), capacityBytes, &usedBytes)) return {};
    if (usedBytes < capacityBytes || ids.size() >= kMostIds) {
      return std::vector<unsigned long>(ids.begin(), ids.begin() + usedBytes / sizeof(DWORD));
    }
    ids.resize(ids.size() * 2);
  }
}

std::vector<EndedProcess> TerminateProcessesByExeName(const std::string& name, ListingMethod method,
                                                      Caller caller) {
  if (method == ListingMethod::ByPlatform) {
    switch (PlatformId()) {
      case kPlatformWindows:
        method = ListingMethod::Snapshot;
        break;
      case kPlatformNt:
        method = ListingMethod::ProcessStatus;
        break;
      default:
        return {};
    }
  }
  // 0 spares none: it is the system's idle process, whose executable is never listed.
  const DWORD spared = caller == Caller::Spared ? ::GetCurrentProcessId() : 0;
  return method == ListingMethod::Snapshot ? EndBySnapshot(name, spared)
                                           : EndByProcessStatus(name, spared);
}

}  // namespace proc
