#include "sdk/RegistrationCheck.h"

#include "base/System.h"

namespace sdk {

namespace {

// The SDK assembly is a few hundred kilobytes; a file far beyond that is not read into memory.
constexpr unsigned long long kLargestAssembly = 64ull * 1024 * 1024;

bool Blank(wchar_t c) { return c == L' ' || c == L'\t'; }

wchar_t Upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// "1.2.3.4": four decimal numbers, each at most 65535.
bool ParseVersion(const wchar_t* begin, const wchar_t* end, AssemblyVersion& version) {
  unsigned parts[4] = {};
  const wchar_t* p = begin;
  for (unsigned i = 0; i < 4; ++i) {
    if (i > 0 && (p == end || *p++ != L'.')) return false;
    const wchar_t* digits = p;
    unsigned long n = 0;
    for (; p != end && *p >= L'0' && *p <= L'9'; ++p) {
      n = n * 10 + static_cast<unsigned long>(*p - L'0');
      if (n > 65535) return false;
    }
    if (p == digits) return false;
    parts[i] = static_cast<unsigned>(n);
  }
  if (p != end) return false;
  version = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

}  // namespace

AssemblyBeside ReadAssemblyFile(const std::wstring& path) {
  AssemblyBeside beside;
  const base::sys::FileStatus status = base::sys::StatusOf(path);
  if (status.kind != base::sys::FileKind::File) return beside;
  beside.present = true;
  beside.identity.status = AssemblyFileStatus::Unreadable;
  if (status.size > kLargestAssembly) {
    beside.identity.why = "larger than 64 MB";
    return beside;
  }
  const base::sys::FileBytes file =
      base::sys::FirstBytes(path, static_cast<std::size_t>(status.size));
  const std::string& bytes = file.bytes;
  if (!file.read || bytes.size() != status.size) {
    beside.identity.why = "the file cannot be read";
    return beside;
  }
  beside.identity = ReadAssemblyIdentity(bytes);
  return beside;
}

bool AssemblyValueVersion(const wchar_t* value, AssemblyVersion& version) {
  // The parts after the simple name, separated by commas: "Key=Value", blanks around each.
  const wchar_t* p = value;
  while (*p && *p != L',') ++p;
  static const wchar_t kKey[] = L"VERSION";
  while (*p == L',') {
    ++p;
    const wchar_t* end = p;
    while (*end && *end != L',') ++end;
    const wchar_t* k = p;
    while (k != end && Blank(*k)) ++k;
    std::size_t matched = 0;
    while (kKey[matched] && k != end && Upper(*k) == kKey[matched]) ++k, ++matched;
    if (!kKey[matched]) {
      while (k != end && Blank(*k)) ++k;
      if (k != end && *k == L'=') {
        const wchar_t* text = k + 1;
        const wchar_t* last = end;
        while (text != last && Blank(*text)) ++text;
        while (last != text && Blank(last[-1])) --last;
        return ParseVersion(text, last, version);
      }
    }
    p = end;
  }
  return false;
}

RegistrationCheck CheckRegistration(const AssemblyBeside& beside,
                                    const std::vector<std::wstring>& values,
                                    const char* simpleName) {
  RegistrationCheck check;
  bool besideRegistered = false;
  const AssemblyIdentity& id = beside.identity;
  for (std::size_t i = 0; i < values.size(); ++i) {
    AssemblyVersion v;
    if (!AssemblyValueVersion(values[i].c_str(), v)) continue;
    besideRegistered = besideRegistered || v == id.version;
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) {
      AssemblyVersion earlier;
      seen = seen || (AssemblyValueVersion(values[j].c_str(), earlier) && earlier == v);
    }
    if (!seen) check.registered += (check.registered.empty() ? "" : " and ") + v.Text();
  }
  if (!beside.present) {
    check.finding =
        values.empty() ? RegistrationFinding::NotRegistered : RegistrationFinding::NoFileBeside;
  } else if (id.status == AssemblyFileStatus::NotAssembly) {
    check.finding = RegistrationFinding::FileNotAssembly;
    check.why = id.why;
  } else if (id.status != AssemblyFileStatus::Read) {
    check.finding = RegistrationFinding::FileUnreadable;
    check.why = id.why;
  } else if (!SameAssemblyName(id.name, simpleName)) {
    check.finding = RegistrationFinding::FileOtherAssembly;
  } else {
    check.beside = id.version.Text();
    check.finding = values.empty()     ? RegistrationFinding::NotRegistered
                    : besideRegistered ? RegistrationFinding::Present
                                       : RegistrationFinding::OtherVersion;
  }
  return check;
}

}  // namespace sdk
