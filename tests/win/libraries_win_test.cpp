// The client library loaded from a directory of its own, under Wine with the process's library
// search as the updater sets it: what the client then loads by bare name is found beside it, and
// a library of that name in the current directory is never the one loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/Path.h"
#include "tests/support/Files.h"
#include "win/Libraries.h"
#include "win/Paths.h"

namespace {

typedef int(WINAPI* WhichSiblingFn)();

void Copy(const std::wstring& from, const std::wstring& to) {
  ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE)) << ::GetLastError();
}

TEST(ClientLibrary, FindsItsSiblingBesideItselfAndNeverInTheCurrentDirectory) {
  win::KeepCurrentDirectoryOutOfLibrarySearch();
  const std::wstring built = base::path::DirectoryWithSeparator(win::ExecutablePath());
  const std::wstring root =
      testsupport::TempDirectory() + L"client-search-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring own = root + L"\\Client Of Its Own", cwd = root + L"\\cwd";
  for (const std::wstring& dir : {root, own, cwd}) ::CreateDirectoryW(dir.c_str(), nullptr);
  Copy(built + L"search_client.dll", own + L"\\client.dll");
  Copy(built + L"search_sibling1.dll", own + L"\\sibling.dll");
  // The planted one, where a user's current directory could hold anything.
  Copy(built + L"search_sibling2.dll", cwd + L"\\sibling.dll");
  ASSERT_TRUE(::SetCurrentDirectoryW(cwd.c_str()));

  const HMODULE client = win::LoadLibraryFromSearch(own + L"\\client.dll");
  ASSERT_NE(client, nullptr) << ::GetLastError();
  const auto whichSibling = reinterpret_cast<WhichSiblingFn>(
      reinterpret_cast<void*>(::GetProcAddress(client, "WhichSibling")));
  ASSERT_NE(whichSibling, nullptr);
  EXPECT_EQ(whichSibling(), 1) << "0: no sibling found; 2: the current directory's";
  ::FreeLibrary(client);

  // Without one beside the client, the current directory's is still not loaded.
  ASSERT_TRUE(::DeleteFileW((own + L"\\sibling.dll").c_str()));
  const HMODULE again = win::LoadLibraryFromSearch(own + L"\\client.dll");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reinterpret_cast<WhichSiblingFn>(
                reinterpret_cast<void*>(::GetProcAddress(again, "WhichSibling")))(),
            0);
  ::FreeLibrary(again);
}

}  // namespace
