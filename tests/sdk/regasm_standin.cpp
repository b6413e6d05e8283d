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
// Like the 32-bit framework's tool it stands in for, a call registers the assembly it names, by
// the name and version its metadata holds (read as the check reads them): the class key
// HKCR\CLSID\{guid} with InprocServer32's Assembly ("NAME, Version=a.b.c.d, Culture=neutral,
// PublicKeyToken=null"), Class and RuntimeVersion, and the same three under InprocServer32's
// subkey named after the version, in the registry's 32-bit view whatever this build's own
// bitness. Registering another version leaves the subkeys of the others; "/u" removes the
// version's subkey and the class's own values when they name that version, and the class key
// once no version is left. A file that is no .NET assembly
// (or whose version cannot be read) is refused, as the real tool refuses it: a line on standard
// output and exit code 100, nothing written. The class's GUID and name follow from the assembly's
// name, so each assembly has one of each, whatever its version.
// Each call, as it ends, appends its GetTickCount to "RegAsm.ends", so a test can order the
// end against what other processes saw; as it starts, the system clock in microseconds since
// 1970-01-01 UTC to "RegAsm.starts", so a test can time it against file stamps and the log.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cwctype>
#include <sstream>
#include <string>

#include "base/Unicode.h"
#include "sdk/RegistrationCheck.h"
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

// The three values RegAsm.exe writes for a class, under InprocServer32 and under its version's
// subkey.
bool SetClassValues(HKEY key, const std::wstring& className, const std::wstring& assembly) {
  return SetString(key, L"Class", className) && SetString(key, L"Assembly", assembly) &&
         SetString(key, L"RuntimeVersion", L"v4.0.30319");
}

bool Register(const std::wstring& name, const std::wstring& version) {
  const std::wstring className = name + L".Terminal";
  const std::wstring assembly =
      name + L", Version=" + version + L", Culture=neutral, PublicKeyToken=null";
  HKEY server = nullptr;
  const std::wstring path = L"CLSID\\" + ClassId(name) + L"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE | kView32, nullptr,
                      &server, nullptr) != ERROR_SUCCESS)
    return false;
  const win::RegistryKey serverKey(server);
  HKEY versioned = nullptr;
  if (RegCreateKeyExW(server, version.c_str(), 0, nullptr, 0, KEY_WRITE | kView32, nullptr,
                      &versioned, nullptr) != ERROR_SUCCESS)
    return false;
  const win::RegistryKey versionKey(versioned);
  return SetString(server, nullptr, L"mscoree.dll") &&
         SetString(server, L"ThreadingModel", L"Both") &&
         SetClassValues(server, className, assembly) &&
         SetClassValues(versioned, className, assembly);
}

// Whether the key's own Assembly value names that version.
bool NamesVersion(HKEY key, const std::wstring& version) {
  wchar_t value[1024] = {};
  DWORD type = 0, size = sizeof value - sizeof(wchar_t);
  if (RegQueryValueExW(key, L"Assembly", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  return std::wstring(value).find(L", Version=" + version + L",") != std::wstring::npos;
}

bool Unregister(const std::wstring& name, const std::wstring& version) {
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS | kView32, &classes) !=
      ERROR_SUCCESS)
    return false;
  const win::RegistryKey classesKey(classes);
  // Relative to the 32-bit view's CLSID key, so the keys go from that view.
  const std::wstring key = ClassId(name);
  const std::wstring server = key + L"\\InprocServer32";
  RegDeleteKeyW(classes, (server + L"\\" + version).c_str());
  HKEY opened = nullptr;
  DWORD versionsLeft = 0;
  if (RegOpenKeyExW(classes, server.c_str(), 0, KEY_READ | KEY_SET_VALUE | kView32, &opened) ==
      ERROR_SUCCESS) {
    const win::RegistryKey serverKey(opened);
    // The class's own values go with the version they name; another version's subkey stays.
    if (NamesVersion(opened, version))
      for (const wchar_t* value : {L"Assembly", L"Class", L"RuntimeVersion"})
        RegDeleteValueW(opened, value);
    RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &versionsLeft, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  }
  if (versionsLeft > 0) return true;
  RegDeleteKeyW(classes, server.c_str());
  const LONG removed = RegDeleteKeyW(classes, key.c_str());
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
    const sdk::AssemblyBeside file = sdk::ReadAssemblyFile(registration.assembly);
    bool done = false;
    if (file.identity.status != sdk::AssemblyFileStatus::Read) {
      const std::string line = "RegAsm : error RA0000 : Failed to load '" +
                               base::unicode::ToCp1252(registration.assembly) +
                               "' because it is not a valid .NET assembly\r\n";
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr);
    } else {
      const std::wstring name = base::unicode::FromUtf8(file.identity.name);
      const std::wstring version = base::unicode::FromUtf8(file.identity.version.Text());
      done = registration.unregister ? Unregister(name, version) : Register(name, version);
    }
    if (!done && exitCode == 0) exitCode = 100;
  }

  Append("RegAsm.ends", std::to_string(GetTickCount()) + "\r\n");
  return exitCode;
}
