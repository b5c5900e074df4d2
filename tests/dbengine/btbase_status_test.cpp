// Status texts, core recoding, the type table, the collating sequence and the
// data-file test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "dbengine/btbase.h"
#include "foundation/cp1250.h"

namespace kv {
namespace {

// Texts are compared exactly as stored, truncations included. 9500 and 9899 share one text, yet
// 9501 between them is unknown, so only listed codes have texts.
TEST(StatusText, TextsByCodeIncludingTheirOddities) {
  struct Case {
    std::int32_t code;
    const char* text;
  } const cases[] = {
      {0, ""},
      {1, "The operation parameter is invalid."},
      {4, "The key value cannot be found."},
      {9, "The operation encountered an end-of-file mark."},
      {38, "Recbase enountered a transaction control file I/O error."},
      {52, "Unknown error code: 52"},
      {178, "Directory not in database"},
      {200, "Unknown error code: 200"},
      {250, "Unknown error code: 250"},
      {-5, "Unknown error code: -5"},
      {3000, "The Recbase engine router encountered a memory allocation error"},
      {3007, "Unknown error code: 3007"},
      {3132, "Unsupported Function"},
      {9011, "dBase conversion: End of file"},
      {9028, "dBase conversion: Error writing to dump fil"},
      {9500, "Reserved for IoResult error codes (subtract 9500)"},
      {9899, "Reserved for IoResult error codes (subtract 9500)"},
      {9501, "Unknown error code: 9501"},
      {9900, "Invalid path name (general) (or \"drive not ready\" in Windows & protected mode)"},
      {9908, "Invalid file access mode (general)"},
      {10000, "Number of page buffers is less than MaxHeight (BTInitIsam)"},
      {10002, "Serious I/O error in save mode (BTDeleteRec"},
      {10065, "Attempt to write to a read-only fileblock (general);"},
      {10205, "Data record is locked (BTGetRecReadOnly)"},
      {10426, "Position invalid"},
      {10480, "Operating system's locking function not working (BTOpenFileBlock)"},
      {10481, "Unknown error code: 10481"},
  };
  // The code is streamed on failure so the failing entry is named.
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.code), c.text) << c.code;
}

TEST(StatusText, EveryRangeHasItsFullList) {
  // A dropped or misnumbered entry shows up as a missing count in its range.
  auto known = [](int from, int to) {
    int n = 0;
    for (int c = from; c <= to; ++c)
      if (StatusText(c).rfind("Unknown error code: ", 0) != 0) ++n;
    return n;
  };
  EXPECT_EQ(known(1, 200), 140);
  EXPECT_EQ(known(3000, 3999), 39);
  EXPECT_EQ(known(9000, 9999), 33);
  EXPECT_EQ(known(10000, 20000), 91);
  // The gaps between the ranges hold no texts, so a code misnumbered into a gap is caught too.
  EXPECT_EQ(known(201, 2999) + known(4000, 8999), 0);
}

TEST(RecodeCoreError, MapsCoreNumbersAndKeepsTheRest) {
  // Several core numbers collapse onto one status: nine onto 9, and two each onto 2, 4, 43, 85 and
  // 103. Anything unmapped, zero and negatives included, passes through unchanged.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {9902, 18},  {9903, 11},  {10070, 2},   {10075, 2},   {10080, 3},  {10164, 6},
      {10200, 4},  {10270, 4},  {10210, 9},   {10240, 9},   {10245, 9},  {10250, 9},
      {10260, 9},  {10275, 9},  {10280, 9},   {10285, 9},   {10420, 9},  {10215, 19},
      {10230, 5},  {10425, 43}, {10426, 43},  {10411, 101}, {10412, 102}, {10460, 103},
      {10470, 103}, {10465, 104}, {10065, 85}, {10399, 85},
      // unmapped: unchanged
      {0, 0},      {4, 4},      {10205, 10205}, {10255, 10255}, {9900, 9900}, {-1, -1},
  };
  for (auto [core, status] : cases) EXPECT_EQ(RecodeCoreError(core), status) << core;
}

// The code given at construction comes back from Code(), and the one-argument form leaves it 0.
TEST(EbtEngineError, CarriesMessageAndCode) {
  try {
    throw EbtEngineError("boom", 10205);
  } catch (const EbtEngineError& e) {
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_EQ(e.Code(), 10205);
  }
  EXPECT_EQ(EbtEngineError("x").Code(), 0);
}

