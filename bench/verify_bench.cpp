// What the check of every index against the records costs, alone and as
// part of an open, on the daily table's layout (218-byte records, seven
// indexes, enciphered), opened as the program opens its tables (for several
// stations, so the records are read from the file, not from kept blocks).
//
//   open_close/<records>/0   an open and a close with both checks off (only
//                            the key counts against the record count)
//   open_close/<records>/1   the same with the whole check
//   open_close/<records>/2   the same with the check of the index pages
//   verify/<records>         the whole check alone, on an open table
//   pages/<records>          the check of the index pages alone
//
// The differences to the first are what the lines of the checks at open
// (TBTreeEngine::VerifyAtOpenRecords, CheckPagesAtOpenRecords) cost per open.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "app/datastore.h"
#include "dbengine/btf_engine.h"
#include "dbengine/bttable.h"
#include "dbengine/bttablestruct.h"
#include "dbengine/btverify.h"

namespace {

const char* const kPassword = "lumo.brix";

// The program's own daily table.
void DefineDaily(const std::string& dataFile) {
  if (!kv::DefineDayMonthTable(dataFile, true)) throw std::runtime_error("descriptor");
}

// A daily table of `records` days in a fresh folder, built once per size.
class Table {
 public:
  explicit Table(int records) {
    char tmpl[] = "/tmp/kv_verify_bench_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    file_ = dir_ + "/ravod.dat";
    DefineDaily(file_);
    auto t = kv::TBtTable::CreateAndOpen(file_, kPassword, 0, false);
    if (!t->Active()) throw std::runtime_error("open " + std::to_string(t->LastError()));
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> kwh(0, 60);
    static const char* const kF[] = {"Pretoky", "Koupit", "OdberFVE", "Spotreba", "VyrobaCelk"};
    for (int i = 0; i < records; ++i) {
      t->ClearRecord(false);
      t->SetAsDate("Datum", 150000 + i);
      for (const char* f : kF) t->SetAsDouble(f, std::round(kwh(rng) * 100) / 100);
      t->SetAsWord("RezimVB", static_cast<std::uint16_t>(i % 4));
      if (t->Insert() != 0) throw std::runtime_error("insert");
    }
  }
  ~Table() { std::filesystem::remove_all(dir_); }
  const std::string& File() const { return file_; }

 private:
  std::string dir_, file_;
};

Table& TableOf(int records) {
  static std::map<int, std::unique_ptr<Table>> tables;
  auto& t = tables[records];
  if (!t) t = std::make_unique<Table>(records);
  return *t;
}

void BM_OpenClose(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& file = TableOf(records).File();
  const std::int32_t savedWhole = kv::TBTreeEngine::VerifyAtOpenRecords;
  const std::int32_t savedPages = kv::TBTreeEngine::CheckPagesAtOpenRecords;
  constexpr std::int32_t kAll = std::numeric_limits<std::int32_t>::max();
  kv::TBTreeEngine::VerifyAtOpenRecords = state.range(1) == 1 ? kAll : 0;
  kv::TBTreeEngine::CheckPagesAtOpenRecords = state.range(1) == 2 ? kAll : 0;
  for (auto _ : state) {
    auto t = kv::TBtTable::CreateAndOpen(file, kPassword, -1, false);
    if (!t->Active()) state.SkipWithError("open");
    t.reset();
  }
  kv::TBTreeEngine::VerifyAtOpenRecords = savedWhole;
  kv::TBTreeEngine::CheckPagesAtOpenRecords = savedPages;
}

void BM_Pages(benchmark::State& state) {
  const std::string& file = TableOf(static_cast<int>(state.range(0))).File();
  auto t = kv::TBtTable::CreateAndOpen(file, kPassword, -1, false);
  kv::FileBlockCheck check;
  for (auto _ : state) {
    if (t->Engine().Engine().CheckIndexPages(check) != 0 || !check.Whole()) state.SkipWithError("check");
  }
}

void BM_Verify(benchmark::State& state) {
  const std::string& file = TableOf(static_cast<int>(state.range(0))).File();
  auto t = kv::TBtTable::CreateAndOpen(file, kPassword, -1, false);
  kv::FileBlockCheck check;
  for (auto _ : state) {
    if (t->Engine().Engine().VerifyIndexes(check) != 0 || !check.Whole()) state.SkipWithError("check");
  }
}

const std::vector<std::int64_t> kSizes = {100, 1000, 2000, 3650, 8000, 20000};

void OpenArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes)
    for (std::int64_t mode : {0, 1, 2}) b->Args({n, mode});
}
void VerifyArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes) b->Args({n});
}

BENCHMARK(BM_OpenClose)->Name("open_close")->Apply(OpenArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify)->Name("verify")->Apply(VerifyArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pages)->Name("pages")->Apply(VerifyArgs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
