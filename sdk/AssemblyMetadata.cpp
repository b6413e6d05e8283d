#include "sdk/AssemblyMetadata.h"

#include <cstdint>
#include <cstring>

namespace sdk {

namespace {

// Offsets and sizes are 32-bit (the file is read whole, at most 64 MB of it). A sum of a file's
// fields that does not fit gives the largest offset instead of wrapping to a small one, so the
// read that asks for it fails.
std::uint32_t Sum(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT32_MAX : sum;
}

// A range of the file. Every read asks for an offset and a length and fails, rather than reads,
// when they do not lie wholly inside.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const unsigned char* data, std::uint32_t size) : data_(data), size_(size) {}

  std::uint32_t Size() const { return size_; }
  bool Holds(std::uint32_t offset, std::uint32_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // The range [offset, offset + length), or false when it does not lie inside.
  bool Part(std::uint32_t offset, std::uint32_t length, Bytes& part) const {
    if (!Holds(offset, length)) return false;
    part = Bytes(data_ + offset, length);
    return true;
  }
  // Little-endian unsigned numbers of 1, 2 or 4 bytes.
  bool Number(std::uint32_t offset, unsigned width, std::uint32_t& value) const {
    if (!Holds(offset, width)) return false;
    value = 0;
    for (unsigned i = width; i-- > 0;) value = value << 8 | data_[offset + i];
    return true;
  }
  bool U16(std::uint32_t offset, std::uint32_t& value) const { return Number(offset, 2, value); }
  bool U32(std::uint32_t offset, std::uint32_t& value) const { return Number(offset, 4, value); }
  bool Equals(std::uint32_t offset, const char* text, std::uint32_t length) const {
    if (!Holds(offset, length)) return false;
    for (std::uint32_t i = 0; i < length; ++i)
      if (data_[offset + i] != static_cast<unsigned char>(text[i])) return false;
    return true;
  }
  // The text starting at offset up to its terminating NUL, which must lie inside, and at most
  // `longest` bytes before it.
  bool Text(std::uint32_t offset, std::uint32_t longest, std::string& text) const {
    if (offset >= size_) return false;
    for (std::uint32_t end = offset; end < size_ && end - offset <= longest; ++end)
      if (data_[end] == 0) {
        text.assign(reinterpret_cast<const char*>(data_ + offset), end - offset);
        return true;
      }
    return false;
  }

 private:
  const unsigned char* data_ = nullptr;
  std::uint32_t size_ = 0;
};

// Each step fails by saying so on the one identity it fills.
bool Fail(AssemblyIdentity& id, AssemblyFileStatus status, const char* why) {
  id.status = status;
  id.why = why;
  return false;
}
bool NotAssembly(AssemblyIdentity& id, const char* why) {
  return Fail(id, AssemblyFileStatus::NotAssembly, why);
}
bool Unreadable(AssemblyIdentity& id, const char* why) {
  return Fail(id, AssemblyFileStatus::Unreadable, why);
}

// The PE image's sections, to find the bytes of the file an RVA names.
struct Sections {
  Bytes file;
  Bytes table;  // 40 bytes each
  std::uint32_t count = 0;

