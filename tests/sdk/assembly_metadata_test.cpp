// The assembly's identity read from real assemblies (built by mcs at build time, see
// cmake/SdkTestAssemblies.cmake), from PE images and files that are none, from every truncation
// of one and from hostile edits of its headers; and how the check weighs what the registry holds
// against it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Unicode.h"
#include "sdk/AssemblyMetadata.h"
#include "sdk/RegistrationCheck.h"
#include "tests/support/TempDir.h"

namespace {

using sdk::AssemblyFileStatus;
using sdk::AssemblyIdentity;
using sdk::AssemblyVersion;
using sdk::RegistrationFinding;

std::string Built(const std::string& label) {
  return std::string(SDK_TEST_ASSEMBLIES) + "/" + label;
}
// A built file's bytes; fails the test when it is not there.
std::string BuiltBytes(const std::string& relative) {
  const std::string bytes = testsupport::ReadFile(Built(relative));
  EXPECT_FALSE(bytes.empty()) << Built(relative) << " was not built (mcs, MinGW)";
  return bytes;
}

// Reads from a heap block of exactly the bytes' size, so that a read past the end is caught by
// AddressSanitizer in the sanitizer build.
AssemblyIdentity ReadExactly(const std::string& bytes, std::size_t size) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[size ? size : 1]);
  std::memcpy(block.get(), bytes.data(), size);
  return sdk::ReadAssemblyIdentity(size ? block.get() : nullptr, size);
}

TEST(AssemblyIdentity, ReadsTheNameAndVersionOfRealAssemblies) {
  struct Case {
    const char* label;
    AssemblyVersion version;
  } const cases[] = {
      {"v1", {1, 0, 0, 0}},
      {"v2", {2, 1, 3, 4}},
      {"x64", {1, 2, 65534, 40000}},  // a PE32+ image; numbers past one byte
      {"wide", {3, 0, 0, 1}},         // 4-byte indexes into #Strings and #Blob
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = BuiltBytes(std::string(c.label) + "/SDK_Inner_REP.dll");
    const AssemblyIdentity id = ReadExactly(bytes, bytes.size());
    EXPECT_EQ(id.status, AssemblyFileStatus::Read) << id.why;
    EXPECT_EQ(id.name, "SDK_Inner_REP");
    EXPECT_EQ(id.version.Text(), c.version.Text());
  }
}

TEST(AssemblyIdentity, FilesThatAreNoAssemblySaySo) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  } const cases[] = {
      {"a 64-bit DLL built by MinGW", BuiltBytes("native/pe32plus.dll"), "no CLI header"},
      {"a 32-bit DLL built by MinGW", BuiltBytes("native/pe32.dll"), "no CLI header"},
      {"text", "stand-in for the SDK assembly\r\n", "not a PE image"},
      {"empty", "", "not a PE image"},
      {"MZ alone", "MZ", "not a PE image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssemblyIdentity id = ReadExactly(c.bytes, c.bytes.size());
    EXPECT_EQ(id.status, AssemblyFileStatus::NotAssembly);
    EXPECT_STREQ(id.why, c.why);
  }
}

// Cut anywhere, a file is read right or not at all: never a wrong version, never a read past its
// end. Cut within its headers or its metadata, it is not read.
TEST(AssemblyIdentity, EveryTruncationIsReadRightOrNotAtAll) {
  for (const char* label : {"v2", "x64"}) {
    SCOPED_TRACE(label);
    const std::string bytes = BuiltBytes(std::string(label) + "/SDK_Inner_REP.dll");
    const AssemblyIdentity whole = ReadExactly(bytes, bytes.size());
    ASSERT_EQ(whole.status, AssemblyFileStatus::Read);
    const std::size_t metadata = bytes.find("BSJB");
    ASSERT_NE(metadata, std::string::npos);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const AssemblyIdentity id = ReadExactly(bytes, size);
      if (id.status == AssemblyFileStatus::Read) {
        EXPECT_GT(size, metadata) << "read from a file cut at " << size;
        EXPECT_EQ(id.version, whole.version) << size;
        EXPECT_EQ(id.name, whole.name) << size;
      } else {
        EXPECT_STRNE(id.why, "") << size;
      }
    }
  }
}

// Where the structures of a real assembly lie in its file, found as a test would by hand, to
// edit them.
struct Layout {
  std::string bytes;
  std::size_t pe = 0, optional = 0, directories = 0, sections = 0, sectionCount = 0;
  std::size_t cli = 0, root = 0, tables = 0, tablesHeader = 0, stringsHeader = 0, strings = 0;
  std::size_t rowCounts = 0;
  std::uint64_t valid = 0;

