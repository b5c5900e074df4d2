// btindex: the definition of a table's keys.
//
// TbtIndexes owns the table's indexes (position 0 = key number 1), each
// TbtIndex owns its segments (TbtIndexField, one per key field, in key
// order). A record's key is its segments' order-preserving encodings joined
// (BuildKeyText, what the B-tree stores); the raw key is the fields' bytes
// joined (BuildKey).
//
// Invariants:
// - An index's encoded key length (sum of its segments' key sizes) never
//   exceeds 255: a segment that would break this is refused, never appended.
// - Auto-increment indexes (kind 2: 32-bit, kind 3: 64-bit) have exactly one
//   integer segment; a kind-2 segment's type is LongWord.
// - A definition call that raises leaves the definition as it was.
// - The random filler bytes (3..252) carry no meaning; they travel unchanged
//   through the descriptor file. They come from an injectable source.
//
// Key description block handed to the file core (470 bytes, zero-filled):
//   0        back-end byte (0 = this engine)
//   1..2     total number of segments, little-endian
//   3..4     number of indexes, little-endian
//   5..269   the collating sequence
//   270+2i   encoded key length of index i (i < 100)
//   271+2i   1 when index i admits duplicates
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btkey.h"

namespace kv {

class TbtIndex;
class TbtIndexes;

inline constexpr std::uint8_t kIndexDuplicates = 0;
inline constexpr std::uint8_t kIndexUnique = 1;
inline constexpr std::uint8_t kIndexAutoInc32 = 2;
inline constexpr std::uint8_t kIndexAutoInc64 = 3;

inline constexpr int kMaxIndexes = 100;
inline constexpr int kMaxRecordOffset = 16384;  // fields and raw keys stay below this
inline constexpr std::size_t kKeyDescriptorSize = 470;
using TbtKeyDescriptor = std::array<std::uint8_t, kKeyDescriptorSize>;

// Where the filler bytes come from: any 32-bit generator; a byte is
// 3 + value % 250. Passing an empty function restores the default source.
using TbtRandomSource = std::function<std::uint32_t()>;
void SetIndexRandomSource(TbtRandomSource source);
std::uint8_t NextFillerByte();

// One key segment.
class TbtIndexField {
 public:
  // Validates against the owner (raises EbtEngineError, nothing changes),
  // then sets offset, sizes, fresh filler and zero flags. A declared size
  // above 254 is cut to 254.
  TbtIndexField(TbtIndex* owner, int declaredSize, std::int32_t offset, std::uint8_t type);

  // The messages of a refused segment; may turn a kind-2 segment into LongWord.
  void Validate(int declaredSize);

  // The segment's integer field in a record buffer; false for non-integer
  // types. SetIntValue raises std::out_of_range when the value does not fit.
  bool GetIntValue(const void* record, std::int64_t& value) const;
  bool SetIntValue(void* record, std::int64_t value) const;

  // The collating flag's top bit set: a string segment ignores the sequence.
  bool UsesCollatingSequence() const { return (flags[1] & 0x80) == 0; }

  TbtIndex* owner;
  std::uint8_t form = 1;
  std::uint8_t type = 0;
  std::int32_t offset = 0;
  std::uint8_t dataSize = 0;   // raw bytes of the field
  std::uint8_t keySize = 0;    // encoded segment length counted in the key
  std::array<std::uint8_t, 2> flags{};
  std::uint8_t declaredSize = 0;
  std::uint8_t maxKeyLength = 255;
  std::array<std::uint8_t, 10> filler{};
};

// One index.
class TbtIndex {
 public:
  explicit TbtIndex(std::uint8_t kind);

  std::uint8_t Kind() const { return kind_; }
  bool IsUnique() const { return kind_ >= 1 && kind_ <= 3; }
  bool DuplicatesAllowed() const { return kind_ == kIndexDuplicates; }
  bool IsAutoInc() const { return kind_ == kIndexAutoInc32 || kind_ == kIndexAutoInc64; }
  bool IsAutoInc32() const { return kind_ == kIndexAutoInc32; }
  bool IsAutoInc64() const { return kind_ == kIndexAutoInc64; }

  // Appends a validated segment; a refused one leaves the index unchanged.
  TbtIndexField* AddSegment(std::uint8_t type, std::int32_t offset, int declaredSize);
  // Takes over a segment as it stands (e.g. read back from a descriptor).
  TbtIndexField* AppendStoredSegment(std::unique_ptr<TbtIndexField> segment);

  TbtIndexField* GetSegment(int position) const;
  int SegmentCount() const { return static_cast<int>(segments_.size()); }
  int KeyLength() const;         // sum of data sizes: the raw key
  int EncodedKeyLength() const;  // sum of key sizes

  // -1 when the index is not auto-increment.
  std::int64_t GetAutoIncValue(const void* record) const;
  std::int64_t SetAutoIncValue(void* record, std::int64_t value) const;

  TbtKey BuildKeyText(const void* record) const;
  // BuildKeyText(record) == key, without building the text for the common
  // key of one whole number.
  bool KeyMatches(const void* record, std::string_view key) const;
  void BuildKey(const void* record, std::string& rawKey) const;
  TbtKey KeyToText(std::string_view rawKey) const;
  // Decodes an encoded key into the raw key (each field at its data size);
  // returns the raw length.
  int TextToKey(std::string_view encodedKey, std::string& rawKey) const;

  TbtIndexes* Owner() const { return owner_; }
  void SetOwner(TbtIndexes* owner) { owner_ = owner; }
  std::array<std::uint8_t, 128>& Filler() { return filler_; }
  const std::array<std::uint8_t, 128>& Filler() const { return filler_; }