  // The file's bytes at [rva, rva + length), which must lie within one section's data as the
  // file holds it. (At most 65,535 sections: their offsets in the table do not wrap.)
  bool At(std::uint32_t rva, std::uint32_t length, Bytes& part) const {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t virtualSize = 0, address = 0, rawSize = 0, rawAt = 0;
      if (!table.U32(i * 40 + 8, virtualSize) || !table.U32(i * 40 + 12, address) ||
          !table.U32(i * 40 + 16, rawSize) || !table.U32(i * 40 + 20, rawAt))
        return false;
      // What lies past the data the file holds is zeros in memory: no metadata is there.
      std::uint32_t span = rawSize;
      if (virtualSize != 0 && virtualSize < span) span = virtualSize;
      if (rva < address || rva - address >= span) continue;
      const std::uint32_t inSection = rva - address;
      if (length > span - inSection) return false;
      return file.Part(Sum(rawAt, inSection), length, part);
    }
    return false;
  }
};

// ---- the metadata tables (ECMA-335 II.22 and II.24.2.6) -------------------------------------

constexpr unsigned kTables = 64;
constexpr unsigned kAssemblyTable = 0x20;

// How a column is stored.
enum Column : unsigned char {
  k2,        // a 2-byte constant
  k4,        // a 4-byte constant
  kString,   // index into #Strings
  kGuid,     // index into #GUID
  kBlob,     // index into #Blob
  kTypeDef,  // plain indexes into one table
  kField,
  kMethodDef,
  kParam,
  kEvent,
  kProperty,
  kModuleRef,
  kTypeDefOrRef,  // coded indexes
  kHasConstant,
  kHasCustomAttribute,
  kHasFieldMarshal,
  kHasDeclSecurity,
  kMemberRefParent,
  kHasSemantics,
  kMethodDefOrRef,
  kMemberForwarded,
  kCustomAttributeType,
  kResolutionScope,
  kEnd,
};

// The columns of each table that may come before the Assembly table, in order.
const Column kSchema[kAssemblyTable][7] = {
    /* 0x00 Module */ {k2, kString, kGuid, kGuid, kGuid, kEnd},
    /* 0x01 TypeRef */ {kResolutionScope, kString, kString, kEnd},
    /* 0x02 TypeDef */ {k4, kString, kString, kTypeDefOrRef, kField, kMethodDef, kEnd},
    /* 0x03 FieldPtr */ {kField, kEnd},
    /* 0x04 Field */ {k2, kString, kBlob, kEnd},
    /* 0x05 MethodPtr */ {kMethodDef, kEnd},
    /* 0x06 MethodDef */ {k4, k2, k2, kString, kBlob, kParam, kEnd},
    /* 0x07 ParamPtr */ {kParam, kEnd},
    /* 0x08 Param */ {k2, k2, kString, kEnd},
    /* 0x09 InterfaceImpl */ {kTypeDef, kTypeDefOrRef, kEnd},
    /* 0x0A MemberRef */ {kMemberRefParent, kString, kBlob, kEnd},
    /* 0x0B Constant */ {k2, kHasConstant, kBlob, kEnd},
    /* 0x0C CustomAttribute */ {kHasCustomAttribute, kCustomAttributeType, kBlob, kEnd},
    /* 0x0D FieldMarshal */ {kHasFieldMarshal, kBlob, kEnd},
    /* 0x0E DeclSecurity */ {k2, kHasDeclSecurity, kBlob, kEnd},
    /* 0x0F ClassLayout */ {k2, k4, kTypeDef, kEnd},
    /* 0x10 FieldLayout */ {k4, kField, kEnd},
    /* 0x11 StandAloneSig */ {kBlob, kEnd},
    /* 0x12 EventMap */ {kTypeDef, kEvent, kEnd},
    /* 0x13 EventPtr */ {kEvent, kEnd},
    /* 0x14 Event */ {k2, kString, kTypeDefOrRef, kEnd},
    /* 0x15 PropertyMap */ {kTypeDef, kProperty, kEnd},
    /* 0x16 PropertyPtr */ {kProperty, kEnd},
    /* 0x17 Property */ {k2, kString, kBlob, kEnd},
    /* 0x18 MethodSemantics */ {k2, kMethodDef, kHasSemantics, kEnd},
    /* 0x19 MethodImpl */ {kTypeDef, kMethodDefOrRef, kMethodDefOrRef, kEnd},
    /* 0x1A ModuleRef */ {kString, kEnd},
    /* 0x1B TypeSpec */ {kBlob, kEnd},
    /* 0x1C ImplMap */ {k2, kMemberForwarded, kString, kModuleRef, kEnd},
    /* 0x1D FieldRVA */ {k4, kField, kEnd},
    /* 0x1E EncLog */ {k4, k4, kEnd},
    /* 0x1F EncMap */ {k4, kEnd},
};

// A coded index: its tag's width in bits and the tables it may name (0xFF: a tag no table has).
struct Coded {
  unsigned char tagBits;
  unsigned char tables[22];
  unsigned char count;
};
// By Column, from kTypeDefOrRef on.
const Coded kCoded[] = {
    /* TypeDefOrRef */ {2, {0x02, 0x01, 0x1B}, 3},
    /* HasConstant */ {2, {0x04, 0x08, 0x17}, 3},
    /* HasCustomAttribute */
    {5,
     {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
      0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B},
     22},
    /* HasFieldMarshal */ {1, {0x04, 0x08}, 2},
    /* HasDeclSecurity */ {2, {0x02, 0x06, 0x20}, 3},
    /* MemberRefParent */ {3, {0x02, 0x01, 0x1A, 0x06, 0x1B}, 5},
    /* HasSemantics */ {1, {0x14, 0x17}, 2},
    /* MethodDefOrRef */ {1, {0x06, 0x0A}, 2},
    /* MemberForwarded */ {1, {0x04, 0x06}, 2},
    /* CustomAttributeType */ {3, {0xFF, 0xFF, 0x06, 0x0A, 0xFF}, 5},
    /* ResolutionScope */ {2, {0x00, 0x1A, 0x23, 0x01}, 4},
};
static_assert(sizeof kCoded / sizeof kCoded[0] == kEnd - kTypeDefOrRef);
// The table each plain index names, by Column from kTypeDef on.
const unsigned char kPlain[] = {0x02, 0x04, 0x06, 0x08, 0x14, 0x17, 0x1A};
static_assert(sizeof kPlain == kTypeDefOrRef - kTypeDef);

struct TableSizes {
  std::uint32_t rows[kTables] = {};
  unsigned stringIndex = 2, guidIndex = 2, blobIndex = 2;

