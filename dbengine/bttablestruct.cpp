// Table structure: fields, the record buffer, index definition and defaults.
#include "dbengine/bttablestruct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "dbengine/btdescriptor.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace ssf = simplestrfunc;

// The clock NOW and TODAY resolve against; null means the system time from ssf::NowDateTime.
TbtClockFn gClock = nullptr;

TbtDateTime Now() { return gClock ? gClock() : ssf::NowDateTime(); }

// Strips every byte with code 32 or below (space and control characters) from both ends, so "\t
// name \r" becomes "name"; an all-blank input ends empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// The form names are stored and compared in: trimmed, then upper-cased with ssf::UpperCaseCz, so "
// Name" and "NAME" are the same field.
std::string NormalName(std::string_view name) { return ssf::UpperCaseCz(Trim(name)); }

// Fields follow each other without alignment, so values are read through memcpy into a local
// rather than through a cast pointer.
template <typename T>
T LoadAs(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The field's size for a type and a declared size; 0 when the pair is not a
// storable field.
int FieldSizeFor(std::uint8_t type, int declared) {
  // A declared size matters only for the three variable-length types; other types with a code up
  // to kFtWString take their fixed FieldTypeSize whatever was declared. Example: a ByteArray of 0
  // or of 65532 gives 0, and AddField then refuses it.
  switch (type) {
    case kFtLString: return declared >= 1 && declared <= 256 ? declared : 0;
    case kFtWString: return declared >= 2 && declared <= kMaxWStringChars + 2 ? declared : 0;
    case kFtByteArray: return declared >= 1 && declared <= kMaxTableRecordLength - 4 ? declared : 0;
    default: return type <= kFtWString ? FieldTypeSize(type) : 0;
  }
}

// Seconds since 1990 as a date-time; 0.0 for values no date can have.
TbtDateTime SecondsSince1990(std::int64_t seconds) {
  // Guards the multiplication by 1000 below against int64 overflow; such a value maps to 0.0.
  if (seconds > INT64_MAX / 1000) return 0.0;
  return ssf::Ms1990ToDateTime(1, seconds * 1000);
}

bool IsFourByteInteger(std::uint8_t t) {
  // kFtDate counts here too, so callers that want a Date read as a day number must test for it
  // before this.
  return t == kFtLongint3 || t == kFtLongint || t == kFtLongWord || t == kFtDate || t == kFtTime;
}

}  // namespace

// Swaps the shared clock and hands back the old one, so a caller can restore it afterwards.
TbtClockFn SetTableStructClock(TbtClockFn clock) {
  TbtClockFn old = gClock;
  gClock = clock;
  return old;
}

// ---- TbtRecField ----------------------------------------------------------------

TbtRecField::TbtRecField(std::string fieldName, std::uint8_t fieldType, std::int32_t fieldOffset,
                         std::int32_t fieldSize, std::uint8_t* record)
    : record_(record) {
  name = std::move(fieldName);
  type = fieldType;
  offset = fieldOffset;
  size = fieldSize;
}

// The default block is 256 bytes, so a field longer than that (a big ByteArray) still converts
// only 256; a negative size gives 0.
int TbtRecField::DefaultSpan() const { return std::clamp<int>(size, 0, kDefaultBlockSize); }

void TbtRecField::SetValue(const void* source, std::uint8_t sourceType, int sourceSize) {
  if (!record_ || size <= 0) return;
  // Numeric destinations are written at their full width, so leave room.
  std::vector<std::uint8_t> tmp(static_cast<std::size_t>(std::max(size, 16)), 0);
  int written = 0;
  // The conversion writes into the scratch buffer, and only the field's own `size` bytes are
  // copied back, so neighbouring fields in the record are never overwritten.
  ConvertFieldValue(sourceType, type, source, written, size, sourceSize, tmp.data());
  std::memcpy(record_ + offset, tmp.data(), static_cast<std::size_t>(size));
}

