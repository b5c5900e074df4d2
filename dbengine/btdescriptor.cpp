// Descriptor file: the binary blocks of indexes, segments, structure and
// fields, the file header, and writing the file safely.
#include "dbengine/btdescriptor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbengine/bttablestruct.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

namespace ssf = simplestrfunc;

// These markers open or tag the blocks. Each loader compares the next word with them to tell an
// optional part from the one that follows it.
constexpr std::uint16_t kIndexesHeader = 0xAA01;
constexpr std::uint16_t kIndexHeader = 0xAA02;
constexpr std::uint16_t kSegmentHeader = 0xAA03;
// Has the same value as kStructFillerMarker. The two are never confused because they are read at
// different places in the stream.
constexpr std::uint16_t kPasswordMarker = 0xBBDD;
constexpr std::uint16_t kCollatingMarker = 0xFCFC;
constexpr std::uint16_t kIndexFillerMarker = 0xEBEC;
// Stands where the offset sits in the older segment form. A segment that carries it holds extra
// bytes before its real offset.
constexpr std::uint32_t kSegmentExtMarker = 0xCBEFAEBC;
constexpr std::uint16_t kStructFillerMarker = 0xBBDD;
constexpr std::uint16_t kStructMarker = 0xCDCA;
constexpr std::uint32_t kFieldMarker = 0x24268486;
constexpr std::uint16_t kMagic = 0xDCAC;
constexpr std::uint16_t kNameMarker = 0x2233;
constexpr std::uint16_t kReservedMarker = 0x4455;
constexpr std::size_t kReservedSize = 64;
constexpr std::size_t kStructFillerSize = 52;
// Larger files are not descriptors; refuse before reading them whole.
constexpr std::int64_t kMaxDescriptorFile = 16 << 20;

// The source of random filler characters. The static_assert keeps the modulus in FillerString tied
// to this length.
constexpr std::string_view kFillerChars =
    "!#$%&()*+0123456789<>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_abcdefghijklmnopqrstuvwxyz";
static_assert(kFillerChars.size() == 77);
// Keeps each XOR loop over the password area within the mask.
static_assert(kPasswordMask.size() == kMaxPasswordLength);

// ---- little-endian stream helpers ----

class Writer {
 public:
  // Writes little-endian, low byte first: 0xAA01 goes out as 01 AA. U32 writes two U16 halves, the
  // low half first. Write results are not checked here.
  explicit Writer(TStream& out) : out_(out) {}
  void U8(std::uint8_t v) { out_.Write(&v, 1); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void Bytes(const void* p, std::size_t n) { out_.Write(p, static_cast<std::int64_t>(n)); }
  void Zeros(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) U8(0);
  }

 private:
  TStream& out_;
};

// Any short read throws EbtEngineError. LoadIndexDescriptorBytes turns that exception into a
// result code.
class Reader {
 public:
  explicit Reader(TStream& in) : in_(in) {}
  void Bytes(void* p, std::size_t n) {
    if (in_.Read(p, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n))
      throw EbtEngineError("Descriptor: unexpected end of data");
  }
  std::string Text(std::size_t n) {
    std::string s(n, '\0');
    Bytes(s.data(), n);
    return s;
  }
  std::uint8_t U8() {
    std::uint8_t v;
    Bytes(&v, 1);
    return v;
  }
  std::uint16_t U16() {
    std::uint8_t b[2];
    Bytes(b, 2);
    return static_cast<std::uint16_t>(LoadLittleEndian(b, 2));
  }
  std::uint32_t U32() {
    std::uint8_t b[4];
    Bytes(b, 4);
    return static_cast<std::uint32_t>(LoadLittleEndian(b, 4));
  }
  void Skip(std::size_t n) {
    char buf[128];
    while (n > 0) {
      const std::size_t k = std::min(n, sizeof buf);
      Bytes(buf, k);
      n -= k;
    }
  }
  // Throws rather than moving before the start of the stream.
  void Back(std::int64_t n) {
    if (in_.Position() < n) throw EbtEngineError("Descriptor: cannot step back in the data");
    in_.SetPosition(in_.Position() - n);
  }
  // One byte, or false at the end of the data.
  bool TryU8(std::uint8_t& v) {
    // Returns false instead of throwing, for the one place where the end of the data is allowed.
    return in_.Read(&v, 1) == 1;
  }

