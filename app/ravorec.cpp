// Byte-exact reading and writing of the application's record layouts.
// Every field is placed at the offset of its field table, little-endian,
// whatever the host's struct packing or byte order.
#include "app/ravorec.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kv {
namespace {

using ravorec_detail::OffsetOf;

class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> b) : b_(b) {}
  template <class T>
  void Int(std::size_t off, T v) {
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) b_[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  void Bool(std::size_t off, bool v) { b_[off] = v ? 1 : 0; }
  void Dbl(std::size_t off, double v) { Int(off, std::bit_cast<std::uint64_t>(v)); }
  template <std::size_t N>
  void Raw(std::size_t off, const std::array<std::uint8_t, N>& v) {
    std::memcpy(b_.data() + off, v.data(), N);
  }

 private:
  std::span<std::uint8_t> b_;
};

class Reader {
 public:
  Reader(std::span<const std::uint8_t> b, std::size_t need, const char* what) : b_(b) {
    if (b.size() < need)
      throw std::invalid_argument(std::string("ravorec ") + what + ": record needs " + std::to_string(need) +
                                  " bytes, got " + std::to_string(b.size()));
  }
  template <class T>
  T Int(std::size_t off) const {
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      u = static_cast<decltype(u)>(u | (static_cast<decltype(u)>(b_[off + i]) << (8 * i)));
    return static_cast<T>(u);
  }
  bool Bool(std::size_t off) const { return b_[off] != 0; }
  double Dbl(std::size_t off) const { return std::bit_cast<double>(Int<std::uint64_t>(off)); }
  template <std::size_t N>
  void Raw(std::size_t off, std::array<std::uint8_t, N>& v) const {
    std::memcpy(v.data(), b_.data() + off, N);
  }

 private:
  std::span<const std::uint8_t> b_;
};

constexpr auto& kMode = ravorec_detail::kSettlementModeFields;
constexpr auto& kDay = ravorec_detail::kDailyFields;
constexpr auto& kRaw = ravorec_detail::kRawDayFields;
constexpr auto& kPnd = ravorec_detail::kPndDayFields;
constexpr auto& kVb = ravorec_detail::kVbPeriodFields;

// The daily and the monthly table share every offset from Pretoky on; the
// encoder below uses the daily names.
static_assert(OffsetOf(ravorec_detail::kMonthlyFields, "Rok") == OffsetOf(kDay, "Datum"));
static_assert(OffsetOf(ravorec_detail::kMonthlyFields, "Mesic") == OffsetOf(kDay, "Datum") + 2);

// Both directions of DayRecord go through this one list, so the reader and the
// writer cannot disagree on a field.
template <class Io, class Rec>
void DayFields(Io& io, Rec& r) {
  io(OffsetOf(kDay, "Pretoky"), r.Pretoky);
  io(OffsetOf(kDay, "Koupit"), r.Koupit);
  io(OffsetOf(kDay, "OdberFVE"), r.OdberFVE);
  io(OffsetOf(kDay, "Spotreba"), r.Spotreba);
  io(OffsetOf(kDay, "VyrobaCelk"), r.VyrobaCelk);
  io(OffsetOf(kDay, "RezimVB"), r.RezimVB);
  io(OffsetOf(kDay, "SazSilEl"), r.SazSilEl);
  io(OffsetOf(kDay, "SazDistr"), r.SazDistr);
  io(OffsetOf(kDay, "ProdejKc"), r.ProdejKc);
  io(OffsetOf(kDay, "NakupKc"), r.NakupKc);
  io(OffsetOf(kDay, "DistrKc"), r.DistrKc);
  io(OffsetOf(kDay, "UhradaKc"), r.UhradaKc);
  io(OffsetOf(kDay, "NakupPlny"), r.NakupPlny);
  io(OffsetOf(kDay, "CerpaniVB"), r.CerpaniVB);
  io(OffsetOf(kDay, "PridanoVB"), r.PridanoVB);
  io(OffsetOf(kDay, "NovyStavVB"), r.NovyStavVB);
  io(OffsetOf(kDay, "UhradaVB"), r.UhradaVB);
  io(OffsetOf(kDay, "RocniVBp"), r.RocniVBp);
  io(OffsetOf(kDay, "RocniVBs"), r.RocniVBs);
  io(OffsetOf(kDay, "RocniVBc"), r.RocniVBc);
}

struct Put {
  Writer& w;
  void operator()(std::size_t off, double v) { w.Dbl(off, v); }
  void operator()(std::size_t off, std::uint16_t v) { w.Int(off, v); }
  void operator()(std::size_t off, std::int32_t v) { w.Int(off, v); }
};

struct Get {
  const Reader& r;
  void operator()(std::size_t off, double& v) { v = r.Dbl(off); }
  void operator()(std::size_t off, std::uint16_t& v) { v = r.Int<std::uint16_t>(off); }
  void operator()(std::size_t off, std::int32_t& v) { v = r.Int<std::int32_t>(off); }
};

}  // namespace

// ---- SettlementModeRecord ----

SettlementModeRecord::Bytes SettlementModeRecord::Encode() const {
  Bytes b{};
  Writer w(b);
  w.Int(0, DeleteMark);
  w.Int(OffsetOf(kMode, "OdData"), OdData);
  w.Bool(OffsetOf(kMode, "AktVB"), AktVB);
  w.Int(OffsetOf(kMode, "VykupMW"), VykupMW);
  w.Int(OffsetOf(kMode, "NakupMW"), NakupMW);
  w.Int(OffsetOf(kMode, "DistrMW"), DistrMW);
  w.Raw(OffsetOf(kMode, "Rez"), Rez);
  return b;
}

