#include "win/Libraries.h"

#include "base/Path.h"

#include "win/DynCalls.h"
#include "win/LibrarySearch.h"
#include "win/Paths.h"

namespace win {

namespace {

// LoadLibraryExW flags of the systems that have SetDefaultDllDirectories.
constexpr DWORD kSearchDllLoadDir = 0x00000100;   // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr DWORD kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

std::wstring PathVariable() {
  return ReadPath<wchar_t>(
      [](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(L"PATH", buffer, size); });
}

// Whether SetDefaultDllDirectories is in force for the process: a bare name is then looked for
// only beside the executable, in the system directory and in added directories.
bool g_defaultDirectories = false;

// The found library's directory joins the process's search: where default directories are in
// force, as an added directory; elsewhere as the one SetDllDirectory directory, which replaces ""
// and so keeps the current directory out all the same.
void AddToLibrarySearch(const std::wstring& libraryPath) {
  const std::wstring directory = base::path::DirectoryWithSeparator(libraryPath);
  if (directory.empty()) return;
  if (g_defaultDirectories)
    dyn::AddDllDirectory(directory.c_str());
  else
    dyn::SetDllDirectoryW(directory.c_str());
}

}  // namespace

void KeepCurrentDirectoryOutOfLibrarySearch() {
  g_defaultDirectories = dyn::SetDefaultDllDirectories(kSearchDefaultDirs) != FALSE;
  if (!g_defaultDirectories) dyn::SetDllDirectoryA("");
}

std::wstring FindLibrary(const std::wstring& name) {
  libsearch::Directories dirs;
  dirs.executable = base::path::DirectoryWithSeparator(ExecutablePath());
  dirs.system = SystemDirectory();
  dirs.windows = WindowsDirectory();
  dirs.path = PathVariable();
  for (const std::wstring& candidate : libsearch::Candidates(name, dirs))
    if (IsFile(candidate)) return candidate;
  return std::wstring();
}

HMODULE LoadLibraryFromSearch(const std::wstring& name) {
  const std::wstring path = FindLibrary(name);
  if (path.empty()) {
    // The caller reports the system's reason: say it was not found anywhere we look.
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  AddToLibrarySearch(path);
  // Without SetDefaultDllDirectories the altered search order starts in the library's own
  // directory, and SetDllDirectory has taken the current one out of it.
  const DWORD flags = Dyn().SetDefaultDllDirectories ? kSearchDllLoadDir | kSearchDefaultDirs
                                                     : LOAD_WITH_ALTERED_SEARCH_PATH;
  return ::LoadLibraryExW(path.c_str(), nullptr, flags);
}

}  // namespace win