 private:
  TStream& in_;
};

// Strips every byte of 32 or less from both ends, so control characters go along with spaces.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// 30 random characters of the filler set, each unlike the mask character at
// its position (so a masked filler byte is never 0).
std::string FillerString() {
  std::string s(kMaxPasswordLength, ' ');
  for (int i = 0; i < kMaxPasswordLength; ++i) {
    char c;
    // At most one of the 77 characters equals the mask character, so this loop always ends.
    do c = kFillerChars[NextFillerByte() % kFillerChars.size()];
    while (c == kPasswordMask[static_cast<std::size_t>(i)]);
    s[static_cast<std::size_t>(i)] = c;
  }
  return s;
}

// The lower-cased name, without directory or extension, cut to 255 so it fits its one-byte length.
// It is stored in the header and compared on load, so a renamed file can be detected.
std::string OwnName(std::string_view fileName) {
  std::string n = ssf::LowerCaseCz(ssf::ExtractNameNoExt(fileName));
  if (n.size() > 255) n.resize(255);
  return n;
}

// ---- segment and index blocks ----

void SaveSegment(Writer& w, const TbtIndexField& s) {
  w.U16(kSegmentHeader);
  w.U8(s.type);
  w.U32(kSegmentExtMarker);
  w.U8(s.flags[0]);
  w.U8(s.flags[1]);
  w.U8(s.declaredSize);
  w.U8(s.maxKeyLength);
  w.U8(s.form);
  w.Bytes(s.filler.data(), s.filler.size());
  w.U32(static_cast<std::uint32_t>(s.offset));
  w.U8(s.dataSize);
}

void SaveIndex(Writer& w, const TbtIndex& index) {
  w.U16(kIndexHeader);
  w.U8(index.Kind());
  w.U16(kIndexFillerMarker);
  w.Bytes(index.Filler().data(), index.Filler().size());
  w.U16(static_cast<std::uint16_t>(index.SegmentCount()));
  for (int i = 0; i < index.SegmentCount(); ++i) SaveSegment(w, *index.GetSegment(i));
}

// The segment is built anew from type, offset and data size, so its flags,
// filler and key size are recomputed and the definition checks run again.
void LoadSegment(Reader& r, TbtIndex& index, std::int32_t recordLength) {
  // In the older form the offset comes right after the type. In the newer form the extension
  // marker comes first, then 15 bytes the loader skips, then the offset.
  if (r.U16() != kSegmentHeader) throw EbtEngineError("TbtIndexFile.LoadFromStream: invalid data block header");
  const std::uint8_t type = r.U8();
  std::uint32_t offset = r.U32();
  if (offset == kSegmentExtMarker) {
    r.Skip(5 + 10);
    offset = r.U32();
  }
  const std::uint8_t dataSize = r.U8();
  // Rejects an unknown type, a zero size, a fixed type whose size differs from its table size, and
  // a segment that runs past the record. For example, a Longint at offset 100 in a 102-byte record
  // ends at 104 and throws. The sum is taken in 64 bits, so a large offset cannot wrap.
  if (KeySegmentSize(type, dataSize) < 0 || dataSize == 0 || DataSize(type, dataSize) != dataSize ||
      static_cast<std::int64_t>(offset) + dataSize > recordLength)
    throw EbtEngineError("TbtIndexFile.LoadFromStream: segment outside the record");
  // Converted so that this loader's callers see one error type carrying the loader's prefix.
  try {
    index.AddSegment(type, static_cast<std::int32_t>(offset), dataSize);
  } catch (const std::out_of_range& e) {
    throw EbtEngineError(std::string("TbtIndexFile.LoadFromStream: ") + e.what());
  }
}

