// Table structure definition, the record buffer, typed row access and defaults.
#include "dbengine/bttablestruct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace ssf = simplestrfunc;

// The fixed clock's date, and its time of day in milliseconds after midnight: (13 * 3600 + 45 * 60
// + 30) * 1000 = 49,530,000 ms, which the Defaults test expects back as 13:45:30.
const std::int32_t kToday = ssf::DMYToDayNumber(12, 12, 2026);
const std::int32_t kNowMs = (13 * 3600 + 45 * 60 + 30) * 1000;

// Combines the two constants into one TbtDateTime, so defaults that resolve to "today" or "now"
// give the same value in every run.
TbtDateTime FixedClock() { return ssf::ComposeDateTime(kToday, kNowMs); }

// Installs FixedClock for the lifetime of the guard and then puts back whatever clock
// SetTableStructClock returned, so tests that run later see the clock they had before.
class ClockGuard {
 public:
  ClockGuard() : old_(SetTableStructClock(&FixedClock)) {}
  ~ClockGuard() { SetTableStructClock(old_); }

 private:
  TbtClockFn old_;
};

// Returns the message of an EbtEngineError thrown by f, or "<no error>" when f returns normally;
// any other exception type goes on up and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EbtEngineError& e) {
    return e.what();
  }
  return "<no error>";
}

// The first four bytes of a record hold the delete mark, so fields start at 4 and each one begins
// where the one before it ends: 4 + 4 (longint) = 8, + 8 (double) = 16, + 11 = 27, + 4 = 31.
TEST(TableStruct, FieldsFollowTheDeleteMarkWithoutGaps) {
  TbtTableStruct s;
  EXPECT_EQ(s.RecordLength(), 4);
  EXPECT_FALSE(s.IsDefined());
  TbtRecField* a = s.AddLongintField("a");
  TbtRecField* b = s.AddDoubleField("b");
  TbtRecField* c = s.AddField("c", kFtLString, 11);
  TbtRecField* d = s.AddField("d", kFtLongint, 99);  // fixed types ignore the size given
  EXPECT_EQ(a->offset, 4);
  EXPECT_EQ(b->offset, 8);
  EXPECT_EQ(c->offset, 16);
  EXPECT_EQ(c->size, 11);
  EXPECT_EQ(d->offset, 27);
  EXPECT_EQ(d->size, 4);
  EXPECT_EQ(s.RecordLength(), 31);
  EXPECT_TRUE(s.IsDefined());
  EXPECT_EQ(s.FieldByOffset(16), c);
  // Names are stored in upper case, so "b" comes back as "B".
  EXPECT_EQ(s.FieldNameByOffset(8), "B");
  // Offset 5 lies inside field a rather than at the start of a field, so the lookup finds nothing;
  // index 4 is one past the four fields.
  EXPECT_EQ(s.FieldIndexByOffset(5), -1);
  EXPECT_EQ(s.FieldByIndex(4), nullptr);
}

// Names are trimmed and upper-cased before they are stored, and the duplicate check runs after
// that. The record length is 4 + 4 (date) + 2 (word) = 10.
TEST(TableStruct, NamesAreUpperCasedTrimmedAndUnique) {
  using namespace kv::literals;
  TbtTableStruct s;
  EXPECT_EQ(s.AddDateField("  datum ")->name, "DATUM");
  EXPECT_EQ(ErrorOf([&] { s.AddField("Datum", kFtLongint); }), "TbtTableStruct: AddField with duplicate name");
  EXPECT_EQ(ErrorOf([&] { s.AddField("   ", kFtLongint); }), "TbtTableStruct: AddField with empty name");
  // CP1250 letters take part in the case map.
  s.AddWordField("čas"_cp.str());
  EXPECT_EQ(s.IndexOfFieldName("ČAS"_cp.str()), 1);
  EXPECT_EQ(s.IndexOfFieldName(" datum"), 0);
  EXPECT_EQ(s.IndexOfFieldName(""), -1);
  EXPECT_EQ(s.RecordLength(), 10);
}

