#include "base/System.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/ScopeExit.h"
#include "base/Unicode.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace base::sys {

#ifdef _WIN32

SystemError DescribeError(unsigned long code) {
  wchar_t buffer[1024] = {};
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' ||
                   buffer[n - 1] == L'\t'))
    --n;
  return {code, unicode::ToCp1252(std::wstring(buffer, n))};
}

SystemError LastError() { return DescribeError(::GetLastError()); }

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

namespace {

// Every other program may go on reading, writing, moving the file aside.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The ground has no handle owner of its own (that is win/Handle.h, above it): each handle here is
// closed by a scope exit instead.
void CloseIfOpen(HANDLE& file) {
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
}

// The appending handle never reads: a read there would move where its writes go (Wine then
// writes there, over another copy's line). A last byte that cannot be read counts as a line's
// end: the bytes then go on as they are.
bool EndsInLineFeed(HANDLE reader, unsigned long long size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(size - 1);
  at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
  char last = 0;
  DWORD got = 0;
  return !::ReadFile(reader, &last, 1, &got, &at) || got != 1 || last == '\n';
}

// Our writers take turns at a file by a lock on one byte far past the end any log reaches, so
// that the look at how the file ends, the write and a take-back are one step for each: under Wine
// an append is not one step by itself (it finds the end, then writes there). Waited for a moment
// only: a copy that hangs holding it must not stop the log, which then goes on without a turn.
const DWORD kTurnOffsetHigh = 0x7FFFFFFF;
const DWORD kTurnWaitMs = 200;
bool TakeTurn(HANDLE reader) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    OVERLAPPED at = {};
    at.OffsetHigh = kTurnOffsetHigh;
    if (::LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return true;
    if (::GetTickCount() - start >= kTurnWaitMs) return false;
    ::Sleep(1);
  }
}
void EndTurn(HANDLE reader) {
  OVERLAPPED at = {};
  at.OffsetHigh = kTurnOffsetHigh;
  ::UnlockFileEx(reader, 0, 1, 0, &at);
}

// Cuts the file back to `begin` when it is `end` bytes long, which it is only while nobody else
// has appended since our bytes went in. Opened sharing no writing, so nobody can append between
// that look and the cut; a writer that holds it open now means it is not cut.
void TakeBack(const std::wstring& path, unsigned long long begin, unsigned long long end) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const ScopeExit close([&file] { CloseIfOpen(file); });
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size, to;
  to.QuadPart = static_cast<LONGLONG>(begin);
  if (::GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) == end &&
      ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN))
    ::SetEndOfFile(file);
}

}  // namespace

FileBytes FirstBytes(const std::wstring& path, std::size_t count) {
  FileBytes r;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    r.error = LastError();
    return r;
  }
  const ScopeExit close([&file] { CloseIfOpen(file); });
  r.bytes.resize(count);
  DWORD got = 0;
  if (count > 0 && !::ReadFile(file, &r.bytes[0], static_cast<DWORD>(count), &got, nullptr)) {
    r.error = LastError();
    r.bytes.clear();
    return r;
  }
  r.bytes.resize(got);
  r.read = true;
  return r;
}

std::optional<SystemError> AppendRefused(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  CloseIfOpen(file);
  return std::nullopt;
}

AppendOutcome Append(const std::wstring& path, const std::string& bytes, unsigned long long limit) {
  AppendOutcome outcome;
  // Appending only (no FILE_WRITE_DATA): each write lands at the end of the file as it is then.
  // Sharing deletion lets another copy move the log aside while a line is being written.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    outcome.error = LastError();
    return outcome;
  }
  const ScopeExit close([&file] { CloseIfOpen(file); });
  // Read through a handle of its own: how the file ends, and our writers' turn.
  HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool turn = reader != INVALID_HANDLE_VALUE && TakeTurn(reader);
  const ScopeExit release([&reader, turn] {
    if (turn) EndTurn(reader);
    CloseIfOpen(reader);
  });
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    outcome.error = LastError();
    return outcome;
  }
  const unsigned long long before = static_cast<unsigned long long>(size.QuadPart);
  const bool glued =
      before > 0 && reader != INVALID_HANDLE_VALUE && !EndsInLineFeed(reader, before);
  const std::string line = glued ? "\r\n" + bytes : bytes;
  if (before + line.size() > limit) {
    outcome.status = Appended::PastLimit;
    return outcome;
  }
  // A write that stops short (the disk filled up) is followed by one for the rest, whose failure
  // gives the system's reason.
  std::size_t done = 0;
  while (done < line.size()) {
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, line.data() + done, static_cast<DWORD>(line.size() - done),
                                &written, nullptr);
    const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
    done += written;
    if (!ok || written == 0) {
      outcome.error = DescribeError(code);
      break;
    }
  }
  if (done == line.size()) {
    outcome.status = Appended::Written;
    return outcome;
  }
  CloseIfOpen(file);
  if (done > 0) TakeBack(path, before, before + done);
  return outcome;
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

#else

SystemError DescribeError(unsigned long code) {
  return {code, std::strerror(static_cast<int>(code))};
}

SystemError LastError() { return DescribeError(static_cast<unsigned long>(errno)); }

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

FileBytes FirstBytes(const std::wstring& path, std::size_t count) {
  FileBytes r;
  const int fd = open(unicode::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = LastError();
    return r;
  }
  const ScopeExit close([fd] { ::close(fd); });
  r.bytes.resize(count);
  ssize_t got;
  do {
    got = count > 0 ? read(fd, &r.bytes[0], count) : 0;
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    r.error = LastError();
    r.bytes.clear();
    return r;
  }
  r.bytes.resize(static_cast<std::size_t>(got));
  r.read = true;
  return r;
}

std::optional<SystemError> AppendRefused(const std::wstring& path) {
  const int fd = open(unicode::ToUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return LastError();
  close(fd);
  return std::nullopt;
}

AppendOutcome Append(const std::wstring& path, const std::string& bytes, unsigned long long limit) {
  AppendOutcome outcome;
  const int fd = open(unicode::ToUtf8(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    outcome.error = LastError();
    return outcome;
  }
  const ScopeExit close([fd] { ::close(fd); });
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    outcome.error = LastError();
    return outcome;
  }
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    outcome.error = DescribeError(EINVAL);
    return outcome;
  }
  const auto before = static_cast<unsigned long long>(info.st_size);
  char last = '\n';
  if (before > 0 && pread(fd, &last, 1, static_cast<off_t>(before - 1)) != 1) last = '\n';
  const std::string line = last != '\n' ? "\r\n" + bytes : bytes;
  if (before + line.size() > limit) {
    outcome.status = Appended::PastLimit;
    return outcome;
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outcome.error = n < 0 ? LastError() : DescribeError(ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == line.size()) {
    outcome.status = Appended::Written;
    return outcome;
  }
  // Cut back only while nothing of another writer's came after our bytes.
  if (done > 0 && fstat(fd, &info) == 0 &&
      static_cast<unsigned long long>(info.st_size) == before + done)
    if (ftruncate(fd, static_cast<off_t>(before)) != 0) {
      // Not cut: the next line starts on a line of its own all the same.
    }
  return outcome;
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  // POSIX rename replaces an existing target file in one step, which matches the replace flag of
  // the Windows version.
  return std::rename(unicode::ToUtf8(from).c_str(), unicode::ToUtf8(to).c_str()) == 0;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

#endif

void ThrowLastError(const char* message) {
  SystemError why = LastError();
  // A call that failed without setting a reason leaves 0, whose words say success: no reason.
  if (why.code == 0) throw Error(message);
  throw Error(message, std::move(why));
}

}  // namespace base::sys
