/*
 * Writes dBASE III tables in two phases: DbfAddField and DbfCreate build and check a field table
 * and write a header-only file, then TDbfWriter reopens that file to append records. TDbfWriter
 * builds a TDbfFile, which reads the descriptors back with DbfReadStructure, derives each field's
 * offset in a shared record buffer and opens a TDBF for appending. TDbfRecordAccess formats values
 * into that buffer by field name. Post hands the buffer to TDBF::AppendRecord, and Finish (or a
 * destructor) runs TDBF::Complete once to write the end mark, the count and the date.
 */
#include "export/dbf32.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbengine/btbase.h"
#include "foundation/StrFunc.h"
#include "foundation/filefunc.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

// Each descriptor is the same size as the header, so field i's descriptor starts at 32 + 32 * i.
constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kDescriptorSize = 32;

// The form every field name takes: upper-cased, no bytes of code 32 or below
// (the descriptor drops them, so they must not tell two names apart), at most
// 10 characters.
std::string NormalizeName(std::string_view name) {
  std::string out;
  for (char c : StrFunc::UpperCaseCP1250(name))
    if (static_cast<unsigned char>(c) > 32) out += c;
  // Blanks are dropped before the cut, so "AB C" becomes "ABC", and a long name keeps its first 10
  // remaining characters.
  if (out.size() > static_cast<std::size_t>(kDbfMaxNameLength)) out.resize(kDbfMaxNameLength);
  return out;
}

// An exact comparison; DbfAddField calls it with candidates that are already upper-cased and
// stripped.
bool HasName(const TDbfFieldTable& table, const std::string& name) {
  return std::any_of(table.begin(), table.end(), [&](const TDbfFieldEntry& e) { return e.name == name; });
}

// Year, month, day of today as the header stores them.
void PutToday(std::string& s, std::size_t at) {
  std::uint16_t y = 0, m = 0, d = 0, dow = 0;
  DecodeToday(y, m, d, dow);
  int year = y - 1900;
  if (year >= 100) year -= 100;
  // Only the low byte of the adjusted year fits in the header.
  s[at] = static_cast<char>(year & 0xFF);
  s[at + 1] = static_cast<char>(m);
  s[at + 2] = static_cast<char>(d);
}

// DbfReadStructure and TDBF::Open accept these three version bytes; DbfCreate only writes 0x03 or
// 0x83.
bool KnownVersion(std::uint8_t v) { return v == 0x03 || v == 0x83 || v == 0xF5; }

// Applies the lengths a type imposes; false for an unknown type.
bool ApplyTypeRule(TDbfFieldEntry& e) {
  // This changes the caller's table, so DbfCreate's descriptors and record length use the
  // corrected type and lengths.
  e.type = StrFunc::UpperCharAscii(e.type);
  switch (e.type) {
    // 'C' and 'G' keep the caller's length.
    case 'C': case 'G': e.decimals = 0; return true;
    case 'D': e.length = 8; e.decimals = 0; return true;
    case 'L': e.length = 1; e.decimals = 0; return true;
    case 'M': e.length = 10; e.decimals = 0; return true;
    case 'F': case 'N': return true;
    default: return false;
  }
}

std::uint32_t ReadAll(FileApi& api, int handle, std::int64_t pos, void* buf, std::size_t count) {
  std::size_t done = 0;
  const std::uint32_t e = api.ReadAt(handle, pos, buf, count, done);
  if (e != 0) return e;
  // A short read, such as a header cut off by the end of the file, counts as a failure just like
  // an error from the file layer.
  return done == count ? 0 : winerr::kInvalidAccess;
}

}  // namespace