  std::uint32_t U32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  }
  void Put(std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  }
  std::size_t FileOffset(std::uint32_t rva) const {
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::size_t s = sections + 40 * i;
      if (rva >= U32(s + 12) && rva < U32(s + 12) + U32(s + 16))
        return U32(s + 20) + (rva - U32(s + 12));
    }
    return std::string::npos;
  }
  // Where the row count of a present table is.
  std::size_t RowCountOf(unsigned table) const {
    std::size_t before = 0;
    for (unsigned t = 0; t < table; ++t) before += valid >> t & 1;
    return rowCounts + 4 * before;
  }

  explicit Layout(std::string file) : bytes(std::move(file)) {
    pe = U32(0x3C);
    optional = pe + 24;
    directories = optional + 96;  // PE32
    sectionCount = static_cast<unsigned char>(bytes[pe + 6]);
    sections = optional + (static_cast<unsigned char>(bytes[pe + 20]) |
                           static_cast<unsigned char>(bytes[pe + 21]) << 8);
    cli = FileOffset(U32(directories + 14 * 8));
    root = bytes.find("BSJB");
    tablesHeader = bytes.find(std::string("#~\0", 3), root) - 8;
    stringsHeader = bytes.find(std::string("#Strings\0", 9), root) - 8;
    tables = root + U32(tablesHeader);
    strings = root + U32(stringsHeader);
    rowCounts = tables + 24;
    valid = U32(tables + 8) | static_cast<std::uint64_t>(U32(tables + 12)) << 32;
  }
};

TEST(AssemblyIdentity, HostileHeadersGiveAReasonNotARead) {
  const Layout original(BuiltBytes("v1/SDK_Inner_REP.dll"));
  ASSERT_EQ(static_cast<unsigned char>(original.bytes[original.optional]), 0x0B) << "not PE32";
  ASSERT_NE(original.cli, std::string::npos);
  struct Case {
    const char* name;
    std::function<void(Layout&)> edit;
    AssemblyFileStatus status;
    const char* why;  // for a status other than Read
  } const cases[] = {
      {"PE header far past the end", [](Layout& l) { l.Put(0x3C, 0xFFFFFFF0, 4); },
       AssemblyFileStatus::NotAssembly, "not a PE image"},
      {"optional header larger than the file", [](Layout& l) { l.Put(l.pe + 20, 0xFFFF, 2); },
       AssemblyFileStatus::Unreadable, "PE optional header cut short"},
      {"optional header of no known kind", [](Layout& l) { l.Put(l.optional, 0x0107, 2); },
       AssemblyFileStatus::Unreadable, "PE optional header of an unknown kind"},
      {"too many sections", [](Layout& l) { l.Put(l.pe + 6, 0xFFFF, 2); },
       AssemblyFileStatus::Unreadable, "section table cut short"},
      {"fourteen data directories only", [](Layout& l) { l.Put(l.directories - 4, 14, 4); },
       AssemblyFileStatus::NotAssembly, "no CLI header"},
      {"CLI directory empty", [](Layout& l) { l.Put(l.directories + 14 * 8 + 4, 0, 4); },
       AssemblyFileStatus::NotAssembly, "no CLI header"},
      {"CLI header outside every section",
       [](Layout& l) { l.Put(l.directories + 14 * 8, 0x7FFFFFF0, 4); },
       AssemblyFileStatus::Unreadable, "CLI header outside the file"},
      {"metadata of 4 GB", [](Layout& l) { l.Put(l.cli + 12, 0xFFFFFFFF, 4); },
       AssemblyFileStatus::Unreadable, "metadata outside the file"},
      {"metadata signature wrong", [](Layout& l) { l.bytes[l.root + 3] = 'C'; },
       AssemblyFileStatus::Unreadable, "no metadata signature"},
      {"version text of 4 GB", [](Layout& l) { l.Put(l.root + 12, 0xFFFFFFFC, 4); },
       AssemblyFileStatus::Unreadable, "metadata root cut short"},
      {"no streams", [](Layout& l) { l.Put(l.tablesHeader - 2, 0, 2); },
       AssemblyFileStatus::Unreadable, "no metadata tables stream"},
      {"tables stream where 32-bit offsets wrap",
       [](Layout& l) { l.Put(l.tablesHeader, 0xFFFFFFF8, 4); }, AssemblyFileStatus::Unreadable,
       "no metadata tables stream"},
      {"tables stream of 4 GB", [](Layout& l) { l.Put(l.tablesHeader + 4, 0xFFFFFFFF, 4); },
       AssemblyFileStatus::Unreadable, "no metadata tables stream"},
      {"4 billion modules", [](Layout& l) { l.Put(l.RowCountOf(0x00), 0xFFFFFFFF, 4); },
       AssemblyFileStatus::Unreadable, "metadata tables past their stream"},
      // 10-byte module rows: their bytes come to 2^32 + 4, which 32 bits alone would take for 4.
      {"modules whose bytes wrap 32 bits",
       [](Layout& l) { l.Put(l.RowCountOf(0x00), 0x1999999A, 4); }, AssemblyFileStatus::Unreadable,
       "metadata tables past their stream"},
      {"no assembly row: a module", [](Layout& l) { l.Put(l.RowCountOf(0x20), 0, 4); },
       AssemblyFileStatus::NotAssembly, "a module without an assembly manifest"},
      {"two assembly rows", [](Layout& l) { l.Put(l.RowCountOf(0x20), 2, 4); },
       AssemblyFileStatus::Unreadable, "more than one assembly row"},
      {"#Strings cut before the name", [](Layout& l) { l.Put(l.stringsHeader + 4, 4, 4); },
       AssemblyFileStatus::Unreadable, "assembly name outside #Strings"},
      {"uncompressed tables stream (#-)", [](Layout& l) { l.bytes[l.tablesHeader + 9] = '-'; },
       AssemblyFileStatus::Read, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout edited = original;
    c.edit(edited);
    const AssemblyIdentity id = ReadExactly(edited.bytes, edited.bytes.size());
    EXPECT_EQ(id.status, c.status) << id.why;
    if (c.status == AssemblyFileStatus::Read)
      EXPECT_EQ(id.version.Text(), "1.0.0.0");
    else
      EXPECT_STREQ(id.why, c.why);
  }
}

// Random bytes written over the headers and the metadata: whatever comes out, nothing is read
// outside the file (the sanitizer build watches) and a read name stays short.
TEST(AssemblyIdentity, RandomDamageIsNeverReadOutsideTheFile) {
  const Layout original(BuiltBytes("x64/SDK_Inner_REP.dll"));
  ASSERT_NE(original.root, std::string::npos);
  std::mt19937 random(20270105);
  const std::size_t regions[][2] = {{0, 0x200}, {original.root, original.strings + 64}};
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = original.bytes;
    const auto& region = regions[round % 2];
    for (int n = 1 + round % 4; n > 0; --n) {
      const std::size_t at = region[0] + random() % (region[1] - region[0]);
      damaged[at] = static_cast<char>(random());
    }
    const AssemblyIdentity id = ReadExactly(damaged, damaged.size());
    if (id.status == AssemblyFileStatus::Read)
      EXPECT_LE(id.name.size(), 1023u);
    else
      EXPECT_STRNE(id.why, "");
  }
}

