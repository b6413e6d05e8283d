#include "sdk/RegistrationScript.h"

#include <cstring>
#include <stdexcept>

#include "app/Texts.h"
#include "app/win/Handle.h"
#include "app/win/Paths.h"

namespace sdk {
namespace {

std::wstring FullPathOf(const wchar_t* name) {
  const std::wstring full = win::ReadPath<wchar_t>([name](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(name, size, buffer, nullptr);
  });
  return full.empty() ? name : full;
}

bool IsDirectory(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// Converts to a code page; *lossy (when given) tells whether any character had no exact byte
// form there.
std::string ToCodePage(const std::wstring& text, UINT codePage, bool* lossy) {
  if (lossy) *lossy = false;
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // A UTF-8 code page holds every character and refuses the default-character arguments.
  const bool exact = codePage == CP_UTF8;
  const DWORD flags = exact ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultArg = (lossy && !exact) ? &usedDefault : nullptr;
  const int size =
      WideCharToMultiByte(codePage, flags, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    if (lossy) *lossy = true;
    return std::string();
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, text.c_str(), length, &bytes[0], size, nullptr,
                      usedDefaultArg);
  if (lossy && usedDefault) *lossy = true;
  return bytes;
}

std::string SystemReason(DWORD error) {
  char buffer[1024] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, buffer, sizeof buffer, nullptr);
  std::string reason(buffer, n);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '\t')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "System error. Code: " + std::to_string(error) + ".";
  return reason;
}

std::string JoinForMemo(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

// Creates (or replaces) the file with no sharing and writes the bytes; throws on failure.
void SaveScript(const std::wstring& fullPath, const std::string& bytes) {
  win::FileHandle file(CreateFileW(fullPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD error = GetLastError();
  if (!file.Valid()) {
    throw std::runtime_error("Cannot create file \"" + ToCodePage(fullPath, CP_ACP, nullptr) +
                             "\". " + SystemReason(error));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const BOOL ok = WriteFile(file.Get(), bytes.data() + done,
                              static_cast<DWORD>(bytes.size() - done), &written, nullptr);
    if (!ok || written == 0) throw std::runtime_error("Stream write error");
    done += written;
  }
}

}  // namespace

void RegistrationScript::WriteRegistrationScript(HWND memo, std::vector<std::string>& problems) {
  WriteRegistrationScript(memo, problems, ScriptSetup());
}

void RegistrationScript::WriteRegistrationScript(HWND memo, std::vector<std::string>& problems,
                                                 const ScriptSetup& setup) {
  // Only a script written now may be started later; an old file in the directory never is.
  scriptPath_.clear();
  frameworkDir_.clear();

  const Framework* framework = nullptr;
  for (const Framework& candidate : setup.frameworks) {
    if (IsDirectory(candidate.directory)) {
      framework = &candidate;
      break;
    }
  }
  if (!framework) {
    problems.push_back(texts::kSdkNoFramework);
    return;
  }

  const std::wstring exePath = setup.exePath.empty() ? win::ExecutablePathW() : setup.exePath;
  // The assembly must lie beside the executable, or registering it cannot work.
  const std::wstring::size_type slash = exePath.find_last_of(L"\\:");
  const std::wstring besideExe =
      (slash == std::wstring::npos ? std::wstring() : exePath.substr(0, slash + 1)) +
      Widen(texts::kSdkAssembly);
  if (exePath.empty() || !IsFile(besideExe)) {
    problems.push_back(texts::kSdkNoAssembly);
    return;
  }

  // The interpreter reads batch files in the OEM code page: the file's bytes are written in it,
  // and a directory it cannot hold exactly is refused rather than mangled.
  const std::wstring d = ScriptDirectory(exePath);
  bool lossy = false;
  const std::string oemD = ToCodePage(d, GetOEMCP(), &lossy);
  if (lossy || (oemD.empty() && !d.empty())) {
    problems.push_back(texts::kSdkPathUnsupported);
    return;
  }

  // Memo1 only gathers the lines; it shows them in the ANSI code page.
  if (memo) {
    const std::string ansiD = ToCodePage(d, CP_ACP, nullptr);
    SetWindowTextA(memo, "");
    SetWindowTextA(memo, JoinForMemo(ScriptLines(framework->cdLine, ansiD)).c_str());
  }

  const std::wstring fullPath = FullPathOf(Widen(texts::kScriptName).c_str());
  SaveScript(fullPath, ScriptText(ScriptLines(framework->cdLine, oemD)));
  scriptPath_ = fullPath;
  frameworkDir_ = Widen(framework->directory);
}

void RegistrationScript::RunRegistrationScript() {
  Sleep(1000);
  if (scriptPath_.empty()) return;

  // The interpreter from the system directory, given by name, so that no cmd.exe elsewhere on
  // the search path is run.
  wchar_t systemDir[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(systemDir, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return;
  const std::wstring interpreter = std::wstring(systemDir, n) + L"\\cmd.exe";

  const std::wstring::size_type slash = scriptPath_.find_last_of(L'\\');
  // The file written is started by its full path, never by a bare name that would be searched
  // for. The interpreter expands %NAME% in its command line with no escape there, so a path
  // holding "%" is given as ".\name" from the script's own directory instead.
  const bool hasPercent = scriptPath_.find(L'%') != std::wstring::npos;
  const std::wstring target =
      hasPercent ? L".\\" + scriptPath_.substr(slash + 1) : scriptPath_;
  // The script's change-directory line has no drive switch: started from another drive it
  // would leave the tool unfound. Starting it in the framework directory makes that line a no-op
  // and the tool found, whatever drive the current directory is on.
  const std::wstring workDir = hasPercent ? ScriptDirectory(scriptPath_) : frameworkDir_;
  // "/c" drops the outermost pair of quotes; the inner pair keeps blanks in one word.
  std::wstring commandLine = L"cmd.exe /c \"\"" + target + L"\"\"";

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  // Not waited for, and a failure to start is not reported.
  if (CreateProcessW(interpreter.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                     CREATE_NEW_CONSOLE, nullptr, workDir.c_str(), &startup, &info)) {
    win::Handle thread(info.hThread);
    win::Handle process(info.hProcess);
  }
}

}  // namespace sdk