void TbtRecField::GetValue(std::uint8_t wantedType, void* dest, int destSize) const {
  // A field with no record buffer or no size leaves `dest` untouched, so callers see whatever they
  // initialised it with.
  if (!record_ || size <= 0) return;
  // A number read as its own type is a copy (what the conversion does too),
  // taken here because scans read fields this way once per record.
  if ((type & 0x7F) == (wantedType & 0x7F) && IsNumericType(type & 0x7F) && size == FieldTypeSize(type & 0x7F)) {
    // The usual widths as fixed copies: a move each rather than a call.
    switch (size) {
      case 2: std::memcpy(dest, record_ + offset, 2); return;
      case 4: std::memcpy(dest, record_ + offset, 4); return;
      case 8: std::memcpy(dest, record_ + offset, 8); return;
      default: std::memcpy(dest, record_ + offset, static_cast<std::size_t>(size)); return;
    }
  }
  int written = 0;
  ConvertFieldValue(type, wantedType, record_ + offset, written, destSize, size, dest);
}

int TbtRecField::GetBytes(void* dest, int count) const {
  if (!record_) return 0;
  // The count is clamped to 0..size: a negative count copies nothing and a count past the field
  // stops at its end.
  const int n = std::clamp(count, 0, size);
  std::memcpy(dest, record_ + offset, static_cast<std::size_t>(n));
  return n;
}

int TbtRecField::SetBytes(const void* source, int count) {
  if (!record_) return 0;
  // Same clamp as GetBytes; the bytes of the field past `count` keep their previous contents.
  const int n = std::clamp(count, 0, size);
  std::memcpy(record_ + offset, source, static_cast<std::size_t>(n));
  return n;
}

std::string TbtRecField::GetWString() const {
  // Any type other than WString reads as an empty text here.
  if (!record_ || type != kFtWString) return std::string();
  return LoadWString(record_ + offset, size);
}

void TbtRecField::SetWString(std::string_view text) {
  if (!record_ || type != kFtWString) return;
  StoreWString(record_ + offset, size, text);
}

TbtDefaultMarker TbtRecField::DefaultMarker() const {
  // The block holds the default in the field's stored form, so the marker test reads it as that
  // type.
  const std::uint8_t* d = defaultValue.data();
  switch (type) {
    case kFtDateTime:
    case kFtDouble: {
      const double v = LoadAs<double>(d);
      if (v == kDefaultNowFloat) return TbtDefaultMarker::kNow;
      if (v == kDefaultTodayFloat) return TbtDefaultMarker::kToday;
      break;
    }
    case kFtLongint:
    case kFtDate:
    case kFtInt64: {
      // Longint and Date defaults are 4 bytes and widened with their sign before the comparison;
      // only Int64 reads 8.
      const std::int64_t v = type == kFtInt64 ? LoadAs<std::int64_t>(d) : LoadAs<std::int32_t>(d);
      if (v == kDefaultNowInt) return TbtDefaultMarker::kNow;
      if (v == kDefaultTodayInt) return TbtDefaultMarker::kToday;
      break;
    }
    case kFtLString: {
      // Byte 0 is the length of a short string; the text is upper-cased so "now" and "Now" also
      // match.
      const std::string text = ssf::UpperCaseCz(
          std::string_view(reinterpret_cast<const char*>(d + 1), std::min<std::size_t>(d[0], 255)));
      if (text == "NOW") return TbtDefaultMarker::kNow;
      if (text == "TODAY") return TbtDefaultMarker::kToday;
      break;
    }
    default:
      break;
  }
  return TbtDefaultMarker::kNone;
}

namespace {

// The moment a marker stands for: TODAY is the current day at midnight.
TbtDateTime MarkerMoment(TbtDefaultMarker m) {
  const TbtDateTime now = Now();
  // TODAY keeps only the day number and puts zero seconds on it, i.e. midnight of the current day.
  if (m == TbtDefaultMarker::kToday) return ssf::DayNumberSecondsToDateTime(ssf::DayNumberOfDateTime(now), 0);
  return now;
}

std::string MomentText(TbtDefaultMarker m) {
  const TbtDateTime t = MarkerMoment(m);
  // TODAY gives "yyyy-mm-dd" only; NOW appends a space and "hh:mm:ss".
  std::string text = ssf::FormatDatePicture("yyyy-mm-dd", ssf::DayNumberOfDateTime(t), '0');
  if (m == TbtDefaultMarker::kNow) {
    text += ' ';
    text += ssf::FormatTimePicture("hh:mm:ss", ssf::SecondsOfDateTime(t));
  }
  return text;
}

}  // namespace