TEST(TableStruct, UnstorableFieldsAreRefused) {
  TbtTableStruct s;
  // Each pair is refused: a string of size 0 or 257, a byte array of size 0 or 70000, a wide
  // string of size 1, and the unknown type code 20.
  for (auto [type, size] : {std::pair{kFtLString, 0}, {kFtLString, 257}, {kFtByteArray, 0}, {kFtWString, 1},
                            {std::uint8_t{20}, 4}, {kFtByteArray, 70000}})
    EXPECT_THROW(s.AddField("f", type, size), EbtEngineError) << int(type) << " " << size;
  // A refused add leaves no field behind and does not grow the record.
  EXPECT_EQ(s.FieldCount(), 0);
  EXPECT_EQ(s.RecordLength(), 4);
}

// An index is given as field names separated by ";" or ",", and spaces around the names are
// allowed.
TEST(TableStruct, IndexesOverFieldsAndTheirErrors) {
  TbtTableStruct s;
  s.AddLongintField("a");
  s.AddField("b", kFtLString, 11);
  s.AddDateField("c");

  TbtIndex* ab = s.AddUniqueIndex(" a ; b", 0);
  ASSERT_EQ(ab->SegmentCount(), 2);
  // Segment 1 is field b, so it takes b's offset 8 and size 11 from the field.
  EXPECT_EQ(ab->GetSegment(1)->offset, 8);
  EXPECT_EQ(ab->GetSegment(1)->dataSize, 11);
  EXPECT_EQ(s.IndexCount(), 1);
  // The index collection records the same record length as the structure.
  EXPECT_EQ(s.Indexes()->RecordLength(), s.RecordLength());

  EXPECT_EQ(ErrorOf([&] { s.AddDuplicateIndex("a,x", 0); }), "TbtTableStruct: Undefined field name \"x\" on index");
  EXPECT_EQ(ErrorOf([&] { s.AddDuplicateIndex("a,c", 7); }),
            "TbtTableStruct.AddIndex: Invalid KeyRec Size on index definition \"a,c\"");
  EXPECT_EQ(ErrorOf([&] { s.AddIndex("a", 0, kIndexAutoInc32); }),
            "TbtTableStruct: Auto-increment key cannot be multisegment");
  EXPECT_EQ(ErrorOf([&] { s.AddAutoInc32Index("zz"); }), "TbtTableStruct: Undefined field name \"zz\" on index");
  EXPECT_EQ(s.IndexCount(), 1) << "a refused index leaves nothing behind";

  EXPECT_EQ(s.AddDuplicateIndex("a,c", 8)->SegmentCount(), 2);
  TbtIndex* auto32 = s.AddAutoInc32Index("a");
  EXPECT_EQ(auto32->Kind(), kIndexAutoInc32);
  // The auto-increment segment gets type kFtLongWord even though field a was added as a longint.
  EXPECT_EQ(auto32->GetSegment(0)->type, kFtLongWord);
  EXPECT_EQ(s.IndexCount(), 3);

  // Once any index exists, adding fields is refused.
  EXPECT_EQ(ErrorOf([&] { s.AddLongintField("d"); }), "TbtTableStruct: AddField disabled after index definition");
}

// Without an index, SetPassword and SetCryptMode leave the values unchanged, and saving to a path
// that does not exist throws.
TEST(TableStruct, PasswordNeedsAnIndex) {
  TbtTableStruct s;
  s.AddLongintField("a");
  s.SetPassword("secret");
  s.SetCryptMode(2);
  EXPECT_EQ(s.GetPassword(), "");
  EXPECT_EQ(s.GetCryptMode(), 0);
  EXPECT_THROW(s.SaveDefinition("/nonexistent/x.def"), EbtEngineError);
  s.AddUniqueIndex("a");
  s.SetPassword("secret");
  EXPECT_EQ(s.GetPassword(), "secret");
  EXPECT_EQ(s.GetCryptMode(), 2);
}

// ReleaseIndexes gives the caller ownership and clears the index's pointer back to the structure,
// so the indexes still build keys after the structure is destroyed.
TEST(TableStruct, ReleasedIndexesOutliveTheStructure) {
  auto s = std::make_unique<TbtTableStruct>();
  s->AddLongintField("a");
  s->AddUniqueIndex("a");
  std::unique_ptr<TbtIndexes> ix = s->ReleaseIndexes();
  EXPECT_EQ(s->Indexes(), nullptr);
  EXPECT_EQ(s->IndexCount(), 0);
  EXPECT_EQ(ix->TableStruct(), nullptr);
  s.reset();
  std::int32_t record[2] = {0, 42};
  // Index 0 has one longint segment, so its key text is 4 bytes long.
  EXPECT_EQ(ix->BuildKeyText(0, record).size(), 4u);
}

