#include "base/Log.h"

#include <chrono>
#include <ctime>

#include "base/Path.h"
#include "base/Program.h"
#include "base/Text.h"
#include "base/Unicode.h"

namespace base {

namespace {

// What "%0*d" writes, by hand.
// Size: see docs/building.md, "Executable size".
void AppendPadded(std::string& out, int value, std::size_t width) {
  const std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  if (value < 0) {
    out += '-';
    if (width > 0) --width;
  }
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

LocalTime LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  LocalTime t;
#ifdef _WIN32
  const std::tm* tm = std::localtime(&seconds);  // the C run-time keeps one result per thread
#else
  std::tm fields{};
  const std::tm* tm = localtime_r(&seconds, &fields);
#endif
  if (tm) {
    t.year = tm->tm_year + 1900;
    t.month = tm->tm_mon + 1;
    t.day = tm->tm_mday;
    t.hour = tm->tm_hour;
    t.minute = tm->tm_min;
    t.second = tm->tm_sec;
  }
  t.millisecond = static_cast<int>(millis < 0 ? millis + 1000 : millis);
  return t;
}

std::string LogLine(const LocalTime& t, unsigned long processId, const std::string& text) {
  std::string line;
  line.reserve(36 + text.size() + 2);
  AppendPadded(line, t.year, 4);
  line += '-';
  AppendPadded(line, t.month, 2);
  line += '-';
  AppendPadded(line, t.day, 2);
  line += ' ';
  AppendPadded(line, t.hour, 2);
  line += ':';
  AppendPadded(line, t.minute, 2);
  line += ':';
  AppendPadded(line, t.second, 2);
  line += '.';
  AppendPadded(line, t.millisecond, 3);
  line += " [";
  line += std::to_string(processId);
  line += "] ";
  return line + LogText(text) + "\r\n";
}

namespace {
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
}  // namespace

std::string LogText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string line = text::OneLine(text, " | ");
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool control = c < 0x20 || c == 0x7F;
    const bool readsAsEscape = c == '\\' && i + 3 < line.size() && line[i + 1] == 'x' &&
                               IsHexDigit(line[i + 2]) && IsHexDigit(line[i + 3]);
    if (control || readsAsEscape) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool StartsWithLogLine(const std::string& bytes) {
  // "2026-12-16 18:02:03.123 ": a digit wherever the pattern has one.
  const char kStamp[] = "0000-00-00 00:00:00.000 ";
  const std::size_t stampLength = sizeof kStamp - 1;
  if (bytes.size() < stampLength) return false;
  for (std::size_t i = 0; i < stampLength; ++i) {
    const bool digit = bytes[i] >= '0' && bytes[i] <= '9';
    if (kStamp[i] == '0' ? !digit : bytes[i] != kStamp[i]) return false;
  }
  const std::string rest = bytes.substr(stampLength);
  // "[1234] ", the process id.
  std::size_t i = 1;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  if (!rest.empty() && rest[0] == '[' && i > 1 && rest.compare(i, 2, "] ") == 0) return true;
  // Before lines carried a process id, a file began with a run's first line.
  const std::string start = std::string("Start: ") + kProgramName + " ";
  return rest.compare(0, start.size(), start) == 0;
}

std::string LogLeftAlone(const std::string& path) {
  return "Log: \"" + path +
         "\" is not a log of this program: left alone, this log is written instead";
}

std::string LogDeviceNotFile(const std::string& path) {
  return "Log: \"" + path + "\" names a device, not a file: this log is written instead";
}

std::string LogNotOpened(const std::string& path, const sys::SystemError& why) {
  return "Log: \"" + path + "\" cannot be opened (" + why.Logged() +
         "): left alone, this log is written instead";
}

std::string LogLinesLost(unsigned long count, const sys::SystemError& why) {
  return "Log: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " before this one could not be written (" + why.Logged() + ")";
}

bool NamesADevice(const std::wstring& path) {
  // The device namespace, "\\.\", either slash in each place, as the system takes it.
  if (path.size() >= 3 && path::IsSeparator(path[0]) && path::IsSeparator(path[1]) &&
      path[2] == L'.' && (path.size() == 3 || path::IsSeparator(path[3])))
    return true;
  std::wstring name = path::FileName(path);
  // The system reads a device's name up to the first "." or ":" (an extension, "COM1:",
  // "COM1:9600,n,8,1"), trailing blanks left out.
  name = name.substr(0, name.find_first_of(L".:"));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (text::EqualsNoCase(name, device)) return true;
  if (name.size() != 4 || name[3] < L'1' || name[3] > L'9') return false;
  const std::wstring_view stem(name.data(), 3);
  return text::EqualsNoCase(stem, "COM") || text::EqualsNoCase(stem, "LPT");
}

std::string LogFull() {
  return "Log: full at " + std::to_string(kLogMostBytes) +
         " bytes: no line after this one is written";
}

namespace {

// Enough for the time, a process id and the start of a run's first line.
constexpr std::size_t kLineStartBytes = 80;

enum class Holds { Nothing, OurLog, SomethingElse, NotOpened };
struct Found {
  Holds holds = Holds::Nothing;
  sys::SystemError error;  // NotOpened: why
};

Found WhatIsAt(const std::wstring& path) {
  const sys::FileStatus status = sys::StatusOf(path);
  if (status.kind == sys::FileKind::Missing) return {Holds::Nothing, {}};
  if (status.kind != sys::FileKind::File) return {Holds::SomethingElse, {}};
  // A file that another program holds without sharing is not known to be anything: its lines
  // would all be lost, so it is passed over with the system's reason.
  const sys::FileBytes first = sys::FirstBytes(path, kLineStartBytes);
  if (!first.read) return {Holds::NotOpened, first.error};
  if (!first.bytes.empty() && !StartsWithLogLine(first.bytes)) return {Holds::SomethingElse, {}};
  if (const auto refused = sys::AppendRefused(path)) return {Holds::NotOpened, *refused};
  return {first.bytes.empty() ? Holds::Nothing : Holds::OurLog, {}};
}

}  // namespace

Log::Log(std::wstring path, std::wstring fallback, Clock clock, unsigned long processId)
    : clock_(std::move(clock)), processId_(processId) {
  for (std::wstring* candidate : {&path, &fallback}) {
    if (candidate->empty()) continue;
    // A device takes no log (the console of a program without one, the printer): the next.
    const bool device = NamesADevice(*candidate);
    const Found found = device ? Found{Holds::SomethingElse, {}} : WhatIsAt(*candidate);
    if (found.holds == Holds::Nothing || found.holds == Holds::OurLog) {
      path_ = std::move(*candidate);
      break;
    }
    if (leftAlone_.empty()) {
      leftAlone_ = *candidate;
      passed_ = device                            ? Passed::Device
                : found.holds == Holds::NotOpened ? Passed::NotOpened
                                                  : Passed::NotOurs;
      notOpened_ = found.error;
    }
  }
  noteDue_ = !path_.empty() && !leftAlone_.empty();
}

void Log::Write(const std::string& text) noexcept {
  if (path_.empty() || full_) return;
  try {
    const LocalTime when = clock_ ? clock_() : LocalNow();
    std::string lines;
    const unsigned long lost = lost_;
    if (lost) lines = LogLine(when, processId_, LogLinesLost(lost, sys::DescribeError(lostCode_)));
    lines += LogLine(when, processId_, text);
    const bool noting = noteDue_.exchange(false);
    if (noting) {
      const std::string left = unicode::ToCp1252(leftAlone_);
      lines += LogLine(when, processId_,
                       passed_ == Passed::Device      ? LogDeviceNotFile(left)
                       : passed_ == Passed::NotOpened ? LogNotOpened(left, notOpened_)
                                                      : LogLeftAlone(left));
    }
    const unsigned long long linesMost = kLogMostBytes - kLogFullNoteRoom;
    const sys::AppendOutcome appended = sys::Append(path_, lines, linesMost);
    if (appended.Written()) {
      lost_ -= lost;
      return;
    }
    if (appended.status == sys::Appended::Failed) {
      // Nothing of it is in the file: the next line that is written says so, and carries the
      // note that was due.
      lostCode_ = appended.error.code;
      ++lost_;
      if (noting) noteDue_ = true;
      return;
    }
    // No room left under the size limit: the log ends here, saying so once, within the room
    // kept for it (a file already past that has its last line).
    const sys::FileStatus status = sys::StatusOf(path_);
    if (status.kind != sys::FileKind::File) return;
    full_ = true;
    const std::string last = LogLine(when, processId_, LogFull());
    if (status.size <= linesMost) sys::Append(path_, last, status.size + last.size());
  } catch (...) {
    // Out of memory while formatting: the line is lost, the update goes on.
  }
}

void Log::Rotate() noexcept {
  if (path_.empty()) return;
  try {
    const sys::FileStatus status = sys::StatusOf(path_);
    if (status.kind != sys::FileKind::File || status.size <= kLogRotateBytes) return;
    if (WhatIsAt(path_).holds != Holds::OurLog) return;
    // An older file aside that is not a log of ours is somebody else's: it is never replaced.
    for (const wchar_t* suffix : {L".old", L".old.1", L".old.2", L".old.3"}) {
      const std::wstring aside = path_ + suffix;
      const Holds there = WhatIsAt(aside).holds;
      if ((there == Holds::Nothing || there == Holds::OurLog) && sys::MoveReplacing(path_, aside))
        return;
    }
  } catch (...) {
    // Out of memory: the file stays; the size limit still holds.
  }
}

}  // namespace base
