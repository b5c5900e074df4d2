// dbf32: a writer of dBASE III table files (".dbf"): create, then append.
//
// A caller collects field definitions (DbfAddField), writes the file's header
// (DbfCreate), then opens it with a TDbfWriter, fills a record field by field,
// appends it (Post) and clears it for the next one. Finish completes the file.
// There is no reading of records, no deleting and no memo file.
//
// File layout (multi-byte numbers little-endian):
//   0   1  version 0x03, or 0x83 when some field has type 'M'
//   1   3  date of last update: year - 1900 (less 100 again when that is 100 or
//          more: 2026 is 26), month, day
//   4   4  record count          8  2  header length = 32 + 32 * fields + 1
//   10  2  record length = 1 + the sum of the field lengths
//   12 20  zero
//   32     32-byte field descriptors: name (bytes <= 32 dropped, a..z
//          upper-cased, zero-padded to 11), type letter, dword displacement in
//          the record (1 for the first field), length, decimals, 14 zero bytes
//   then   0x0D; records from the header length on: ' ' (not deleted) and the
//          fields packed in descriptor order; after the last record 0x1A.
// Types: C character, D date "yyyymmdd" (8), F float, G general, L logical
// "T"/"F" (1), M memo reference (10), N number. Numbers are right-aligned
// with blanks, characters left-aligned.
//
// Invariants:
// - At most kDbfMaxFields fields, names of at most 10 characters, unique in a
//   table built by DbfAddField, records of at most kDbfMaxRecordLength bytes
//   (the flag byte included): DbfCreate refuses anything else and then writes
//   nothing.
// - The header's record count and the closing 0x1A are brought up to date
//   only by Finish (or the destructor, which ignores failures); a file whose
//   finish failed must be treated as damaged by the caller.
// - Reopening a finished file drops its 0x1A first, so a file never holds two.
//   The records a reopened file holds are counted from its size (the header's
//   count is stale when a writer never finished); a file that is not a header
//   followed by whole records is not appended to.
// - Files are reached through the platform file layer (Files()); every write
//   is checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr int kDbfMaxFields = 255;
inline constexpr int kDbfMaxNameLength = 10;
inline constexpr int kDbfMaxRecordLength = 16384;

// One field definition of a table being built.
struct TDbfFieldEntry {
  char type = 'C';
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
  std::string name;  // at most 10 characters
};
using TDbfFieldTable = std::vector<TDbfFieldEntry>;

// Results of DbfCreate.
inline constexpr std::uint8_t kDbfCreated = 0;
inline constexpr std::uint8_t kDbfExists = 1;           // the file exists and overwrite is off
inline constexpr std::uint8_t kDbfCannotCreate = 2;     // the file cannot be created or written
inline constexpr std::uint8_t kDbfBadType = 3;          // a field has an unsupported type
inline constexpr std::uint8_t kDbfTooManyFields = 4;    // none, or more than kDbfMaxFields
inline constexpr std::uint8_t kDbfRecordTooLong = 5;    // more than kDbfMaxRecordLength bytes
inline constexpr std::uint8_t kDbfBadName = 6;          // an empty, too long or repeated name

// Appends one field. The name is upper-cased (CP1250), trimmed and cut to 10
// characters, and made unique among the table's names: NAME_1 .. NAME_9 on the
// first 8 characters, then NAME_10 .. on the first 7. False (nothing added)
// when the table already holds kDbfMaxFields fields.
bool DbfAddField(TDbfFieldTable& table, char type, std::uint8_t length, std::uint8_t decimals,
                 std::string_view name);

// The name DbfCreate writes: the extension "dbf" unless the extension,
// upper-cased, already is "DBF".
std::string DbfFileName(std::string_view fileName);

// Writes the header and the field descriptors of an empty table. Type letters
// are upper-cased in the table and the lengths the type imposes are set there
// (D 8, L 1, M 10; C, G and M have no decimals).
std::uint8_t DbfCreate(TDbfFieldTable& table, std::string_view fileName, bool overwrite);

// Reads the field descriptors back. 0 read; 1 the file cannot be opened or is
// shorter than its header; 2 the first byte is not 0x03, 0x83 or 0xF5.
std::uint8_t DbfReadStructure(TDbfFieldTable& table, std::uint32_t& recordCount, std::string_view fileName,
                              std::uint16_t& recordLength);

// Appends records to an existing dBASE file.
class TDbfWriter {
 public:
  // Opens the file; Ok() tells whether it could be used.
  explicit TDbfWriter(std::string_view fileName);
  // Finishes the file when Finish was not called (its failure is lost then).
  ~TDbfWriter();
  TDbfWriter(const TDbfWriter&) = delete;
  TDbfWriter& operator=(const TDbfWriter&) = delete;

  bool Ok() const { return handle_ >= 0; }
  const TDbfFieldTable& Fields() const { return fields_; }
  std::uint32_t RecordCount() const { return recordCount_; }

  // Store a value in the current record; a name that matches no field (looked
  // up upper-cased, trimmed and cut to 10) is ignored. Texts are cut to the
  // field's length.
  void SetString(std::string_view fieldName, std::string_view text);
  void SetInteger(std::string_view fieldName, std::int32_t value);
  void SetFloat(std::string_view fieldName, double value);
  // Whether SetFloat can store the value in the field: finite, and its text
  // no wider than the field (a wider one would be cut to another number).
  bool FloatFits(std::string_view fieldName, double value) const;
  void SetBoolean(std::string_view fieldName, bool value);
  // Fills the current record's field data with zero bytes.
  void ClearRecord();

  // Appends the current record; 0 written, else the file layer's error (a
  // failed append leaves the file as it was before it). Post does not clear
  // the record.
  std::uint32_t Post();
  // Writes the 0x1A, the record count and today's date, makes the file
  // durable and closes it. 0 on success, else the file layer's error. Later
  // calls return the first result.
  std::uint32_t Finish();

 private:
  int FieldIndex(std::string_view fieldName) const;
  void StoreText(int index, std::string_view text);

  int handle_ = -1;
  bool finished_ = false;
  std::uint32_t finishResult_ = 0;
  std::uint32_t headerLength_ = 0;
  std::uint32_t recordLength_ = 0;
  std::uint32_t recordCount_ = 0;
  std::uint8_t version_ = 0x03;
  TDbfFieldTable fields_;
  std::vector<std::uint32_t> offsets_;  // of each field in record_
  std::string record_;                  // field data without the flag byte
};

}  // namespace kv