// The buffer grows in 512-byte steps and keeps at least 128 bytes spare: 384 + 128 = 512 still
// fits, 488 + 128 = 616 needs 1024, and 1988 + 128 = 2116 rounds up to 2560.
TEST(TableStruct, BufferGrowsInStepsKeepingValuesAndFields) {
  TbtTableStruct s;
  EXPECT_EQ(s.BufferCapacity(), 512);
  s.AddLongintField("first");
  TbtTableRow row(&s);
  row.SetAsLongint("first", 123456);
  s.SetDelMark(0xDEADBEEF);
  s.AddByteArrayField("blob", 376);  // 384: still fits with 128 to spare
  EXPECT_EQ(s.BufferCapacity(), 512);
  s.AddField("text", kFtLString, 100);  // 488 + 128 needs a second step
  EXPECT_EQ(s.BufferCapacity(), 1024);
  s.AddByteArrayField("big", 1500);  // 1988 + 128 -> 2560
  EXPECT_EQ(s.BufferCapacity(), 2560);
  EXPECT_EQ(row.GetAsLongint("first"), 123456);
  EXPECT_EQ(s.GetDelMark(), 0xDEADBEEFu);
  // Every field points into the grown buffer.
  row.SetAsString("text", "after growth");
  EXPECT_EQ(row.GetAsString("text"), "after growth");
  // The first byte of the string field holds its length, and "after growth" has 12 characters.
  EXPECT_EQ(s.RecordBuffer()[s.FieldByName("text")->offset], 12);

  // GetRecord and SetRecord copy RecordLength bytes, and ClearRecord zeroes them, so a saved copy
  // brings back every value.
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(s.RecordLength()));
  s.GetRecord(copy.data());
  s.ClearRecord();
  EXPECT_EQ(row.GetAsLongint("first"), 0);
  s.SetRecord(copy.data());
  EXPECT_EQ(row.GetAsString("text"), "after growth");
}

// Ten fields of different types. The pair note_len / note_chars forms one string that can also be
// addressed by the name "note".
class RowTest : public ::testing::Test {
 protected:
  RowTest() {
    s.AddLongintField("n");
    s.AddField("i64", kFtInt64);
    s.AddDateField("d");
    s.AddField("t", kFtTime);
    s.AddField("dt", kFtDateTime);
    s.AddField("s", kFtLString, 11);
    s.AddField("w", kFtWString, 12);
    s.AddBooleanField("b");
    s.AddWordField("note_len");
    s.AddByteArrayField("note_chars", 400);
  }
  TbtTableStruct s;
  TbtTableRow row{&s};
};

// 500 characters are cut to the 400 bytes of note_chars, and note_len is set to 400. All three
// names read the same string.
TEST_F(RowTest, StringPairReadsAndWritesUnderAllThreeNames) {
  const std::string text(500, 'x');
  row.SetAsString("note", text);
  EXPECT_EQ(row.GetAsWord("note_len"), 400);
  EXPECT_EQ(row.GetAsString("note"), std::string(400, 'x'));
  EXPECT_EQ(row.GetAsString("NOTE_CHARS"), std::string(400, 'x'));
  row.SetAsString("note_len", "short");
  EXPECT_EQ(row.GetAsString("note"), "short");
  row.SetAsString("note", "");
  EXPECT_EQ(row.GetAsWord("note_len"), 0);
  EXPECT_EQ(row.GetAsString("note"), "");
  // A damaged length never reads past the characters field.
  row.SetAsWord("note_len", 60000);
  EXPECT_EQ(row.GetAsString("note").size(), 400u);
}

// A small integer is read as a day number: 100 gives day 100 at midnight. A large integer is read
// as seconds since 1990: 600000 = 6 * 86400 + 81600, so it gives day kDay1990 + 6 at 81600
// seconds.
TEST_F(RowTest, DateTimeOfIntegerFieldsIsDayNumberOrSecondsSince1990) {
  row.SetAsLongint("n", 100);
  EXPECT_EQ(row.GetAsDateTime("n"), ssf::DayNumberSecondsToDateTime(100, 0));
  EXPECT_EQ(row.GetAsDate("n"), 100);
  row.SetAsLongint("n", 600000);
  const TbtDateTime expected = ssf::DayNumberSecondsToDateTime(ssf::kDay1990 + 6, 600000 - 6 * 86400);
  EXPECT_NEAR(row.GetAsDateTime("n"), expected, 1e-9);
  EXPECT_EQ(row.GetAsDate("n"), ssf::kDay1990 + 6);
  EXPECT_EQ(row.GetAsTime("n"), 600000 % 86400);
  row.SetAsInt64("i64", 600000);
  EXPECT_NEAR(row.GetAsDateTime("i64"), expected, 1e-9);
  // Garbage far beyond any date reads as no date.
  row.SetAsInt64("i64", INT64_MAX);
  EXPECT_EQ(row.GetAsDateTime("i64"), 0.0);
  EXPECT_EQ(row.GetAsDate("i64"), -1);
}

