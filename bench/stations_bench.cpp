// Stations sharing one table: how many writes a second one station alone
// makes, and how many two stations (two processes) make together, both
// writing without pauses.
//
// The table is the application's daily table (218-byte records, seven
// indexes, enciphered), filled with 2,000 or 20,000 days and opened by every
// station with the network, as the program opens its tables. Each station
// repeats: insert a new day of its own, delete its oldest own day; the table
// keeps its size. Every insert and every delete is one operation and takes
// the fileblock lock for itself (nothing is held between operations), so two
// stations contend for the lock on every operation.
//
// Each run starts from a copy of the filled table, in the folder named by
// the environment variable KV_BENCH_DIR (default /tmp): on a memory file
// system (/dev/shm) the disk's syncs cost nothing, and what remains is the
// stations' own work and their waiting for each other. Counters: operations a
// second of all stations, per station, the time within which 99 % of the
// operations ended and the slowest single operation, in milliseconds.
// Failed operations (a lock not had in time above all) are counted and must
// stay 0. At the end a table prints, per size, the medians over the
// repetitions and the ratio two stations / one station.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecordLength = 218;
constexpr const char* kPassword = "lumo.brix";
constexpr double kRunSeconds = 3.0;
constexpr int kFirstDay = 150000;

std::unique_ptr<kv::TbtIndexes> DailyIndexes() {
  auto ix = std::make_unique<kv::TbtIndexes>(kRecordLength);
  ix->NewIndex(kv::kIndexUnique)->AddSegment(kv::kFtDate, 4, 4);
  kv::TbtIndex* two = ix->NewIndex(kv::kIndexUnique);
  two->AddSegment(kv::kFtWord, 48, 2);
  two->AddSegment(kv::kFtDate, 4, 4);
  for (int off : {8, 16, 24, 32, 40}) ix->NewIndex(kv::kIndexDuplicates)->AddSegment(kv::kFtDouble, off, 8);
  ix->SetPassword(kPassword);
  return ix;
}

class Loader : public kv::TbtIndexLoader {
 public:
  int LoadIndexes(kv::TBTreeEngine&, const std::string&, kv::TbtLoadedIndexes& out) override {
    out.owned = DailyIndexes();
    out.indexes = out.owned.get();
    return 0;
  }
};

std::vector<std::uint8_t> DayRecord(std::int32_t datum, std::uint16_t rezim) {
  std::vector<std::uint8_t> r(kRecordLength + 4, 0);
  std::memcpy(&r[4], &datum, 4);
  // Energies spread over the duplicate indexes as real days' are.
  std::uint32_t h = static_cast<std::uint32_t>(datum) * 2654435761u;
  for (int i = 0; i < 5; ++i) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    const double e = static_cast<double>(h % 6000) / 100;
    std::memcpy(&r[static_cast<std::size_t>(8 + 8 * i)], &e, 8);
  }
  std::memcpy(&r[48], &rezim, 2);
  return r;
}

std::string RawDate(std::int32_t d) { return std::string(reinterpret_cast<const char*>(&d), 4); }