std::string TbtRecField::DefaultAsString() const {
  const TbtDefaultMarker m = DefaultMarker();
  // Markers are resolved to text at call time, so two calls may give different NOW texts.
  if (m != TbtDefaultMarker::kNone) return MomentText(m);
  std::string text;
  ConvertToText(type, defaultValue.data(), text, DefaultSpan());
  return text;
}

std::int64_t TbtRecField::DefaultAsInt64() const {
  const TbtDefaultMarker m = DefaultMarker();
  if (m != TbtDefaultMarker::kNone) {
    const TbtDateTime t = MarkerMoment(m);
    // Int64 fields keep time stamps, the others a day number.
    if (type == kFtInt64) return ssf::DateTimeToMs1990(0, t);
    // Any integer field other than Int64 receives the day number of the moment, TODAY and NOW
    // alike.
    return ssf::DayNumberOfDateTime(t);
  }
  return ConvertToInt64(type, defaultValue.data(), DefaultSpan());
}

Extended TbtRecField::DefaultAsFloat() const {
  const TbtDefaultMarker m = DefaultMarker();
  if (m != TbtDefaultMarker::kNone) {
    const TbtDateTime t = MarkerMoment(m);
    // DateTime and Double take the moment itself, so NOW keeps its time of day; any other float
    // type gets the day number.
    if (type == kFtDateTime || type == kFtDouble) return t;
    return ssf::DayNumberOfDateTime(t);
  }
  return ConvertToExtended(type, defaultValue.data(), DefaultSpan());
}

std::string TbtRecField::DefaultText() const {
  const TbtDefaultMarker m = DefaultMarker();
  // Markers come back as their keywords, not as a moment, so the text can be stored and read back
  // as the same marker.
  if (m == TbtDefaultMarker::kToday) return "TODAY";
  if (m == TbtDefaultMarker::kNow) return "NOW";
  const int span = DefaultSpan();
  // A block of zeros is what a field defined in code has: no default.
  if (std::all_of(defaultValue.begin(), defaultValue.begin() + span, [](std::uint8_t b) { return b == 0; }))
    return std::string();
  std::string text;
  ConvertToText(type, defaultValue.data(), text, span);
  std::string_view inner = text;
  while (inner.size() >= 2 && inner.front() == '\'' && inner.back() == '\'') inner = inner.substr(1, inner.size() - 2);
  for (std::string_view empty : {"0", "", "00:00:00", "0000-00-00", "0000-00-00 00:00:00", "'", "''"})
    if (inner == empty) return std::string();
  Extended value = 0;
  // Numeric texts within 0.000001 of zero, such as "0.0000001", also count as no default.
  if (TryTextToExtended(inner, value) && std::fabs(static_cast<double>(value)) < 0.000001) return std::string();
  return text;
}

// ---- TbtTableStructIndexes --------------------------------------------------------

TbtTableStructIndexes::TbtTableStructIndexes(std::int32_t recordLength, TbtTableStruct* owner)
    : TbtIndexes(recordLength) {
  // The indexes keep a back pointer to the structure that owns them; ReleaseIndexes clears it.
  SetTableStruct(owner);
}

std::unique_ptr<TbtRecordRoot> TbtTableStructIndexes::CreateTableStruct() const {
  return std::make_unique<TbtTableStruct>();
}

void TbtTableStructIndexes::AdoptTableStruct(std::unique_ptr<TbtRecordRoot> structure) {
  // The adopted structure lives as long as these indexes, and the back pointer is moved to it.
  adopted_ = std::move(structure);
  SetTableStruct(adopted_.get());
}

// ---- TbtTableStruct ----------------------------------------------------------------

TbtTableStruct::TbtTableStruct() : buffer_(kRecordBufferStep, 0) {}

TbtTableStruct::~TbtTableStruct() = default;

bool TbtTableStruct::IsDefined() const {
  // A length of 4 is the delete mark alone; every field adds at least one byte, so it means no
  // fields at all.
  if (recordLength_ == 4) return false;
  // Indexes loaded without any field to describe them leave the structure undefined.
  if (IndexCount() > 0 && FieldCount() == 0) return false;
  return true;
}

void TbtTableStruct::GrowBuffer() {
  // The buffer keeps 128 bytes of slack past the record. Example: a record length of 1000 needs
  // 1128, so 512 grows in steps to 1536.
  const std::size_t need = static_cast<std::size_t>(recordLength_) + 128;
  if (buffer_.size() >= need) return;
  std::size_t cap = buffer_.size();
  while (cap < need) cap += kRecordBufferStep;
  buffer_.resize(cap, 0);
  // Resizing may move the vector's storage, and every field holds a raw pointer into it.
  RepointFields();
}

