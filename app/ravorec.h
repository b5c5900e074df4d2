// ravorec: the application's record layouts and its settlement modes.
//
// On-disk layouts (one fixed-length record per table row, little-endian, fields
// packed with no alignment gaps, offsets counted from the start of the record):
//
//   bytes 0-3   delete mark of the record file; the application writes 0
//   bytes 4-    the fields listed in k*Fields below, each at its offset
//   last field  `Rez`, reserved, zero-filled for new records and carried
//               through unchanged on read/write
//
//   SettlementModeRecord   31 bytes   "ravocfg.dat"
//   DayRecord             218 bytes   "ravod.dat" (per day), "ravom.dat" (per month)
//   RawDayRecord           64 bytes   "ravox.dat"
//   PndDayRecord           40 bytes   "ravoz.dat"
//   VbPeriodRecord         32 bytes   "ravob.dat"
//
// Dates are signed 32-bit serial days (day 0 = 1 January 1600); 0 in a record
// means "no day". Energies are kWh, prices whole units per MWh, money in the
// currency unit of the settings. The doubles sit at odd offsets, so records are
// never memcpy'd from a struct: Encode/Decode place every field explicitly, using
// the offsets of the field tables, and static_asserts pin each table's total
// length, because any drift would make every stored file unreadable.
//
// The daily and the monthly table share DayRecord; bytes 4-7 hold either `Datum`
// (daily) or `Rok` in bytes 4-5 and `Mesic` in bytes 6-7 (monthly). Both views
// are kept in the one `Datum` member; Rok()/Mesic() read the monthly view.
//
// Settlement modes live in memory as three parallel number lists ordered by
// `OdData`; item i of each describes the i-th mode:
//   ModeSalePrices  value OdData, tag VykupMW (sign-extended)
//   ModeValidity    value OdData, tag last valid day (next OdData - 1; 0 = open end)
//   ModeTariffs     value NakupMW, tag DistrMW
// A VykupMW >= 0 is a sale price; -1..-12 is a virtual battery zeroed after the
// last day of that month; -13 is a battery that is never zeroed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/numlist.h"

