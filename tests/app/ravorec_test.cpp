// Record layouts against hand-written byte images, and the settlement-mode lookup.
#include "app/ravorec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kv {
namespace {

// Reads n bytes little-endian: bytes 04 03 02 01 give 0x01020304.
std::uint64_t Le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Every double of the day record lands at its own (mostly unaligned) offset.
TEST(RecordLayout, DayRecordDoublesAtTheirOffsets) {
  struct Case {
    int offset;
    double DayRecord::*field;
  };
  const Case cases[] = {
      {8, &DayRecord::Pretoky},      {16, &DayRecord::Koupit},     {24, &DayRecord::OdberFVE},
      {32, &DayRecord::Spotreba},    {40, &DayRecord::VyrobaCelk}, {58, &DayRecord::ProdejKc},
      {66, &DayRecord::NakupKc},     {74, &DayRecord::DistrKc},    {82, &DayRecord::UhradaKc},
      {90, &DayRecord::NakupPlny},   {98, &DayRecord::CerpaniVB},  {106, &DayRecord::PridanoVB},
      {114, &DayRecord::NovyStavVB}, {122, &DayRecord::UhradaVB},  {130, &DayRecord::RocniVBp},
      {138, &DayRecord::RocniVBs},   {146, &DayRecord::RocniVBc},
  };
  DayRecord d;
  double v = 1.25;
  // Each field gets a distinct value, 1001.375, 2001.5 and so on, so two swapped offsets show up.
  for (const auto& c : cases) d.*c.field = (v += 1000.125);
  d.Datum = 0x01020304;
  d.RezimVB = 0xBEEF;
  d.SazSilEl = -2;
  d.SazDistr = 0x11223344;
  d.Rez.fill(0xAA);
  const auto b = d.Encode();

  for (const auto& c : cases)
    EXPECT_EQ(Le(&b[c.offset], 8), std::bit_cast<std::uint64_t>(d.*c.field)) << "offset " << c.offset;
  // The first four bytes stay zero whatever the fields hold.
  EXPECT_EQ(Le(&b[0], 4), 0u);
  EXPECT_EQ(Le(&b[4], 4), 0x01020304u);
  EXPECT_EQ(Le(&b[48], 2), 0xBEEFu);
  // SazSilEl -2 is stored as its 32-bit two's complement.
  EXPECT_EQ(Le(&b[50], 4), 0xFFFFFFFEu);
  EXPECT_EQ(Le(&b[54], 4), 0x11223344u);
  // Rez takes bytes 154 to 217, the end of the 218-byte record.
  for (int i = 154; i < 218; ++i) ASSERT_EQ(b[i], 0xAA) << i;
  // Decoding the encoded bytes returns the same record, field for field.
  EXPECT_EQ(DayRecord::Decode(b), d);
}

TEST(RecordLayout, MonthlyViewSharesTheDateBytes) {
  DayRecord m;
  // Year and month use the same bytes as Datum: the year at offset 4, the month at offset 6.
  m.SetRokMesic(2025, 12);
  const auto b = m.Encode();
  EXPECT_EQ(Le(&b[4], 2), 2025u);
  EXPECT_EQ(Le(&b[6], 2), 12u);
  const auto back = DayRecord::Decode(b);
  EXPECT_EQ(back.Rok(), 2025);
  EXPECT_EQ(back.Mesic(), 12);
}

// A mode record as it lies in the file: battery zeroed never, from day 0x00023456.
TEST(RecordLayout, SettlementModeFromFileImage) {
  const std::uint8_t image[31] = {0, 0, 0, 0,                  // delete mark
                                  0x56, 0x34, 0x02, 0x00,      // OdData
                                  0x01,                        // AktVB
                                  0xF3, 0xFF,                  // VykupMW -13
                                  0xB8, 0x0B,                  // NakupMW 3000
                                  0xDC, 0x05,                  // DistrMW 1500
                                  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto m = SettlementModeRecord::Decode(image);
  EXPECT_EQ(m.OdData, 0x23456);
  EXPECT_TRUE(m.AktVB);
  EXPECT_EQ(m.VykupMW, -13);
  EXPECT_EQ(m.NakupMW, 3000);
  EXPECT_EQ(m.DistrMW, 1500);
  EXPECT_EQ(m.Rez[15], 16);
  const auto again = m.Encode();
  // Encoding again gives the file image byte for byte, reserved bytes included.
  EXPECT_EQ(std::memcmp(again.data(), image, 31), 0);
}

TEST(RecordLayout, SmallRecordsFromFileImages) {
  std::uint8_t period[32] = {0, 0, 0, 0, 7, 0, 0, 0, 0x10, 0x20, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
  const auto p = VbPeriodRecord::Decode(period);
  EXPECT_EQ(p.Id, 7);
  EXPECT_EQ(p.OdData, 0x22010);
  EXPECT_EQ(p.DoData, 0x7FFFFFFF);
  // The period record also encodes back to its 32-byte image.
  EXPECT_EQ(std::memcmp(p.Encode().data(), period, 32), 0);

  RawDayRecord r;
  r.Datum = 9;
  r.Pretoky = 1.5;
  r.VyrobaCelk = -0.25;
  const auto rb = r.Encode();
  // In the raw day, Pretoky lies at offset 8 and VyrobaCelk at 40.
  EXPECT_EQ(Le(&rb[8], 8), std::bit_cast<std::uint64_t>(1.5));
  EXPECT_EQ(Le(&rb[40], 8), std::bit_cast<std::uint64_t>(-0.25));
  EXPECT_EQ(RawDayRecord::Decode(rb), r);

  PndDayRecord z;
  z.Datum = 10;
  z.Koupit = 3.75;
  z.Rez[0] = 1;
  const auto zb = z.Encode();
  EXPECT_EQ(Le(&zb[16], 8), std::bit_cast<std::uint64_t>(3.75));
  // Rez follows Koupit directly at offset 24.
  EXPECT_EQ(zb[24], 1);
  EXPECT_EQ(PndDayRecord::Decode(zb), z);
}

TEST(RecordLayout, ShortBufferIsRejected) {
  // Each buffer is one byte short of its record, 217 and 30, or empty.
  const std::vector<std::uint8_t> shortBuf(217);
  EXPECT_THROW(DayRecord::Decode(shortBuf), std::invalid_argument);
  EXPECT_THROW(SettlementModeRecord::Decode(std::span(shortBuf).first(30)), std::invalid_argument);
  EXPECT_THROW(VbPeriodRecord::Decode({}), std::invalid_argument);
}

// ---- settlement modes ----

SettlementModeRecord Mode(std::int32_t from, std::int16_t sale, std::uint16_t energy, std::uint16_t distr) {
  SettlementModeRecord m;
  m.OdData = from;
  m.VykupMW = sale;
  // A negative sale price marks the mode active, as the layout test's -13 image also does.
  m.AktVB = sale < 0;
  m.NakupMW = energy;
  m.DistrMW = distr;
  return m;
}

class ModeLists : public ::testing::Test {
 protected:
  // The mode lists are shared by every caller, so each test starts and ends with them empty.
  void SetUp() override { ClearModeLists(); }
  void TearDown() override { ClearModeLists(); }
};

TEST_F(ModeLists, NoModesMeansNoneAndOutputsUntouched) {
  std::int32_t s = 11, d = 22, e = 33;
  // With no mode, the lookup fails and leaves the outputs as they were.
  EXPECT_FALSE(SettlementForDate(150000, s, d, e));
  EXPECT_EQ(s, 11);
  EXPECT_EQ(d, 22);
  EXPECT_EQ(e, 33);
}

TEST_F(ModeLists, DayPicksTheModeInForce) {
  const std::int32_t d1 = 150000, d2 = 150100, d3 = 150400;
  AddModeToLists(Mode(d1, 2000, 3000, 1500));
  AddModeToLists(Mode(d2, -12, 3100, 1600));
  AddModeToLists(Mode(d3, -13, 65535, 65534));

  struct Case {
    std::int32_t day;
    bool found;
    std::int32_t sale, distr, energy;
  };
  // A mode holds from its start up to the day before the next one; the last one never ends, and
  // days before the first find nothing.
  const Case cases[] = {
      {d1 - 1, false, 0, 0, 0},     {d1, true, 2000, 1500, 3000},     {d2 - 1, true, 2000, 1500, 3000},
      {d2, true, -12, 1600, 3100},  {d3 - 1, true, -12, 1600, 3100},  {d3, true, -13, 65534, 65535},
      {2000000, true, -13, 65534, 65535},  {0, false, 0, 0, 0},        {-1, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::int32_t s = 0, d = 0, e = 0;
    // The outputs come out as sale, distribution, energy, while Mode takes sale, energy,
    // distribution.
    EXPECT_EQ(SettlementForDate(c.day, s, d, e), c.found) << c.day;
    EXPECT_EQ(s, c.sale) << c.day;
    EXPECT_EQ(d, c.distr) << c.day;
    EXPECT_EQ(e, c.energy) << c.day;
  }

  // Other readers of the lists see the valid-to days directly.
  EXPECT_EQ(ModeValidity.GetTag(0), d2 - 1);
  EXPECT_EQ(ModeValidity.GetTag(1), d3 - 1);
  EXPECT_EQ(ModeValidity.GetTag(2), 0);
  EXPECT_EQ(ModeSalePrices.GetTag(2), -13);
}

TEST_F(ModeLists, ModeOutOfOrderIsRefusedWithoutDamage) {
  AddModeToLists(Mode(150000, 2000, 3000, 1500));
  AddModeToLists(Mode(150100, 1000, 3000, 1500));
  // A start before or equal to the last start throws, and all three lists keep their two entries.
  EXPECT_THROW(AddModeToLists(Mode(150050, -1, 1, 1)), std::invalid_argument);
  EXPECT_THROW(AddModeToLists(Mode(150100, -1, 1, 1)), std::invalid_argument);
  EXPECT_EQ(ModeSalePrices.Count(), 2);
  EXPECT_EQ(ModeValidity.Count(), 2);
  EXPECT_EQ(ModeTariffs.Count(), 2);
  EXPECT_EQ(ModeValidity.GetTag(0), 150099);
  EXPECT_EQ(ModeValidity.GetTag(1), 0);
}

TEST(SplitTariffCost, CoveredPurchasePaysDistributionOnly) {
  struct Case {
    std::int32_t a, b;
    double x, y, cost;
  };
  const Case cases[] = {
      {3000, 1500, 10, 10, 15},                     // y = x: b * x / 1000
      {3000, 1500, 10, 4, 6},                       // y < x: b * y / 1000
      {3000, 1500, 4, 10, 4500 * 6 / 1000.0 + 6},   // y > x: excess at a + b
      {3000, 1500, 0, 0, 0},
      {3000, 1500, 0, 2, 9},
      {65535, 65535, 1, 2, 131070 / 1000.0 + 65.535},  // a + b beyond 16 bits
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(SplitTariffCost(c.a, c.b, c.x, c.y), c.cost) << c.x << " / " << c.y;
}

}  // namespace
}  // namespace kv