void TbtTableStruct::RepointFields() {
  for (auto& f : fields_) f->SetRecord(buffer_.data());
}

TbtRecField* TbtTableStruct::AddField(std::string_view name, std::uint8_t type, int size) {
  // Every check below runs before anything is changed, so a refused call leaves fields, names and
  // length as they were.
  const std::string n = NormalName(name);
  if (n.empty()) throw EbtEngineError("TbtTableStruct: AddField with empty name");
  if (IndexOfFieldName(n) >= 0) throw EbtEngineError("TbtTableStruct: AddField with duplicate name");
  if (IndexCount() > 0) throw EbtEngineError("TbtTableStruct: AddField disabled after index definition");
  // Not in the definition rules, but a field the descriptor could not carry
  // back (unknown type, zero size, record too long) is better refused here.
  const int fieldSize = FieldSizeFor(type, size);
  if (fieldSize <= 0) throw EbtEngineError("TbtTableStruct: AddField with invalid type or size");
  if (n.size() > 255) throw EbtEngineError("TbtTableStruct: AddField with name longer than 255 characters");
  if (static_cast<std::int64_t>(recordLength_) + fieldSize > kMaxTableRecordLength)
    throw EbtEngineError("TbtTableStruct: AddField exceeds the maximum record length");
  // The new field starts where the record currently ends. Example: ByteArray A of 10 then B of 6
  // get offsets 4 and 14, leaving RecordLength() 20.
  fields_.push_back(std::make_unique<TbtRecField>(n, type, recordLength_, fieldSize, buffer_.data()));
  names_.push_back(n);
  recordLength_ += fieldSize;
  // An index set created by EnsureIndexes but still empty must follow the growing record length.
  if (indexes_) indexes_->SetRecordLength(recordLength_);
  // The field was built with the old buffer address; GrowBuffer repoints it if the buffer moves.
  GrowBuffer();
  return fields_.back().get();
}

