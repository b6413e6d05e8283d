// A .NET assembly's identity read from its own file: the PE image's CLI header (data directory
// 14), the metadata root ("BSJB"), its tables stream ("#~", or "#-") and the one row of the
// Assembly table (0x20): the version's four numbers and the name, from "#Strings". No Windows
// needed, and nothing but the given bytes is ever read: every offset, size and count a file
// holds is checked against them first, so a truncated or hostile file gives a reason, not a read
// past the buffer.
#pragma once
#include <cstddef>
#include <string>

namespace sdk {

// An assembly version, as AssemblyVersion gives it: major.minor.build.revision.
struct AssemblyVersion {
  unsigned major = 0, minor = 0, build = 0, revision = 0;
  bool operator==(const AssemblyVersion& o) const {
    return major == o.major && minor == o.minor && build == o.build && revision == o.revision;
  }
  bool operator!=(const AssemblyVersion& o) const { return !(*this == o); }
  std::string Text() const;  // "1.2.3.4"
};

enum class AssemblyFileStatus {
  Read,         // name and version read
  NotAssembly,  // not a .NET assembly: no PE image, no CLI header, or a module with no manifest
  Unreadable,   // a .NET image whose metadata is cut short or contradicts itself
};

struct AssemblyIdentity {
  AssemblyFileStatus status = AssemblyFileStatus::Unreadable;
  std::string name;  // the Assembly row's name, as "#Strings" holds it (UTF-8), when Read
  AssemblyVersion version;
  const char* why = "";  // what was missing or wrong, in a few words, when not Read
};

AssemblyIdentity ReadAssemblyIdentity(const unsigned char* data, std::size_t size);
inline AssemblyIdentity ReadAssemblyIdentity(const std::string& bytes) {
  return ReadAssemblyIdentity(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Whether two assembly names are the same one: the framework compares them without regard to
// ASCII case.
bool SameAssemblyName(const std::string& a, const std::string& b);

}  // namespace sdk
