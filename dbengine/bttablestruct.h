// bttablestruct: a table's definition as the application writes it in code,
// and typed access to the fields of its record buffer.
//
// TbtTableStruct holds the fields (TbtRecField, in definition order), the
// record buffer and the table's indexes (TbtTableStructIndexes, owned until
// released). TbtTableRow reads and writes field values in that buffer by field
// name, converting between the field's type and the caller's type.
//
// Invariants:
// - Bytes 0..3 of every record are the delete mark; fields start at offset 4
//   and follow each other without alignment. RecordLength() = 4 + the sum of
//   the field sizes and never exceeds kMaxTableRecordLength.
// - Every field lies inside the record: offset >= 4, offset + size <=
//   RecordLength(). A structure read from a descriptor keeps the stored offsets
//   and is refused when they break this.
// - Field names are upper-cased (CP1250) and trimmed, non-empty and unique;
//   lookups upper-case and trim the name asked for.
// - The record buffer starts at 512 zero bytes and grows in steps of 512 to at
//   least RecordLength() + 128, keeping its contents; every field is repointed
//   when it moves. Field accessors never touch bytes outside their field.
// - No field can be added once an index exists. A definition call that raises
//   leaves the structure as it was.
// - Default values live in a 256-byte block per field in the field's stored
//   form; conversions of it never read past that block.
//
// String pairs: a text of any length kept in two fields BASE_LEN (Word, the
// number of characters) and BASE_CHARS (ByteArray, the characters). The row
// reads and writes such a pair as one text under BASE, BASE_LEN or BASE_CHARS.
//
// Default markers: a default block holding one of these stands for the moment
// the default is applied: DateTime/Double 369990.0 (NOW) and 369991.0 (TODAY);
// Longint/Date/Int64 479561 (NOW) and 479562 (TODAY); LString "NOW"/"TODAY" in
// any case.
#pragma once

#include <array>
#include <cstdint>
#include "foundation/streams.h"
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btindex.h"

namespace kv {

class TbtTableStruct;

inline constexpr std::int32_t kMaxTableRecordLength = 65535;
inline constexpr std::int32_t kRecordBufferStep = 512;
inline constexpr std::int32_t kDefaultBlockSize = 256;

inline constexpr double kDefaultNowFloat = 369990.0;
inline constexpr double kDefaultTodayFloat = 369991.0;
inline constexpr std::int32_t kDefaultNowInt = 479561;
inline constexpr std::int32_t kDefaultTodayInt = 479562;
// Integer fields at or above this hold seconds since 1990 rather than a day number.
inline constexpr std::int64_t kSecondsThreshold = 511340;

enum class TbtDefaultMarker { kNone, kNow, kToday };

// The clock that NOW and TODAY resolve against; tests may replace it.
// Returns the previous one; nullptr restores the system clock.
using TbtClockFn = TbtDateTime (*)();
TbtClockFn SetTableStructClock(TbtClockFn clock);

// One field of a record.
class TbtRecField : public TbtRecFieldRoot {
 public:
  // `record` is the table's record buffer (not owned; may be null until the
  // field joins a structure).
  TbtRecField(std::string fieldName, std::uint8_t fieldType, std::int32_t fieldOffset, std::int32_t fieldSize,
              std::uint8_t* record);

  std::string DefaultText() const override;

  // Converts `source` (of sourceType, sourceSize bytes; 0 = the type's size)
  // into the field's type and stores at most the field's size of it.
  void SetValue(const void* source, std::uint8_t sourceType, int sourceSize = 0);
  // Converts the stored value into wantedType; `dest` has destSize bytes
  // (numeric types need their full width).
  void GetValue(std::uint8_t wantedType, void* dest, int destSize) const;
  // Raw copies of min(count, size) bytes; return the count copied.
  int GetBytes(void* dest, int count) const;
  int SetBytes(const void* source, int count);
  std::string GetWString() const;
  void SetWString(std::string_view text);

  TbtDefaultMarker DefaultMarker() const;
  // The default converted; a marker gives the resolved moment.
  std::string DefaultAsString() const;
  std::int64_t DefaultAsInt64() const;
  Extended DefaultAsFloat() const;

  // The field block of the descriptor file.
  void SaveToStream(TStream& out) const;
  // Reads one field block (also the older form without default and comment);
  // raises EbtEngineError for a block that cannot be a field.
  static std::unique_ptr<TbtRecField> CreateFromStream(TStream& in);

  std::uint8_t* Record() const { return record_; }
  void SetRecord(std::uint8_t* record) { record_ = record; }
  const std::uint8_t* Data() const { return record_ ? record_ + offset : nullptr; }
  std::uint8_t* Data() { return record_ ? record_ + offset : nullptr; }

