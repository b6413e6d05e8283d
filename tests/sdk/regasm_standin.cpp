// Stands in for the framework's RegAsm.exe: appends one line per call to "RegAsm.log" beside
// itself, "<current directory> TAB <command line after the program name>" CR LF, so a test can
// see what a launched script asked for and from where.
//
// "RegAsm.plan" beside it, when present, changes what a call does, one "word value" a line:
//   exit N       end with exit code N
//   sleep S      take S seconds before ending
//   rewrite P    try to overwrite, rename and delete file P, as another program might; the
//                system's answers go to "RegAsm.rewrite.log", "<write> <rename> <delete>" CR LF
//                (0 when it worked, else the error code)
// Like the 32-bit framework's tool it stands in for, a call registers the assembly it names: the
// class key HKCR\CLSID\{guid} with InprocServer32's Assembly, Class and RuntimeVersion, in the
// registry's 32-bit view whatever this build's own bitness, and "/u" removes that key again. The
// class's GUID and name follow from the assembly's file name, so each assembly has one of each.
// Each call, as it ends, appends its GetTickCount to "RegAsm.ends", so a test can order the
// end against what other processes saw; as it starts, the system clock in microseconds since
// 1970-01-01 UTC to "RegAsm.starts", so a test can time it against file stamps and the log.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cwctype>
#include <sstream>
#include <string>

#include "win/Handle.h"

namespace {

// The command line after the program name and the blanks that follow it, as the system gave it.
std::string ArgumentsTail(const char* commandLine) {
  const char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

using File = win::FileHandle;

std::string Beside(const std::string& name) {
  char self[32768] = {};
  const DWORD m = GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string path(self, m < sizeof self ? m : 0);
  return path.substr(0, path.find_last_of('\\') + 1) + name;
}

std::string ReadAll(const std::string& path) {
  File file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file.Valid()) return bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Appends to a file beside the tool. Calls run one after the other, but a reader may have the
// file open: retry briefly.
bool Append(const std::string& name, const std::string& line) {
  const std::string path = Beside(name);
  for (int attempt = 0; attempt < 50; ++attempt) {
    const File file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
      Sleep(100);
      continue;
    }
    DWORD written = 0;
    return WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) !=
           FALSE;
  }
  return false;
}

DWORD Outcome(BOOL ok) { return ok ? 0 : GetLastError(); }

// Each way another program could swap a script: overwrite it in place (lines that would leave a
// mark wherever the interpreter reads on), rename it away, delete it.
std::string TryToRewrite(const std::string& path) {
  std::string payload;
  for (int i = 0; i < 20; ++i) payload += "echo swapped>> swapped.txt\r\n";
  DWORD write = 0;
  {
    const File file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    write = file.Valid() ? 0 : GetLastError();
    DWORD written = 0;
    if (file.Valid() && !WriteFile(file.Get(), payload.data(), static_cast<DWORD>(payload.size()),
                                   &written, nullptr)) {
      write = GetLastError();
    }
  }
  const std::string aside = path + ".aside";
  DWORD rename = Outcome(MoveFileA(path.c_str(), aside.c_str()));
  if (rename == 0) MoveFileA(aside.c_str(), path.c_str());  // put back: only the attempt counts
  const DWORD remove = Outcome(DeleteFileA(path.c_str()));
  return std::to_string(write) + " " + std::to_string(rename) + " " + std::to_string(remove) +
         "\r\n";
}

// The assembly a call names (its first argument that is no option, quotes dropped) and whether it
// asks for the registration to be removed.
struct Call {
  std::wstring assembly;
  bool unregister = false;
};

Call ParseCall() {
  Call call;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"/u" || arg == L"/U" || arg == L"/unregister")
      call.unregister = true;
    else if (!arg.empty() && arg[0] != L'/' && call.assembly.empty())
      call.assembly = arg;
  }
  LocalFree(argv);
  return call;
}

// "C:\dir\SDK_Inner_REP.dll" -> "SDK_Inner_REP"
std::wstring SimpleName(const std::wstring& path) {
  const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
  return file.substr(0, file.rfind(L'.'));
}

// A GUID of the name's own (FNV-1a over its letters), in registry form.
std::wstring ClassId(const std::wstring& name) {
  unsigned long long h = 14695981039346656037ULL;
  for (wchar_t c : name) h = (h ^ static_cast<unsigned>(towupper(c))) * 1099511628211ULL;
  wchar_t text[40];
  wsprintfW(text, L"{%08lX-%04X-4%03X-8%03X-%08lX%04X}", static_cast<unsigned long>(h >> 32),
            static_cast<unsigned>(h >> 16) & 0xFFFF, static_cast<unsigned>(h) & 0xFFF,
            static_cast<unsigned>(h >> 4) & 0xFFF, static_cast<unsigned long>(h * 31),
            static_cast<unsigned>(h >> 40) & 0xFFFF);
  return text;
}

const REGSAM kView32 = KEY_WOW64_32KEY;

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool Register(const std::wstring& name) {
  const std::wstring className = name + L".Terminal";
  HKEY server = nullptr;
  const std::wstring path = L"CLSID\\" + ClassId(name) + L"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE | kView32, nullptr,
                      &server, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = SetString(server, nullptr, L"mscoree.dll") &&
                  SetString(server, L"ThreadingModel", L"Both") &&
                  SetString(server, L"Class", className) &&
                  SetString(server, L"Assembly",
                            name + L", Version=1.0.0.0, Culture=neutral, PublicKeyToken=null") &&
                  SetString(server, L"RuntimeVersion", L"v4.0.30319");
  RegCloseKey(server);
  return ok;
}

bool Unregister(const std::wstring& name) {
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS | kView32, &classes) !=
      ERROR_SUCCESS)
    return false;
  // Relative to the 32-bit view's CLSID key, so the keys go from that view.
  const std::wstring key = ClassId(name);
  RegDeleteKeyW(classes, (key + L"\\InprocServer32").c_str());
  const LONG removed = RegDeleteKeyW(classes, key.c_str());
  RegCloseKey(classes);
  return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// The system clock, in microseconds since 1970-01-01 UTC.
long long Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<long long>(ticks / 10 - 11644473600ULL * 1000000ULL);
}

int main() {
  const long long started = Now();
  char currentDir[32768] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof currentDir, currentDir);
  const std::string call = std::string(currentDir, n < sizeof currentDir ? n : 0) + "\t" +
                           ArgumentsTail(GetCommandLineA()) + "\r\n";
  if (!Append("RegAsm.log", call)) return 1;
  Append("RegAsm.starts", std::to_string(started) + "\r\n");

  int exitCode = 0;
  std::istringstream plan(ReadAll(Beside("RegAsm.plan")));
  for (std::string line; std::getline(plan, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string::size_type blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (word == "exit") exitCode = std::atoi(value.c_str());
    if (word == "sleep") Sleep(static_cast<DWORD>(std::atoi(value.c_str())) * 1000);
    if (word == "rewrite") Append("RegAsm.rewrite.log", TryToRewrite(value));
  }

  const Call registration = ParseCall();
  if (!registration.assembly.empty()) {
    const std::wstring name = SimpleName(registration.assembly);
    const bool done = registration.unregister ? Unregister(name) : Register(name);
    if (!done && exitCode == 0) exitCode = 100;
  }

  Append("RegAsm.ends", std::to_string(GetTickCount()) + "\r\n");
  return exitCode;
}