 private:
  const TAcsBlock* SequenceFor(const TbtIndexField& segment) const;
  const TbtIndexField& AutoIncSegment() const;

  TbtIndexes* owner_ = nullptr;
  std::vector<std::unique_ptr<TbtIndexField>> segments_;
  std::array<std::uint8_t, 128> filler_{};
  std::uint8_t kind_;
};

// All indexes of a table, with its password, crypt mode and collating sequence.
class TbtIndexes {
 public:
  explicit TbtIndexes(std::int32_t recordLength);
  virtual ~TbtIndexes() = default;
  TbtIndexes(const TbtIndexes&) = delete;
  TbtIndexes& operator=(const TbtIndexes&) = delete;

  // The table structure these indexes belong to; none here.
  virtual std::unique_ptr<TbtRecordRoot> CreateTableStruct() const { return nullptr; }

  TbtIndex* NewIndex(std::uint8_t kind);
  // Appends a fully built index (nothing is appended when it is null).
  TbtIndex* AppendIndex(std::unique_ptr<TbtIndex> index);
  // A new index made of already built segments; when any of them is refused
  // nothing is added.
  TbtIndex* AddIndexFromSegments(std::uint8_t kind, std::vector<std::unique_ptr<TbtIndexField>> segments);

  int Count() const { return static_cast<int>(indexes_.size()); }
  TbtIndex* GetIndex(int position) const;
  int IndexOf(const TbtIndex* index) const;
  bool DeleteIndex(int position);
  void UpdateChildren();

  // By 0-based position; outside the range the fallback noted.
  void BuildKey(int position, const void* record, std::string& rawKey) const;     // nothing written
  TbtKey BuildKeyText(int position, const void* record) const;                     // empty
  TbtKey KeyToText(int position, std::string_view rawKey) const;                   // empty
  int TextToKey(int position, std::string_view encodedKey, std::string& rawKey) const;  // 0
  bool IsUnique(int position) const;                                               // false
  bool AllowsDuplicates(int position) const { return !IsUnique(position); }
  bool IsAutoInc(int position) const;                                              // false
  int KeyLength(int position) const;                                               // 0
  std::int64_t GetAutoIncValue(int position, const void* record) const;            // -1
  std::int64_t SetAutoIncValue(int position, void* record, std::int64_t value) const;  // -1

  // The same by 1-based key number.
  void BuildKeyByKeyNr(int keyNr, const void* record, std::string& rawKey) const {
    BuildKey(keyNr - 1, record, rawKey);
  }
  TbtKey BuildKeyTextByKeyNr(int keyNr, const void* record) const { return BuildKeyText(keyNr - 1, record); }
  // As comparing BuildKeyTextByKeyNr with the key.
  bool KeyMatchesByKeyNr(int keyNr, const void* record, std::string_view key) const;
  TbtKey KeyToTextByKeyNr(int keyNr, std::string_view rawKey) const { return KeyToText(keyNr - 1, rawKey); }
  int TextToKeyByKeyNr(int keyNr, std::string_view encodedKey, std::string& rawKey) const {
    return TextToKey(keyNr - 1, encodedKey, rawKey);
  }
  bool KeyIsUnique(int keyNr) const { return IsUnique(keyNr - 1); }
  bool KeyAllowsDuplicates(int keyNr) const { return !KeyIsUnique(keyNr); }
  bool KeyIsAutoInc(int keyNr) const { return IsAutoInc(keyNr - 1); }
  int KeyLengthByKeyNr(int keyNr) const { return KeyLength(keyNr - 1); }
  std::int64_t GetAutoIncValueByKeyNr(int keyNr, const void* record) const {
    return GetAutoIncValue(keyNr - 1, record);
  }
  std::int64_t SetAutoIncValueByKeyNr(int keyNr, void* record, std::int64_t value) const {
    return SetAutoIncValue(keyNr - 1, record, value);
  }

  // "*" = enciphered without a password; other text enciphered with it (at
  // most 30 characters kept); empty = not enciphered.
  void SetPassword(const std::string& text);
  void SetCryptMode(std::uint8_t mode) { cryptMode_ = mode; }
  const std::string& Password() const { return password_; }
  std::uint8_t CryptMode() const { return cryptMode_; }
  bool PasswordSet() const { return passwordSet_ != 0; }
  void SetPasswordSetFlag(std::uint8_t flag) { passwordSet_ = flag; }
  void SetStoredPassword(const std::string& password) { password_ = password.substr(0, 30); }

  std::int32_t RecordLength() const { return recordLength_; }
  void SetRecordLength(std::int32_t length) { recordLength_ = length; }
  TAcsBlock& Acs() { return acs_; }
  const TAcsBlock& Acs() const { return acs_; }
  std::array<std::uint8_t, 128>& Filler() { return filler_; }
  const std::array<std::uint8_t, 128>& Filler() const { return filler_; }
  TbtRecordRoot* TableStruct() const { return tableStruct_; }
  void SetTableStruct(TbtRecordRoot* owner) { tableStruct_ = owner; }

  // Raises EbtEngineError for a non-zero back-end and std::out_of_range for
  // an index with encoded key length 0 or above 255, or more than 100
  // indexes; `block` is changed only on success.
  void BuildKeyDescriptor(TbtKeyDescriptor& block, std::uint8_t backend = 0) const;

 private:
  std::vector<std::unique_ptr<TbtIndex>> indexes_;
  std::int32_t recordLength_;
  std::uint8_t passwordSet_ = 0;
  std::string password_;
  std::uint8_t cryptMode_ = 0;
  TAcsBlock acs_;
  std::array<std::uint8_t, 128> filler_{};
  TbtRecordRoot* tableStruct_ = nullptr;
};

}  // namespace kv