// A time field stores seconds: 3725 = 1 h 2 min 5 s, shown as "01:02:05". Dates are shown using
// row.dateFormat, and day -1 prints as all zeros.
TEST_F(RowTest, TextFormsOfDatesAndTimes) {
  row.SetAsLongint("t", 3725);
  EXPECT_EQ(row.GetAsString("t"), "01:02:05");
  EXPECT_EQ(row.GetAsTime("t"), 3725);
  row.SetAsDate("d", ssf::DMYToDayNumber(5, 3, 2024));
  EXPECT_EQ(row.GetAsString("d"), "2024-03-05");
  row.dateFormat = "dd.mm.yyyy";
  EXPECT_EQ(row.GetAsString("d"), "05.03.2024");
  row.SetAsLongint("d", -1);
  EXPECT_EQ(row.GetAsString("d"), "00.00.0000");
  EXPECT_EQ(row.GetAsDateTime("d"), 0.0);
  row.dateFormat = "yyyy-mm-dd";
  row.SetAsDateTime("dt", ssf::DayNumberSecondsToDateTime(ssf::DMYToDayNumber(5, 3, 2024), 14 * 3600 + 7 * 60 + 9));
  EXPECT_EQ(row.GetAsString("dt"), "2024-03-05 14:07:09");
  EXPECT_EQ(row.GetAsTime("dt"), 14 * 3600 + 7 * 60 + 9);
  EXPECT_EQ(row.GetAsDate("dt"), ssf::DMYToDayNumber(5, 3, 2024));
}

// On a DateTime field, SetAsDate replaces only the day and keeps 01:00:02. On a longint field it
// stores the plain day number.
TEST_F(RowTest, SetAsDateKeepsTheTimeOfDayAndTheFieldsUnit) {
  const std::int32_t day = ssf::DMYToDayNumber(1, 7, 2025);
  row.SetAsDateTime("dt", ssf::DayNumberSecondsToDateTime(ssf::DMYToDayNumber(5, 3, 2024), 3600 + 2));
  row.SetAsDate("dt", day);
  EXPECT_EQ(row.GetAsString("dt"), "2025-07-01 01:00:02");

  row.SetAsDate("n", day);
  EXPECT_EQ(row.GetAsLongint("n"), day);

  // An Int64 holding seconds since 1990 stays in seconds; written as a stamp
  // (hour offset 1) the day comes back one earlier.
  row.SetAsInt64("i64", 600000);
  row.SetAsDate("i64", day);
  EXPECT_EQ(row.GetAsDate("i64"), day - 1);
  // The seconds of the day, 600000 % 86400 = 81600, survive the change of date.
  EXPECT_EQ(ssf::SecondsOfDateTime(row.GetAsDateTime("i64")), 600000 % 86400);
  // A small Int64 is a day number.
  row.SetAsInt64("i64", 5);
  row.SetAsDate("i64", day);
  EXPECT_EQ(row.GetAsInt64("i64"), day);
}

// "ano" reads as true, "3.5" and 41.6 round to 4 and 42, the size-11 string keeps 10 characters,
// the size-12 wide field keeps 10 here, and a non-numeric string reads as 0.0.
TEST_F(RowTest, ConversionsByFieldType) {
  row.SetAsString("b", "ano");
  EXPECT_TRUE(row.GetAsBoolean("b"));
  row.SetAsString("n", "3.5");
  EXPECT_EQ(row.GetAsLongint("n"), 4);
  row.SetAsString("s", std::string(300, 'q'));
  EXPECT_EQ(row.GetAsString("s"), std::string(10, 'q'));
  row.SetAsString("w", "wide text!!");
  EXPECT_EQ(row.GetAsString("w"), "wide text!");
  row.SetAsExtended("n", 41.6L);
  EXPECT_EQ(row.GetAsInt64("n"), 42);
  EXPECT_EQ(row.GetAsString("n"), "42");
  EXPECT_DOUBLE_EQ(row.GetAsDouble("s"), 0.0);
}

