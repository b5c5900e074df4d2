// Byte-exact reading and writing of the application's record layouts.
// Every field is placed at the offset of its field table, little-endian,
// whatever the host's struct packing or byte order.
#include "app/ravorec.h"

#include <bit>
#include <concepts>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kv {
namespace {

using ravorec_detail::OffsetOf;

// Writes each value at its byte offset in the record buffer, lowest byte first, so the stored
// bytes are the same on every host; the offsets come from the field tables and are taken to lie
// inside the buffer.
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> b) : b_(b) {}
  template <class T>
  void Int(std::size_t off, T v) {
    // The value is first made unsigned so the shifts below see its two's-complement bits: a
    // VykupMW of -13 becomes 0xFFF3 and is stored as the bytes F3 FF.
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) b_[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  // A true bool is stored as 1; the reader takes any non-zero byte as true.
  void Bool(std::size_t off, bool v) { b_[off] = v ? 1 : 0; }
  // The double's 64-bit pattern goes through Int, so its eight bytes are also written lowest
  // first.
  void Dbl(std::size_t off, double v) { Int(off, std::bit_cast<std::uint64_t>(v)); }
  template <std::size_t N>
  void Raw(std::size_t off, const std::array<std::uint8_t, N>& v) {
    // Byte arrays such as Rez are copied as they are, so reserved bytes read from a file are
    // written back unchanged.
    std::memcpy(b_.data() + off, v.data(), N);
  }

 private:
  std::span<std::uint8_t> b_;
};

class Reader {
 public:
  // The length is checked once, here, so that the reads below, which index the span with no checks
  // of their own, only meet offsets inside a full record; DecodeFields passes the record's kSize
  // as need.
  Reader(std::span<const std::uint8_t> b, std::size_t need, const char* what) : b_(b) {
    if (b.size() < need)
      throw std::invalid_argument(std::string("ravorec ") + what + ": record needs " + std::to_string(need) +
                                  " bytes, got " + std::to_string(b.size()));
  }
  template <class T>
  T Int(std::size_t off) const {
    std::make_unsigned_t<T> u = 0;
    // Each byte is widened to the unsigned type before its shift, so the top byte of a 64-bit
    // value is shifted within 64 bits; the cast back to T restores the sign, turning F3 FF into
    // -13 again.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      u = static_cast<decltype(u)>(u | (static_cast<decltype(u)>(b_[off + i]) << (8 * i)));
    return static_cast<T>(u);
  }
  bool Bool(std::size_t off) const { return b_[off] != 0; }
  // Inverse of Writer::Dbl: the 64-bit pattern is rebuilt lowest byte first and reinterpreted as a
  // double.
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
// With Datum = Rok | Mesic << 16 as SetRokMesic builds it, the little-endian write puts Rok in
// bytes 4-5 and Mesic in bytes 6-7; these two checks pin the monthly table's names to those bytes.
static_assert(OffsetOf(ravorec_detail::kMonthlyFields, "Mesic") == OffsetOf(kDay, "Datum") + 2);

// Each record's fields are listed once; Encode and Decode both walk that list
// (with Put or Get), so the writer and the reader cannot disagree on a field.
struct Put {
  Writer& w;
  void operator()(std::size_t off, bool v) { w.Bool(off, v); }
  void operator()(std::size_t off, double v) { w.Dbl(off, v); }
  // Integers of every width go through Int, which writes sizeof(T) bytes; the constraint keeps
  // bool on its own one-byte overload.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void operator()(std::size_t off, T v) {
    w.Int(off, v);
  }
  template <std::size_t N>
  void operator()(std::size_t off, const std::array<std::uint8_t, N>& v) {
    w.Raw(off, v);
  }
};

