// Stands in for the framework's RegAsm.exe: appends one line per call to "RegAsm.log" beside
// itself, "<current directory> TAB <command line after the program name>" CR LF, so a test can
// see what a launched script asked for and from where.
#include <windows.h>

#include <string>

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

// The log, opened for appending and closed on scope exit.
class LogFile {
 public:
  explicit LogFile(const std::string& path)
      : h_(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~LogFile() {
    if (Valid()) CloseHandle(h_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

int main() {
  char currentDir[32768] = {};
  const DWORD n = GetCurrentDirectoryA(sizeof currentDir, currentDir);
  std::string line = std::string(currentDir, n < sizeof currentDir ? n : 0) + "\t" +
                     ArgumentsTail(GetCommandLineA()) + "\r\n";

  char self[32768] = {};
  const DWORD m = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string log(self, m < sizeof self ? m : 0);
  log = log.substr(0, log.find_last_of('\\') + 1) + "RegAsm.log";

  // Two calls run one after the other, but a reader may have the log open: retry briefly.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const LogFile file(log);
    if (!file.Valid()) {
      Sleep(100);
      continue;
    }
    DWORD written = 0;
    return WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
               ? 0
               : 1;
  }
  return 1;
}
