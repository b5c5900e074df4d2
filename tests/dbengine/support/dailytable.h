// The application's daily table for engine tests: 218-byte records, seven
// indexes (Datum and RezimVB + Datum unique, the five energies with
// duplicates), enciphered, with its descriptor built in code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"

namespace kv::testsupport {

inline constexpr int kDayLen = 218;
inline constexpr int kDayKeys = 7;
inline constexpr const char* kDayPassword = "lumo.brix";

inline std::unique_ptr<TbtIndexes> DailyIndexes() {
  auto ix = std::make_unique<TbtIndexes>(kDayLen);
  ix->NewIndex(kIndexUnique)->AddSegment(kFtDate, 4, 4);
  TbtIndex* two = ix->NewIndex(kIndexUnique);
  two->AddSegment(kFtWord, 48, 2);
  two->AddSegment(kFtDate, 4, 4);
  for (int off : {8, 16, 24, 32, 40}) ix->NewIndex(kIndexDuplicates)->AddSegment(kFtDouble, off, 8);
  ix->SetPassword(kDayPassword);
  return ix;
}

class DailyLoader : public TbtIndexLoader {
 public:
  int LoadIndexes(TBTreeEngine&, const std::string&, TbtLoadedIndexes& out) override {
    out.owned = DailyIndexes();
    out.indexes = out.owned.get();
    return 0;
  }
};

struct Day {
  std::int32_t datum = 0;
  double energy[5] = {};
  std::uint16_t rezim = 0;
  std::string note = {};
};

// A record buffer (with the engine's four spare bytes) holding the day.
inline std::vector<std::uint8_t> DayRecord(const Day& d) {
  std::vector<std::uint8_t> r(kDayLen + 4, 0);
  std::memcpy(&r[4], &d.datum, 4);
  for (int i = 0; i < 5; ++i) std::memcpy(&r[8 + 8 * i], &d.energy[i], 8);
  std::memcpy(&r[48], &d.rezim, 2);
  std::memcpy(&r[154], d.note.data(), std::min<std::size_t>(64, d.note.size()));
  return r;
}

inline std::int32_t DatumOf(const std::uint8_t* r) {
  std::int32_t v;
  std::memcpy(&v, r + 4, 4);
  return v;
}

inline double EnergyOf(const std::uint8_t* r, int i) {
  double v;
  std::memcpy(&v, r + 8 + 8 * i, 8);
  return v;
}

inline std::string RawDate(std::int32_t d) { return std::string(reinterpret_cast<const char*>(&d), 4); }

}  // namespace kv::testsupport