// Each row gives the name, the fixed size, the data size for a declared size of 31, and the key
// width. String and array types have fixed size 0 and take 31 from the declaration. Float types
// take a 10-byte key whatever their storage size, DateTime a 9-byte one, and an unknown code gets
// -1.
TEST(FieldTypes, SizesNamesAndKeyWidths) {
  struct Case {
    std::uint8_t code;
    const char* name;
    int size, data31, key31;
  } const cases[] = {
      {0, "ShortInt", 1, 1, 1},   {1, "Byte", 1, 1, 1},        {2, "Boolean", 1, 1, 1},
      {3, "Longint", 4, 4, 4},    {4, "SmallInt", 2, 2, 2},    {5, "Word", 2, 2, 2},
      {6, "Longint", 4, 4, 4},    {7, "LongWord", 4, 4, 4},    {8, "Int64", 8, 8, 8},
      {9, "DateTime", 8, 8, 9},   {10, "LString", 0, 31, 31},  {11, "Single", 4, 4, 10},
      {12, "Single", 8, 8, 10},   {13, "Real48", 6, 6, 10},    {14, "Double", 8, 8, 10},
      {15, "Extended", 10, 10, 10}, {16, "ByteArray", 0, 31, 31}, {17, "Date", 4, 4, 4},
      {18, "Time", 4, 4, 4},      {19, "WString", 0, 31, 31},  {20, "Unknown", 0, 0, -1},
      {0x80 | 14, "Double", 8, 8, 10},  // the high bit is ignored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldTypeName(c.code), c.name) << int(c.code);
    EXPECT_EQ(FieldTypeSize(c.code), c.size) << int(c.code);
    EXPECT_EQ(DataSize(c.code, 31), c.data31) << int(c.code);
    EXPECT_EQ(KeySegmentSize(c.code, 31), c.key31) << int(c.code);
  }
  // Date and Time count as integers, while DateTime counts as a float.
  EXPECT_TRUE(IsIntegerType(kFtDate));
  EXPECT_TRUE(IsIntegerType(kFtTime));
  EXPECT_FALSE(IsIntegerType(kFtDateTime));
  EXPECT_TRUE(IsFloatType(kFtDateTime));
  EXPECT_FALSE(IsNumericType(kFtByteArray));
  EXPECT_FALSE(IsNumericType(kFtLString));
  EXPECT_TRUE(IsTextType(kFtWString));
}

TEST(DefaultAcs, CzechOrder) {
  using namespace kv::literals;
  const TAcsBlock& acs = DefaultAcs();
  // Byte 0 is a marker and bytes 1..8 hold the sequence's name. The weights follow from byte 9,
  // one per character code.
  EXPECT_EQ(acs[0], 0xAC);
  EXPECT_EQ(std::string(acs.begin() + 1, acs.begin() + 9), "vt_w1250");
  // Returns the weight of the first byte of ch. The _cp literals give single-byte text, so each
  // accented letter indexes its own slot.
  auto w = [&](std::string_view ch) { return acs[9 + static_cast<std::uint8_t>(ch[0])]; };
  // Case, and á against A, compare equal. Č, Ř and Ž get weights between their base letter and the
  // next one.
  EXPECT_EQ(w("a"), w("A"));
  EXPECT_EQ(w("á"_cp), w("A"));
  EXPECT_LT(w("C"), w("Č"_cp));
  EXPECT_LT(w("Č"_cp), w("D"));
  EXPECT_LT(w("R"), w("ř"_cp));
  EXPECT_LT(w("ř"_cp), w("S"));
  EXPECT_EQ(w("ů"_cp), w("U"));
  EXPECT_LT(w("Z"), w("Ž"_cp));
  EXPECT_LT(w("Ž"_cp), w("["));
  EXPECT_EQ(w("§"_cp), 0x6E);
  EXPECT_EQ(w("0"), '0');  // below 0x41 nothing moves
  EXPECT_EQ(w("{"), '{');  // unlisted keeps its own value

  // The copying getter fills a caller's block with the same bytes.
  TAcsBlock copy{};
  GetDefaultAcs(copy);
  EXPECT_EQ(copy, acs);
}

class FileTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps separate test processes from sharing it.
  std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir()) /
                               ("btbase_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes the bytes as a binary file in the fixture folder and returns its path.
  std::string Write(const char* name, std::string_view bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
};

TEST_F(FileTest, SaveDefaultAcsFileWritesTheBlock) {
  const std::string p = (dir_ / "table.alt").string();
  ASSERT_TRUE(SaveDefaultAcsFile(p));
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), kAcsSize);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), DefaultAcs().begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  // A successful save leaves no .tmp file beside the target.
  EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
  // A missing parent folder makes the save fail; the folder is not created.
  EXPECT_FALSE(SaveDefaultAcsFile((dir_ / "missing" / "x.alt").string()));
}

TEST_F(FileTest, DetectDataFileKind) {
  // Kind 1 is a file starting with two 0xFF bytes and kind 2 one starting with "FC". A file
  // shorter than two bytes, a different start, an absent path or a folder all give 0.
  EXPECT_EQ(DetectDataFileKind(Write("own.dat", "\xFF\xFF\x01\x02")), 1);
  EXPECT_EQ(DetectDataFileKind(Write("rb.dat", "FC\x00\x10")), 2);
  EXPECT_EQ(DetectDataFileKind(Write("one.dat", "F")), 0);
  EXPECT_EQ(DetectDataFileKind(Write("empty.dat", "")), 0);
  EXPECT_EQ(DetectDataFileKind(Write("other.dat", "CF")), 0);
  EXPECT_EQ(DetectDataFileKind(Write("half.dat", "\xFF\x00")), 0);
  EXPECT_EQ(DetectDataFileKind((dir_ / "absent.dat").string()), 0);
  EXPECT_EQ(DetectDataFileKind(dir_.string()), 0);  // a folder reads nothing
}

}  // namespace
}  // namespace kv