bool DbfAddField(TDbfFieldTable& table, char type, std::uint8_t length, std::uint8_t decimals,
                 std::string_view name) {
  // The limit is checked before anything else, so a full table is left unchanged.
  if (table.size() >= static_cast<std::size_t>(kDbfMaxFields)) return false;
  std::string full;
  for (char c : StrFunc::UpperCaseCP1250(name))
    if (static_cast<unsigned char>(c) > 32) full += c;
  // A name that is blank or empty gives an empty candidate; it is still added, and DbfCreate
  // refuses it later as kDbfBadName.
  std::string candidate = full.substr(0, kDbfMaxNameLength);
  // The suffix grows with the counter; the stem shrinks so that the name
  // never passes 10 characters (8 + "_9", 7 + "_10", 6 + "_100").
  for (int n = 1; HasName(table, candidate); ++n) {
    const std::string suffix = std::string("_").append(std::to_string(n));
    // Example: "CUSTOMERNAME" first tries "CUSTOMERNA"; if that is taken, n = 1 gives
    // "CUSTOMER_1". A short name like "ID" becomes "ID_1".
    candidate = full.substr(0, kDbfMaxNameLength - suffix.size()) + suffix;
  }
  // Type and lengths are stored unchecked; DbfCreate applies the type rules and the limits.
  table.push_back(TDbfFieldEntry{type, length, decimals, candidate});
  return true;
}

std::string DbfFileName(std::string_view fileName) {
  // For example, "a.Dbf" is kept as it is, and "a.txt" becomes "a.dbf".
  if (StrFunc::UpperCaseCP1250(simplestrfunc::ExtractExtNoDot(fileName)) == "DBF") return std::string(fileName);
  return simplestrfunc::ChangeExt(fileName, "dbf");
}

std::uint8_t DbfCreate(TDbfFieldTable& table, std::string_view fileName, bool overwrite) {
  // An empty table is also reported as kDbfTooManyFields.
  if (table.empty() || table.size() > static_cast<std::size_t>(kDbfMaxFields)) return kDbfTooManyFields;
  // Everything is checked before the file is touched: a refused table leaves
  // no half-written file behind.
  std::vector<std::string> seen;
  // Starts at 1 for the delete-flag byte that comes before the fields.
  std::uint32_t recordLength = 1;
  bool memo = false;
  for (TDbfFieldEntry& e : table) {
    if (!ApplyTypeRule(e)) return kDbfBadType;
    const std::string written = NormalizeName(e.name);
    // The length test uses the raw name, so "A B C D E F" (11 characters) is refused even though
    // it would shrink to 6. Duplicates are compared after normalizing, so "ab" and "AB" collide.
    if (written.empty() || e.name.size() > static_cast<std::size_t>(kDbfMaxNameLength) ||
        std::find(seen.begin(), seen.end(), written) != seen.end())
      return kDbfBadName;
    seen.push_back(written);
    memo = memo || e.type == 'M';
    recordLength += e.length;
  }
  // The sum is at most 1 + 255 * 255, so it cannot overflow. It is checked here before being
  // stored in two bytes.
  if (recordLength > static_cast<std::uint32_t>(kDbfMaxRecordLength)) return kDbfRecordTooLong;

  // Example: 3 fields give 32 + 96 + 1 = 129.
  const std::uint32_t headerLength = kHeaderSize + kDescriptorSize * static_cast<std::uint32_t>(table.size()) + 1;
  // The buffer starts as zeros, so the record count, the reserved bytes and the name padding all
  // stay zero.
  std::string header(headerLength, '\0');
  header[0] = static_cast<char>(memo ? 0x83 : 0x03);
  PutToday(header, 1);
  StoreLittleEndian(&header[8], headerLength, 2);
  StoreLittleEndian(&header[10], recordLength, 2);
  // Example: fields of length 10 and 8 get displacements 1 and 11.
  std::uint32_t displacement = 1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TDbfFieldEntry& e = table[i];
    const std::size_t at = kHeaderSize + kDescriptorSize * i;
    // Normalized again because the table may hold lower-case letters or blanks. A name has at most
    // 10 bytes, so byte 10 of the descriptor stays zero.
    const std::string name = NormalizeName(e.name);
    std::memcpy(&header[at], name.data(), name.size());
    header[at + 11] = e.type;
    StoreLittleEndian(&header[at + 12], displacement, 4);
    header[at + 16] = static_cast<char>(e.length);
    header[at + 17] = static_cast<char>(e.decimals);
    displacement += e.length;
  }
  header[headerLength - 1] = 0x0D;

  FileApi& api = Files();
  const std::string os = ToOsPath(DbfFileName(fileName));
  bool exists = false;
  // If Exists itself fails, the check is skipped and the file is created anyway.
  if (!overwrite && api.Exists(os, exists) == 0 && exists) return kDbfExists;
  int handle = -1;
  if (api.Open(os, FileOpenFlags{true, true, false, false}, handle) != 0) return kDbfCannotCreate;
  std::size_t done = 0;
  bool ok = api.WriteAt(handle, 0, header.data(), header.size(), done) == 0;
  ok = ok && api.Sync(handle) == 0;
  // Close runs before ok is tested, so the handle is closed even after a failed write or sync.
  ok = api.Close(handle) == 0 && ok;
  if (!ok) {
    // The partly written file is removed, so a failed create leaves nothing behind.
    api.Remove(os);
    return kDbfCannotCreate;
  }
  return kDbfCreated;
}