namespace kv {

// Field kinds of the layouts; the data store maps them to engine field types.
enum class RecFieldKind : std::uint8_t { Prefix, Date, Boolean, SmallInt, Word, Longint, Double, ByteArray };

struct RecField {
  std::string_view name;
  std::uint16_t offset;
  std::uint16_t width;
  RecFieldKind kind;
};

namespace ravorec_detail {
// True when the fields tile [0, size) in order without gaps.
template <std::size_t N>
constexpr bool Tiles(const std::array<RecField, N>& f, std::size_t size) {
  std::size_t at = 0;
  for (const auto& x : f) {
    if (x.offset != at) return false;
    at += x.width;
  }
  return at == size;
}
template <std::size_t N>
consteval std::uint16_t OffsetOf(const std::array<RecField, N>& f, std::string_view name) {
  for (const auto& x : f)
    if (x.name == name) return x.offset;
  throw "unknown field";  // not a constant expression: a misspelt name fails to compile
}
}  // namespace ravorec_detail

namespace ravorec_detail {
using K = RecFieldKind;

template <std::size_t A, std::size_t B>
consteval std::array<RecField, A + B> Join(const std::array<RecField, A>& a, const std::array<RecField, B>& b) {
  std::array<RecField, A + B> r{};
  for (std::size_t i = 0; i < A; ++i) r[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) r[A + i] = b[i];
  return r;
}

inline constexpr std::array<RecField, 7> kSettlementModeFields{{
    {"", 0, 4, K::Prefix},
    {"OdData", 4, 4, K::Date},
    {"AktVB", 8, 1, K::Boolean},
    {"VykupMW", 9, 2, K::SmallInt},
    {"NakupMW", 11, 2, K::Word},
    {"DistrMW", 13, 2, K::Word},
    {"Rez", 15, 16, K::ByteArray},
}};

// From `Pretoky` on, the daily and the monthly table are alike.
inline constexpr std::array<RecField, 21> kDayTail{{
    {"Pretoky", 8, 8, K::Double},      {"Koupit", 16, 8, K::Double},
    {"OdberFVE", 24, 8, K::Double},    {"Spotreba", 32, 8, K::Double},
    {"VyrobaCelk", 40, 8, K::Double},  {"RezimVB", 48, 2, K::Word},
    {"SazSilEl", 50, 4, K::Longint},   {"SazDistr", 54, 4, K::Longint},
    {"ProdejKc", 58, 8, K::Double},    {"NakupKc", 66, 8, K::Double},
    {"DistrKc", 74, 8, K::Double},     {"UhradaKc", 82, 8, K::Double},
    {"NakupPlny", 90, 8, K::Double},   {"CerpaniVB", 98, 8, K::Double},
    {"PridanoVB", 106, 8, K::Double},  {"NovyStavVB", 114, 8, K::Double},
    {"UhradaVB", 122, 8, K::Double},   {"RocniVBp", 130, 8, K::Double},
    {"RocniVBs", 138, 8, K::Double},   {"RocniVBc", 146, 8, K::Double},
    {"Rez", 154, 64, K::ByteArray},
}};

inline constexpr auto kDailyFields =
    Join(std::array<RecField, 2>{{{"", 0, 4, K::Prefix}, {"Datum", 4, 4, K::Date}}}, kDayTail);

inline constexpr auto kMonthlyFields = Join(
    std::array<RecField, 3>{{{"", 0, 4, K::Prefix}, {"Rok", 4, 2, K::Word}, {"Mesic", 6, 2, K::Word}}},
    kDayTail);

inline constexpr std::array<RecField, 8> kRawDayFields{{
    {"", 0, 4, K::Prefix},
    {"Datum", 4, 4, K::Date},
    {"Pretoky", 8, 8, K::Double},
    {"Koupit", 16, 8, K::Double},
    {"OdberFVE", 24, 8, K::Double},
    {"Spotreba", 32, 8, K::Double},
    {"VyrobaCelk", 40, 8, K::Double},
    {"Rez", 48, 16, K::ByteArray},
}};

inline constexpr std::array<RecField, 5> kPndDayFields{{
    {"", 0, 4, K::Prefix},
    {"Datum", 4, 4, K::Date},
    {"Pretoky", 8, 8, K::Double},
    {"Koupit", 16, 8, K::Double},
    {"Rez", 24, 16, K::ByteArray},
}};

inline constexpr std::array<RecField, 5> kVbPeriodFields{{
    {"", 0, 4, K::Prefix},
    {"Id", 4, 4, K::Longint},
    {"OdData", 8, 4, K::Date},
    {"DoData", 12, 4, K::Date},
    {"Rez", 16, 16, K::ByteArray},
}};
}  // namespace ravorec_detail

// Field tables of the layouts, prefix first; the data store builds the table
// definitions from them.
using ravorec_detail::kDailyFields;
using ravorec_detail::kMonthlyFields;
using ravorec_detail::kPndDayFields;
using ravorec_detail::kRawDayFields;
using ravorec_detail::kSettlementModeFields;
using ravorec_detail::kVbPeriodFields;

static_assert(ravorec_detail::Tiles(kSettlementModeFields, 31));
static_assert(ravorec_detail::Tiles(kDailyFields, 218));
static_assert(ravorec_detail::Tiles(kMonthlyFields, 218));
static_assert(ravorec_detail::Tiles(kRawDayFields, 64));
static_assert(ravorec_detail::Tiles(kPndDayFields, 40));
static_assert(ravorec_detail::Tiles(kVbPeriodFields, 32));

// Decode throws std::invalid_argument when given fewer bytes than kSize;
// extra bytes are ignored.

struct SettlementModeRecord {
  static constexpr std::size_t kSize = 31;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::uint32_t DeleteMark = 0;
  std::int32_t OdData = 0;       // first day on which the mode applies
  bool AktVB = false;            // VykupMW < 0
  std::int16_t VykupMW = 0;      // sale price per MWh, or battery code -1..-13
  std::uint16_t NakupMW = 0;     // energy purchase price per MWh
  std::uint16_t DistrMW = 0;     // distribution price per MWh
  std::array<std::uint8_t, 16> Rez{};