 private:
  // Bytes of the default block a conversion may read.
  int DefaultSpan() const;

  std::uint8_t* record_;
};

// The index set of a table structure.
class TbtTableStructIndexes : public TbtIndexes {
 public:
  TbtTableStructIndexes(std::int32_t recordLength, TbtTableStruct* owner);
  std::unique_ptr<TbtRecordRoot> CreateTableStruct() const override;
  // Keeps a structure the descriptor reader had to create for these indexes.
  void AdoptTableStruct(std::unique_ptr<TbtRecordRoot> structure);

 private:
  std::unique_ptr<TbtRecordRoot> adopted_;
};

class TbtTableStruct : public TbtRecordRoot {
 public:
  TbtTableStruct();
  ~TbtTableStruct() override;
  TbtTableStruct(const TbtTableStruct&) = delete;
  TbtTableStruct& operator=(const TbtTableStruct&) = delete;

  // ---- TbtRecordRoot ----
  TbtRecFieldRoot* GetField(int position) const override { return FieldByIndex(position); }
  // The structure block of the descriptor file. Loading replaces every field
  // only when the whole block is sound; otherwise it raises and changes nothing.
  void LoadFromStream(TStream& in) override;
  void SaveToStream(TStream& out) const override;
  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  int IndexCount() const override { return indexes_ ? indexes_->Count() : 0; }
  bool IsDefined() const override;

  // ---- Definition ----
  TbtRecField* AddField(std::string_view name, std::uint8_t type, int size = 0);
  TbtRecField* AddBooleanField(std::string_view name) { return AddField(name, kFtBoolean); }
  TbtRecField* AddSmallIntField(std::string_view name) { return AddField(name, kFtSmallInt); }
  TbtRecField* AddWordField(std::string_view name) { return AddField(name, kFtWord); }
  TbtRecField* AddLongintField(std::string_view name) { return AddField(name, kFtLongint); }
  TbtRecField* AddDateField(std::string_view name) { return AddField(name, kFtDate); }
  TbtRecField* AddDoubleField(std::string_view name) { return AddField(name, kFtDouble); }
  TbtRecField* AddByteArrayField(std::string_view name, int size) { return AddField(name, kFtByteArray, size); }

  // Field names separated by "," or ";"; keySize 0 skips the size check.
  TbtIndex* AddDuplicateIndex(std::string_view names, int keySize = 0) {
    return AddIndex(names, keySize, kIndexDuplicates);
  }
  TbtIndex* AddUniqueIndex(std::string_view names, int keySize = 0) { return AddIndex(names, keySize, kIndexUnique); }
  TbtIndex* AddIndex(std::string_view names, int keySize, std::uint8_t kind);
  TbtIndex* AddAutoInc32Index(std::string_view name) { return AddSingleFieldIndex(name, kIndexAutoInc32); }
  TbtIndex* AddSingleFieldIndex(std::string_view name, std::uint8_t kind);

  // Both do nothing while no index exists.
  void SetPassword(const std::string& password);
  void SetCryptMode(std::uint8_t mode);
  std::string GetPassword() const { return indexes_ ? indexes_->Password() : std::string(); }
  std::uint8_t GetCryptMode() const { return indexes_ ? indexes_->CryptMode() : 0; }

  // Writes the descriptor file; raises without indexes. False when the file
  // could not be written completely (the old file, if any, is then kept).
  bool SaveDefinition(const std::string& fileName) const;

  // ---- Lookup ----
  TbtRecField* FieldByIndex(int position) const;
  TbtRecField* FieldByName(std::string_view name) const;
  int IndexOfFieldName(std::string_view name) const;
  TbtRecField* FieldByOffset(std::int32_t offset) const;
  std::string FieldNameByOffset(std::int32_t offset) const;
  int FieldIndexByOffset(std::int32_t offset) const;

  // ---- Record buffer ----
  std::int32_t RecordLength() const { return recordLength_; }
  std::uint8_t* RecordBuffer() { return buffer_.data(); }
  const std::uint8_t* RecordBuffer() const { return buffer_.data(); }
  std::int32_t BufferCapacity() const { return static_cast<std::int32_t>(buffer_.size()); }
  std::uint32_t GetDelMark() const;
  void SetDelMark(std::uint32_t mark);
  // Copy RecordLength() bytes in or out.
  void SetRecord(const void* record);
  void GetRecord(void* record) const;
  void ClearRecord();