std::unique_ptr<TbtIndex> LoadIndex(Reader& r, std::int32_t recordLength) {
  if (r.U16() != kIndexHeader) throw EbtEngineError("TbtIndex.LoadFromStream: invalid data block header");
  const std::uint8_t kind = r.U8();
  if (kind > kIndexAutoInc64) throw EbtEngineError("TbtIndex.LoadFromStream: invalid index kind");
  auto index = std::make_unique<TbtIndex>(kind);
  std::uint16_t count = r.U16();
  // The filler is optional. When its marker is present, the index's filler is read and the segment
  // count follows.
  if (count == kIndexFillerMarker) {
    r.Bytes(index->Filler().data(), index->Filler().size());
    count = r.U16();
  }
  if (count == 0) throw EbtEngineError("TbtIndex.LoadFromStream: index without segments");
  for (int i = 0; i < count; ++i) LoadSegment(r, *index, recordLength);
  return index;
}

}  // namespace

// ---- TbtRecField / TbtTableStruct blocks ---------------------------------------------

void TbtRecField::SaveToStream(TStream& out) const {
  Writer w(out);
  w.U32(kFieldMarker);
  // Only the start of the default block travels: enough for numbers and 35
  // characters of text.
  std::uint8_t k = 10;
  // Only k bytes of the default block are written: 10 for most types, 36 for LString and 37 for
  // WString. The length prefix is clamped to 35 on a copy, so an LString default of 50 characters
  // is written as 35 characters plus its length byte.
  std::array<std::uint8_t, kDefaultBlockSize> d = defaultValue;
  if (type == kFtLString) {
    k = 36;
    d[0] = std::min<std::uint8_t>(d[0], 35);
  } else if (type == kFtWString) {
    k = 37;
    const auto len = static_cast<std::uint16_t>(std::min(d[0] | d[1] << 8, 35));
    d[0] = static_cast<std::uint8_t>(len);
    // The clamped length is at most 35, so its high byte is always 0.
    d[1] = 0;
  }
  w.U8(k);
  w.Bytes(d.data(), k);
  // Comment and name are both cut to 255 bytes to fit their one-byte length prefixes.
  const std::size_t c = std::min<std::size_t>(comment.size(), 255);
  w.U8(static_cast<std::uint8_t>(c));
  w.Bytes(comment.data(), c);
  // Four zero bytes, which CreateFromStream skips.
  w.U32(0);
  w.U8(type);
  w.U32(static_cast<std::uint32_t>(offset));
  w.U32(static_cast<std::uint32_t>(size));
  const std::size_t m = std::min<std::size_t>(name.size(), 255);
  w.U8(static_cast<std::uint8_t>(m));
  w.Bytes(name.data(), m);
}

std::unique_ptr<TbtRecField> TbtRecField::CreateFromStream(TStream& in) {
  Reader r(in);
  std::array<std::uint8_t, kDefaultBlockSize> def{};
  std::string comment;
  // In the older form these four bytes are the type and the start of the offset, so Back(4)
  // rewinds to reread them. Any default bytes beyond the k that were read stay zero.
  if (r.U32() == kFieldMarker) {
    const std::uint8_t k = r.U8();
    r.Bytes(def.data(), k);
    comment = r.Text(r.U8());
    r.Skip(4);
  } else {
    // The older form starts directly with the type byte.
    r.Back(4);
  }
  const std::uint8_t type = r.U8();
  const auto offset = static_cast<std::int32_t>(r.U32());
  const auto size = static_cast<std::int32_t>(r.U32());
  // Trimmed and upper-cased, so names compare the same whatever case or padding they were written
  // with.
  const std::string name = ssf::UpperCaseCz(Trim(r.Text(r.U8())));
  auto f = std::make_unique<TbtRecField>(name, type, offset, size, nullptr);
  f->defaultValue = def;
  f->comment = std::move(comment);
  return f;
}

void TbtTableStruct::SaveToStream(TStream& out) const {
  Writer w(out);
  // The marker, 52 random bytes, the structure marker, the field count and then the fields.
  // ReadStructureBlock skips the random bytes when it sees the first marker.
  w.U16(kStructFillerMarker);
  for (std::size_t i = 0; i < kStructFillerSize; ++i) w.U8(NextFillerByte());
  w.U16(kStructMarker);
  w.U16(static_cast<std::uint16_t>(fields_.size()));
  for (const auto& f : fields_) f->SaveToStream(out);
}

