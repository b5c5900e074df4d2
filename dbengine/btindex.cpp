// Index definitions: segments, indexes, the set of a table's indexes and the
// key description block.
#include "dbengine/btindex.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

namespace kv {
namespace {

// Guards gRandomSource. DefaultRandom is called only from NextFillerByte while this lock is held,
// so the static engine inside it is guarded too.
std::mutex gRandomMutex;
// Empty until SetIndexRandomSource installs a generator; while it is empty, NextFillerByte draws
// from DefaultRandom.
TbtRandomSource gRandomSource;

// The engine is seeded once from std::random_device, on the first call. Each output of
// std::mt19937 is a 32-bit value.
std::uint32_t DefaultRandom() {
  static std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

template <std::size_t N>
void Fill(std::array<std::uint8_t, N>& bytes) {
  // Each byte is drawn under the lock separately, one NextFillerByte call per element.
  for (std::uint8_t& b : bytes) b = NextFillerByte();
}

// Formats numbers for the error messages. 24 chars are enough for any int64: the longest,
// INT64_MIN, takes 20.
std::string Decimal(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Shared by Validate, AddSegment and AutoIncSegment, so every route that refuses a second
// auto-increment segment reports the same text.
const char kMultiSegment[] = "Auto-increment key cannot be multisegment";

// Refuses any span reaching past kMaxRecordOffset. For example, offset 16376 with size 8 ends at
// 16384 and passes, while 16380 with size 8 ends at 16388 and throws std::out_of_range.
void CheckSpan(std::int64_t offset, std::int64_t size) {
  if (offset < 0 || size < 0 || offset + size > kMaxRecordOffset)
    throw std::out_of_range("Range check error: field beyond record offset 16384");
}

}  // namespace

// The source is swapped under the lock, so a concurrent NextFillerByte uses either the old source
// or the new one.
void SetIndexRandomSource(TbtRandomSource source) {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  gRandomSource = std::move(source);
}

std::uint8_t NextFillerByte() {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  const std::uint32_t r = gRandomSource ? gRandomSource() : DefaultRandom();
  // r % 250 lies in 0..249, so the byte lies in 3..252. For example, r = 1000 gives 3 and r = 1249
  // gives 252.
  return static_cast<std::uint8_t>(3 + r % 250);
}

// ---- TbtIndexField ------------------------------------------------------------

TbtIndexField::TbtIndexField(TbtIndex* owner_, int size, std::int32_t offset_, std::uint8_t type_)
    : owner(owner_), type(type_) {
  // Negative sizes become 0 and sizes above 254 become 254, so the value fits the uint8
  // declaredSize.
  const int declared = std::clamp(size, 0, 254);
  declaredSize = static_cast<std::uint8_t>(declared);
  // Runs before any size is stored. A refusal throws out of the constructor, so no segment object
  // survives. Validate may still turn the type into LongWord for an AutoInc32 owner.
  Validate(declared);
  // The span check comes after Validate, so a field beyond the record limit raises
  // std::out_of_range, not EbtEngineError.
  CheckSpan(offset_, DataSize(type, declared));
  offset = offset_;
  dataSize = static_cast<std::uint8_t>(DataSize(type, declared));
  // Computed from `type` after Validate, so an AutoInc32 segment's key size is LongWord's whatever
  // type was passed in.
  keySize = static_cast<std::uint8_t>(KeySegmentSize(type, declared));
  Fill(filler);
  // Both flags are zero, so UsesCollatingSequence is true for a new segment.
  flags = {0, 0};
}

void TbtIndexField::Validate(int declared) {
  // The top bit of the type is masked off for every check here.
  const std::uint8_t t = type & 0x7F;
  // A segment without an owner is checked as a plain duplicates segment, and its key length counts
  // only itself.
  const std::uint8_t kind = owner ? owner->Kind() : kIndexDuplicates;
  if (kind == kIndexAutoInc32) {
    if (t != kFtLongint3 && t != kFtLongint && t != kFtLongWord)
      throw EbtEngineError("Invalid AutoInc32 KeyFieldType; must be Longint/Longword");
  } else if (kind == kIndexAutoInc64 && t != kFtInt64) {
    throw EbtEngineError("Invalid AutoInc64 KeyFieldType; must be Int64");
  }
  // The segment is not yet appended, so a count above 0 means another segment already exists.
  // `owner` cannot be null here, because an auto-increment kind comes only from an owner.
  if ((kind == kIndexAutoInc32 || kind == kIndexAutoInc64) && owner->SegmentCount() > 0)
    throw EbtEngineError(kMultiSegment);
  if (t == kFtByteArray) throw EbtEngineError("Untyped data block not supported as index");
  const int size = KeySegmentSize(t, declared);
  if (size < 0) throw EbtEngineError("Invalid KeyFieldType " + Decimal(t));
  // Adds the encoded sizes of the segments already present. For example, 250 existing plus a new 8
  // is 258, which is above 255 and refused.
  const int total = size + (owner ? owner->EncodedKeyLength() : 0);
  if (total > 255)
    throw EbtEngineError("The key length " + Decimal(total) + " exceeds the maximum value 255, see bttable.cfg");
  // Only once every check has passed: a refused segment keeps its type.
  if (kind == kIndexAutoInc32) type = kFtLongWord;
}

// The bounds check uses the type's full size, not dataSize, before the value is read at offset.
bool TbtIndexField::GetIntValue(const void* record, std::int64_t& value) const {
  if (!IsIntegerType(type)) return false;
  CheckSpan(offset, FieldTypeSize(type));
  value = ReadIntegerValue(type, static_cast<const std::uint8_t*>(record) + offset);
  return true;
}

bool TbtIndexField::SetIntValue(void* record, std::int64_t value) const {
  if (!IsIntegerType(type)) return false;
  CheckSpan(offset, FieldTypeSize(type));
  // The full int64 range is the default. It applies to Int64 and to any integer type not listed.
  // For example, Word with 70000 exceeds 65535 and throws before anything is written.
  std::int64_t lo = INT64_MIN, hi = INT64_MAX;
  switch (type & 0x7F) {
    case kFtShortInt: lo = INT8_MIN; hi = INT8_MAX; break;
    case kFtByte: lo = 0; hi = UINT8_MAX; break;
    case kFtSmallInt: lo = INT16_MIN; hi = INT16_MAX; break;
    case kFtWord: lo = 0; hi = UINT16_MAX; break;
    case kFtLongint3: case kFtLongint: case kFtDate: case kFtTime: lo = INT32_MIN; hi = INT32_MAX; break;
    case kFtLongWord: lo = 0; hi = UINT32_MAX; break;
    default: break;
  }
  if (value < lo || value > hi) throw std::out_of_range("Range check error");
  WriteIntegerValue(type, value, static_cast<std::uint8_t*>(record) + offset);
  return true;
}

// ---- TbtIndex -----------------------------------------------------------------

TbtIndex::TbtIndex(std::uint8_t kind) : kind_(kind) { Fill(filler_); }

// Refuses early when an auto-increment index already has a segment. If the constructor then
// throws, segments_ stays untouched.
TbtIndexField* TbtIndex::AddSegment(std::uint8_t type, std::int32_t offset, int declaredSize) {
  if (IsAutoInc() && !segments_.empty()) throw EbtEngineError(kMultiSegment);
  segments_.push_back(std::make_unique<TbtIndexField>(this, declaredSize, offset, type));
  return segments_.back().get();
}

// Nothing is validated: the stored type, offset and sizes are taken as they stand, and only the
// owner is re-pointed.
TbtIndexField* TbtIndex::AppendStoredSegment(std::unique_ptr<TbtIndexField> segment) {
  if (!segment) return nullptr;
  segment->owner = this;
  segments_.push_back(std::move(segment));
  return segments_.back().get();
}

TbtIndexField* TbtIndex::GetSegment(int position) const {
  return position >= 0 && position < SegmentCount() ? segments_[static_cast<std::size_t>(position)].get() : nullptr;
}

int TbtIndex::KeyLength() const {
  int n = 0;
  for (const auto& s : segments_) n += s->dataSize;
  return n;
}

int TbtIndex::EncodedKeyLength() const {
  int n = 0;
  for (const auto& s : segments_) n += s->keySize;
  return n;
}

// Checked in this order: more than one segment, then none, then a non-integer type.
const TbtIndexField& TbtIndex::AutoIncSegment() const {
  if (segments_.size() > 1) throw EbtEngineError(kMultiSegment);
  if (segments_.empty()) throw EbtEngineError("Auto-increment segment is not defined");
  if (!IsIntegerType(segments_[0]->type))
    throw EbtEngineError("Auto-increment has not identified as Longint/Int64");
  return *segments_[0];
}

// AutoIncSegment has already required an integer type, so GetIntValue reads the field.
std::int64_t TbtIndex::GetAutoIncValue(const void* record) const {
  if (!IsAutoInc()) return -1;
  std::int64_t v = 0;
  AutoIncSegment().GetIntValue(record, v);
  return v;
}

// Returns the value as given. SetIntValue raises std::out_of_range first when the value does not
// fit the field's type.
std::int64_t TbtIndex::SetAutoIncValue(void* record, std::int64_t value) const {
  if (!IsAutoInc()) return -1;
  AutoIncSegment().SetIntValue(record, value);
  return value;
}

// Only text segments with the collating flag's top bit clear use the table's sequence. Such a
// segment in an index with no owner raises.
const TAcsBlock* TbtIndex::SequenceFor(const TbtIndexField& s) const {
  if (!IsTextType(s.type) || !s.UsesCollatingSequence()) return nullptr;
  if (!owner_) throw EbtEngineError("btIndex.Owner not set; use UpdateChildren.");
  return &owner_->Acs();
}

TbtKey TbtIndex::BuildKeyText(const void* record) const {
  TbtKey key;
  for (const auto& s : segments_) {
    CheckSpan(s->offset, s->dataSize);
    key += BuildSegmentKey(record, s->type, s->offset, s->declaredSize, s->keySize, SequenceFor(*s));
  }
  // The joined segment encodings are cut to kMaxKeyLength, so a long multi-segment key loses its
  // tail.
  if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
  return key;
}

namespace {

// A whole number's key is its bytes most significant first, the sign bit
// flipped for signed types (as the key builder encodes it): its width and
// flip, or width 0 for any other type.
int FixedIntKey(std::uint8_t type, std::uint64_t& flip) {
  // ShortInt, Byte, Longint3 and text types return width 0. KeyMatches then takes the general path
  // for them.
  switch (type & 0x7F) {
    case kFtSmallInt: flip = 0x8000u; return 2;
    case kFtWord: flip = 0; return 2;
    case kFtLongint: case kFtDate: case kFtTime: flip = 0x80000000u; return 4;
    case kFtLongWord: flip = 0; return 4;
    case kFtInt64: flip = 0x8000000000000000ULL; return 8;
    default: return 0;
  }
}

inline std::uint16_t Swapped(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t Swapped(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t Swapped(std::uint64_t v) { return __builtin_bswap64(v); }

// The field little-endian, the key big-endian: both read as numbers, each
// in one load.
template <class U>
bool FixedIntMatches(const std::uint8_t* field, const std::uint8_t* key, std::uint64_t flip) {
  // For example, SmallInt -2 is stored as FE FF, so f = 0xFFFE, and XOR 0x8000 gives 0x7FFE. Key
  // bytes 7F FE load as 0xFE7F and swap to 0x7FFE, so the two match.
  U f, k;
  std::memcpy(&f, field, sizeof f);
  std::memcpy(&k, key, sizeof k);
  // Only one side is swapped, so both sides are compared in big-endian order whatever the host
  // order is.
  if constexpr (std::endian::native == std::endian::little) k = Swapped(k); else f = Swapped(f);
  return static_cast<U>(f ^ static_cast<U>(flip)) == k;
}

}  // namespace

bool TbtIndex::KeyMatches(const void* record, std::string_view key) const {
  // Every record read through an index is checked this way, so the usual
  // key of one number is compared in place.
  if (segments_.size() == 1) {
    const TbtIndexField& s = *segments_.front();
    std::uint64_t flip = 0;
    const int width = FixedIntKey(s.type, flip);
    // The width must equal dataSize, so that the field holds exactly the bytes this fixed encoding
    // covers. Any other case falls through to the full build.
    if (width > 0 && width == s.dataSize) {
      CheckSpan(s.offset, width);
      // A key of any other length cannot equal this fixed-width encoding.
      if (key.size() != static_cast<std::size_t>(width)) return false;
      const auto* b = static_cast<const std::uint8_t*>(record) + s.offset;
      const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
      switch (width) {
        case 2: return FixedIntMatches<std::uint16_t>(b, k, flip);
        case 4: return FixedIntMatches<std::uint32_t>(b, k, flip);
        default: return FixedIntMatches<std::uint64_t>(b, k, flip);
      }
    }
  }
  // The general path, also taken for zero or several segments. With no segments the built text is
  // empty.
  return BuildKeyText(record) == key;
}

// The key is built locally and moved out, so rawKey keeps its old content when a CheckSpan throws.
void TbtIndex::BuildKey(const void* record, std::string& rawKey) const {
  std::string raw;
  for (const auto& s : segments_) {
    CheckSpan(s->offset, s->dataSize);
    // Also keeps the running raw-key length within kMaxRecordOffset.
    CheckSpan(static_cast<std::int64_t>(raw.size()), s->dataSize);
    raw.append(static_cast<const char*>(record) + s->offset, s->dataSize);
  }
  rawKey = std::move(raw);
}

TbtKey TbtIndex::KeyToText(std::string_view rawKey) const {
  std::string raw(rawKey);
  // A short raw key is padded with zero bytes so each segment reads its full dataSize. For
  // example, KeyLength 12 with 8 bytes given adds 4 zeros. Bytes beyond KeyLength are ignored.
  if (raw.size() < static_cast<std::size_t>(KeyLength())) raw.resize(static_cast<std::size_t>(KeyLength()), '\0');
  TbtKey key;
  std::size_t pos = 0;
  for (const auto& s : segments_) {
    key += SegmentValueKey(raw.data() + pos, s->type, s->dataSize, s->keySize, SequenceFor(*s));
    pos += s->dataSize;
  }
  if (key.size() > kMaxKeyLength) key.resize(kMaxKeyLength);
  return key;
}

int TbtIndex::TextToKey(std::string_view encodedKey, std::string& rawKey) const {
  std::string raw;
  std::size_t pos = 0;
  std::uint8_t value[kMaxWStringChars + 2];
  for (const auto& s : segments_) {
    // Walk by what the encoder produced: a string segment is shorter than
    // the key size counted for it.
    const auto len = static_cast<std::size_t>(EncodedSegmentLength(s->type, s->declaredSize, s->keySize));
    // substr clamps at the key's end, so a short key gives a shorter last slice. Once pos is past
    // the end, every later segment gets an empty slice.
    const std::string_view seg = pos < encodedKey.size() ? encodedKey.substr(pos, len) : std::string_view();
    pos += len;
    // Each field keeps its data size so the raw key lines up with BuildKey.
    std::fill_n(value, s->dataSize, 0);
    KeyToValue(seg, s->type, value);
    raw.append(reinterpret_cast<const char*>(value), s->dataSize);
  }
  rawKey = std::move(raw);
  // The total of the segments' data sizes, the same as KeyLength.
  return static_cast<int>(rawKey.size());
}

// ---- TbtIndexes ---------------------------------------------------------------

TbtIndexes::TbtIndexes(std::int32_t recordLength) : recordLength_(recordLength), acs_(DefaultAcs()) {
  Fill(filler_);
}

TbtIndex* TbtIndexes::NewIndex(std::uint8_t kind) { return AppendIndex(std::make_unique<TbtIndex>(kind)); }

// The owner is set before the index is stored. A null index is ignored and gives nullptr.
TbtIndex* TbtIndexes::AppendIndex(std::unique_ptr<TbtIndex> index) {
  if (!index) return nullptr;
  index->SetOwner(this);
  indexes_.push_back(std::move(index));
  return indexes_.back().get();
}

// The index is built privately and appended only at the end. An EbtEngineError from AddSegment
// therefore frees it and leaves the set unchanged. Null entries are skipped.
TbtIndex* TbtIndexes::AddIndexFromSegments(std::uint8_t kind, std::vector<std::unique_ptr<TbtIndexField>> segments) {
  auto index = std::make_unique<TbtIndex>(kind);
  index->SetOwner(this);
  for (auto& s : segments) {
    if (!s) continue;
    // Checked against the new index; a refusal drops the whole index.
    TbtIndexField* added = index->AddSegment(s->type, s->offset, s->declaredSize);
    // Flags and filler are copied, so the stored bytes travel unchanged while type, offset and
    // size are revalidated.
    added->flags = s->flags;
    added->filler = s->filler;
  }
  return AppendIndex(std::move(index));
}

TbtIndex* TbtIndexes::GetIndex(int position) const {
  return position >= 0 && position < Count() ? indexes_[static_cast<std::size_t>(position)].get() : nullptr;
}

int TbtIndexes::IndexOf(const TbtIndex* index) const {
  for (int i = 0; i < Count(); ++i)
    if (indexes_[static_cast<std::size_t>(i)].get() == index) return i;
  return -1;
}

bool TbtIndexes::DeleteIndex(int position) {
  if (!GetIndex(position)) return false;
  // Destroys the index. Those after it shift down one position, so their key numbers drop by one.
  indexes_.erase(indexes_.begin() + position);
  return true;
}

// Re-points every index's owner at this set, which SequenceFor needs for collated text segments.
void TbtIndexes::UpdateChildren() {
  for (auto& i : indexes_) i->SetOwner(this);
}

void TbtIndexes::BuildKey(int position, const void* record, std::string& rawKey) const {
  if (const TbtIndex* i = GetIndex(position)) i->BuildKey(record, rawKey);
}

TbtKey TbtIndexes::BuildKeyText(int position, const void* record) const {
  const TbtIndex* i = GetIndex(position);
  return i ? i->BuildKeyText(record) : TbtKey();
}

bool TbtIndexes::KeyMatchesByKeyNr(int keyNr, const void* record, std::string_view key) const {
  const TbtIndex* i = GetIndex(keyNr - 1);
  // keyNr is 1-based. An unknown key number matches only an empty key.
  return i ? i->KeyMatches(record, key) : key.empty();
}

TbtKey TbtIndexes::KeyToText(int position, std::string_view rawKey) const {
  const TbtIndex* i = GetIndex(position);
  return i ? i->KeyToText(rawKey) : TbtKey();
}

int TbtIndexes::TextToKey(int position, std::string_view encodedKey, std::string& rawKey) const {
  const TbtIndex* i = GetIndex(position);
  return i ? i->TextToKey(encodedKey, rawKey) : 0;
}

bool TbtIndexes::IsUnique(int position) const {
  const TbtIndex* i = GetIndex(position);
  return i && i->IsUnique();
}

bool TbtIndexes::IsAutoInc(int position) const {
  const TbtIndex* i = GetIndex(position);
  return i && i->IsAutoInc();
}

int TbtIndexes::KeyLength(int position) const {
  const TbtIndex* i = GetIndex(position);
  return i ? i->KeyLength() : 0;
}

std::int64_t TbtIndexes::GetAutoIncValue(int position, const void* record) const {
  const TbtIndex* i = GetIndex(position);
  return i ? i->GetAutoIncValue(record) : -1;
}

std::int64_t TbtIndexes::SetAutoIncValue(int position, void* record, std::int64_t value) const {
  const TbtIndex* i = GetIndex(position);
  return i ? i->SetAutoIncValue(record, value) : -1;
}

void TbtIndexes::SetPassword(const std::string& text) {
  // Any call marks the password as set, even the empty text that turns enciphering off.
  passwordSet_ = 1;
  if (text == "*") {
    password_.clear();
    cryptMode_ = 2;
  } else if (!text.empty()) {
    password_ = text.substr(0, 30);
    cryptMode_ = 2;
  } else {
    password_.clear();
    cryptMode_ = 0;
  }
}

void TbtIndexes::BuildKeyDescriptor(TbtKeyDescriptor& block, std::uint8_t backend) const {
  // Built in a zeroed local block and copied out only at the end, so a throw leaves `block` as it
  // was.
  TbtKeyDescriptor b{};
  b[0] = backend;
  int segments = 0;
  for (int i = 0; i < Count(); ++i) {
    // The back-end check runs only when an index exists. With none, any back-end byte is written
    // to byte 0.
    if (backend != 0) throw EbtEngineError("btIndexes: Recbase support not compiled");
    // Index 99 uses bytes 468 and 469, the last of the 470, so a 101st index would write past the
    // block.
    if (i >= kMaxIndexes) throw std::out_of_range("Range check error: more than 100 indexes");
    const TbtIndex& index = *indexes_[static_cast<std::size_t>(i)];
    const int len = index.EncodedKeyLength();
    if (len <= 0 || len > 255) throw std::out_of_range("Range check error: key length of index out of range");
    b[static_cast<std::size_t>(270 + 2 * i)] = static_cast<std::uint8_t>(len);
    b[static_cast<std::size_t>(271 + 2 * i)] = index.DuplicatesAllowed() ? 1 : 0;
    segments += index.SegmentCount();
  }
  // Counts are split little-endian. For example, 300 segments give byte 1 = 44 and byte 2 = 1.
  b[1] = static_cast<std::uint8_t>(segments);
  b[2] = static_cast<std::uint8_t>(segments >> 8);
  b[3] = static_cast<std::uint8_t>(Count());
  b[4] = static_cast<std::uint8_t>(Count() >> 8);
  // The collating sequence is copied in full from byte 5 on.
  std::copy(acs_.begin(), acs_.end(), b.begin() + 5);
  block = b;
}

}  // namespace kv
