// Loading the libraries that the configuration names, never from the current directory.
#pragma once
#include <windows.h>

#include <string>

namespace win {

// Keeps the current directory out of every later library search: with SetDefaultDllDirectories
// where the system has it (Wine ignores SetDllDirectoryA("")), else with SetDllDirectoryA("").
void KeepCurrentDirectoryOutOfLibrarySearch();

// The first existing file among the places a library is looked for (win/LibrarySearch.h);
// empty when there is none.
std::wstring FindLibrary(const std::wstring& name);

// Finds the library and loads it by its full path; its own dependencies are looked for in its
// directory first. Its directory also joins the process's library search before the load, so that
// a library it loads later by bare name (a plugin, a compression library) is found
// beside it as on any other program; the current directory stays out. Null when it is not found
// or cannot be loaded.
HMODULE LoadLibraryFromSearch(const std::wstring& name);

}  // namespace win