TEST(AssemblyIdentity, ReadsTheFileByItsName) {
  testsupport::TempDir dir;
  const auto at = [&](const char* name) { return base::unicode::FromUtf8(dir.Path() + name); };
  const sdk::AssemblyBeside real =
      sdk::ReadAssemblyFile(base::unicode::FromUtf8(Built("v2/SDK_Inner_REP.dll")));
  EXPECT_TRUE(real.present);
  EXPECT_EQ(real.identity.status, AssemblyFileStatus::Read);
  EXPECT_EQ(real.identity.version.Text(), "2.1.3.4");

  EXPECT_FALSE(sdk::ReadAssemblyFile(at("missing.dll")).present);
  std::filesystem::create_directory(dir.Path() + "directory.dll");
  EXPECT_FALSE(sdk::ReadAssemblyFile(at("directory.dll")).present);
  testsupport::WriteFile(dir.Path() + "text.dll", "not an assembly");
  const sdk::AssemblyBeside text = sdk::ReadAssemblyFile(at("text.dll"));
  EXPECT_TRUE(text.present);
  EXPECT_EQ(text.identity.status, AssemblyFileStatus::NotAssembly);
}

// ---- the registry's Assembly values against the file beside ---------------------------------

TEST(AssemblyValueVersion, TheVersionPartOfAnAssemblysFullName) {
  struct Case {
    const wchar_t* value;
    const char* version;  // nullptr: none
  } const cases[] = {
      {L"SDK_Inner_REP, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", "1.0.0.0"},
      {L"SDK_Inner_REP,version = 2.1.3.4 ,Culture=neutral", "2.1.3.4"},
      {L"SDK_Inner_REP, Culture=neutral, Version=65535.0.65534.7", "65535.0.65534.7"},
      {L"SDK_Inner_REP, Version=01.0.0.10", "1.0.0.10"},
      {L"SDK_Inner_REP", nullptr},
      {L"SDK_Inner_REP, Culture=neutral", nullptr},
      {L"SDK_Inner_REP, Version=1.0", nullptr},
      {L"SDK_Inner_REP, Version=1.0.0.0.0", nullptr},
      {L"SDK_Inner_REP, Version=65536.0.0.0", nullptr},
      {L"SDK_Inner_REP, Version=1..0.0", nullptr},
      {L"SDK_Inner_REP, Version=1.0.0.x", nullptr},
      {L"SDK_Inner_REP, Version=", nullptr},
      {L"SDK_Inner_REP, VersionX=1.0.0.0", nullptr},
      {L"Version=1.0.0.0", nullptr},  // the simple name, not a part
  };
  for (const Case& c : cases) {
    AssemblyVersion v;
    const bool found = sdk::AssemblyValueVersion(c.value, v);
    EXPECT_EQ(found, c.version != nullptr) << base::unicode::ToUtf8(c.value);
    if (found && c.version) {
      EXPECT_EQ(v.Text(), c.version) << base::unicode::ToUtf8(c.value);
    }
  }
}