// For a name that does not exist, every setter leaves the whole buffer, up to its capacity, byte
// for byte unchanged; SetBytes returns 0, and the getters return zero or empty.
TEST_F(RowTest, UnknownNamesReadEmptyAndWriteNothing) {
  row.SetAsLongint("n", 7);
  std::vector<std::uint8_t> before(s.RecordBuffer(), s.RecordBuffer() + s.BufferCapacity());
  row.SetAsString("nope", "x");
  row.SetAsLongint("nope", 1);
  row.SetAsDate("nope", 1);
  row.SetAsDateTime("nope", 1.0);
  row.SetAsExtended("nope", 1.0L);
  EXPECT_EQ(row.SetBytes("nope", "abc", 3), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(s.RecordBuffer(), s.RecordBuffer() + s.BufferCapacity()), before);
  EXPECT_EQ(row.GetAsLongint("nope"), 0);
  EXPECT_EQ(row.GetAsString("nope"), "");
  EXPECT_EQ(row.GetAsDouble("nope"), 0.0);
  EXPECT_EQ(row.GetAsDateTime("nope"), 0.0);
}

// SetBytes copies at most the field's size and returns the count, so 600 bytes give 400. Because
// note_chars is the last field, the byte at RecordLength must still be zero. GetBytes likewise
// returns 11, the size of s.
TEST_F(RowTest, RawBytesStayInsideTheField) {
  const std::vector<std::uint8_t> src(600, 0xAB);
  EXPECT_EQ(row.SetBytes("note_chars", src.data(), 600), 400);
  EXPECT_EQ(s.RecordLength(), s.FieldByName("note_chars")->offset + 400) << "last field";
  EXPECT_EQ(s.RecordBuffer()[s.RecordLength()], 0) << "nothing written past the record";
  std::vector<std::uint8_t> out(600, 0);
  EXPECT_EQ(row.GetBytes("s", out.data(), 600), 11);
}

// Puts a value into a field's default block.
template <typename T>
void SetDefault(TbtRecField* f, T v) {
  // Copies the raw bytes of v to the start of the block; sizeof v must fit in the block.
  std::memcpy(f->defaultValue.data(), &v, sizeof v);
}