struct Get {
  const Reader& r;
  void operator()(std::size_t off, bool& v) { v = r.Bool(off); }
  void operator()(std::size_t off, double& v) { v = r.Dbl(off); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void operator()(std::size_t off, T& v) {
    // T cannot be deduced from Int's return type, so it is named from the member's own type; a
    // field's width is thus the width of its member.
    v = r.Int<T>(off);
  }
  template <std::size_t N>
  void operator()(std::size_t off, std::array<std::uint8_t, N>& v) {
    r.Raw(off, v);
  }
};

template <class Rec, class Fields>
typename Rec::Bytes EncodeFields(const Rec& rec, Fields fields) {
  // Value-initialized, so any byte a field list does not write stays zero.
  typename Rec::Bytes b{};
  Writer w(b);
  Put put{w};
  // The io lambda is generic: called with Put and a const record it writes, with Get and a mutable
  // one it reads.
  fields(put, rec);
  return b;
}

template <class Rec, class Fields>
Rec DecodeFields(std::span<const std::uint8_t> bytes, const char* what, Fields fields) {
  Reader r(bytes, Rec::kSize, what);
  Rec rec;
  Get get{r};
  fields(get, rec);
  return rec;
}

// Offsets are looked up by name through the consteval OffsetOf, so a misspelt name stops
// compilation; the prefix has an empty name in the tables and is written at offset 0 directly.
constexpr auto kModeIo = [](auto& io, auto& m) {
  io(0, m.DeleteMark);
  io(OffsetOf(kMode, "OdData"), m.OdData);
  io(OffsetOf(kMode, "AktVB"), m.AktVB);
  io(OffsetOf(kMode, "VykupMW"), m.VykupMW);
  io(OffsetOf(kMode, "NakupMW"), m.NakupMW);
  io(OffsetOf(kMode, "DistrMW"), m.DistrMW);
  io(OffsetOf(kMode, "Rez"), m.Rez);
};

constexpr auto kDayIo = [](auto& io, auto& r) {
  io(0, r.DeleteMark);
  io(OffsetOf(kDay, "Datum"), r.Datum);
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
  io(OffsetOf(kDay, "Rez"), r.Rez);
};

constexpr auto kRawIo = [](auto& io, auto& x) {
  io(0, x.DeleteMark);
  io(OffsetOf(kRaw, "Datum"), x.Datum);
  io(OffsetOf(kRaw, "Pretoky"), x.Pretoky);
  io(OffsetOf(kRaw, "Koupit"), x.Koupit);
  io(OffsetOf(kRaw, "OdberFVE"), x.OdberFVE);
  io(OffsetOf(kRaw, "Spotreba"), x.Spotreba);
  io(OffsetOf(kRaw, "VyrobaCelk"), x.VyrobaCelk);
  io(OffsetOf(kRaw, "Rez"), x.Rez);
};

constexpr auto kPndIo = [](auto& io, auto& x) {
  io(0, x.DeleteMark);
  io(OffsetOf(kPnd, "Datum"), x.Datum);
  io(OffsetOf(kPnd, "Pretoky"), x.Pretoky);
  io(OffsetOf(kPnd, "Koupit"), x.Koupit);
  io(OffsetOf(kPnd, "Rez"), x.Rez);
};

constexpr auto kVbIo = [](auto& io, auto& x) {
  io(0, x.DeleteMark);
  io(OffsetOf(kVb, "Id"), x.Id);
  io(OffsetOf(kVb, "OdData"), x.OdData);
  io(OffsetOf(kVb, "DoData"), x.DoData);
  io(OffsetOf(kVb, "Rez"), x.Rez);
};

}  // namespace

SettlementModeRecord::Bytes SettlementModeRecord::Encode() const { return EncodeFields(*this, kModeIo); }
// The name passed here appears in the length error, e.g. "ravorec SettlementModeRecord: record
// needs 31 bytes, got 30".
SettlementModeRecord SettlementModeRecord::Decode(std::span<const std::uint8_t> bytes) {
  return DecodeFields<SettlementModeRecord>(bytes, "SettlementModeRecord", kModeIo);
}

DayRecord::Bytes DayRecord::Encode() const { return EncodeFields(*this, kDayIo); }
DayRecord DayRecord::Decode(std::span<const std::uint8_t> bytes) {
  return DecodeFields<DayRecord>(bytes, "DayRecord", kDayIo);
}

RawDayRecord::Bytes RawDayRecord::Encode() const { return EncodeFields(*this, kRawIo); }
RawDayRecord RawDayRecord::Decode(std::span<const std::uint8_t> bytes) {
  return DecodeFields<RawDayRecord>(bytes, "RawDayRecord", kRawIo);
}

PndDayRecord::Bytes PndDayRecord::Encode() const { return EncodeFields(*this, kPndIo); }
PndDayRecord PndDayRecord::Decode(std::span<const std::uint8_t> bytes) {
  return DecodeFields<PndDayRecord>(bytes, "PndDayRecord", kPndIo);
}

VbPeriodRecord::Bytes VbPeriodRecord::Encode() const { return EncodeFields(*this, kVbIo); }
VbPeriodRecord VbPeriodRecord::Decode(std::span<const std::uint8_t> bytes) {
  return DecodeFields<VbPeriodRecord>(bytes, "VbPeriodRecord", kVbIo);
}

}  // namespace kv