std::uint8_t DbfReadStructure(TDbfFieldTable& table, std::uint32_t& recordCount, std::string_view fileName,
                              std::uint16_t& recordLength) {
  // On result 1 or 2 the table is empty, and recordCount and recordLength are left unchanged.
  table.clear();
  FileApi& api = Files();
  int handle = -1;
  if (api.Open(ToOsPath(fileName), FileOpenFlags{}, handle) != 0) return 1;
  std::uint8_t head[kHeaderSize];
  if (ReadAll(api, handle, 0, head, sizeof head) != 0) {
    api.Close(handle);
    return 1;
  }
  if (!KnownVersion(head[0])) {
    api.Close(handle);
    return 2;
  }
  recordCount = static_cast<std::uint32_t>(LoadLittleEndian(head + 4, 4));
  recordLength = static_cast<std::uint16_t>(LoadLittleEndian(head + 10, 2));
  const auto headerLength = static_cast<std::uint32_t>(LoadLittleEndian(head + 8, 2));
  std::uint8_t block[kDescriptorSize];
  for (std::uint32_t at = kHeaderSize; table.size() < static_cast<std::size_t>(kDbfMaxFields); at += kDescriptorSize) {
    // A block past the header length is record data, not a descriptor.
    if (headerLength >= kHeaderSize + 1 && at + kDescriptorSize > headerLength) break;
    if (ReadAll(api, handle, at, block, sizeof block) != 0 || block[0] == 0x0D) break;
    TDbfFieldEntry e;
    e.type = static_cast<char>(block[11]);
    e.length = block[16];
    e.decimals = block[17];
    // The name ends at the first zero byte or after 10 bytes.
    for (int i = 0; i < kDbfMaxNameLength && block[i] != 0; ++i) e.name += static_cast<char>(block[i]);
    table.push_back(e);
  }
  api.Close(handle);
  // Returns 0 even when no descriptor was found; TDbfFile refuses an empty table.
  return 0;
}

TDBF::~TDBF() {
  if (file >= 0) Complete();
}

bool TDBF::Open(std::string_view name, std::uint32_t minHeaderLength) {
  // A second Open on the same object is refused.
  if (file >= 0) return false;
  FileApi& api = Files();
  int handle = -1;
  if (api.Open(ToOsPath(name), FileOpenFlags{true, false, false, false}, handle) != 0) return false;
  auto refuse = [&]() {
    api.Close(handle);
    return false;
  };
  std::uint8_t head[12];
  std::int64_t size = 0;
  // Only the first 12 header bytes are needed here; the descriptors are read by DbfReadStructure.
  if (ReadAll(api, handle, 0, head, sizeof head) != 0 || api.Size(handle, size) != 0 || !KnownVersion(head[0]))
    return refuse();
  const auto headLength = static_cast<std::uint32_t>(LoadLittleEndian(head + 8, 2));
  const auto recLength = static_cast<std::uint32_t>(LoadLittleEndian(head + 10, 2));
  std::uint8_t last = 0;
  if (headLength < minHeaderLength || size < headLength ||
      (size > headLength && ReadAll(api, handle, size - 1, &last, 1) != 0))
    return refuse();
  // The records are what the file holds: the header's count is stale in a
  // file whose writer never finished. Something that is not whole records
  // is no file to append to.
  std::int64_t body = size - headLength;
  // Example: header 129, record length 19, size 168. The body is 39, 39 % 19 is 1 and the last
  // byte is 0x1A, so the body counts as 38, which is 2 records.
  const bool endMark = recLength > 1 && body % recLength == 1 && last == 0x1A;
  if (endMark) --body;
  // recLength < 2 is tested first, so the modulo never divides by zero. The count limit keeps it
  // within the 4-byte header field.
  if (recLength < 2 || body % recLength != 0 || body / recLength > 0xFFFFFFFELL) return refuse();
  // Appending goes after the last record, never after an old end mark.
  if (endMark && api.Truncate(handle, size - 1) != 0) return refuse();
  file = handle;
  completed_ = false;
  // Complete rewrites these 12 bytes; the version and both lengths stay as they were read.
  std::memcpy(header, head, sizeof header);
  headerLength = static_cast<std::uint16_t>(headLength);
  recordLength = static_cast<std::uint16_t>(recLength);
  firstRecordPosition = headLength;
  recordCount = static_cast<std::uint32_t>(body / recLength);
  sizeLessRecord = headLength + body - recLength;
  fileName = std::string(name);
  return true;
}