  unsigned IndexInto(unsigned table) const { return rows[table] < 0x10000 ? 2 : 4; }
  unsigned Width(Column c) const {
    if (c == k2) return 2;
    if (c == k4) return 4;
    if (c == kString) return stringIndex;
    if (c == kGuid) return guidIndex;
    if (c == kBlob) return blobIndex;
    if (c < kTypeDefOrRef) return IndexInto(kPlain[c - kTypeDef]);
    const Coded& coded = kCoded[c - kTypeDefOrRef];
    std::uint32_t most = 0;
    for (unsigned i = 0; i < coded.count; ++i)
      if (coded.tables[i] != 0xFF && rows[coded.tables[i]] > most) most = rows[coded.tables[i]];
    return most < (1u << (16 - coded.tagBits)) ? 2 : 4;
  }
  std::uint32_t RowSize(unsigned table) const {
    std::uint32_t size = 0;
    for (const Column* c = kSchema[table]; *c != kEnd; ++c) size += Width(*c);
    return size;
  }
};

// A stream of the metadata root, by its name.
bool FindStream(const Bytes& root, std::uint32_t headers, std::uint32_t streams, const char* name,
                Bytes& stream) {
  std::uint32_t at = headers;
  const std::uint32_t wanted = std::strlen(name) + 1;
  for (std::uint32_t i = 0; i < streams; ++i) {
    std::uint32_t offset = 0, size = 0;
    if (!root.U32(at, offset) || !root.U32(Sum(at, 4), size)) return false;
    // A name is at most 32 bytes, its NUL included, padded to a multiple of 4. Each Equals
    // follows a Holds of the same offset, so its sum does not wrap.
    std::uint32_t length = 0;
    while (length < 32 && root.Holds(Sum(at, 8 + length), 1) &&
           !root.Equals(at + 8 + length, "", 1))
      ++length;
    if (length == 32 || !root.Holds(Sum(at, 8 + length), 1)) return false;
    if (length + 1 == wanted && root.Equals(at + 8, name, wanted))
      return root.Part(offset, size, stream);
    at = Sum(at, 8 + (length + 4) / 4 * 4);
  }
  return false;
}

}  // namespace

std::string AssemblyVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
         std::to_string(revision);
}

bool SameAssemblyName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