  Bytes Encode() const;
  static SettlementModeRecord Decode(std::span<const std::uint8_t> bytes);
  bool operator==(const SettlementModeRecord&) const = default;
};

struct DayRecord {
  static constexpr std::size_t kSize = 218;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::uint32_t DeleteMark = 0;
  std::int32_t Datum = 0;  // daily table: the day; monthly table: Rok | Mesic << 16
  double Pretoky = 0;      // overflow to the grid, kWh
  double Koupit = 0;       // purchase from the grid, kWh
  double OdberFVE = 0;     // own consumption of the plant's production, kWh
  double Spotreba = 0;     // total consumption, kWh
  double VyrobaCelk = 0;   // total production, kWh
  std::uint16_t RezimVB = 0;  // battery period Id; 0 = sale tariff
  std::int32_t SazSilEl = 0;  // energy price per MWh of the day
  std::int32_t SazDistr = 0;  // distribution price per MWh of the day
  double ProdejKc = 0;
  double NakupKc = 0;
  double DistrKc = 0;
  double UhradaKc = 0;
  double NakupPlny = 0;   // bought at full price because the battery was empty, kWh
  double CerpaniVB = 0;   // drawn from the battery, kWh
  double PridanoVB = 0;   // added to the battery, kWh
  double NovyStavVB = 0;  // continuous model: state after the day, kWh
  double UhradaVB = 0;    // payment accumulated within the battery period
  double RocniVBp = 0;    // yearly model: overflow since the last zeroing, kWh
  double RocniVBs = 0;    // yearly model: purchase since the last zeroing, kWh
  double RocniVBc = 0;    // yearly model: split-tariff cost of RocniVBs
  std::array<std::uint8_t, 64> Rez{};

  // Monthly view of bytes 4-7.
  std::uint16_t Rok() const { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(Datum)); }
  std::uint16_t Mesic() const { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(Datum) >> 16); }
  void SetRokMesic(std::uint16_t rok, std::uint16_t mesic) {
    Datum = static_cast<std::int32_t>(static_cast<std::uint32_t>(rok) | (static_cast<std::uint32_t>(mesic) << 16));
  }

  Bytes Encode() const;
  static DayRecord Decode(std::span<const std::uint8_t> bytes);
  bool operator==(const DayRecord&) const = default;
};

struct RawDayRecord {
  static constexpr std::size_t kSize = 64;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::uint32_t DeleteMark = 0;
  std::int32_t Datum = 0;
  double Pretoky = 0;
  double Koupit = 0;
  double OdberFVE = 0;
  double Spotreba = 0;
  double VyrobaCelk = 0;
  std::array<std::uint8_t, 16> Rez{};

  Bytes Encode() const;
  static RawDayRecord Decode(std::span<const std::uint8_t> bytes);
  bool operator==(const RawDayRecord&) const = default;
};

// ČEZ measured day: Pretoky is their VYROBA column, Koupit their SPOTREBA.
struct PndDayRecord {
  static constexpr std::size_t kSize = 40;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::uint32_t DeleteMark = 0;
  std::int32_t Datum = 0;
  double Pretoky = 0;
  double Koupit = 0;
  std::array<std::uint8_t, 16> Rez{};

  Bytes Encode() const;
  static PndDayRecord Decode(std::span<const std::uint8_t> bytes);
  bool operator==(const PndDayRecord&) const = default;
};

struct VbPeriodRecord {
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::uint32_t DeleteMark = 0;
  std::int32_t Id = 0;      // assigned by the table on insert
  std::int32_t OdData = 0;  // first day of the period
  std::int32_t DoData = 0;  // last day; 0 while the period is open
  std::array<std::uint8_t, 16> Rez{};

  Bytes Encode() const;
  static VbPeriodRecord Decode(std::span<const std::uint8_t> bytes);
  bool operator==(const VbPeriodRecord&) const = default;
};

// The record lengths are part of the file format.
static_assert(SettlementModeRecord::kSize == 31 && DayRecord::kSize == 218 && RawDayRecord::kSize == 64 &&
              PndDayRecord::kSize == 40 && VbPeriodRecord::kSize == 32);

// ==== Settlement modes ====

extern TNumberList ModeSalePrices;
extern TNumberList ModeValidity;
extern TNumberList ModeTariffs;

// Empties the three mode lists.
void ClearModeLists();

// Appends one mode; modes must come in strictly increasing `OdData` order (the
// mode table's key 0), else std::invalid_argument and the lists are unchanged.
void AddModeToLists(const SettlementModeRecord& mode);

// The mode valid on `day`: false (outputs untouched) when the day lies before
// the first mode or no mode is loaded.
bool SettlementForDate(std::int32_t day, std::int32_t& salePrice, std::int32_t& distrPrice,
                       std::int32_t& energyPrice);

// Cost of a yearly battery's accumulated purchase: the part covered by the
// accumulated overflow pays distribution only, the excess pays energy and
// distribution. Prices per MWh, energies in kWh.
double SplitTariffCost(std::int32_t energyPrice, std::int32_t distrPrice, double accOverflow,
                       double accPurchase);

// A negative sale price makes a mode a virtual battery.
constexpr bool IsBatteryMode(std::int32_t salePrice) { return salePrice < 0; }

}  // namespace kv