sdk::AssemblyBeside Beside(const char* name, AssemblyVersion v) {
  sdk::AssemblyBeside b;
  b.present = true;
  b.identity.status = AssemblyFileStatus::Read;
  b.identity.name = name;
  b.identity.version = v;
  return b;
}
sdk::AssemblyBeside BesideFailing(AssemblyFileStatus status, const char* why) {
  sdk::AssemblyBeside b;
  b.present = true;
  b.identity.status = status;
  b.identity.why = why;
  return b;
}
std::wstring Value(const wchar_t* version) {
  return std::wstring(L"SDK_Inner_REP, Version=") + version +
         L", Culture=neutral, PublicKeyToken=null";
}

TEST(CheckRegistration, PresentOnlyWithTheVersionOfTheFileBeside) {
  const sdk::AssemblyBeside v2 = Beside("SDK_Inner_REP", {2, 1, 3, 4});
  struct Case {
    const char* name;
    sdk::AssemblyBeside beside;
    std::vector<std::wstring> values;
    RegistrationFinding finding;
    const char* registered;
    const char* why;
  } const cases[] = {
      {"the same version", v2, {Value(L"2.1.3.4")}, RegistrationFinding::Present, "2.1.3.4", ""},
      {"the file's name in another case",
       Beside("sdk_inner_rep", {2, 1, 3, 4}),
       {Value(L"2.1.3.4")},
       RegistrationFinding::Present,
       "2.1.3.4",
       ""},
      {"an older version",
       v2,
       {Value(L"1.0.0.0")},
       RegistrationFinding::OtherVersion,
       "1.0.0.0",
       ""},
      {"a newer version",
       v2,
       {Value(L"2.1.3.5")},
       RegistrationFinding::OtherVersion,
       "2.1.3.5",
       ""},
      {"one class current, one left from an older version",
       v2,
       {Value(L"1.0.0.0"), Value(L"2.1.3.4")},
       RegistrationFinding::Present,
       "1.0.0.0 and 2.1.3.4",
       ""},
      {"two classes of one older version",
       v2,
       {Value(L"1.0.0.0"), Value(L"1.0.0.0")},
       RegistrationFinding::OtherVersion,
       "1.0.0.0",
       ""},
      {"no version in the value",
       v2,
       {L"SDK_Inner_REP"},
       RegistrationFinding::OtherVersion,
       "",
       ""},
      {"nothing registered", v2, {}, RegistrationFinding::NotRegistered, "", ""},
      {"no file beside",
       sdk::AssemblyBeside{},
       {Value(L"2.1.3.4")},
       RegistrationFinding::NoFileBeside,
       "2.1.3.4",
       ""},
      {"no file beside, nothing registered",
       sdk::AssemblyBeside{},
       {},
       RegistrationFinding::NotRegistered,
       "",
       ""},
      {"not an assembly beside",
       BesideFailing(AssemblyFileStatus::NotAssembly, "no CLI header"),
       {Value(L"2.1.3.4")},
       RegistrationFinding::FileNotAssembly,
       "2.1.3.4",
       "no CLI header"},
      {"not an assembly beside, nothing registered",
       BesideFailing(AssemblyFileStatus::NotAssembly, "not a PE image"),
       {},
       RegistrationFinding::FileNotAssembly,
       "",
       "not a PE image"},
      {"an unreadable assembly beside",
       BesideFailing(AssemblyFileStatus::Unreadable, "no metadata signature"),
       {Value(L"2.1.3.4")},
       RegistrationFinding::FileUnreadable,
       "2.1.3.4",
       "no metadata signature"},
      {"another assembly beside",
       Beside("SDK_Inner_REQ", {2, 1, 3, 4}),
       {Value(L"2.1.3.4")},
       RegistrationFinding::FileOtherAssembly,
       "2.1.3.4",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sdk::RegistrationCheck check =
        sdk::CheckRegistration(c.beside, c.values, "SDK_Inner_REP");
    EXPECT_EQ(static_cast<int>(check.finding), static_cast<int>(c.finding));
    EXPECT_EQ(check.Present(), c.finding == RegistrationFinding::Present);
    EXPECT_EQ(check.registered, c.registered);
    EXPECT_STREQ(check.why, c.why);
  }
}

}  // namespace
