// What the check of every index against the records costs, alone and as
// part of an open, on the daily table's layout (218-byte records, seven
// indexes, enciphered), opened as the program opens its tables (for several
// stations, so the records are read from the file, not from kept blocks).
//
//   open_close/<records>/0   an open and a close with every check off (only
//                            the key counts against the record count)
//   open_close/<records>/1   the same with the whole check at the open
//   open_close/<records>/2   the same with the check of the index pages
//   open_close/<records>/3   the engine as it runs: the whole check at the
//                            open up to its line, above it the page check up
//                            to its line and the whole check in the session,
//                            which a session that neither reads through an
//                            index nor writes runs at its close
//   first_miss/<records>/0   an open, one lookup of an absent key, a close,
//                            every check off
//   first_miss/<records>/3   the same as the engine runs: the session's
//                            check runs before that lookup (the session's
//                            first) instead of at the close
//   lookup/<records>/<mode>  one lookup of a present key on an open table
//                            (mode 3: its session's check done already)
//   verify/<records>         the whole check alone, on an open table
//   pages/<records>          the check of the index pages alone
//
// The differences to open_close/<records>/0 are what the checks cost per
// session (TBTreeEngine::VerifyAtOpenRecords, CheckPagesAtOpenRecords,
// VerifyInSession).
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

// The checks as one mode of the benchmarks above sets them, for its scope.
class ChecksAs {
 public:
  explicit ChecksAs(std::int64_t mode) {
    if (mode == 3) return;  // as the engine runs
    constexpr std::int32_t kAll = std::numeric_limits<std::int32_t>::max();
    kv::TBTreeEngine::VerifyAtOpenRecords = mode == 1 ? kAll : 0;
    kv::TBTreeEngine::CheckPagesAtOpenRecords = mode == 2 ? kAll : 0;
    kv::TBTreeEngine::VerifyInSession = false;
  }
  ~ChecksAs() {
    kv::TBTreeEngine::VerifyAtOpenRecords = whole_;
    kv::TBTreeEngine::CheckPagesAtOpenRecords = pages_;
    kv::TBTreeEngine::VerifyInSession = inSession_;
  }
  ChecksAs(const ChecksAs&) = delete;
  ChecksAs& operator=(const ChecksAs&) = delete;

 private:
  std::int32_t whole_ = kv::TBTreeEngine::VerifyAtOpenRecords;
  std::int32_t pages_ = kv::TBTreeEngine::CheckPagesAtOpenRecords;
  bool inSession_ = kv::TBTreeEngine::VerifyInSession;
};

std::string RawDate(std::int32_t d) { return std::string(reinterpret_cast<const char*>(&d), 4); }

void BM_OpenClose(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& file = TableOf(records).File();
  ChecksAs checks(state.range(1));
  for (auto _ : state) {
    auto t = kv::TBtTable::CreateAndOpen(file, kPassword, -1, false);
    if (!t->Active()) state.SkipWithError("open");
    t.reset();
  }
}

void BM_FirstMiss(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& file = TableOf(records).File();
  ChecksAs checks(state.range(1));
  for (auto _ : state) {
    auto t = kv::TBtTable::CreateAndOpen(file, kPassword, -1, false);
    if (!t->Active()) state.SkipWithError("open");
    if (t->FindEqual(RawDate(100), 0) != 4) state.SkipWithError("lookup");
    t.reset();
  }
}

void BM_Lookup(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& file = TableOf(records).File();
  ChecksAs checks(state.range(1));
  auto t = kv::TBtTable::CreateAndOpen(file, kPassword, -1, false);
  if (t->FindEqual(RawDate(100), 0) != 4) state.SkipWithError("lookup");
  std::int32_t d = 0;
  for (auto _ : state) {
    if (t->FindEqual(RawDate(150000 + d), 0) != 0) state.SkipWithError("lookup");
    d = (d + 7919) % records;
  }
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

const std::vector<std::int64_t> kSizes = {100, 1000, 2000, 3650, 8000, 10000, 20000, 100000};

void OpenArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes)
    for (std::int64_t mode : {0, 1, 2, 3}) b->Args({n, mode});
}
void SessionArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes)
    for (std::int64_t mode : {0, 3}) b->Args({n, mode});
}
void VerifyArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : kSizes) b->Args({n});
}

BENCHMARK(BM_OpenClose)->Name("open_close")->Apply(OpenArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstMiss)->Name("first_miss")->Apply(SessionArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup)->Name("lookup")->Apply(SessionArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify)->Name("verify")->Apply(VerifyArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pages)->Name("pages")->Apply(VerifyArgs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