// Reads and checks the fields without touching any object. Every caller decides itself when to
// install them.
std::vector<std::unique_ptr<TbtRecField>> TbtTableStruct::ReadStructureBlock(TStream& in) {
  Reader r(in);
  std::uint16_t marker = r.U16();
  if (marker == kStructFillerMarker) {
    r.Skip(kStructFillerSize);
    marker = r.U16();
  }
  if (marker != kStructMarker) throw EbtEngineError("TbtTableStruct: Invalid stream position");
  const std::uint16_t count = r.U16();
  std::vector<std::unique_ptr<TbtRecField>> fields;
  for (int i = 0; i < count; ++i) fields.push_back(TbtRecField::CreateFromStream(in));
  // A negative result from CheckLoadedFields rejects the whole block.
  if (CheckLoadedFields(fields) < 0) throw EbtEngineError("TbtTableStruct: Cannot create field from stream");
  return fields;
}

void TbtTableStruct::LoadFromStream(TStream& in) {
  auto fields = ReadStructureBlock(in);
  ReplaceFields(std::move(fields));
  // Passed on after ReplaceFields, so the index set gets the record length as it stands with the
  // new fields.
  if (indexes_) indexes_->SetRecordLength(recordLength_);
}

// ---- indexes block -------------------------------------------------------------------

void SaveIndexesToStream(TStream& out, const TbtIndexes& indexes) {
  // Layout: header, version, record length, then the password part, the collating block with its
  // filler, the indexes, and a one-byte flag followed by the structure when there is one.
  Writer w(out);
  w.U16(kIndexesHeader);
  w.U16(kDescriptorVersion);
  w.U32(static_cast<std::uint32_t>(indexes.RecordLength()));
  w.U16(kPasswordMarker);
  // The small fillers around the password come from a second filler string.
  const std::string filler = FillerString();
  const std::string& password = indexes.Password();
  const std::size_t len = std::min<std::size_t>(password.size(), kMaxPasswordLength);
  // The area is 30 bytes: the password, then the tail of a fresh filler string, all XORed with the
  // mask. For "abc" the length byte is 3 and the area holds 3 masked password bytes and 27 masked
  // filler bytes, none of them 0.
  std::string area = password.substr(0, len) + FillerString().substr(len);
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<char>(area[i] ^ kPasswordMask[i]);
  // Filler bytes 0 to 8, the length, bytes 10 to 14, the area, bytes 19 to 21, the crypt mode, and
  // bytes 24 to 26. The loader skips 9, 5, 3 and 3 bytes to match.
  w.Bytes(filler.data(), 9);
  w.U8(static_cast<std::uint8_t>(len));
  w.Bytes(filler.data() + 10, 5);
  w.Bytes(area.data(), area.size());
  w.Bytes(filler.data() + 19, 3);
  w.U8(indexes.CryptMode());
  w.Bytes(filler.data() + 24, 3);
  w.U16(kCollatingMarker);
  w.Bytes(indexes.Acs().data(), indexes.Acs().size());
  w.Bytes(indexes.Filler().data(), indexes.Filler().size());
  w.U16(static_cast<std::uint16_t>(indexes.Count()));
  for (int i = 0; i < indexes.Count(); ++i) SaveIndex(w, *indexes.GetIndex(i));
  const TbtRecordRoot* structure = indexes.TableStruct();
  w.U8(structure ? 1 : 0);
  if (structure) structure->SaveToStream(out);
}