  // ---- Indexes ----
  TbtIndexes* Indexes() const { return indexes_.get(); }
  TbtIndexes* EnsureIndexes();
  // Hands the indexes to the caller and detaches both sides: the structure
  // forgets them and they no longer point back at it, so either may be freed
  // first.
  std::unique_ptr<TbtIndexes> ReleaseIndexes();

  // ---- Descriptor plumbing ----
  // Reads a structure block into free-standing fields (no record buffer);
  // raises EbtEngineError for a damaged block.
  static std::vector<std::unique_ptr<TbtRecField>> ReadStructureBlock(TStream& in);
  // 4 + the sum of the sizes, or -1 when the fields do not form a valid
  // record (a field outside it, a bad name, too long).
  static std::int32_t CheckLoadedFields(const std::vector<std::unique_ptr<TbtRecField>>& fields);
  // Takes over fields that passed CheckLoadedFields.
  void ReplaceFields(std::vector<std::unique_ptr<TbtRecField>> fields);

 private:
  void GrowBuffer();
  void RepointFields();
  std::vector<std::string> SplitIndexNames(std::string_view names) const;

  std::int32_t recordLength_ = 4;
  std::vector<std::unique_ptr<TbtRecField>> fields_;
  std::vector<std::string> names_;  // upper-cased, same order as fields_
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<TbtIndexes> indexes_;
};

// Loads a descriptor file into a new structure with its indexes. 0 on success;
// otherwise the LoadIndexDescriptor code and `structure` is empty.
int LoadTableDefinition(const std::string& fileName, std::unique_ptr<TbtTableStruct>& structure);

// Typed access to the record buffer of a structure by field name. An unknown
// name reads as 0, "" or 0.0 and writes nothing.
class TbtTableRow {
 public:
  explicit TbtTableRow(TbtTableStruct* structure) : structure_(structure) {}

  TbtTableStruct* Structure() const { return structure_; }
  std::string dateFormat = "yyyy-mm-dd";
  std::string timeFormat = "hh:mm:ss";

  void GetRecord(void* record) const { structure_->GetRecord(record); }
  void SetRecord(const void* record) { structure_->SetRecord(record); }
  void ClearRecord() { structure_->ClearRecord(); }
  // Writes every field's default (markers resolve to the current moment).
  void ApplyDefaults();

  std::int32_t GetAsInteger(std::string_view name) const { return GetAsLongint(name); }
  std::int32_t GetAsLongint(std::string_view name) const { return GetAs<std::int32_t>(name, kFtLongint); }
  std::int16_t GetAsSmallInt(std::string_view name) const { return GetAs<std::int16_t>(name, kFtSmallInt); }
  std::uint16_t GetAsWord(std::string_view name) const { return GetAs<std::uint16_t>(name, kFtWord); }
  std::int64_t GetAsInt64(std::string_view name) const { return GetAs<std::int64_t>(name, kFtInt64); }
  double GetAsDouble(std::string_view name) const { return GetAs<double>(name, kFtDouble); }
  Extended GetAsExtended(std::string_view name) const;
  bool GetAsBoolean(std::string_view name) const;
  TbtDateTime GetAsDateTime(std::string_view name) const;
  std::int32_t GetAsDate(std::string_view name) const;
  std::int32_t GetAsTime(std::string_view name) const;
  std::string GetAsString(std::string_view name) const;
  // Copies min(size, field size) bytes; returns the count.
  int GetBytes(std::string_view name, void* dest, int size) const;

  void SetAsBoolean(std::string_view name, bool value);
  void SetAsSmallInt(std::string_view name, std::int16_t value);
  void SetAsWord(std::string_view name, std::uint16_t value);
  void SetAsLongint(std::string_view name, std::int32_t value);
  void SetAsInt64(std::string_view name, std::int64_t value);
  void SetAsDateTime(std::string_view name, TbtDateTime value);
  void SetAsExtended(std::string_view name, Extended value);
  void SetAsDate(std::string_view name, std::int32_t dayNumber);
  void SetAsString(std::string_view name, std::string_view text);
  int SetBytes(std::string_view name, const void* source, int size);

 private:
  struct Pair {
    TbtRecField* len = nullptr;
    TbtRecField* chars = nullptr;
  };
  bool FindPair(std::string_view name, Pair& pair) const;
  TbtRecField* Field(std::string_view name) const;
  void Set(std::string_view name, std::uint8_t type, const void* value);
  void Get(std::string_view name, std::uint8_t type, void* value) const;
  // The field converted to `type`, whose stored form T has; 0 when unknown.
  template <class T>
  T GetAs(std::string_view name, std::uint8_t type) const {
    T v{};
    Get(name, type, &v);
    return v;
  }

  TbtTableStruct* structure_;
};

}  // namespace kv
