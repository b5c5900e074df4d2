// The dBASE III writer: header and record bytes, names, limits, and what a
// failed write leaves behind.
#include "export/dbf32.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <filesystem>
#include <set>

#include "support/faultyfile.h"
#include "export/support/exporttables.h"

namespace kv {
namespace {

using exporttest::ReadFile;
using exporttest::TempDir;

// Reads a little-endian 32-bit value from b at offset at. Each byte is cast to unsigned char
// first, so bytes above 0x7F are not sign-extended, and the top byte is widened to uint32 before
// its 24-bit shift.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Reads a little-endian 16-bit value at offset at, the way the header stores its header and record
// lengths.
std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Names are uppercased and cut to ten characters. On a clash the end of the name gives way to "_"
// and a counter: after "MONTHLYENE" is taken, the next two names, whose first ten characters
// match, become "MONTHLYE_1" and "MONTHLYE_2".
TEST(DbfNames, ShortenedNamesStayUniqueAndWithinTenCharacters) {
  TDbfFieldTable t;
  for (const char* n : {"MonthlyEnergyA", "MonthlyEnergyB", "MonthlyEnergyC"}) ASSERT_TRUE(DbfAddField(t, 'N', 5, 0, n));
  EXPECT_EQ(t[0].name, "MONTHLYENE");
  EXPECT_EQ(t[1].name, "MONTHLYE_1");
  EXPECT_EQ(t[2].name, "MONTHLYE_2");

  // Past 9 and past 99 the stem gives way to the longer suffix.
  TDbfFieldTable same;
  // 120 copies of one ten-character name force counters of one, two and three digits. The stem
  // shrinks so that stem, underscore and counter still fill ten characters: 8+1+1, 7+1+2, 6+1+3.
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(DbfAddField(same, 'C', 1, 0, "ABCDEFGHIJ"));
  EXPECT_EQ(same[1].name, "ABCDEFGH_1");
  EXPECT_EQ(same[9].name, "ABCDEFGH_9");
  EXPECT_EQ(same[10].name, "ABCDEFG_10");
  EXPECT_EQ(same[100].name, "ABCDEF_100");
  // The set catches any two of the 120 entries that were given the same name.
  std::set<std::string> names;
  for (const auto& e : same) {
    EXPECT_LE(e.name.size(), 10u) << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
  }

  // A blank inside a name is dropped as the header drops it, so "A B" and
  // "AB" cannot end up as two fields of one name.
  TDbfFieldTable blanks;
  DbfAddField(blanks, 'C', 1, 0, "A B");
  DbfAddField(blanks, 'C', 1, 0, "ab");
  // "A B" loses its blank and "ab" is uppercased, so both would be "AB"; the second must come out
  // under a suffixed name.
  EXPECT_NE(blanks[0].name, blanks[1].name);
}

TEST(DbfNames, FileNamesGetTheDbfExtension) {
  // An existing ".dbf" extension is kept in any case, another extension is replaced, and a missing
  // one is added.
  EXPECT_EQ(DbfFileName("/x/export.txt"), "/x/export.dbf");
  EXPECT_EQ(DbfFileName("/x/EXPORT.DBF"), "/x/EXPORT.DBF");
  EXPECT_EQ(DbfFileName("/x/export"), "/x/export.dbf");
}

TEST(DbfFile, HeaderRecordsAndFinishedFileAreByteExact) {
  TempDir dir;
  TDbfFieldTable t;
  // Lowercase 'n' is accepted and stored as 'N', as checked after DbfCreate.
  DbfAddField(t, 'n', 4, 0, "Num");
  DbfAddField(t, 'F', 15, 3, "Amount");
  DbfAddField(t, 'C', 5, 0, "Text");
  DbfAddField(t, 'L', 9, 0, "Flag");  // logical fields are one byte whatever is asked
  // Date fields are fixed at eight characters, so the 3 asked for here becomes 8.
  DbfAddField(t, 'D', 3, 0, "Day");
  const std::string file = dir / "t.dbf";
  // DbfCreate normalizes the table in place (type letters, logical and date lengths). A second
  // call on the same path returns kDbfExists and does not overwrite the file.
  ASSERT_EQ(DbfCreate(t, file, false), kDbfCreated);
  EXPECT_EQ(t[0].type, 'N');
  EXPECT_EQ(t[3].length, 1);
  EXPECT_EQ(t[4].length, 8);
  EXPECT_EQ(DbfCreate(t, file, false), kDbfExists);
  {
    TDbfWriter w(file);
    ASSERT_TRUE(w.Ok());
    // Field names are matched regardless of case and surrounding blanks ("num", "AMOUNT", " text
    // "). An unknown name such as "NoSuchField" is ignored, and Post still succeeds.
    w.SetInteger("num", 12);
    w.SetFloat("AMOUNT", 1.5);
    w.SetString(" text ", "ab");
    w.SetBoolean("Flag", true);
    w.SetString("Day", "20260105");
    w.SetString("NoSuchField", "zzz");
    ASSERT_EQ(w.Post(), 0u);
    // After ClearRecord, fields not set again are written as zero bytes, and the over-long Text
    // value is cut to its five characters.
    w.ClearRecord();
    w.SetInteger("Num", -5);
    w.SetFloat("Amount", -1234.5678);
    w.SetString("Text", "toolongtext");
    ASSERT_EQ(w.Post(), 0u);
    // Posting again without changes writes the same buffer a second time; that is the third
    // record.
    ASSERT_EQ(w.Post(), 0u);
    ASSERT_EQ(w.Finish(), 0u);
  }
  const std::string b = ReadFile(file);
  // The header is 32 file-header bytes, one 32-byte descriptor per field and a 0x0D terminator:
  // 32+160+1 = 193. The record is the deletion-flag byte plus the field lengths: 1+4+15+5+1+8 =
  // 34.
  const std::uint32_t header = 32 + 32 * 5 + 1, record = 1 + 4 + 15 + 5 + 1 + 8;
  // Three records, plus the 0x1A end mark that Finish appends.
  ASSERT_EQ(b.size(), header + 3 * record + 1);
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x03);
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900, and 100 is subtracted once it reaches 100. The month byte holds 1 to
  // 12, and the day byte holds the day of the month.
  EXPECT_EQ(static_cast<unsigned char>(b[1]), (tm.tm_year >= 100 ? tm.tm_year - 100 : tm.tm_year));
  EXPECT_EQ(static_cast<unsigned char>(b[2]), tm.tm_mon + 1);
  EXPECT_EQ(static_cast<unsigned char>(b[3]), tm.tm_mday);
  // Bytes 4-7 hold the record count, bytes 8-9 the header length and bytes 10-11 the record
  // length.
  EXPECT_EQ(U32(b, 4), 3u);
  EXPECT_EQ(U16(b, 8), header);
  EXPECT_EQ(U16(b, 10), record);
  // Second descriptor: name, type, displacement, length, decimals.
  EXPECT_EQ(b.substr(32 + 32, 11), std::string("AMOUNT\0\0\0\0\0", 11));
  EXPECT_EQ(b[32 + 32 + 11], 'F');
  EXPECT_EQ(U32(b, 32 + 32 + 12), 5u);
  EXPECT_EQ(b[32 + 32 + 16], 15);
  EXPECT_EQ(b[32 + 32 + 17], 3);
  EXPECT_EQ(b[header - 1], 0x0D);
  // The first record holds a blank deletion flag, then Num right-aligned in 4, then Amount
  // right-aligned in 15 with 3 decimals. Text follows, padded with blanks to 5, then the logical
  // 'T' and the date string as it was set.
  EXPECT_EQ(b.substr(header, record), std::string(" ") + "  12" + "          1.500" + "ab   " + "T" + "20260105");
  // The cleared record: a blank text field is blank, the rest zero bytes.
  EXPECT_EQ(b.substr(header + record, record),
            std::string(" ") + "  -5" + "      -1234.568" + "toolo" + std::string(1 + 8, '\0'));
  EXPECT_EQ(b.back(), 0x1A);