// The password and collating parts are optional. Without them the password is empty, the crypt
// mode and flag are 0, and the current collating block and filler are kept.
void LoadIndexesFromStream(TStream& in, TbtIndexes& indexes) {
  Reader r(in);
  if (r.U16() != kIndexesHeader) throw EbtEngineError("TbtIndexes.LoadFromStream: invalid data block header");
  if (r.U16() > kDescriptorVersion) throw EbtEngineError("TbtIndexes.LoadFromStream: invalid stream version");
  const auto recordLength = static_cast<std::int32_t>(r.U32());
  if (recordLength < 4 || recordLength > kMaxTableRecordLength)
    throw EbtEngineError("TbtIndexes.LoadFromStream: invalid record length");

  std::string password;
  std::uint8_t cryptMode = 0, passwordFlag = 0;
  std::uint16_t word = r.U16();
  if (word == kPasswordMarker) {
    r.Skip(9);
    const std::uint8_t len = r.U8();
    if (len > kMaxPasswordLength) throw EbtEngineError("TbtIndexes.LoadFromStream: invalid password length");
    r.Skip(5);
    std::string area = r.Text(kMaxPasswordLength);
    for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<char>(area[i] ^ kPasswordMask[i]);
    password = area.substr(0, len);
    r.Skip(3);
    cryptMode = r.U8();
    // Only modes 0 and 2 are accepted.
    if (cryptMode != 0 && cryptMode != 2) throw EbtEngineError("TbtIndexes.LoadFromStream: invalid crypt mode");
    r.Skip(3);
    passwordFlag = 1;
    word = r.U16();
  }
  std::optional<TAcsBlock> acs;
  std::optional<std::array<std::uint8_t, 128>> filler;
  if (word == kCollatingMarker) {
    acs.emplace();
    r.Bytes(acs->data(), acs->size());
    filler.emplace();
    r.Bytes(filler->data(), filler->size());
    word = r.U16();
  }
  // After the optional parts, this word holds the index count.
  if (word > kMaxIndexes) throw EbtEngineError("TbtIndexes.LoadFromStream: too many indexes");
  std::vector<std::unique_ptr<TbtIndex>> loaded;
  for (int i = 0; i < word; ++i) loaded.push_back(LoadIndex(r, recordLength));

  // The structure block goes into the owner structure; a plain index set has
  // none and leaves the block unread.
  std::uint8_t hasStructure = 0;
  // End of data here counts as no structure, so a stream that stops after the indexes still loads.
  if (!r.TryU8(hasStructure)) hasStructure = 0;
  TbtTableStruct* target = nullptr;
  std::unique_ptr<TbtRecordRoot> created;
  std::vector<std::unique_ptr<TbtRecField>> fields;
  if (hasStructure == 1) {
    TbtRecordRoot* owner = indexes.TableStruct();
    // A TbtTableStructIndexes without a structure gets a new one. It is adopted only after every
    // check has passed.
    if (!owner && dynamic_cast<TbtTableStructIndexes*>(&indexes)) {
      created = indexes.CreateTableStruct();
      owner = created.get();
    }
    target = dynamic_cast<TbtTableStruct*>(owner);
    if (target) {
      fields = TbtTableStruct::ReadStructureBlock(in);
      // An empty block is what a definition loaded without fields writes back;
      // it says no more than a missing block.
      if (!fields.empty() && TbtTableStruct::CheckLoadedFields(fields) != recordLength)
        throw EbtEngineError("TbtIndexes.LoadFromStream: fields do not match the record length");
    }
  }

  // Everything read and checked: only now the caller's objects change.
  while (indexes.Count() > 0) indexes.DeleteIndex(indexes.Count() - 1);
  // From here on nothing reads the stream, so these assignments follow only a load that has been
  // fully checked.
  indexes.SetRecordLength(recordLength);
  indexes.SetStoredPassword(password);
  indexes.SetCryptMode(cryptMode);
  indexes.SetPasswordSetFlag(passwordFlag);
  if (acs) indexes.Acs() = *acs;
  if (filler) indexes.Filler() = *filler;
  for (auto& index : loaded) indexes.AppendIndex(std::move(index));
  if (target) {
    target->ReplaceFields(std::move(fields));
    if (created) static_cast<TbtTableStructIndexes&>(indexes).AdoptTableStruct(std::move(created));
  }
  // Runs last, after indexes, record length and fields are all in place.
  indexes.UpdateChildren();
}

// ---- the file -------------------------------------------------------------------------

std::string DescriptorHeaderText(std::uint16_t version) {
  // Builds the version as four hex digits, e.g. 0x0103 becomes "01.03". A leading '0' is dropped
  // and a space added, giving "1.03 " and then "1.03  ". The text therefore keeps the same length,
  // which the loader reads as kDescriptorHeaderTextSize bytes.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint8_t hi = static_cast<std::uint8_t>(version >> 8), lo = static_cast<std::uint8_t>(version);
  std::string v = {kHex[hi >> 4], kHex[hi & 15], '.', kHex[lo >> 4], kHex[lo & 15]};
  if (v[0] == '0') {
    v.erase(0, 1);
    v += ' ';
  }
  v += ' ';
  return "vtBtreeTable Index Descriptor v" + v;
}

