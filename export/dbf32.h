// dbf32: a writer of dBASE III table files (".dbf"): create, then append.
//
// A caller collects field definitions (DbfAddField), writes the file's header
// (DbfCreate), then opens it with a TDbfWriter, fills a record field by field,
// appends it (Post) and clears it for the next one. Finish completes the file.
// There is no reading of records, no deleting and no memo file.
// The writer owns a TDbfFile (its open TDBF, the record buffer, the field
// table read back from the file) and a TDbfRecordAccess (field lookup and the
// setters over that buffer).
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
//   only by Finish (or the destructors, which ignore failures); a file whose
//   finish failed must be treated as damaged by the caller.
// - Reopening a finished file drops its 0x1A first, so a file never holds two.
//   The records a reopened file holds are counted from its size (the header's
//   count is stale when a writer never finished); a file that is not a header
//   followed by whole records is not appended to.
// - Files are reached through the platform file layer (Files()); every write
//   is checked.
#pragma once

#include <cstdint>
#include <memory>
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

// The open table file: appends whole records after the last one and, when
// completed, ends the file with 0x1A and brings the header's record count
// and date up to date.
class TDBF {
 public:
  TDBF() = default;
  // Completes the file when Complete was not called (its failure is lost).
  ~TDBF();
  TDBF(const TDBF&) = delete;
  TDBF& operator=(const TDBF&) = delete;

  // Opens a dBASE file for appending: refused (false, the file untouched)
  // unless the version is 0x03, 0x83 or 0xF5, the header is at least
  // minHeaderLength bytes (the descriptors the caller read need that) and
  // the header is followed by whole records, with or without a final 0x1A.
  // The 0x1A is cut off, so a file never holds two. The records are counted
  // from the file's size (the header's count is stale in a file whose writer
  // never finished).
  bool Open(std::string_view fileName, std::uint32_t minHeaderLength = 33);
  // Appends ' ' and the field data (record length - 1 bytes); 0 written, else
  // the file layer's error (a failed append leaves the file as it was).
  std::uint32_t AppendRecord(std::string_view fieldData);
  // Writes the 0x1A, the 12 header bytes with the record count and today's
  // date, makes the file durable and closes it. 0 on success, else the file
  // layer's error; later calls return the first result.
  std::uint32_t Complete();

  int file = -1;                          // the file's handle in the file layer
  std::uint32_t firstRecordPosition = 0;  // where the first record begins
  std::int64_t sizeLessRecord = 0;        // the file's size less one record at opening
  std::uint16_t recordLength = 0;         // the flag byte included
  std::uint16_t headerLength = 0;
  std::uint32_t recordCount = 0;
  std::uint8_t header[12] = {};           // version, date, record count, header and record length
  std::string fileName;

 private:
  bool completed_ = false;
  std::uint32_t completeResult_ = 0;
};

// The writer's file: the TDBF it opened, the record being built and the
// field table read back from the file.
struct TDbfFile {
  // Reads the structure and opens the file; dbf stays empty when the file
  // cannot be used (no readable structure, descriptors that do not agree
  // with the header, no whole records).
  explicit TDbfFile(std::string_view name);
  // Frees the TDBF, which completes the file.
  ~TDbfFile();
  TDbfFile(const TDbfFile&) = delete;
  TDbfFile& operator=(const TDbfFile&) = delete;

  std::string fileName;
  std::unique_ptr<TDBF> dbf;
  std::string record;          // field data of one record, without the flag byte
  TDbfFieldTable fields;       // types and names upper-cased, names cut to 10
  std::uint16_t fieldTableSize = 0;  // 14 bytes per field
  std::uint16_t recordLength = 0;    // the flag byte included
  std::uint8_t fieldCount = 0;
  std::vector<std::uint32_t> offsets;  // of each field in record
};

// Field lookup and the setters over the writer's record.
struct TDbfRecordAccess {
  explicit TDbfRecordAccess(TDbfFile& f) : file(f) {}

  // The field's index (0-based) by its name upper-cased, trimmed and cut to
  // 10 characters; -1 when none has it.
  int FieldIndex(std::string_view fieldName) const;
  // Stores text in field index: 'C' trimmed and padded with blanks on the
  // right, 'F' and 'N' trimmed and padded on the left, others as given; cut
  // to the field's length.
  void StoreText(int index, std::string_view text);
  void SetString(std::string_view fieldName, std::string_view text);
  void SetInteger(std::string_view fieldName, std::int32_t value);
  void SetFloat(std::string_view fieldName, double value);
  bool FloatFits(std::string_view fieldName, double value) const;
  void SetBoolean(std::string_view fieldName, bool value);
  void ClearRecord();

  TDbfFile& file;
};

// Appends records to an existing dBASE file through its TDbfFile and
// TDbfRecordAccess.
class TDbfWriter {
 public:
  // Opens the file; Ok() tells whether it could be used.
  explicit TDbfWriter(std::string_view fileName);
  // Finishes the file when Finish was not called (its failure is lost then).
  ~TDbfWriter();
  TDbfWriter(const TDbfWriter&) = delete;
  TDbfWriter& operator=(const TDbfWriter&) = delete;

  bool Ok() const { return file_->dbf != nullptr; }
  const TDbfFieldTable& Fields() const { return file_->fields; }
  std::uint32_t RecordCount() const { return file_->dbf ? file_->dbf->recordCount : 0; }

  // Store a value in the current record; a name that matches no field (looked
  // up upper-cased, trimmed and cut to 10) is ignored. Texts are cut to the
  // field's length.
  void SetString(std::string_view fieldName, std::string_view text) { access_->SetString(fieldName, text); }
  void SetInteger(std::string_view fieldName, std::int32_t value) { access_->SetInteger(fieldName, value); }
  void SetFloat(std::string_view fieldName, double value) { access_->SetFloat(fieldName, value); }
  // Whether SetFloat can store the value in the field: finite, and its text
  // no wider than the field (a wider one would be cut to another number).
  bool FloatFits(std::string_view fieldName, double value) const { return access_->FloatFits(fieldName, value); }
  void SetBoolean(std::string_view fieldName, bool value) { access_->SetBoolean(fieldName, value); }
  // Fills the current record's field data with zero bytes.
  void ClearRecord() { access_->ClearRecord(); }

  // Appends the current record; 0 written, else the file layer's error (a
  // failed append leaves the file as it was before it). Post does not clear
  // the record.
  std::uint32_t Post();
  // Writes the 0x1A, the record count and today's date, makes the file
  // durable and closes it. 0 on success, else the file layer's error. Later
  // calls return the first result.
  std::uint32_t Finish();

 private:
  std::unique_ptr<TDbfFile> file_;
  std::unique_ptr<TDbfRecordAccess> access_;
};

}  // namespace kv