  // Appending again takes the old end mark away first.
  {
    // Reopening takes RecordCount from the file. The old end mark is removed before appending, and
    // the writer's destruction writes it again, since this block never calls Finish.
    TDbfWriter w(file);
    ASSERT_TRUE(w.Ok());
    EXPECT_EQ(w.RecordCount(), 3u);
    w.SetInteger("Num", 7);
    ASSERT_EQ(w.Post(), 0u);
  }
  const std::string c = ReadFile(file);
  ASSERT_EQ(c.size(), header + 4 * record + 1);
  EXPECT_EQ(U32(c, 4), 4u);
  // Exactly one 0x1A after the header shows that the old mark was taken out, not left between
  // records.
  EXPECT_EQ(std::count(c.begin() + header, c.end(), '\x1A'), 1);
  EXPECT_EQ(c.back(), 0x1A);

  TDbfFieldTable back;
  std::uint32_t count = 0;
  std::uint16_t length = 0;
  // DbfReadStructure returns 0 when it has read the descriptors, the record count and the record
  // length back from the file.
  ASSERT_EQ(DbfReadStructure(back, count, file, length), 0);
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[1].name, "AMOUNT");
  EXPECT_EQ(back[4].type, 'D');
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(length, record);
}

TEST(DbfFile, AFileLeftUnfinishedCountsTheRecordsItHolds) {
  TempDir dir;
  TDbfFieldTable t;
  DbfAddField(t, 'C', 3, 0, "A");
  const std::string file = dir / "u.dbf";
  ASSERT_EQ(DbfCreate(t, file, true), kDbfCreated);
  // Two records on disk, header still saying none, no end mark: a writer
  // that never finished.
  {
    std::string b = ReadFile(file);
    // Two records of 1+3 bytes each are appended by hand. The header count stays 0, and no end
    // mark follows.
    b += " abc xyz";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << b;
  }
  {
    TDbfWriter w(file);
    ASSERT_TRUE(w.Ok());
    // The count comes from the file size, not the header: (73 - 65) / 4 = 2.
    EXPECT_EQ(w.RecordCount(), 2u);
    w.SetString("A", "new");
    ASSERT_EQ(w.Post(), 0u);
  }
  const std::string b = ReadFile(file);
  EXPECT_EQ(U32(b, 4), 3u);
  // The header here is 32+32+1 = 65 bytes; after it come the three records and a single end mark.
  EXPECT_EQ(b.substr(32 + 32 + 1), " abc xyz new\x1A");

  // Half a record is not something to append to.
  std::ofstream(file, std::ios::binary | std::ios::app) << "ab";
  const std::string before = ReadFile(file);
  {
    TDbfWriter w(file);
    EXPECT_FALSE(w.Ok());
  }
  EXPECT_EQ(ReadFile(file), before);
}