std::uint32_t TDBF::AppendRecord(std::string_view fieldData) {
  // fieldData leaves out the flag byte, so its size must be recordLength - 1.
  if (file < 0 || completed_ || fieldData.size() + 1 != recordLength) return winerr::kInvalidHandle;
  FileApi& api = Files();
  const std::int64_t end =
      static_cast<std::int64_t>(firstRecordPosition) + static_cast<std::int64_t>(recordCount) * recordLength;
  std::string bytes = " ";
  bytes.append(fieldData);
  std::size_t done = 0;
  const std::uint32_t e = api.WriteAt(file, end, bytes.data(), bytes.size(), done);
  if (e != 0) {
    api.Truncate(file, end);  // no torn record stays behind
    return e;
  }
  // The count grows only after a successful write.
  ++recordCount;
  return 0;
}

std::uint32_t TDBF::Complete() {
  // Later calls return the first result. Because file is reset below, the destructor does not
  // complete the file a second time.
  if (completed_) return completeResult_;
  completed_ = true;
  // A TDBF that was never opened is marked complete and reports kInvalidHandle.
  if (file < 0) return completeResult_ = winerr::kInvalidHandle;
  FileApi& api = Files();
  const std::int64_t end =
      static_cast<std::int64_t>(firstRecordPosition) + static_cast<std::int64_t>(recordCount) * recordLength;
  std::string head(reinterpret_cast<const char*>(header), sizeof header);
  StoreLittleEndian(&head[4], recordCount, 4);
  PutToday(head, 1);
  const char eof = 0x1A;
  std::size_t done = 0;
  std::uint32_t e = api.WriteAt(file, end, &eof, 1, done);
  // Cuts off anything in the file after the end mark.
  if (e == 0) e = api.Truncate(file, end + 1);
  // The header is updated only after the end of the records is in place.
  if (e == 0) e = api.WriteAt(file, 0, head.data(), head.size(), done);
  if (e == 0) e = api.Sync(file);
  const std::uint32_t c = api.Close(file);
  file = -1;
  // Close runs even after an error; the earlier error is returned ahead of Close's result.
  return completeResult_ = e != 0 ? e : c;
}

TDbfFile::TDbfFile(std::string_view name) : fileName(name) {
  std::uint32_t count = 0;
  std::uint16_t length = 0;
  // On any failure the constructor just returns with dbf empty, which Ok() reports.
  if (DbfReadStructure(fields, count, name, length) != 0) return;
  std::uint32_t sum = 1;
  for (TDbfFieldEntry& e : fields) {
    e.type = StrFunc::UpperCharAscii(e.type);
    e.name = NormalizeName(e.name);
    // The buffer has no flag byte, so each offset is the field's displacement minus 1. Example:
    // lengths 10 and 8 give offsets 0 and 10, and sum ends at 19.
    offsets.push_back(sum - 1);
    sum += e.length;
  }
  // A header that does not agree with its own descriptors is not appended to.
  if (fields.empty() || sum != length) return;
  fieldCount = static_cast<std::uint8_t>(fields.size());
  fieldTableSize = static_cast<std::uint16_t>(14 * fields.size());
  recordLength = length;
  auto opened = std::make_unique<TDBF>();
  // The minimum header length is the size that holds every descriptor just read.
  if (!opened->Open(name, kHeaderSize + kDescriptorSize * static_cast<std::uint32_t>(fields.size()) + 1)) return;
  if (opened->recordLength != recordLength) return;  // changed in between
  dbf = std::move(opened);
  // Zero bytes of the length AppendRecord expects.
  record.assign(recordLength - 1u, '\0');
}

