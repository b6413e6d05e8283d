// What the portable core asks of the system: files by their Unicode names (the W functions on
// Windows, UTF-8 names elsewhere, so no name ever passes through a code page), and this
// process's id.
#pragma once
#include <cstdio>
#include <string>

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

// fopen by a Unicode name; mode as fopen's ("rb", ...). Empty, with errno set, on failure.
File OpenFile(const std::wstring& path, const char* mode);

enum class FileKind { Missing, File, Other };  // Other: a directory, a device
struct FileStatus {
  FileKind kind = FileKind::Missing;
  unsigned long long size = 0;  // of a file
};
// Missing also when the system cannot say.
FileStatus StatusOf(const std::wstring& path);

// Up to `count` bytes from the start of a file; empty when it cannot be read.
std::string FirstBytes(const std::wstring& path, std::size_t count);

// Appends the bytes in one write at the end of the file, creating it when missing, unless the
// file would then hold more than `limit` bytes. Opened for appending only, so lines of other
// processes and threads appending to it at the same time never overwrite one another. False
// when nothing was written.
bool Append(const std::wstring& path, const std::string& bytes, unsigned long long limit);

// Renames a file, replacing a file of the target's name; false when it did not happen.
bool MoveReplacing(const std::wstring& from, const std::wstring& to);

unsigned long ProcessId();

}  // namespace base::sys