std::vector<std::string> TbtTableStruct::SplitIndexNames(std::string_view names) const {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = names.find_first_of(",;", start);
    // Each piece is trimmed; "A, B;C" gives A, B and C, while an empty or trailing separator
    // yields an empty name, which no field matches.
    out.emplace_back(Trim(names.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

TbtIndexes* TbtTableStruct::EnsureIndexes() {
  // Created lazily with the current record length and a back pointer to this structure.
  if (!indexes_) indexes_ = std::make_unique<TbtTableStructIndexes>(recordLength_, this);
  return indexes_.get();
}

std::unique_ptr<TbtIndexes> TbtTableStruct::ReleaseIndexes() {
  // The back pointer is cleared only when it is this structure, not one the indexes adopted.
  if (indexes_ && indexes_->TableStruct() == this) indexes_->SetTableStruct(nullptr);
  return std::move(indexes_);
}

TbtIndex* TbtTableStruct::AddIndex(std::string_view names, int keySize, std::uint8_t kind) {
  // This path can take several segments, so auto-increment kinds are refused here and go through
  // AddSingleFieldIndex.
  if (kind == kIndexAutoInc32 || kind == kIndexAutoInc64)
    throw EbtEngineError("TbtTableStruct: Auto-increment key cannot be multisegment");
  // Built apart and appended only when complete, so a refusal leaves no trace.
  auto index = std::make_unique<TbtIndex>(kind);
  int total = 0;
  for (const std::string& n : SplitIndexNames(names)) {
    const TbtRecField* f = FieldByName(n);
    if (!f) throw EbtEngineError("TbtTableStruct: Undefined field name \"" + n + "\" on index");
    index->AddSegment(f->type, f->offset, f->size);
    // The key size is the sum of the segment sizes. Example: fields of 10 and 6 bytes give 16;
    // keySize 0 or 16 passes, 12 raises.
    total += f->size;
  }
  if (keySize != 0 && keySize != total)
    throw EbtEngineError("TbtTableStruct.AddIndex: Invalid KeyRec Size on index definition \"" + std::string(names) +
                         "\"");
  // Appended only here, after every name resolved and the size matched.
  return EnsureIndexes()->AppendIndex(std::move(index));
}

TbtIndex* TbtTableStruct::AddSingleFieldIndex(std::string_view name, std::uint8_t kind) {
  // Only trimmed; FieldByName does the upper-casing for the comparison.
  const std::string n(Trim(name));
  const TbtRecField* f = FieldByName(n);
  if (!f) throw EbtEngineError("TbtTableStruct: Undefined field name \"" + n + "\" on index");
  auto index = std::make_unique<TbtIndex>(kind);
  index->AddSegment(f->type, f->offset, f->size);
  return EnsureIndexes()->AppendIndex(std::move(index));
}

void TbtTableStruct::SetPassword(const std::string& password) {
  // An index set that EnsureIndexes created but that holds no index also ignores the call.
  if (indexes_ && indexes_->Count() > 0) indexes_->SetPassword(password);
}

void TbtTableStruct::SetCryptMode(std::uint8_t mode) {
  if (indexes_ && indexes_->Count() > 0) indexes_->SetCryptMode(mode);
}

bool TbtTableStruct::SaveDefinition(const std::string& fileName) const {
  if (!indexes_ || indexes_->Count() == 0) throw EbtEngineError("TbtTableStruct: Cannot save without indexes");
  return SaveIndexDescriptor(fileName, *indexes_);
}

TbtRecField* TbtTableStruct::FieldByIndex(int position) const {
  // Out-of-range positions, including the -1 of a failed lookup, give nullptr.
  return position >= 0 && position < FieldCount() ? fields_[static_cast<std::size_t>(position)].get() : nullptr;
}

int TbtTableStruct::IndexOfFieldName(std::string_view name) const {
  // Called for every field access by name: compared in place, no copy made.
  const std::string_view n = Trim(name);
  if (n.empty()) return -1;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string& stored = names_[i];  // already in normal form
    // Lengths are compared first, since the upper-casing is applied per character and does not
    // change the count.
    if (stored.size() != n.size()) continue;
    std::size_t c = 0;
    while (c < n.size() && stored[c] == ssf::UpperCharCz(n[c])) ++c;
    if (c == n.size()) return static_cast<int>(i);
  }
  return -1;
}

TbtRecField* TbtTableStruct::FieldByName(std::string_view name) const { return FieldByIndex(IndexOfFieldName(name)); }

int TbtTableStruct::FieldIndexByOffset(std::int32_t offset) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i]->offset == offset) return static_cast<int>(i);
  return -1;
}

TbtRecField* TbtTableStruct::FieldByOffset(std::int32_t offset) const { return FieldByIndex(FieldIndexByOffset(offset)); }

std::string TbtTableStruct::FieldNameByOffset(std::int32_t offset) const {
  const TbtRecField* f = FieldByOffset(offset);
  return f ? f->name : std::string();
}

// Bytes 0..3 of the record buffer; the buffer is at least 512 bytes, so this read is always inside
// it.
std::uint32_t TbtTableStruct::GetDelMark() const { return LoadAs<std::uint32_t>(buffer_.data()); }

void TbtTableStruct::SetDelMark(std::uint32_t mark) { std::memcpy(buffer_.data(), &mark, sizeof mark); }

void TbtTableStruct::SetRecord(const void* record) {
  // The caller's record must hold at least RecordLength() bytes.
  std::memcpy(buffer_.data(), record, static_cast<std::size_t>(recordLength_));
}

void TbtTableStruct::GetRecord(void* record) const {
  std::memcpy(record, buffer_.data(), static_cast<std::size_t>(recordLength_));
}

// Zeroes the delete mark too, as it lies inside the first RecordLength() bytes.
void TbtTableStruct::ClearRecord() { std::fill_n(buffer_.begin(), recordLength_, 0); }

std::int32_t TbtTableStruct::CheckLoadedFields(const std::vector<std::unique_ptr<TbtRecField>>& fields) {
  std::int64_t length = 4;
  std::set<std::string> seen;
  for (const auto& f : fields) {
    // FieldSizeFor must give back the stored size exactly, so a fixed-size type with any other
    // size, or a variable one out of range, fails.
    if (!f || FieldSizeFor(f->type, f->size) != f->size || f->size <= 0) return -1;
    const std::string n = NormalName(f->name);
    // Stored names must already be in normal form, and a repeated name fails through the set
    // insert.
    if (n.empty() || n != f->name || !seen.insert(n).second) return -1;
    length += f->size;
    // Checked per field so the running total stops at the first field that goes past the maximum.
    if (length > kMaxTableRecordLength) return -1;
  }
  for (const auto& f : fields)
    if (f->offset < 4 || static_cast<std::int64_t>(f->offset) + f->size > length) return -1;
  return static_cast<std::int32_t>(length);
}

