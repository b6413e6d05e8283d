// The run log that support reads over the phone: one line per event, local time and process id
// first, code page 1252 text, CR LF. Writing it never stops or changes the update: a log that
// cannot be written is skipped without a word. The password and the connection's parameter list
// are never handed to it: no line of app/LogLines.h takes them.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "base/System.h"

namespace base {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime LocalNow();  // the system clock, in local time

// The text as a line of the log holds it. Its own line breaks become " | ", so that an event
// stays on one line. Every other control byte (0x00-0x1F, 0x7F: a NUL, ESC or BEL in an INI
// value) becomes "\xHH", two upper-case hexadecimal digits, so that nothing in the log moves a
// terminal's cursor, rings or ends a reader's string; a backslash that would read as such an
// escape (one followed by "x" and two hexadecimal digits) becomes "\x5C". Reading it back: every
// "\xHH" is the byte HH, every other backslash is itself. So paths keep their backslashes as
// they are.
std::string LogText(const std::string& text);

// "2026-12-16 18:02:03.123 [1234] text" and CR LF: the time, the process id (so that the lines
// of two copies can be told apart), then LogText(text).
std::string LogLine(const LocalTime& when, unsigned long processId, const std::string& text);

// Whether bytes start with a line of this log: its time, then the process id or, as lines
// carried before there was one, the text.
bool StartsWithLogLine(const std::string& bytes);

// The log's own note, written after the first line: something other than this program's log was
// at path, which the log was to go to, and was left alone.
std::string LogLeftAlone(const std::string& path);
// The same when the path names a device (CON, NUL, LPT1, \\.\…): no file is there to write.
std::string LogDeviceNotFile(const std::string& path);
// The same when the file at path could not be opened (another program holds it without sharing,
// no rights to it): the system's reason.
std::string LogNotOpened(const std::string& path, const sys::SystemError& why);
// Written before the next line that could be: how many lines before it could not be (a full
// disk), and the system's reason for the last of them.
std::string LogLinesLost(unsigned long count, const sys::SystemError& why);
// Whether a path names one of the system's devices rather than a file: a last component that
// is a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$; any case,
// with or without an extension or a ":" and what follows it), or a device namespace path
// ("\\.\…", with "/" in place of any "\\" too).
bool NamesADevice(const std::wstring& path);

// Past this size the mutex holder moves the file aside before its run writes (Log::Rotate).
inline constexpr unsigned long long kLogRotateBytes = 1024ULL * 1024ULL;
// No line is written that would take a file past this size: a log that could not be moved
// aside stops here instead of growing without bound.
inline constexpr unsigned long long kLogMostBytes = 2ULL * 1024ULL * 1024ULL;
// Kept free below that size for the last line, which says the log is full (LogFull): the
// ordinary lines stop this much earlier.
inline constexpr unsigned long long kLogFullNoteRoom = 256;

// The last line of a full log: once a line did not fit, no later one is written either, so the
// log never has a hole that a reader would not see.
std::string LogFull();

class Log {
 public:
  using Clock = std::function<LocalTime()>;

  // Lines go to `path`, unless something other than this program's log is there (a file whose
  // first line is not a line of this log, a directory, a device), or a file there cannot be
  // opened for reading and appending: that is left alone, never written to nor moved, and the
  // lines go to `fallback` under the same rule, its first line saying why; with neither, no log
  // is kept. An empty path names nothing. A missing or empty file is the log's to write.
  explicit Log(std::wstring path, std::wstring fallback = std::wstring(), Clock clock = LocalNow,
               unsigned long processId = sys::ProcessId());

  // Appends one line, opening and closing the file each time so that nothing written is lost
  // when the process ends abruptly. Never moves the file. Never throws. A line the system could
  // not take (a full disk) leaves nothing of itself in the file (sys::Append); the next line
  // that is written says how many were lost before it.
  void Write(const std::string& text) noexcept;

  // When the file has grown past kLogRotateBytes, renames it to "<file>.old" (replacing an older
  // one that is a log of ours), else the first of "<file>.old.1" to ".old.3" that takes it; when
  // none does, the lines go on into the file until it holds kLogMostBytes. Only the copy that
  // holds the one-copy mutex calls this, once, before its run's first line: a refused copy must
  // not cut the running copy's lines in two. Never throws.
  void Rotate() noexcept;

  // The file written; empty when no log is kept.
  const std::wstring& Path() const { return path_; }

 private:
  enum class Passed { NotOurs, Device, NotOpened };  // why leftAlone_ was passed over

  std::wstring path_;
  std::wstring leftAlone_;
  Passed passed_ = Passed::NotOurs;
  sys::SystemError notOpened_;  // Passed::NotOpened: the system's reason
  Clock clock_;
  unsigned long processId_;
  std::atomic<bool> noteDue_{false};        // the first line written says what was left alone
  std::atomic<bool> full_{false};           // a line did not fit: nothing more is written
  std::atomic<unsigned long> lost_{0};      // lines not written since the last that was
  std::atomic<unsigned long> lostCode_{0};  // the system's reason for the last of them
};

}  // namespace base