TEST(DbfFile, MemoFieldSetsTheVersionByte) {
  TempDir dir;
  TDbfFieldTable t;
  // Memo fields get length 10 and decimals 0, whatever is asked. DbfCreate adds the extension to
  // "m", and the version byte becomes 0x83 instead of 0x03.
  DbfAddField(t, 'm', 0, 2, "Notes");
  ASSERT_EQ(DbfCreate(t, dir / "m", true), kDbfCreated);
  const std::string b = ReadFile(dir / "m.dbf");
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x83);
  EXPECT_EQ(b[32 + 16], 10);
  EXPECT_EQ(b[32 + 17], 0);
}

TEST(DbfFile, RefusedDefinitionsWriteNothing) {
  TempDir dir;
  struct Case {
    const char* what;
    TDbfFieldTable table;
    std::uint8_t result;
  };
  TDbfFieldTable wide;
  // 65 fields of 255 bytes give a record of 1 + 65*255 = 16576 bytes, which is over the limit.
  for (int i = 0; i < 65; ++i) DbfAddField(wide, 'C', 255, 0, std::string("F").append(std::to_string(i)));
  TDbfFieldTable many;
  // kDbfMaxFields fields fill the table, and DbfAddField then refuses one more. tooMany therefore
  // goes past the limit through push_back.
  for (int i = 0; i < kDbfMaxFields; ++i) DbfAddField(many, 'C', 1, 0, std::string("F").append(std::to_string(i)));
  EXPECT_FALSE(DbfAddField(many, 'C', 1, 0, "OneMore"));
  TDbfFieldTable tooMany = many;
  tooMany.push_back({'C', 1, 0, "EXTRA"});
  std::vector<Case> cases = {
      {"unknown type", {{'C', 3, 0, "A"}, {'X', 3, 0, "B"}}, kDbfBadType},
      {"no fields", {}, kDbfTooManyFields},
      {"256 fields", tooMany, kDbfTooManyFields},
      {"record over 16384 bytes", wide, kDbfRecordTooLong},
      {"name over 10 characters", {{'C', 3, 0, "ELEVENCHARS"}}, kDbfBadName},
      {"repeated name", {{'C', 3, 0, "A"}, {'N', 3, 0, "A"}}, kDbfBadName},
  };
  for (auto& c : cases) {
    const std::string file = dir / "r.dbf";
    // Every refused definition must return its own code and leave no file behind.
    EXPECT_EQ(DbfCreate(c.table, file, true), c.result) << c.what;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
  }
  // A table of exactly kDbfMaxFields fields is accepted.
  EXPECT_EQ(DbfCreate(many, dir / "many.dbf", true), kDbfCreated);
}

