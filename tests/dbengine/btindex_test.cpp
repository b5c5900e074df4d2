// Index definitions: validation, keys of records, auto-increment values,
// password rules and the key description block.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "dbengine/btindex.h"
#include "foundation/cp1250.h"

namespace kv {
namespace {

using namespace kv::literals;

// Throws whatever `f` throws; returns the EbtEngineError message, or "".
template <typename F>
std::string EngineMessage(F f) {
  try {
    f();
  } catch (const EbtEngineError& e) {
    // Every engine error raised in these tests carries code 0, so a nonzero code fails the test
    // even when the message matches.
    EXPECT_EQ(e.Code(), 0);
    return e.what();
  }
  return "";
}

// Each case starts from a fresh owner so one refusal cannot affect the next. The segment count is
// compared before and after to prove that a refused segment is not left half-added.
TEST(IndexField, ValidationMessagesAndNoPartialSegment) {
  struct Case {
    std::uint8_t kind;
    std::uint8_t firstType;  // 255 = no first segment
    std::uint8_t type;
    int declared;
    const char* message;
  } const cases[] = {
      {kIndexAutoInc32, 255, kFtInt64, 8, "Invalid AutoInc32 KeyFieldType; must be Longint/Longword"},
      {kIndexAutoInc32, 255, kFtDouble, 8, "Invalid AutoInc32 KeyFieldType; must be Longint/Longword"},
      {kIndexAutoInc64, 255, kFtLongint, 4, "Invalid AutoInc64 KeyFieldType; must be Int64"},
      {kIndexAutoInc64, kFtInt64, kFtInt64, 8, "Auto-increment key cannot be multisegment"},
      {kIndexDuplicates, 255, kFtByteArray, 8, "Untyped data block not supported as index"},
      {kIndexUnique, kFtLString, kFtLString, 200, "The key length 400 exceeds the maximum value 255, see bttable.cfg"},
      {kIndexUnique, kFtLString, kFtLString, 56, "The key length 256 exceeds the maximum value 255, see bttable.cfg"},
  };
  for (const Case& c : cases) {
    TbtIndexes indexes(512);
    TbtIndex* index = indexes.NewIndex(c.kind);
    // The optional first segment uses a declared size of 200, so the tested segment is the second
    // one. For LString the key lengths add up: 200 + 200 gives the 400 in the message, and 200 +
    // 56 gives 256, one over the limit.
    if (c.firstType != 255) index->AddSegment(c.firstType, 4, 200);
    const int before = index->SegmentCount();
    EXPECT_EQ(EngineMessage([&] { index->AddSegment(c.type, 300, c.declared); }), c.message);
    EXPECT_EQ(index->SegmentCount(), before) << c.message;
  }
}

TEST(IndexField, SizesAndAutoIncType) {
  TbtIndex autoInc(kIndexAutoInc32);
  // An AutoInc32 segment declared as Longint is stored with type LongWord. This is why negative
  // values are refused later.
  EXPECT_EQ(autoInc.AddSegment(kFtLongint, 4, 4)->type, kFtLongWord);
  EXPECT_EQ(EngineMessage([&] { autoInc.AddSegment(kFtLongint, 8, 4); }), "Auto-increment key cannot be multisegment");

  TbtIndex full(kIndexUnique);
  full.AddSegment(kFtLString, 4, 200);
  // 200 + 55 is exactly 255, the largest key length that is accepted.
  EXPECT_EQ(full.AddSegment(kFtLString, 204, 55)->keySize, 55);  // exactly 255 is allowed
  EXPECT_EQ(full.EncodedKeyLength(), 255);

  TbtIndex plain(kIndexDuplicates);
  TbtIndexField* s = plain.AddSegment(kFtLString, 4, 300);  // declared size cut to 254
  EXPECT_EQ(s->declaredSize, 254);
  EXPECT_EQ(s->dataSize, 254);
  EXPECT_EQ(s->keySize, 254);
  // Both form and maxKeyLength are only checked against the values the builder sets for a cut-down
  // LString segment.
  EXPECT_EQ(s->form, 1);
  EXPECT_EQ(s->maxKeyLength, 255);
  TbtIndex floats(kIndexUnique);
  TbtIndexField* d = floats.AddSegment(kFtDouble, 4, 0);
  EXPECT_EQ(d->dataSize, 8);
  EXPECT_EQ(d->keySize, 10);
  floats.AddSegment(kFtDateTime, 12, 0);
  // The Double segment contributes 10, so the DateTime segment contributes 16 - 10 = 6.
  // EncodedKeyLength is 3 more than KeyLength for these two segments.
  EXPECT_EQ(floats.KeyLength(), 16);
  EXPECT_EQ(floats.EncodedKeyLength(), 19);
  // A field offset this large is refused with std::out_of_range, not with an engine error.
  EXPECT_THROW(floats.AddSegment(kFtLongint, 16382, 4), std::out_of_range);
}

// For each integer type, ok is a value at one end of its range and bad is one step past that end.
TEST(IndexField, IntValuesAreRangeChecked) {
  struct Case {
    std::uint8_t type;
    std::int64_t ok, bad;
  } const cases[] = {
      {kFtShortInt, -128, 128},   {kFtByte, 255, -1},          {kFtSmallInt, -32768, 32768},
      {kFtWord, 65535, 65536},    {kFtLongint, INT32_MIN, INT32_MAX + 1LL}, {kFtLongWord, UINT32_MAX, -1},
  };
  for (const Case& c : cases) {
    TbtIndex index(kIndexUnique);
    const TbtIndexField* f = index.AddSegment(c.type, 4, 0);
    std::uint8_t rec[16] = {};
    EXPECT_TRUE(f->SetIntValue(rec, c.ok));
    std::int64_t v = 0;
    EXPECT_TRUE(f->GetIntValue(rec, v));
    EXPECT_EQ(v, c.ok) << FieldTypeName(c.type);
    // The refused write must leave the earlier value in place, which the following read confirms.
    EXPECT_THROW(f->SetIntValue(rec, c.bad), std::out_of_range) << FieldTypeName(c.type);
    EXPECT_TRUE(f->GetIntValue(rec, v));
    EXPECT_EQ(v, c.ok) << "a refused value leaves the field";
  }
  TbtIndex text(kIndexUnique);
  std::uint8_t rec[16] = {};
  std::int64_t v = 0;
  // A string field has no integer value, so GetIntValue reports false instead of throwing.
  EXPECT_FALSE(text.AddSegment(kFtLString, 4, 8)->GetIntValue(rec, v));
}

TEST(Index, AutoIncValues) {
  std::uint8_t rec[16] = {};
  TbtIndex a(kIndexAutoInc64);
  // An auto-increment index without a segment throws. A plain index without an auto-increment
  // segment returns -1 instead.
  EXPECT_EQ(EngineMessage([&] { a.GetAutoIncValue(rec); }), "Auto-increment segment is not defined");
  a.AddSegment(kFtInt64, 8, 8);
  EXPECT_EQ(a.SetAutoIncValue(rec, 1234567890123), 1234567890123);
  EXPECT_EQ(a.GetAutoIncValue(rec), 1234567890123);
  // SetAutoIncValue returns the value it stored, and the raw bytes at the segment offset hold that
  // same value.
  EXPECT_EQ(ReadIntegerValue(kFtInt64, rec + 8), 1234567890123);

  TbtIndex plain(kIndexUnique);
  plain.AddSegment(kFtLongint, 4, 4);
  EXPECT_EQ(plain.GetAutoIncValue(rec), -1);
  // The -1 result means nothing was written, so offset 4 still reads 0.
  EXPECT_EQ(plain.SetAutoIncValue(rec, 5), -1);
  EXPECT_EQ(ReadIntegerValue(kFtLongint, rec + 4), 0);

  TbtIndex a32(kIndexAutoInc32);
  a32.AddSegment(kFtLongint, 4, 4);
  // After the type became LongWord, -1 is out of range.
  EXPECT_THROW(a32.SetAutoIncValue(rec, -1), std::out_of_range);  // LongWord now
}

// A record: delete mark, Longint at 4, LString[31] at 8, Double at 39.
struct Record {
  std::uint8_t bytes[64] = {};
  Record(std::int32_t n, std::string_view text, double d) {
    // The fields are copied in host byte order, the same way the index code reads them.
    std::memcpy(bytes + 4, &n, 4);
    bytes[8] = static_cast<std::uint8_t>(text.size());
    std::memcpy(bytes + 9, text.data(), text.size());
    std::memcpy(bytes + 39, &d, 8);
  }
};

TEST(Index, KeysOfRecords) {
  TbtIndexes indexes(47);
  TbtIndex* byText = indexes.NewIndex(kIndexDuplicates);
  // The string segment comes first even though its offset is larger, so key order follows segment
  // order, not record layout.
  byText->AddSegment(kFtLString, 8, 31);
  byText->AddSegment(kFtLongint, 4, 4);

  const Record novak(7, "Novák"_cp, 0), cerny(-2, "černý"_cp, 0), capek(3, "Čapek"_cp, 0), zeman(1, "Zeman", 0);
  const TbtKey k1 = byText->BuildKeyText(novak.bytes);
  // LString[31] is a length byte followed by 30 characters. The key text pads the string to the
  // full 30 and then appends the 4-byte Longint part.
  ASSERT_EQ(k1.size(), 34u);  // 30 characters + 4
  EXPECT_EQ(k1.substr(0, 6), std::string("\x50\x52\x5C\x41\x4D\x00", 6));  // weights of N O V Á K
  EXPECT_EQ(k1.substr(30), LongintToKey(7));
  // Czech order: Čapek, černý (č = Č), Novák, Zeman.
  EXPECT_LT(byText->BuildKeyText(capek.bytes), byText->BuildKeyText(cerny.bytes));
  EXPECT_LT(byText->BuildKeyText(cerny.bytes), k1);
  EXPECT_LT(k1, byText->BuildKeyText(zeman.bytes));

  // Raw key and back: the segment after the string lines up.
  std::string raw;
  // The raw key copies each field's record bytes in segment order: 31 bytes of the string field,
  // then 4 of the Longint, 35 in all.
  byText->BuildKey(novak.bytes, raw);
  ASSERT_EQ(raw.size(), 35u);
  EXPECT_EQ(raw, std::string(reinterpret_cast<const char*>(novak.bytes) + 8, 31) +
                     std::string(reinterpret_cast<const char*>(novak.bytes) + 4, 4));
  EXPECT_EQ(byText->KeyToText(raw), k1);
  std::string decoded;
  // TextToKey returns the raw length it produced. The string's length byte comes back as 30 rather
  // than the original 5, so only the Longint part is compared with the raw key.
  EXPECT_EQ(byText->TextToKey(k1, decoded), 35);
  EXPECT_EQ(decoded.substr(31), raw.substr(31));
  EXPECT_EQ(static_cast<std::uint8_t>(decoded[0]), 30);

  // With the collating flag's top bit the string is folded instead.
  byText->GetSegment(0)->flags[1] = 0x80;
  EXPECT_EQ(byText->BuildKeyText(novak.bytes).substr(0, 6), std::string("NOVAK\0", 6));

  // A string segment needs the owner's sequence.
  TbtIndex orphan(kIndexUnique);
  orphan.AddSegment(kFtLString, 8, 31);
  EXPECT_EQ(EngineMessage([&] { orphan.BuildKeyText(novak.bytes); }), "btIndex.Owner not set; use UpdateChildren.");
  TbtIndex numeric(kIndexUnique);
  numeric.AddSegment(kFtDouble, 39, 8);
  const Record half(0, "", -0.5);
  EXPECT_EQ(numeric.BuildKeyText(half.bytes), ExtendedToKey(-0.5L));
}

// The in-place check of a record's key must say what comparing the built
// key text says, for every number type it takes over and for any other key.
TEST(Index, KeyMatchesAgreesWithTheBuiltKey) {
  // These are the types whose keys KeyMatches compares in place. Each value sits at or next to a
  // sign or width boundary of 1, 2, 4 or 8 bytes.
  const std::uint8_t types[] = {kFtSmallInt, kFtWord, kFtLongint, kFtDate, kFtTime, kFtLongWord, kFtInt64, kFtDouble};
  const std::uint64_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u,
                                  0xFFFFFFFFu, 0x0123456789ABCDEFULL, 0x8000000000000000ULL, ~0ULL};
  for (std::uint8_t type : types) {
    TbtIndex index(kIndexUnique);
    index.AddSegment(type, 4, 0);
    for (std::uint64_t v : values) {
      std::uint8_t record[16] = {};
      std::memcpy(record + 4, &v, 8);  // the field takes its low bytes
      const TbtKey key = index.BuildKeyText(record);
      EXPECT_TRUE(index.KeyMatches(record, key)) << int(type) << " " << v;
      // Flipping the low bit of any single byte of the key must make the check fail.
      for (std::size_t at = 0; at < key.size(); ++at) {
        TbtKey other = key;
        other[at] = static_cast<char>(other[at] ^ 0x01);
        EXPECT_FALSE(index.KeyMatches(record, other)) << int(type) << " " << v << " byte " << at;
      }
      // Keys that are one byte short, one byte long or empty must never match.
      EXPECT_FALSE(index.KeyMatches(record, key.substr(0, key.size() - 1))) << int(type);
      EXPECT_FALSE(index.KeyMatches(record, key + '\0')) << int(type);
      EXPECT_FALSE(index.KeyMatches(record, "")) << int(type);
    }
  }
  // Two segments go the long way and still agree.
  TbtIndex pair(kIndexUnique);
  pair.AddSegment(kFtWord, 4, 0);
  pair.AddSegment(kFtLongint, 6, 0);
  const std::uint8_t record[12] = {0, 0, 0, 0, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x7F};
  const TbtKey key = pair.BuildKeyText(record);
  EXPECT_TRUE(pair.KeyMatches(record, key));
  // A two-byte prefix only covers the Word segment, so it must not match the whole key.
  EXPECT_FALSE(pair.KeyMatches(record, key.substr(0, 2)));
}

TEST(Indexes, KeyDescriptor) {
  TbtIndexes indexes(47);
  indexes.NewIndex(kIndexUnique)->AddSegment(kFtLongint, 4, 4);
  indexes.NewIndex(kIndexDuplicates)->AddSegment(kFtLString, 8, 31);
  TbtKeyDescriptor block;
  // The block is prefilled with 0x55, so any byte the builder fails to write shows up against the
  // zeroed expectation.
  block.fill(0x55);
  indexes.BuildKeyDescriptor(block);
  TbtKeyDescriptor expect{};
  expect[1] = 2;  // segments
  expect[3] = 2;  // indexes
  // The default sequence is copied in starting at byte 5.
  std::copy(DefaultAcs().begin(), DefaultAcs().end(), expect.begin() + 5);
  // Each segment takes two bytes from 270 on: its key length, then 0 for the unique index or 1 for
  // the duplicates index.
  expect[270] = 4;
  expect[271] = 0;
  expect[272] = 31;
  expect[273] = 1;
  EXPECT_EQ(block, expect);

  const TbtKeyDescriptor before = block;
  // Mode 1 is refused with an engine error.
  EXPECT_EQ(EngineMessage([&] { indexes.BuildKeyDescriptor(block, 1); }), "btIndexes: Recbase support not compiled");
  indexes.NewIndex(kIndexUnique);  // no segments: key length 0
  // An index without segments fails the build. The next check proves the block is left exactly as
  // it was.
  EXPECT_THROW(indexes.BuildKeyDescriptor(block), std::out_of_range);
  EXPECT_EQ(block, before);

  TbtIndexes many(8);
  // 101 indexes are too many for the block. After one is deleted, 100 fit.
  for (int i = 0; i < 101; ++i) many.NewIndex(kIndexDuplicates)->AddSegment(kFtByte, 4, 1);
  EXPECT_THROW(many.BuildKeyDescriptor(block), std::out_of_range);
  many.DeleteIndex(100);
  many.BuildKeyDescriptor(block);
  // The segment count is stored in bytes 1 and 2, low byte first.
  EXPECT_EQ(block[1] | block[2] << 8, 100);
  // The 100th segment's second byte sits at 270 + 2 * 99 + 1 = 469.
  EXPECT_EQ(block[269 + 200], 1);
}

TEST(Indexes, ListAndFallbacks) {
  TbtIndexes indexes(16);
  TbtIndex* first = indexes.NewIndex(kIndexAutoInc32);
  first->AddSegment(kFtLongint, 4, 4);
  TbtIndex* second = indexes.NewIndex(kIndexDuplicates);
  second->AddSegment(kFtWord, 8, 2);
  std::uint8_t rec[16] = {};

  // Key numbers start at 1. Key 0 and key 3 fall back to allowing duplicates, being neither unique
  // nor auto-increment, with length 0.
  EXPECT_TRUE(indexes.KeyIsUnique(1));
  EXPECT_TRUE(indexes.KeyIsAutoInc(1));
  EXPECT_TRUE(indexes.KeyAllowsDuplicates(2));
  EXPECT_FALSE(indexes.KeyIsUnique(0));
  EXPECT_TRUE(indexes.KeyAllowsDuplicates(0));
  EXPECT_TRUE(indexes.KeyAllowsDuplicates(3));
  EXPECT_FALSE(indexes.KeyIsAutoInc(0));
  EXPECT_EQ(indexes.KeyLengthByKeyNr(2), 2);
  EXPECT_EQ(indexes.KeyLengthByKeyNr(3), 0);
  EXPECT_EQ(indexes.SetAutoIncValueByKeyNr(1, rec, 42), 42);
  EXPECT_EQ(indexes.GetAutoIncValueByKeyNr(1, rec), 42);
  EXPECT_EQ(indexes.GetAutoIncValueByKeyNr(0, rec), -1);
  EXPECT_EQ(indexes.SetAutoIncValue(2, rec, 1), -1);
  EXPECT_EQ(indexes.BuildKeyTextByKeyNr(1, rec), LongWordToKey(42));  // the segment became LongWord
  // Out-of-range numbers give empty text or 0, and BuildKey leaves its output string untouched.
  EXPECT_TRUE(indexes.BuildKeyText(-1, rec).empty());
  EXPECT_TRUE(indexes.KeyToText(2, "ab").empty());
  std::string raw = "untouched";
  indexes.BuildKey(5, rec, raw);
  EXPECT_EQ(raw, "untouched");
  EXPECT_EQ(indexes.TextToKey(9, "x", raw), 0);

  // GetIndex counts from 0, unlike the key-number calls above.
  EXPECT_EQ(indexes.GetIndex(1), second);
  EXPECT_EQ(indexes.GetIndex(2), nullptr);
  EXPECT_EQ(indexes.IndexOf(second), 1);
  TbtIndex stranger(kIndexUnique);
  EXPECT_EQ(indexes.IndexOf(&stranger), -1);
  EXPECT_FALSE(indexes.DeleteIndex(2));
  // Deleting the first index moves the second one down to position 0.
  EXPECT_TRUE(indexes.DeleteIndex(0));
  EXPECT_EQ(indexes.Count(), 1);
  EXPECT_EQ(indexes.GetIndex(0), second);

  second->SetOwner(nullptr);
  // UpdateChildren sets the owner of every index back to this list.
  indexes.UpdateChildren();
  EXPECT_EQ(second->Owner(), &indexes);
}

TEST(Indexes, AddIndexFromSegmentsIsAllOrNothing) {
  TbtIndexes indexes(32);
  TbtIndex scratch(kIndexDuplicates);
  std::vector<std::unique_ptr<TbtIndexField>> two;
  two.push_back(std::make_unique<TbtIndexField>(&scratch, 4, 4, kFtLongint));
  two.push_back(std::make_unique<TbtIndexField>(&scratch, 4, 8, kFtLongint));
  // Two segments are refused for an auto-increment index, and the list stays empty.
  EXPECT_EQ(EngineMessage([&] { indexes.AddIndexFromSegments(kIndexAutoInc32, std::move(two)); }),
            "Auto-increment key cannot be multisegment");
  EXPECT_EQ(indexes.Count(), 0);

  std::vector<std::unique_ptr<TbtIndexField>> one;
  one.push_back(std::make_unique<TbtIndexField>(&scratch, 10, 4, kFtLString));
  // The segment's flags and filler must pass through unchanged, while its owner is switched from
  // scratch to the new index.
  one.back()->flags[1] = 0x80;
  const auto filler = one.back()->filler;
  TbtIndex* index = indexes.AddIndexFromSegments(kIndexUnique, std::move(one));
  ASSERT_EQ(indexes.Count(), 1);
  EXPECT_EQ(index->Owner(), &indexes);
  EXPECT_EQ(index->GetSegment(0)->owner, index);
  EXPECT_EQ(index->GetSegment(0)->flags[1], 0x80);
  EXPECT_EQ(index->GetSegment(0)->filler, filler);
}

TEST(Indexes, PasswordRules) {
  struct Case {
    std::string text;
    const char* password;
    int crypt;
  } const cases[] = {
      {"*", "", 2},
      {"secret", "secret", 2},
      {std::string(40, 'p') + "", "pppppppppppppppppppppppppppppp", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    TbtIndexes indexes(8);
    EXPECT_FALSE(indexes.PasswordSet());
    indexes.SetPassword(c.text);
    EXPECT_EQ(indexes.Password(), c.password);
    EXPECT_EQ(indexes.CryptMode(), c.crypt);
    // PasswordSet turns true after any SetPassword call, even one with empty text.
    EXPECT_TRUE(indexes.PasswordSet());
  }
}

TEST(Indexes, FillerComesFromTheInjectedSource) {
  std::uint32_t next = 0;
  // The injected source yields 0, 1, 2 and so on. The filler byte checked below is 3 plus the draw
  // modulo 250.
  SetIndexRandomSource([&] { return next++; });
  TbtIndexes indexes(8);
  TbtIndex* index = indexes.NewIndex(kIndexUnique);
  TbtIndexField* seg = index->AddSegment(kFtByte, 4, 1);
  // An empty function restores the default source for the later checks.
  SetIndexRandomSource({});
  // Drawn in creation order: 128 for the indexes, 128 for the index, 10 for the segment.
  EXPECT_EQ(indexes.Filler()[0], 3);
  EXPECT_EQ(indexes.Filler()[127], 3 + 127);
  EXPECT_EQ(index->Filler()[0], 3 + 128);
  // The index draws 128 through 255, and its element 122 gets draw 250, which gives 3 + 0.
  EXPECT_EQ(index->Filler()[122], 3);  // 250 wraps to 3
  // The segment's first draw is 256, so its first filler byte is 3 + 6 = 9.
  EXPECT_EQ(seg->filler[0], 3 + (256 % 250));
  // The flags are not drawn from the source and start at 0.
  EXPECT_EQ(seg->flags[0], 0);

  // The default source stays within 3..252.
  TbtIndexes other(8);
  for (std::uint8_t b : other.Filler()) {
    EXPECT_GE(b, 3);
    EXPECT_LE(b, 252);
  }
}

}  // namespace
}  // namespace kv