void TbtTableStruct::ReplaceFields(std::vector<std::unique_ptr<TbtRecField>> fields) {
  fields_ = std::move(fields);
  names_.clear();
  recordLength_ = 4;
  for (const auto& f : fields_) {
    names_.push_back(f->name);
    recordLength_ += f->size;
  }
  // The old record contents do not match the new layout, so the whole buffer is zeroed.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  GrowBuffer();
  // Needed even when the buffer did not grow: loaded fields have no record pointer, and GrowBuffer
  // repoints only on a resize.
  RepointFields();
}

int LoadTableDefinition(const std::string& fileName, std::unique_ptr<TbtTableStruct>& structure) {
  // Emptied first, so any failure leaves the caller with no structure.
  structure.reset();
  auto s = std::make_unique<TbtTableStruct>();
  // The indexes are created bound to the new structure, and the descriptor reader fills both
  // through them.
  const int code = LoadIndexDescriptor(fileName, *s->EnsureIndexes());
  if (code == kDescriptorLoaded) structure = std::move(s);
  return code;
}

// ---- TbtTableRow -------------------------------------------------------------------

TbtRecField* TbtTableRow::Field(std::string_view name) const {
  return structure_ ? structure_->FieldByName(name) : nullptr;
}

bool TbtTableRow::FindPair(std::string_view name, Pair& pair) const {
  if (!structure_) return false;
  std::string base = NormalName(name);
  // The name must be longer than the suffix, so "_LEN" alone is not cut down to an empty base.
  auto endsWith = [&](std::string_view suffix) {
    return base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  auto tryBase = [&](const std::string& b) {
    TbtRecField* len = structure_->FieldByName(b + "_LEN");
    TbtRecField* chars = structure_->FieldByName(b + "_CHARS");
    // Both halves must exist with exactly Word and ByteArray types, otherwise the name is treated
    // as an ordinary field.
    if (!len || !chars || len->type != kFtWord || chars->type != kFtByteArray) return false;
    pair = {len, chars};
    return true;
  };
  // Example: "ADDR_LEN" tries base "ADDR"; if that has no pair, the whole name is tried as a base
  // in the last step.
  if (endsWith("_LEN") && tryBase(base.substr(0, base.size() - 4))) return true;
  if (endsWith("_CHARS") && tryBase(base.substr(0, base.size() - 6))) return true;
  return tryBase(base);
}

void TbtTableRow::Set(std::string_view name, std::uint8_t type, const void* value) {
  // The source size is the caller type's fixed width; the conversion decides how much fits the
  // field.
  if (TbtRecField* f = Field(name)) f->SetValue(value, type, FieldTypeSize(type));
}

void TbtTableRow::Get(std::string_view name, std::uint8_t type, void* value) const {
  if (const TbtRecField* f = Field(name)) f->GetValue(type, value, FieldTypeSize(type));
}

Extended TbtTableRow::GetAsExtended(std::string_view name) const {
  // A 10-byte buffer for the Extended form, zeroed so an unknown name reads as 0.
  std::uint8_t b[10] = {};
  Get(name, kFtExtended, b);
  return BytesToExtended(b);
}

bool TbtTableRow::GetAsBoolean(std::string_view name) const { return GetAs<std::uint8_t>(name, kFtBoolean) != 0; }

TbtDateTime TbtTableRow::GetAsDateTime(std::string_view name) const {
  const TbtRecField* f = Field(name);
  if (!f) return 0.0;
  // Date is tested first because IsFourByteInteger also covers it, and a Date is always a day
  // number.
  if (f->type == kFtDate) return ssf::DayNumberSecondsToDateTime(LoadAs<std::int32_t>(f->Data()), 0);
  if (f->type == kFtInt64 || IsFourByteInteger(f->type)) {
    const std::int64_t v = ReadIntegerValue(f->type, f->Data());
    // Values from kSecondsThreshold up are seconds since 1990; smaller positive values up to
    // ssf::kMaxDayNumber are day numbers, and anything else (0, negatives) reads as 0.0.
    if (v >= kSecondsThreshold) return SecondsSince1990(v);
    return v > 0 && v <= ssf::kMaxDayNumber ? ssf::DayNumberSecondsToDateTime(static_cast<std::int32_t>(v), 0) : 0.0;
  }
  double v = 0;
  f->GetValue(kFtDateTime, &v, 8);
  return v;
}

std::int32_t TbtTableRow::GetAsDate(std::string_view name) const {
  const TbtRecField* f = Field(name);
  if (!f) return 0;
  if (f->type == kFtInt64 || IsFourByteInteger(f->type)) {
    const std::int64_t v = ReadIntegerValue(f->type, f->Data());
    // Below the threshold the value is returned as it is, zero and negatives included.
    if (v < kSecondsThreshold) return static_cast<std::int32_t>(v);
    return ssf::DayNumberOfDateTime(SecondsSince1990(v));
  }
  double v = 0;
  f->GetValue(kFtDateTime, &v, 8);
  return ssf::DayNumberOfDateTime(v);
}

std::int32_t TbtTableRow::GetAsTime(std::string_view name) const {
  const TbtRecField* f = Field(name);
  if (!f) return 0;
  if (f->type == kFtTime) return LoadAs<std::int32_t>(f->Data());
  if (IsFourByteInteger(f->type)) {
    const std::int64_t v = ReadIntegerValue(f->type, f->Data());
    // Four-byte integers are taken as seconds and folded into one day, with negatives wrapped up:
    // -1 gives 86399. Int64 is not included and goes through the conversion below.
    return static_cast<std::int32_t>(((v % 86400) + 86400) % 86400);
  }
  double v = 0;
  f->GetValue(kFtDateTime, &v, 8);
  return ssf::SecondsOfDateTime(v);
}

std::string TbtTableRow::GetAsString(std::string_view name) const {
  Pair pair;
  if (FindPair(name, pair)) {
    // The stored length is capped by the chars field. Example: a length of 300 over a 200-byte
    // chars field gives 200 characters.
    const int len = std::min<int>(LoadAs<std::uint16_t>(pair.len->Data()), pair.chars->size);
    return std::string(reinterpret_cast<const char*>(pair.chars->Data()), static_cast<std::size_t>(std::max(len, 0)));
  }
  const TbtRecField* f = Field(name);
  if (!f) return std::string();
  switch (f->type) {
    case kFtWString:
      return f->GetWString();
    case kFtDate:
      return ssf::FormatDatePicture(dateFormat, LoadAs<std::int32_t>(f->Data()), '0');
    case kFtDateTime: {
      const double v = LoadAs<double>(f->Data());
      // The date and time parts use the row's own dateFormat and timeFormat, joined by a space.
      return ssf::FormatDatePicture(dateFormat, ssf::DayNumberOfDateTime(v), '0') + " " +
             ssf::FormatTimePicture(timeFormat, ssf::SecondsOfDateTime(v));
    }
    case kFtTime:
      return ssf::FormatTimePicture(timeFormat, LoadAs<std::int32_t>(f->Data()));
    default: {
      std::string text;
      ConvertToText(f->type, f->Data(), text, f->size);
      return text;
    }
  }
}

int TbtTableRow::GetBytes(std::string_view name, void* dest, int size) const {
  const TbtRecField* f = Field(name);
  return f ? f->GetBytes(dest, size) : 0;
}

int TbtTableRow::SetBytes(std::string_view name, const void* source, int size) {
  TbtRecField* f = Field(name);
  return f ? f->SetBytes(source, size) : 0;
}

void TbtTableRow::SetAsBoolean(std::string_view name, bool value) {
  const std::uint8_t v = value ? 1 : 0;
  Set(name, kFtBoolean, &v);
}

void TbtTableRow::SetAsSmallInt(std::string_view name, std::int16_t value) { Set(name, kFtSmallInt, &value); }
void TbtTableRow::SetAsWord(std::string_view name, std::uint16_t value) { Set(name, kFtWord, &value); }
void TbtTableRow::SetAsLongint(std::string_view name, std::int32_t value) { Set(name, kFtLongint, &value); }
void TbtTableRow::SetAsInt64(std::string_view name, std::int64_t value) { Set(name, kFtInt64, &value); }
void TbtTableRow::SetAsDateTime(std::string_view name, TbtDateTime value) { Set(name, kFtDateTime, &value); }

void TbtTableRow::SetAsExtended(std::string_view name, Extended value) {
  std::uint8_t b[10];
  ExtendedToBytes(value, b);
  Set(name, kFtExtended, b);
}

void TbtTableRow::SetAsDate(std::string_view name, std::int32_t dayNumber) {
  TbtRecField* f = Field(name);
  if (!f) return;
  // Whether an Int64 holds seconds is judged from its current value, so a zero Int64 is treated as
  // a day number.
  const bool int64Seconds = f->type == kFtInt64 && LoadAs<std::int64_t>(f->Data()) >= kSecondsThreshold;
  if (IsFourByteInteger(f->type) || (f->type == kFtInt64 && !int64Seconds)) {
    f->SetValue(&dayNumber, kFtLongint, 4);
    return;
  }
  std::int32_t oldDay = 0, ms = 0;
  // Keeps the time of day already stored; if the old value cannot be split, the new moment falls
  // at midnight.
  if (!ssf::SplitDateTime(GetAsDateTime(name), oldDay, ms)) ms = 0;
  const TbtDateTime moment = ssf::ComposeDateTime(dayNumber, ms);
  if (int64Seconds) {
    // The field holds seconds since 1990: write it back in that unit, not as
    // the milliseconds a plain date-time conversion would store.
    const std::int64_t stamp = ssf::DateTimeToMs1990(1, moment);
    // A moment with no stamp is stored as 0.
    const std::int64_t seconds = stamp == ssf::kNoStamp ? 0 : stamp / 1000;
    f->SetValue(&seconds, kFtInt64, 8);
    return;
  }
  SetAsDateTime(name, moment);
}

void TbtTableRow::SetAsString(std::string_view name, std::string_view text) {
  Pair pair;
  if (FindPair(name, pair)) {
    // The length field is a Word, so the text is capped at 65535 as well as at the chars size.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::min(pair.chars->size, 65535)));
    const std::uint16_t len = static_cast<std::uint16_t>(n);
    std::memcpy(pair.len->Data(), &len, 2);
    // The chars field is cleared first so a shorter text leaves no bytes of the previous one.
    std::memset(pair.chars->Data(), 0, static_cast<std::size_t>(pair.chars->size));
    std::memcpy(pair.chars->Data(), text.data(), n);
    return;
  }
  TbtRecField* f = Field(name);
  if (!f) return;
  if (f->type == kFtWString) {
    f->SetWString(text);
    return;
  }
  std::uint8_t s[256] = {};
  // The short-string form holds at most 255 characters; longer texts are cut there before
  // conversion.
  const std::size_t n = std::min<std::size_t>(text.size(), 255);
  s[0] = static_cast<std::uint8_t>(n);
  std::memcpy(s + 1, text.data(), n);
  f->SetValue(s, kFtLString, 256);
}

void TbtTableRow::ApplyDefaults() {
  if (!structure_) return;
  // Each field is written by its kind: integers through Int64, floats through the 10-byte Extended
  // form, other types through the default text.
  for (int i = 0; i < structure_->FieldCount(); ++i) {
    TbtRecField* f = structure_->FieldByIndex(i);
    if (IsIntegerType(f->type)) {
      const std::int64_t v = f->DefaultAsInt64();
      f->SetValue(&v, kFtInt64, 8);
    } else if (IsFloatType(f->type)) {
      std::uint8_t b[10];
      ExtendedToBytes(f->DefaultAsFloat(), b);
      f->SetValue(b, kFtExtended, 10);
    } else if (f->type == kFtByteArray) {
      // Raw bytes: a text round trip would put a length byte in front.
      std::vector<std::uint8_t> raw(static_cast<std::size_t>(f->size), 0);
      // Only the 256-byte default block exists; the rest of a longer ByteArray is filled with
      // zeros.
      std::copy_n(f->defaultValue.begin(), std::min(f->size, kDefaultBlockSize), raw.begin());
      f->SetBytes(raw.data(), f->size);
    } else if (f->type == kFtWString) {
      f->SetWString(f->DefaultAsString());
    } else {
      const std::string text = f->DefaultAsString();
      std::uint8_t s[256] = {};
      // Defaults longer than 255 characters are cut to fit the length byte.
      s[0] = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
      std::memcpy(s + 1, text.data(), s[0]);
      f->SetValue(s, kFtLString, 256);
    }
  }
}

}  // namespace kv