// Writes a length byte followed by the characters and zeroes the rest of the block, so the text
// must be shorter than 256 bytes and shorter than the block.
void SetTextDefault(TbtRecField* f, std::string_view text) {
  f->defaultValue.fill(0);
  f->defaultValue[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(f->defaultValue.data() + 1, text.data(), text.size());
}

// Marker values resolve through the installed clock. The integer "now" marker in a longint gives
// today's day number, in an Int64 it gives milliseconds since 1990, and the text forms "now" and
// "Today" are matched without regard to case and become formatted text.
TEST(Defaults, MarkersResolveToTheMomentOfApplying) {
  ClockGuard clock;
  TbtTableStruct s;
  SetDefault(s.AddDateField("d_today"), kDefaultTodayInt);
  SetDefault(s.AddLongintField("n_now"), kDefaultNowInt);
  SetDefault(s.AddField("i_now", kFtInt64), std::int64_t{kDefaultNowInt});
  SetDefault(s.AddField("dt_now", kFtDateTime), kDefaultNowFloat);
  SetDefault(s.AddField("dt_today", kFtDateTime), kDefaultTodayFloat);
  SetTextDefault(s.AddField("s_now", kFtLString, 30), "now");
  SetTextDefault(s.AddField("s_today", kFtLString, 30), "Today");
  SetDefault(s.AddDoubleField("x"), 2.5);
  SetDefault(s.AddField("l", kFtLongint3), kDefaultNowInt);  // the marker belongs to code 6 only
  TbtTableRow row(&s);
  row.ApplyDefaults();
  EXPECT_EQ(row.GetAsDate("d_today"), kToday);
  EXPECT_EQ(row.GetAsLongint("n_now"), kToday);
  EXPECT_EQ(row.GetAsInt64("i_now"), ssf::DateTimeToMs1990(0, FixedClock()));
  EXPECT_DOUBLE_EQ(row.GetAsDateTime("dt_now"), FixedClock());
  EXPECT_DOUBLE_EQ(row.GetAsDateTime("dt_today"), ssf::DayNumberSecondsToDateTime(kToday, 0));
  EXPECT_EQ(row.GetAsString("s_now"), "2026-12-12 13:45:30");
  EXPECT_EQ(row.GetAsString("s_today"), "2026-12-12");
  EXPECT_DOUBLE_EQ(row.GetAsDouble("x"), 2.5);
  // In a kFtLongint3 field the marker is stored exactly as it is.
  EXPECT_EQ(row.GetAsLongint("l"), kDefaultNowInt);

  // DefaultText shows markers as the upper-case words.
  EXPECT_EQ(s.FieldByName("d_today")->DefaultText(), "TODAY");
  EXPECT_EQ(s.FieldByName("s_now")->DefaultText(), "NOW");
  EXPECT_EQ(s.FieldByName("dt_now")->DefaultAsString(), "2026-12-12 13:45:30");
}

// DefaultText returns "" for forms that stand for no value: text made only of quotes, zero, a zero
// time or date-time, and magnitudes as small as 0.0000001 or 0.0000009. The value 0.00001 is kept.
TEST(Defaults, DefaultTextDropsEmptyForms) {
  TbtTableStruct s;
  TbtRecField* text = s.AddField("s", kFtLString, 40);
  TbtRecField* dbl = s.AddDoubleField("x");
  TbtRecField* dt = s.AddField("dt", kFtDateTime);
  TbtRecField* blob = s.AddByteArrayField("blob", 8);
  struct Case {
    std::string_view value, expected;
  } const cases[] = {{"abc", "abc"}, {"'abc'", "'abc'"}, {"''0''", ""},   {"'", ""},          {"''", ""},
                     {"0", ""},      {"00:00:00", ""},   {"0.0000001", ""}, {"-0.0000009", ""}, {"0.00001", "0.00001"},
                     {"0000-00-00 00:00:00", ""}};
  for (const Case& c : cases) {
    SetTextDefault(text, c.value);
    EXPECT_EQ(text->DefaultText(), c.expected) << c.value;
  }
  EXPECT_EQ(dbl->DefaultText(), "");
  SetDefault(dbl, 2.5);
  EXPECT_EQ(dbl->DefaultText(), "2.5");
  SetDefault(dbl, 1e-9);
  EXPECT_EQ(dbl->DefaultText(), "");
  EXPECT_EQ(dt->DefaultText(), "");
  EXPECT_EQ(blob->DefaultText(), "") << "a zero block is no default";
}

// A byte array's default reads as at most 255 characters. A wide length word of 0xFFFF is clamped
// to the block, giving 254 characters.
TEST(Defaults, ConversionsStayInsideTheDefaultBlock) {
  TbtTableStruct s;
  TbtRecField* blob = s.AddByteArrayField("blob", 400);
  TbtRecField* wide = s.AddField("w", kFtWString, 1000);
  blob->defaultValue.fill('z');
  EXPECT_EQ(blob->DefaultAsString(), std::string(255, 'z'));
  // A length word far beyond the block is clamped to it.
  wide->defaultValue.fill('y');
  wide->defaultValue[0] = 0xFF;
  wide->defaultValue[1] = 0xFF;
  EXPECT_EQ(wide->DefaultAsString().size(), 254u);
  TbtTableRow row(&s);
  row.ApplyDefaults();
  // A byte array takes its default bytes as they are, zero beyond the block.
  std::vector<std::uint8_t> bytes(400);
  row.GetBytes("blob", bytes.data(), 400);
  // Only the block's 256 bytes are copied, so bytes[255] is 'z' and bytes[256] is zero.
  EXPECT_EQ(bytes[0], 'z');
  EXPECT_EQ(bytes[255], 'z');
  EXPECT_EQ(bytes[256], 0);
}

// ApplyDefaults sets the pair's length to 0, so the earlier "stale" text no longer reads back.
TEST(Defaults, StringPairDefaultsToEmpty) {
  TbtTableStruct s;
  s.AddWordField("memo_len");
  s.AddByteArrayField("memo_chars", 300);
  TbtTableRow row(&s);
  row.SetAsString("memo", "stale");
  row.ApplyDefaults();
  EXPECT_EQ(row.GetAsWord("memo_len"), 0);
  EXPECT_EQ(row.GetAsString("memo"), "");
}

}  // namespace
}  // namespace kv