bool WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
  return ReplaceFileContents(Files(), ToOsPath(fileName), bytes);
}

bool SaveIndexDescriptor(const std::string& fileName, const TbtIndexes& indexes) {
  const std::string dir = ssf::ExtractDirPart(fileName);
  // Creates a missing directory, and returns false without writing when that fails.
  if (!dir.empty() && !DirectoryExistsEx(dir) && !ForceDirectoriesEx(dir)) return false;
  TMemoryStream out;
  Writer w(out);
  // Layout: header text, version, magic, a zero word, the length-prefixed own name, the name
  // marker, 64 zero bytes, the reserved marker, then the indexes block.
  const std::string header = DescriptorHeaderText(kDescriptorVersion);
  w.Bytes(header.data(), header.size());
  w.U16(kDescriptorVersion);
  w.U16(kMagic);
  w.U16(0);
  const std::string name = OwnName(fileName);
  w.U8(static_cast<std::uint8_t>(name.size()));
  w.Bytes(name.data(), name.size());
  w.U16(kNameMarker);
  w.Zeros(kReservedSize);
  w.U16(kReservedMarker);
  SaveIndexesToStream(out, indexes);
  return WriteFileAtomically(
      fileName, std::string_view(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())));
}

// Header faults give kDescriptorBadHeader. A name that differs from the present file name gives
// kDescriptorRenamed before into is touched. Any exception from the indexes block gives
// kDescriptorDamaged.
int LoadIndexDescriptorBytes(std::string_view bytes, std::string_view presentName, TbtIndexes& into) {
  TMemoryStream in(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  Reader r(in);
  std::string storedName;
  try {
    if (r.Text(kDescriptorHeaderTextSize) != DescriptorHeaderText(kDescriptorVersion)) return kDescriptorBadHeader;
    if (r.U16() > kDescriptorVersion) return kDescriptorNewerVersion;
    if (r.U16() != kMagic || r.U16() != 0) return kDescriptorBadHeader;
    storedName = r.Text(r.U8());
    if (r.U16() != kNameMarker) return kDescriptorBadHeader;
    r.Skip(kReservedSize);
    if (r.U16() != kReservedMarker) return kDescriptorBadHeader;
  } catch (const EbtEngineError&) {
    return kDescriptorBadHeader;  // shorter than its header
  }
  if (storedName != OwnName(presentName)) return kDescriptorRenamed;
  try {
    LoadIndexesFromStream(in, into);
  } catch (const std::exception&) {
    return kDescriptorDamaged;
  }
  return kDescriptorLoaded;
}

int LoadIndexDescriptor(const std::string& fileName, TbtIndexes& into) {
  FileApi& api = Files();
  int handle = -1;
  // A file that cannot be opened, or whose size or contents cannot be read, reports
  // kDescriptorMissing.
  if (api.Open(ToOsPath(fileName), FileOpenFlags{}, handle) != 0) return kDescriptorMissing;
  std::int64_t size = 0;
  std::string bytes;
  bool ok = api.Size(handle, size) == 0;
  // A file above 16 MiB is reported damaged without being read.
  if (ok && size > kMaxDescriptorFile) {
    api.Close(handle);
    return kDescriptorDamaged;
  }
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    ok = api.ReadAt(handle, 0, bytes.data(), bytes.size(), done) == 0;
    // Trimmed to the bytes actually read, so a short read reaches the parser and fails there as a
    // bad header or damage.
    bytes.resize(done);
  }
  api.Close(handle);
  if (!ok) return kDescriptorMissing;
  return LoadIndexDescriptorBytes(bytes, fileName, into);
}

int LoadIndexDescriptor(const std::string& fileName, std::unique_ptr<TbtIndexes>& out) {
  // Reset first, so every failure leaves out empty; out is set only when the load succeeds.
  out.reset();
  auto indexes = std::make_unique<TbtIndexes>(4);
  const int code = LoadIndexDescriptor(fileName, *indexes);
  if (code == kDescriptorLoaded) out = std::move(indexes);
  return code;
}

}  // namespace kv
