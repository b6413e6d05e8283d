// What the portable core asks of the system: files by their Unicode names (the W functions on
// Windows, UTF-8 names elsewhere, so no name ever passes through a code page), the system's own
// words for an error, and this process's id.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/Unique.h"

namespace base::sys {

namespace policy {
struct File {
  using Type = std::FILE*;
  static Type Empty() { return nullptr; }
  static void Close(Type f) { std::fclose(f); }
};
}  // namespace policy
// A stream opened by OpenFile: closed with fclose.
using File = base::Unique<policy::File>;

// The system's own words for an error code, and for the calling thread's last error.
using SystemError = base::SystemError;
SystemError DescribeError(unsigned long code);
// The calling thread's last error: call it on the line after the call that failed, before
// anything else can set it.
SystemError LastError();
// Throws base::Error with what a user is shown and the calling thread's last error, for the log
// (none when the failed call set no error). Call it on the line after the call that failed, as
// LastError; the error is read before the message is copied, which allocates.
[[noreturn]] void ThrowLastError(const char* message);

// fopen by a Unicode name; mode as fopen's ("rb", ...). Empty, with errno set, on failure.
File OpenFile(const std::wstring& path, const char* mode);

enum class FileKind { Missing, File, Other };  // Other: a directory, a device
struct FileStatus {
  FileKind kind = FileKind::Missing;
  unsigned long long size = 0;  // of a file
};
// Missing also when the system cannot say.
FileStatus StatusOf(const std::wstring& path);

// Up to `count` bytes from the start of a file, or why it could not be opened for reading (held
// by another program without sharing, no rights).
struct FileBytes {
  bool read = false;
  std::string bytes;
  SystemError error;  // when not read
};
FileBytes FirstBytes(const std::wstring& path, std::size_t count);

// Why an existing file cannot be opened for appending (held by another program that shares no
// writing, no rights to it); none when it can.
std::optional<SystemError> AppendRefused(const std::wstring& path);

enum class Appended { Written, PastLimit, Failed };
struct AppendOutcome {
  Appended status = Appended::Failed;
  SystemError error;  // Failed: the system's reason
  bool Written() const { return status == Appended::Written; }
};
// Appends a line (or lines: bytes ending in a line break) in one write at the end of the file,
// creating it when missing, unless the file would then hold more than `limit` bytes. Opened for
// appending only, so lines of other processes and threads appending to it at the same time never
// overwrite one another. The file never keeps part of a line:
//  - a write the system could not finish (a full disk) is taken back, the file cut to where the
//    bytes began, unless another writer has appended since (cutting would take its line too);
//  - so that such a piece, or one left by a process ended in the middle of a write, never has the
//    next line glued on, bytes appended to a file that does not end in LF start with CR LF.
AppendOutcome Append(const std::wstring& path, const std::string& bytes, unsigned long long limit);

// Renames a file, replacing a file of the target's name; false when it did not happen.
bool MoveReplacing(const std::wstring& from, const std::wstring& to);

unsigned long ProcessId();

}  // namespace base::sys