TDbfFile::~TDbfFile() = default;

int TDbfRecordAccess::FieldIndex(std::string_view fieldName) const {
  const std::string name = NormalizeName(fieldName);
  for (std::size_t i = 0; i < file.fields.size(); ++i)
    if (file.fields[i].name == name) return static_cast<int>(i);
  return -1;
}

void TDbfRecordAccess::StoreText(int index, std::string_view text) {
  // Unknown names (index -1) and an unusable file are ignored silently.
  if (index < 0 || file.record.empty()) return;
  const TDbfFieldEntry& e = file.fields[static_cast<std::size_t>(index)];
  if (e.length == 0) return;
  std::string value;
  switch (e.type) {
    // Example, length 5: 'C' turns " ab " into "ab   ", and 'N' turns "12" into "   12".
    case 'C': value = StrFunc::PadRight(StrFunc::TrimStr(text), e.length); break;
    case 'F': case 'N': value = StrFunc::PadLeft(StrFunc::TrimStr(text), e.length); break;
    default: value = std::string(text); break;
  }
  // Only the bytes of the new value are copied; a shorter value in a field of another type leaves
  // the rest of the field as it was.
  std::memcpy(&file.record[file.offsets[static_cast<std::size_t>(index)]], value.data(),
              std::min<std::size_t>(value.size(), e.length));
}

void TDbfRecordAccess::SetString(std::string_view fieldName, std::string_view text) {
  StoreText(FieldIndex(fieldName), text);
}

void TDbfRecordAccess::SetInteger(std::string_view fieldName, std::int32_t value) {
  // Goes through the float picture, so an 'N' field with decimals shows them, for example "12.00".
  SetFloat(fieldName, static_cast<double>(value));
}

namespace {
std::string FloatText(const TDbfFieldEntry& e, double value) {
  std::string picture;
  if (e.decimals > 0) {
    // Example: length 8 with 2 decimals gives "#####.##". The max keeps the picture valid when
    // decimals reach length - 1.
    const int whole = std::max(0, e.length - 1 - e.decimals);
    picture = std::string(static_cast<std::size_t>(whole), '#') + "." + std::string(e.decimals, '#');
  } else {
    picture = std::string(e.length, '#');
  }
  return StrFunc::FormatPicture(picture, value);
}
}  // namespace

void TDbfRecordAccess::SetFloat(std::string_view fieldName, double value) {
  const int i = FieldIndex(fieldName);
  if (i < 0) return;
  StoreText(i, FloatText(file.fields[static_cast<std::size_t>(i)], value));
}

bool TDbfRecordAccess::FloatFits(std::string_view fieldName, double value) const {
  const int i = FieldIndex(fieldName);
  // Reports true for an unknown name because SetFloat ignores it anyway.
  if (i < 0) return true;
  if (!std::isfinite(value)) return false;
  const TDbfFieldEntry& e = file.fields[static_cast<std::size_t>(i)];
  // A number the picture cannot hold comes out as a row of '*'.
  const std::string text = FloatText(e, value);
  return text.find('*') == std::string::npos && StrFunc::TrimStr(text).size() <= e.length;
}

void TDbfRecordAccess::SetBoolean(std::string_view fieldName, bool value) {
  StoreText(FieldIndex(fieldName), value ? "T" : "F");
}

// Fills with zero bytes, not blanks; Post does not clear the record.
void TDbfRecordAccess::ClearRecord() { std::fill(file.record.begin(), file.record.end(), '\0'); }

TDbfWriter::TDbfWriter(std::string_view fileName)
    : file_(std::make_unique<TDbfFile>(fileName)), access_(std::make_unique<TDbfRecordAccess>(*file_)) {}

TDbfWriter::~TDbfWriter() {
  // The result of Finish is discarded. access_ is released before file_ because it refers to it.
  Finish();
  access_.reset();
  file_.reset();
}

std::uint32_t TDbfWriter::Post() {
  // Post and Finish both return kInvalidHandle for a file that could not be opened.
  if (!file_->dbf) return winerr::kInvalidHandle;
  return file_->dbf->AppendRecord(file_->record);
}

std::uint32_t TDbfWriter::Finish() {
  if (!file_->dbf) return winerr::kInvalidHandle;
  return file_->dbf->Complete();
}

}  // namespace kv