SettlementModeRecord SettlementModeRecord::Decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, kSize, "SettlementModeRecord");
  SettlementModeRecord m;
  m.DeleteMark = r.Int<std::uint32_t>(0);
  m.OdData = r.Int<std::int32_t>(OffsetOf(kMode, "OdData"));
  m.AktVB = r.Bool(OffsetOf(kMode, "AktVB"));
  m.VykupMW = r.Int<std::int16_t>(OffsetOf(kMode, "VykupMW"));
  m.NakupMW = r.Int<std::uint16_t>(OffsetOf(kMode, "NakupMW"));
  m.DistrMW = r.Int<std::uint16_t>(OffsetOf(kMode, "DistrMW"));
  r.Raw(OffsetOf(kMode, "Rez"), m.Rez);
  return m;
}

// ---- DayRecord ----

DayRecord::Bytes DayRecord::Encode() const {
  Bytes b{};
  Writer w(b);
  w.Int(0, DeleteMark);
  w.Int(OffsetOf(kDay, "Datum"), Datum);
  Put put{w};
  DayFields(put, *this);
  w.Raw(OffsetOf(kDay, "Rez"), Rez);
  return b;
}

DayRecord DayRecord::Decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, kSize, "DayRecord");
  DayRecord d;
  d.DeleteMark = r.Int<std::uint32_t>(0);
  d.Datum = r.Int<std::int32_t>(OffsetOf(kDay, "Datum"));
  Get get{r};
  DayFields(get, d);
  r.Raw(OffsetOf(kDay, "Rez"), d.Rez);
  return d;
}

// ---- RawDayRecord ----

RawDayRecord::Bytes RawDayRecord::Encode() const {
  Bytes b{};
  Writer w(b);
  w.Int(0, DeleteMark);
  w.Int(OffsetOf(kRaw, "Datum"), Datum);
  w.Dbl(OffsetOf(kRaw, "Pretoky"), Pretoky);
  w.Dbl(OffsetOf(kRaw, "Koupit"), Koupit);
  w.Dbl(OffsetOf(kRaw, "OdberFVE"), OdberFVE);
  w.Dbl(OffsetOf(kRaw, "Spotreba"), Spotreba);
  w.Dbl(OffsetOf(kRaw, "VyrobaCelk"), VyrobaCelk);
  w.Raw(OffsetOf(kRaw, "Rez"), Rez);
  return b;
}

RawDayRecord RawDayRecord::Decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, kSize, "RawDayRecord");
  RawDayRecord x;
  x.DeleteMark = r.Int<std::uint32_t>(0);
  x.Datum = r.Int<std::int32_t>(OffsetOf(kRaw, "Datum"));
  x.Pretoky = r.Dbl(OffsetOf(kRaw, "Pretoky"));
  x.Koupit = r.Dbl(OffsetOf(kRaw, "Koupit"));
  x.OdberFVE = r.Dbl(OffsetOf(kRaw, "OdberFVE"));
  x.Spotreba = r.Dbl(OffsetOf(kRaw, "Spotreba"));
  x.VyrobaCelk = r.Dbl(OffsetOf(kRaw, "VyrobaCelk"));
  r.Raw(OffsetOf(kRaw, "Rez"), x.Rez);
  return x;
}

// ---- PndDayRecord ----

PndDayRecord::Bytes PndDayRecord::Encode() const {
  Bytes b{};
  Writer w(b);
  w.Int(0, DeleteMark);
  w.Int(OffsetOf(kPnd, "Datum"), Datum);
  w.Dbl(OffsetOf(kPnd, "Pretoky"), Pretoky);
  w.Dbl(OffsetOf(kPnd, "Koupit"), Koupit);
  w.Raw(OffsetOf(kPnd, "Rez"), Rez);
  return b;
}

PndDayRecord PndDayRecord::Decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, kSize, "PndDayRecord");
  PndDayRecord x;
  x.DeleteMark = r.Int<std::uint32_t>(0);
  x.Datum = r.Int<std::int32_t>(OffsetOf(kPnd, "Datum"));
  x.Pretoky = r.Dbl(OffsetOf(kPnd, "Pretoky"));
  x.Koupit = r.Dbl(OffsetOf(kPnd, "Koupit"));
  r.Raw(OffsetOf(kPnd, "Rez"), x.Rez);
  return x;
}

// ---- VbPeriodRecord ----

VbPeriodRecord::Bytes VbPeriodRecord::Encode() const {
  Bytes b{};
  Writer w(b);
  w.Int(0, DeleteMark);
  w.Int(OffsetOf(kVb, "Id"), Id);
  w.Int(OffsetOf(kVb, "OdData"), OdData);
  w.Int(OffsetOf(kVb, "DoData"), DoData);
  w.Raw(OffsetOf(kVb, "Rez"), Rez);
  return b;
}

VbPeriodRecord VbPeriodRecord::Decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes, kSize, "VbPeriodRecord");
  VbPeriodRecord x;
  x.DeleteMark = r.Int<std::uint32_t>(0);
  x.Id = r.Int<std::int32_t>(OffsetOf(kVb, "Id"));
  x.OdData = r.Int<std::int32_t>(OffsetOf(kVb, "OdData"));
  x.DoData = r.Int<std::int32_t>(OffsetOf(kVb, "DoData"));
  r.Raw(OffsetOf(kVb, "Rez"), x.Rez);
  return x;
}

}  // namespace kv
