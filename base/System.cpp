/*
 * File operations for the log, written once over the Win32 API and once over POSIX; FirstBytes
 * serves both because it reads through OpenFile. Paths come in as wide strings, which the POSIX
 * side converts to UTF-8 before each call. Failure is told by the return value alone: false, an
 * empty string, or a FileStatus left as constructed.
 */
#include "base/System.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include "base/ScopeExit.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Unicode.h"
#endif

namespace base::sys {

#ifdef _WIN32

File OpenFile(const std::wstring& path, const char* mode) {
  std::wstring wideMode;
  // Widening character by character is right only for ASCII, which fopen modes such as "rb" are.
  for (const char* m = mode; *m; ++m) wideMode += static_cast<wchar_t>(*m);
  return File(_wfopen(path.c_str(), wideMode.c_str()));
}

FileStatus StatusOf(const std::wstring& path) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Whatever the reason for the failure, the caller gets the default status: a path that may not
  // be queried looks the same as one that is absent.
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return status;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = FileKind::Other;
    return status;
  }
  status.kind = FileKind::File;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  status.size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return status;
}

bool Append(const std::wstring& path, const std::string& bytes, unsigned long long limit) {
  // Appending only: each write lands at the end of the file as it is then. Sharing deletion
  // lets another copy move the log aside while a line is being written.
  // The ground has no handle owner of its own (that is win/Handle.h, above it): the handle is
  // closed on the way out instead.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_ALWAYS creates a missing file, so an append then refused for its size leaves an empty one
  // behind.
  if (file == INVALID_HANDLE_VALUE) return false;
  const ScopeExit close([file] { ::CloseHandle(file); });
  LARGE_INTEGER size;
  // The size comes from the open handle, so it belongs to the file being written even if the path
  // has since been renamed. Landing exactly on the limit is allowed: with 90 bytes there and a
  // limit of 100, 10 more fit and 11 do not.
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) + bytes.size() > limit)
    return false;
  DWORD written = 0;
  // A partial write counts as failure too, though the bytes that did get out stay in the file.
  return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

#else

File OpenFile(const std::wstring& path, const char* mode) {
  return File(std::fopen(unicode::ToUtf8(path).c_str(), mode));
}

FileStatus StatusOf(const std::wstring& path) {
  FileStatus status;
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is reported as a file, with its
  // target's size.
  if (stat(unicode::ToUtf8(path).c_str(), &info) != 0) return status;
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    status.kind = FileKind::Other;
    return status;
  }
  status.kind = FileKind::File;
  status.size = static_cast<unsigned long long>(info.st_size);
  return status;
}

bool Append(const std::wstring& path, const std::string& bytes, unsigned long long limit) {
  const int fd =
      open(unicode::ToUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info {};
  // The order matters: info holds the file's data only once fstat has succeeded. Anything but a
  // regular file, such as a pipe or a terminal, is refused before a byte is written.
  bool ok = fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG &&
            static_cast<unsigned long long>(info.st_size) + bytes.size() <= limit;
  if (ok) {
    ssize_t n;
    // EINTR means the call was interrupted before writing anything, so repeating it cannot
    // duplicate the line. A short write is not continued; it makes the result false.
    do {
      n = write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    ok = n == static_cast<ssize_t>(bytes.size());
  }
  close(fd);
  return ok;
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  // POSIX rename replaces an existing target file in one step, which matches the replace flag of
  // the Windows version.
  return std::rename(unicode::ToUtf8(from).c_str(), unicode::ToUtf8(to).c_str()) == 0;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

#endif

std::string FirstBytes(const std::wstring& path, std::size_t count) {
  std::string bytes(count, '\0');
  const File f = OpenFile(path, "rb");
  if (!f) return std::string();
  // Cut to what was really read: a file of 10 bytes asked for 80 gives 10, without the zero
  // padding.
  bytes.resize(std::fread(&bytes[0], 1, count, f.Get()));
  return bytes;
}

}  // namespace base::sys