std::string TempDirIn(const char* prefix) {
  const char* base = std::getenv("KV_BENCH_DIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl);
  return tmpl;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The filled tables, made once per size and copied for every run.
std::map<int, std::string>& Filled() {
  static std::map<int, std::string> made;
  return made;
}
std::string FilledTable(int records) {
  std::map<int, std::string>& made = Filled();
  if (auto it = made.find(records); it != made.end()) return it->second;
  const std::string name = TempDirIn("kv_stations_bench") + "/ravod.dat";
  Loader loader;
  kv::TBTreeEngine e;
  e.SetLoader(&loader);
  if (!e.Open(name, false, kPassword, false)) throw std::runtime_error("open " + std::to_string(e.LastError()));
  // Station s owns the days kFirstDay + 2k + s; the filling is shared out
  // the same way.
  for (int i = 0; i < records; ++i) {
    auto r = DayRecord(kFirstDay + i, static_cast<std::uint16_t>(i % 2));
    if (e.InsertRecord(r.data()) != 0) throw std::runtime_error("fill");
  }
  e.Close();
  made[records] = name;
  return name;
}

std::string CopyOf(const std::string& table) {
  const std::string dir = TempDirIn("kv_stations_run");
  const std::filesystem::path from = std::filesystem::path(table).parent_path();
  for (const auto& f : std::filesystem::directory_iterator(from))
    std::filesystem::copy_file(f.path(), std::filesystem::path(dir) / f.path().filename());
  return dir + "/" + std::filesystem::path(table).filename().string();
}

struct StationResult {
  std::int64_t ops = 0;
  std::int64_t failed = 0;
  double seconds = 0;
  double slowestMs = 0;
  double p99Ms = 0;  // 99 % of the operations took at most this
};

// One station's loop, in its own process: insert a day, delete its oldest.
StationResult RunStation(const std::string& name, int station, int stations, int records, int startFd) {
  StationResult res;
  Loader loader;
  kv::TBTreeEngine e;
  e.SetLoader(&loader);
  if (!e.Open(name, false, kPassword, true)) {
    res.failed = 1;
    return res;
  }
  std::deque<std::int32_t> own;
  for (int i = station; i < records; i += stations) own.push_back(kFirstDay + i);
  std::int32_t next = kFirstDay + records + station;
  std::vector<std::uint8_t> buf(kRecordLength + 4);
  char go = 0;
  if (read(startFd, &go, 1) != 1) {
    res.failed = 1;
    return res;
  }
  std::vector<double> times;
  times.reserve(1 << 16);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(kRunSeconds);
  for (bool insert = true; Clock::now() < end; insert = !insert) {
    const auto a = Clock::now();
    std::int32_t rc = 0;
    try {
      if (insert) {
        auto r = DayRecord(next, static_cast<std::uint16_t>(station));
        rc = e.InsertRecord(r.data());
        if (rc == 0) own.push_back(next);
        next += stations;
      } else if (!own.empty()) {
        rc = e.FindEqual(buf.data(), RawDate(own.front()), 1);
        if (rc == 0) rc = e.DeleteCurrent();
        if (rc == 0) own.pop_front();
      }
    } catch (const kv::EbtEngineError& x) {
      rc = x.Code() != 0 ? x.Code() : -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
    res.slowestMs = std::max(res.slowestMs, ms);
    times.push_back(ms);
    if (rc == 0) ++res.ops; else ++res.failed;
  }
  res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!times.empty()) {
    const std::size_t k = times.size() * 99 / 100;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(k), times.end());
    res.p99Ms = times[k];
  }
  e.Close();
  return res;
}

// Per (stations, records): operations a second of every repetition.
std::map<std::pair<int, int>, std::vector<double>>& Rates() {
  static std::map<std::pair<int, int>, std::vector<double>> r;
  return r;
}
std::map<std::pair<int, int>, std::vector<double>>& Slowest() {
  static std::map<std::pair<int, int>, std::vector<double>> r;
  return r;
}
std::map<std::pair<int, int>, std::vector<double>>& P99() {
  static std::map<std::pair<int, int>, std::vector<double>> r;
  return r;
}
std::map<std::pair<int, int>, std::int64_t>& Failed() {
  static std::map<std::pair<int, int>, std::int64_t> r;
  return r;
}

void BM_Stations(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  const int records = static_cast<int>(state.range(1));
  const std::string table = FilledTable(records);
  for (auto _ : state) {
    const std::string name = CopyOf(table);
    int start[2], results[2];
    if (pipe(start) != 0 || pipe(results) != 0) throw std::runtime_error("pipe");
    std::vector<pid_t> children;
    for (int s = 0; s < stations; ++s) {
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork");
      if (pid == 0) {
        close(start[1]);
        const StationResult r = RunStation(name, s, stations, records, start[0]);
        const bool sent = write(results[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(sent ? 0 : 1);
      }
      children.push_back(pid);
    }
    // Every station opens before any starts writing: the opening is not timed.
    usleep(300 * 1000);
    const std::string go(static_cast<std::size_t>(stations), 'g');
    if (write(start[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) throw std::runtime_error("go");
    std::int64_t ops = 0, failed = 0;
    double seconds = 0, slowest = 0, p99 = 0;
    for (int s = 0; s < stations; ++s) {
      StationResult r;
      if (read(results[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) throw std::runtime_error("result");
      ops += r.ops;
      failed += r.failed;
      seconds = std::max(seconds, r.seconds);
      slowest = std::max(slowest, r.slowestMs);
      p99 = std::max(p99, r.p99Ms);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    for (int fd : {start[0], start[1], results[0], results[1]}) close(fd);
    std::filesystem::remove_all(std::filesystem::path(name).parent_path());
    const double rate = seconds > 0 ? static_cast<double>(ops) / seconds : 0;
    state.SetIterationTime(seconds);
    state.counters["ops_per_s"] = rate;
    state.counters["ops_per_s_per_station"] = rate / stations;
    state.counters["slowest_ms"] = slowest;
    state.counters["p99_ms"] = p99;
    state.counters["failed"] = static_cast<double>(failed);
    Rates()[{stations, records}].push_back(rate);
    Slowest()[{stations, records}].push_back(slowest);
    P99()[{stations, records}].push_back(p99);
    Failed()[{stations, records}] += failed;
  }
}

void PrintSummary() {
  std::printf("\nmedians over the repetitions (p99: 99 %% of one run's operations took at most this);"
              " slowest and failed over all repetitions\n");
  std::printf("%8s %9s %9s %6s %8s %8s %10s %10s %7s\n", "records", "1 ops/s", "2 ops/s", "2 / 1", "1 p99 ms",
              "2 p99 ms", "1 slowest", "2 slowest", "failed");
  for (int n : {2000, 20000}) {
    auto one = Rates().find({1, n});
    auto two = Rates().find({2, n});
    if (one == Rates().end() || two == Rates().end()) continue;
    const double a = Median(one->second), b = Median(two->second);
    const auto& s1 = Slowest()[{1, n}];
    const auto& s2 = Slowest()[{2, n}];
    std::printf("%8d %9.0f %9.0f %6.2f %8.1f %8.1f %10.1f %10.1f %7lld\n", n, a, b, a > 0 ? b / a : 0.0,
                Median(P99()[{1, n}]), Median(P99()[{2, n}]), *std::max_element(s1.begin(), s1.end()),
                *std::max_element(s2.begin(), s2.end()),
                static_cast<long long>(Failed()[{1, n}] + Failed()[{2, n}]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int n : {2000, 20000})
    for (int s : {1, 2})
      benchmark::RegisterBenchmark("Stations", BM_Stations)
          ->Args({s, n})
          ->ArgNames({"stations", "records"})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  for (const auto& [n, t] : Filled()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(t).parent_path(), ec);
  }
  return 0;
}