TEST(DbfFile, FailedWritesAreReportedAndLeaveNoTornRecord) {
  TempDir dir;
  TDbfFieldTable t;
  DbfAddField(t, 'C', 10, 0, "Text");
  const std::string file = dir / "f.dbf";
  // FaultyFileApi wraps the current file API. SetFiles installs it and returns the previous API,
  // which is put back before reading the file.
  FaultyFileApi faulty(Files());
  FileApi* old = SetFiles(&faulty);
  faulty.FailNth(FileOp::kWrite, 1, winerr::kDiskFull);
  // When the first write fails, DbfCreate reports kDbfCannotCreate and leaves no partial file.
  EXPECT_EQ(DbfCreate(t, file, true), kDbfCannotCreate);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_EQ(DbfCreate(t, file, true), kDbfCreated);
  {
    TDbfWriter w(file);
    ASSERT_TRUE(w.Ok());
    w.SetString("Text", "first");
    ASSERT_EQ(w.Post(), 0u);
    faulty.FailNth(FileOp::kWrite, 1, winerr::kDiskFull, 4);
    w.SetString("Text", "second");
    // The injected failure makes this Post return disk-full; the size check below shows no torn
    // part of it on disk.
    EXPECT_EQ(w.Post(), winerr::kDiskFull);
    // Posting again after the failure writes the record whole, so "second" appears once and
    // complete.
    ASSERT_EQ(w.Post(), 0u);
    faulty.FailNth(FileOp::kSync, 1, winerr::kIoDevice);
    // A failed sync in Finish becomes Finish's result, yet the end mark is still present: 65 +
    // 2*11 + 1 bytes.
    EXPECT_EQ(w.Finish(), winerr::kIoDevice);
  }
  SetFiles(old);
  const std::string b = ReadFile(file);
  const std::size_t header = 32 + 32 + 1;
  ASSERT_EQ(b.size(), header + 2 * 11 + 1);
  EXPECT_EQ(b.substr(header, 22), " first      second    ");
}