namespace {

bool Read(const Bytes& file, AssemblyIdentity& id) {
  // The DOS header points at the PE signature, the COFF header and the optional header.
  std::uint32_t peAt = 0;
  if (!file.Equals(0, "MZ", 2) || !file.U32(0x3C, peAt) || !file.Equals(peAt, "PE\0\0", 4))
    return NotAssembly(id, "not a PE image");
  std::uint32_t sectionCount = 0, optionalSize = 0, magic = 0;
  // The signature lies inside, so its end does not wrap.
  const std::uint32_t coff = peAt + 4;
  if (!file.U16(Sum(coff, 2), sectionCount) || !file.U16(Sum(coff, 16), optionalSize))
    return Unreadable(id, "PE header cut short");
  Bytes optional;
  if (!file.Part(Sum(coff, 20), optionalSize, optional) || !optional.U16(0, magic))
    return Unreadable(id, "PE optional header cut short");
  // PE32 and PE32+ differ in where the data directories start.
  std::uint32_t directories = 0;
  if (magic == 0x10B)
    directories = 96;
  else if (magic == 0x20B)
    directories = 112;
  else
    return Unreadable(id, "PE optional header of an unknown kind");
  std::uint32_t directoryCount = 0, cliRva = 0, cliSize = 0;
  if (!optional.U32(directories - 4, directoryCount))
    return Unreadable(id, "PE optional header cut short");
  // Directory 14: the CLI header, which only .NET images have.
  if (directoryCount <= 14 || !optional.Holds(directories + 14 * 8, 8))
    return NotAssembly(id, "no CLI header");
  optional.U32(directories + 14 * 8, cliRva);
  optional.U32(directories + 14 * 8 + 4, cliSize);
  if (cliRva == 0 || cliSize == 0) return NotAssembly(id, "no CLI header");

  Sections sections;
  sections.file = file;
  sections.count = sectionCount;
  if (!file.Part(Sum(Sum(coff, 20), optionalSize), sectionCount * 40, sections.table))
    return Unreadable(id, "section table cut short");

  // The CLI header names the metadata.
  Bytes cli;
  std::uint32_t metadataRva = 0, metadataSize = 0;
  if (cliSize < 16 || !sections.At(cliRva, 16, cli) || !cli.U32(8, metadataRva) ||
      !cli.U32(12, metadataSize))
    return Unreadable(id, "CLI header outside the file");
  Bytes root;
  if (!sections.At(metadataRva, metadataSize, root))
    return Unreadable(id, "metadata outside the file");

  // The metadata root: signature, version text, then the stream headers.
  std::uint32_t versionLength = 0, streamCount = 0;
  if (!root.Equals(0, "BSJB", 4)) return Unreadable(id, "no metadata signature");
  if (!root.U32(12, versionLength) || !root.U16(Sum(versionLength, 18), streamCount))
    return Unreadable(id, "metadata root cut short");
  const std::uint32_t headers = Sum(versionLength, 20);
  Bytes tables, strings;
  if (!FindStream(root, headers, streamCount, "#~", tables) &&
      !FindStream(root, headers, streamCount, "#-", tables))
    return Unreadable(id, "no metadata tables stream");
  if (!FindStream(root, headers, streamCount, "#Strings", strings))
    return Unreadable(id, "no #Strings stream");

  // The tables stream: heap index widths, which tables are present and their row counts.
  // Which tables are present: a 64-bit mask, read as its two halves.
  std::uint32_t heapSizes = 0, valid[2] = {};
  if (!tables.Number(6, 1, heapSizes) || !tables.U32(8, valid[0]) || !tables.U32(12, valid[1]))
    return Unreadable(id, "metadata tables cut short");
  TableSizes sizes;
  if (heapSizes & 0x01) sizes.stringIndex = 4;
  if (heapSizes & 0x02) sizes.guidIndex = 4;
  if (heapSizes & 0x04) sizes.blobIndex = 4;
  std::uint32_t at = 24;
  for (unsigned t = 0; t < kTables; ++t) {
    if (!(valid[t / 32] >> t % 32 & 1)) continue;
    if (!tables.U32(at, sizes.rows[t])) return Unreadable(id, "metadata tables cut short");
    at += 4;
  }
  // An uncompressed stream may hold one more number after the counts.
  if (heapSizes & 0x40) at += 4;
  if (sizes.rows[kAssemblyTable] == 0)
    return NotAssembly(id, "a module without an assembly manifest");
  if (sizes.rows[kAssemblyTable] > 1) return Unreadable(id, "more than one assembly row");

  // The Assembly table lies after every table before it.
  for (unsigned t = 0; t < kAssemblyTable; ++t) {
    std::uint32_t bytes = 0;
    if (__builtin_mul_overflow(sizes.rows[t], sizes.RowSize(t), &bytes)) bytes = UINT32_MAX;
    at = Sum(at, bytes);
    if (at > tables.Size()) return Unreadable(id, "metadata tables past their stream");
  }
  // HashAlgId, four version numbers, Flags, PublicKey, Name, Culture.
  std::uint32_t numbers[4] = {};
  for (unsigned i = 0; i < 4; ++i)
    if (!tables.U16(Sum(at, 4 + 2 * i), numbers[i]))
      return Unreadable(id, "assembly row cut short");
  std::uint32_t nameIndex = 0;
  if (!tables.Number(Sum(at, 16 + sizes.blobIndex), sizes.stringIndex, nameIndex))
    return Unreadable(id, "assembly row cut short");
  if (!strings.Text(nameIndex, 1023, id.name))
    return Unreadable(id, "assembly name outside #Strings");
  id.status = AssemblyFileStatus::Read;
  id.version = {numbers[0], numbers[1], numbers[2], numbers[3]};
  return true;
}

}  // namespace

AssemblyIdentity ReadAssemblyIdentity(const unsigned char* data, std::size_t size) {
  AssemblyIdentity id;
  // Larger than any offset can say: read as its first 4 GB (never more than is there).
  std::uint32_t held = static_cast<std::uint32_t>(size);
  if (held != size) held = UINT32_MAX;
  Read(Bytes(data, held), id);
  return id;
}

}  // namespace sdk
