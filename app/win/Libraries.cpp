#include "app/win/Libraries.h"

#include "app/LibrarySearch.h"
#include "app/win/DynCalls.h"
#include "app/win/Paths.h"

namespace win {

namespace {

// LoadLibraryExA flags of the systems that have SetDefaultDllDirectories.
constexpr DWORD kSearchDllLoadDir = 0x00000100;   // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr DWORD kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string PathVariable() {
  return ReadPath<char>([](char* buffer, DWORD size) {
    return ::GetEnvironmentVariableA("PATH", buffer, size);
  });
}

}  // namespace

void KeepCurrentDirectoryOutOfLibrarySearch() {
  const DynCalls& dyn = Dyn();
  if (dyn.SetDefaultDllDirectories && dyn.SetDefaultDllDirectories(kSearchDefaultDirs)) return;
  if (dyn.SetDllDirectoryA) dyn.SetDllDirectoryA("");
}

std::string FindLibrary(const std::string& name) {
  libsearch::Directories dirs;
  dirs.executable = DirectoryOf(ExecutablePath());
  dirs.system = SystemDirectory();
  dirs.windows = WindowsDirectory();
  dirs.path = PathVariable();
  for (const std::string& candidate : libsearch::Candidates(name, dirs))
    if (IsFile(candidate)) return candidate;
  return std::string();
}

HMODULE LoadLibraryFromSearch(const std::string& name) {
  const std::string path = FindLibrary(name);
  if (path.empty()) {
    // The caller reports the system's reason: say it was not found anywhere we look.
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Without SetDefaultDllDirectories the altered search order starts in the library's own
  // directory, and SetDllDirectoryA("") has taken the current one out of it.
  const DWORD flags = Dyn().SetDefaultDllDirectories ? kSearchDllLoadDir | kSearchDefaultDirs
                                                     : LOAD_WITH_ALTERED_SEARCH_PATH;
  return ::LoadLibraryExA(path.c_str(), nullptr, flags);
}

}  // namespace win