// The writer's parts on their own: the file object it opens, the record
// buffer with the field table read back, and the field access over them.
TEST(DbfFile, TheOpenTableFileTheRecordAndTheFieldAccess) {
  TempDir dir;
  TDbfFieldTable t;
  DbfAddField(t, 'N', 4, 0, "Num");
  DbfAddField(t, 'c', 3, 0, " name ");
  const std::string file = dir / "o.dbf";
  ASSERT_EQ(DbfCreate(t, file, true), kDbfCreated);
  const std::uint32_t header = 32 + 2 * 32 + 1, record = 1 + 4 + 3;
  {
    // TDbfFile opens the table, reads its descriptors back into fields, and keeps the TDBF object
    // in dbf plus a record buffer.
    TDbfFile f(file);
    ASSERT_NE(f.dbf, nullptr);
    EXPECT_EQ(f.fieldCount, 2);
    EXPECT_EQ(f.fieldTableSize, 28);
    EXPECT_EQ(f.recordLength, record);
    EXPECT_EQ(f.fields[1].type, 'C');
    // The blanks around " name " are dropped, and the name is uppercased.
    EXPECT_EQ(f.fields[1].name, "NAME");
    // 32 + 2*32 + 1 = 97.
    EXPECT_EQ(f.dbf->headerLength, header);
    EXPECT_EQ(f.dbf->firstRecordPosition, header);
    EXPECT_EQ(f.dbf->recordCount, 0u);
    TDbfRecordAccess access(f);
    EXPECT_EQ(access.FieldIndex("name"), 1);
    EXPECT_EQ(access.FieldIndex("none"), -1);
    access.SetInteger("num", 7);
    access.SetString("Name", "xy");
    // The buffer holds only the field bytes, without a deletion flag: "   7" right-aligned in 4,
    // then "xy " padded to 3.
    EXPECT_EQ(f.record, "   7xy ");
    ASSERT_EQ(f.dbf->AppendRecord(f.record), 0u);
    // AppendRecord accepts only a buffer of exactly recordLength - 1 bytes; "short" has 5, not 7.
    EXPECT_EQ(f.dbf->AppendRecord("short"), winerr::kInvalidHandle);  // not one record
    access.ClearRecord();
    // ClearRecord fills the whole buffer with zero bytes.
    EXPECT_EQ(f.record, std::string(record - 1, '\0'));
  }  // freeing the file object completes the file
  std::string b = ReadFile(file);
  ASSERT_EQ(b.size(), header + record + 1);
  EXPECT_EQ(U32(b, 4), 1u);
  // AppendRecord put the blank deletion flag in front, so the stored record is " " + "   7xy ".
  EXPECT_EQ(b.substr(header), "    7xy \x1A");

  TDBF dbf;
  // Open reads the header and the count, and cuts the end mark off the file so records can follow.
  ASSERT_TRUE(dbf.Open(file));
  EXPECT_EQ(dbf.recordCount, 1u);
  // The file size less one record: 105 - 8 = 97.
  EXPECT_EQ(dbf.sizeLessRecord, static_cast<std::int64_t>(header));
  EXPECT_EQ(std::filesystem::file_size(file), header + record);  // the end mark cut off
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dbf.header), 12), b.substr(0, 12));
  ASSERT_EQ(dbf.AppendRecord("  -1abc"), 0u);
  EXPECT_EQ(dbf.Complete(), 0u);
  // After Complete has written the count and the end mark, further appends are refused.
  EXPECT_EQ(dbf.AppendRecord("  -2abc"), winerr::kInvalidHandle);  // completed
  b = ReadFile(file);
  EXPECT_EQ(U32(b, 4), 2u);
  EXPECT_EQ(b.substr(header), "    7xy    -1abc\x1A");

  // Refused files stay as they were: an unknown version, and a header too
  // short for the descriptors the caller read.
  for (const std::uint32_t minHeader : {33u, header + 32}) {
    std::string other = b;
    if (minHeader == 33u) other[0] = 0x04;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
    TDBF refused;
    EXPECT_FALSE(refused.Open(file, minHeader)) << minHeader;
    EXPECT_EQ(ReadFile(file), other) << minHeader;
  }
}

}  // namespace
}  // namespace kv
