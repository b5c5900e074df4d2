// The record engine against SQLite on the same workload.
//
// Two layouts: a minimal table (64-byte records, one unique Longint key) and
// the application's daily table (218-byte records, seven indexes,
// enciphered). For each layout and size the same phases run on both:
// inserts in key order, inserts in random order, point lookups (90 % hits),
// an ordered scan over the first key and deleting every second record.
// SQLite runs twice: once with the same indexes as the engine and its
// default rollback journal, once as a user who knows SQLite would set it up
// (the Longint key as INTEGER PRIMARY KEY, i.e. the rowid, and WAL with
// synchronous=FULL); the latter once more with narrower reads (below).
//
// What each side hands over per row found or scanned: the engine the whole
// record (deciphered, for the daily table) in its record buffer, of which the
// benchmark reads one field; `sqlite` and `sqlite_wal` the whole row (the
// daily table's all 22 columns, the minimal table's id and data), of which it
// reads the same one value. A third SQLite peer, `sqlite_wal_value`, is
// `sqlite_wal` asked only for that value (SELECT pretoky, SELECT id), so
// that the read phases can be set against both kinds of answer; its writing
// phases are `sqlite_wal`'s and are not compared. Every side must read the
// same values (their sum, in the same order), or its run is an error.
//
// The engine runs twice too: as one user of its file runs it (opened for one
// user, record writes held back until the phase's commit), and as the
// program runs it (opened for several stations, the table locked from its
// open to its close, every record write made as the call goes, each
// phase's commit the lock's release). SQLite holds its file in exclusive
// locking mode, with secure delete off and without mutexes (single-thread
// mode, and the connection opened without a mutex), and gets a page cache as
// large as the engine's whole memory for data: its page pool plus the most
// it keeps of a data file's blocks. Both get prepared work (statements on
// SQLite, fields looked up once on the engine), set and read the same
// fields by number (out of what each side hands over, above), and end every
// writing phase with a commit that has reached the disk (the engine's flush or unlock, SQLite's transaction; in
// WAL mode with the checkpoint that copies the WAL into the database file,
// so that each phase is timed to the point where its changes stand in the
// file they end in, on both sides).
//
// Each (layout, size, side) is one Google Benchmark run of all phases in a
// child process of its own, so that its peak resident memory is its own; the
// phase times and that peak are its counters. At the end the ratios engine /
// peer are printed for both engine configurations against each peer, from
// each phase's median over the repetitions on both sides, and the peaks'
// medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "dbengine/btf_engine.h"
#include "dbengine/bttable.h"
#include "dbengine/bttablestruct.h"
#include "dbengine/pagepool.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPhases[] = {"insert_ordered", "insert_random", "lookup", "scan", "delete_half"};
constexpr int kPhaseCount = 5;
constexpr int kPoolBuffers = 1024;  // the engine's page pool (InitBtCore)
// The most of a data file's blocks a table opened for one user keeps
// (dbengine/btfile.cpp).
constexpr std::size_t kKeptBlockBytes = std::size_t{32} << 20;
const char* const kPassword = "lumo.brix";

enum class Layout { kMinimal, kDaily };

const char* LayoutName(Layout l) { return l == Layout::kMinimal ? "minimal" : "daily"; }

// Per (layout, size, engine), per phase: the seconds of every repetition.
std::map<std::string, std::vector<std::vector<double>>>& Results() {
  static std::map<std::string, std::vector<std::vector<double>>> r;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string RunKey(Layout l, int n, const char* engine) {
  return std::string(LayoutName(l)) + "/" + std::to_string(n) + "/" + engine;
}

std::string TempDir() {
  char tmpl[] = "/tmp/kv_engine_bench_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  return tmpl;
}

// The one constant field both sides write per daily record.
constexpr std::int32_t kSazba = 2750;

// One record's values, the same for both engines.
struct Row {
  std::int32_t key = 0;
  double energy[5] = {};
  std::uint16_t rezim = 0;
};

std::vector<Row> MakeRows(int n) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> kwh(0, 60);
  std::vector<Row> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Row& r = rows[static_cast<std::size_t>(i)];
    r.key = 100000 + i;
    for (double& e : r.energy) e = std::round(kwh(rng) * 100) / 100;
    r.rezim = static_cast<std::uint16_t>(i % 4);
  }
  return rows;
}

// Lookup keys: 90 % present, 10 % absent, in random order.
std::vector<std::int32_t> LookupKeys(int n) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::vector<std::int32_t> keys(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = i % 10 == 9 ? -1 - i : 100000 + pick(rng);
  return keys;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// ---- The engine ------------------------------------------------------------------

void DefineTable(Layout l, const std::string& dataFile) {
  kv::TbtTableStruct s;
  if (l == Layout::kMinimal) {
    s.AddLongintField("Id");
    s.AddByteArrayField("Data", 56);
    s.AddUniqueIndex("Id", 0);
  } else {
    // The program's own daily table, defined as the data store defines it.
    std::filesystem::remove(kv::DescriptorFileName(dataFile));
    if (!kv::DefineDayMonthTable(dataFile, true)) throw std::runtime_error("descriptor");
    return;
  }
  if (!s.SaveDefinition(kv::DescriptorFileName(dataFile))) throw std::runtime_error("descriptor");
}

class EngineSide {
 public:
  // stations: the program's configuration (see the top).
  EngineSide(Layout l, const std::string& dir, bool stations) : layout_(l), dir_(dir), stations_(stations) {}

  void Fresh(const std::string& name) {
    table_.reset();
    file_ = dir_ + "/" + name + ".dat";
    DefineTable(layout_, file_);
    table_ = kv::TBtTable::CreateAndOpen(file_, layout_ == Layout::kDaily ? kPassword : "", stations_ ? -1 : 0, false);
    if (!table_->Active()) throw std::runtime_error("engine open " + std::to_string(table_->LastError()));
    if (stations_) {
      // As the data store opens its tables: locked while open, one commit
      // at the release.
      if (!table_->HoldFileBlock()) throw std::runtime_error("engine lock");
    } else if (!table_->SetDeferredWrites(true)) {
      // A phase is one command: its record writes reach the file at its
      // commit, as SQLite's transaction does (the same durability at the end).
      throw std::runtime_error("engine deferred writes");
    }
    // The fields, looked up once: SQLite's side binds and reads its columns
    // by number in prepared statements.
    kv::TbtTableStruct* st = table_->Structure();
    read_ = st->FieldByName(layout_ == Layout::kMinimal ? "Id" : "Pretoky");
    key_ = st->FieldByName(layout_ == Layout::kMinimal ? "Id" : "Datum");
    if (!read_ || !key_) throw std::runtime_error("engine field");
    if (layout_ == Layout::kDaily) {
      static const char* const kF[] = {"Pretoky", "Koupit", "OdberFVE", "Spotreba", "VyrobaCelk"};
      for (int i = 0; i < 5; ++i)
        if (!(energy_[i] = st->FieldByName(kF[i]))) throw std::runtime_error("engine field");
      rezim_ = st->FieldByName("RezimVB");
      sazba_ = st->FieldByName("SazSilEl");
      if (!rezim_ || !sazba_) throw std::runtime_error("engine field");
    }
  }

  double ReadField() const {
    if (layout_ == Layout::kMinimal) {
      std::int32_t v = 0;
      read_->GetValue(kv::kFtLongint, &v, sizeof v);
      return v;
    }
    double v = 0;
    read_->GetValue(kv::kFtDouble, &v, sizeof v);
    return v;
  }

  void Insert(const Row& r) {
    table_->ClearRecord(false);
    key_->SetValue(&r.key, kv::kFtLongint, 4);
    if (layout_ == Layout::kDaily) {
      for (int i = 0; i < 5; ++i) energy_[i]->SetValue(&r.energy[i], kv::kFtDouble, 8);
      rezim_->SetValue(&r.rezim, kv::kFtWord, 2);
      sazba_->SetValue(&kSazba, kv::kFtLongint, 4);
    }
    if (table_->Insert() != 0) throw std::runtime_error("engine insert");
  }

  void Commit() {
    if (stations_) {
      // The program's commit within a command: the lock released (which
      // writes and syncs) and taken again.
      if (!table_->ReleaseFileBlock() || !table_->HoldFileBlock())
        throw std::runtime_error("engine commit " + std::to_string(table_->Engine().Engine().LastError()));
      return;
    }
    // Held-back record writes fail here, if at all: a failed commit is no result.
    table_->Engine().Engine().Flush();
    if (!table_->Engine().Engine().LastCallOK())
      throw std::runtime_error("engine commit " + std::to_string(table_->Engine().Engine().LastError()));
  }

  bool Lookup(std::int32_t key, double& sink) {
    const std::string raw(reinterpret_cast<const char*>(&key), 4);
    if (table_->FindEqual(raw, 0) != 0) return false;
    sink += ReadField();
    return true;
  }

  // Not inlined, so that an instruction count can be taken of it alone
  // (valgrind --toggle-collect, see docs/benchmarks.md).
  __attribute__((noinline)) std::int64_t Scan(double& sink) {
    std::int64_t n = 0;
    for (std::int32_t rc = table_->GetFirst(0); rc == 0; rc = table_->GetNext(), ++n) sink += ReadField();
    return n;
  }

  void Delete(std::int32_t key) {
    const std::string raw(reinterpret_cast<const char*>(&key), 4);
    if (table_->FindEqual(raw, 0) != 0 || table_->Delete() != 0) throw std::runtime_error("engine delete");
  }

  void Close() { table_.reset(); }

 private:
  Layout layout_;
  std::string dir_;
  bool stations_;
  std::string file_;
  std::unique_ptr<kv::TBtTable> table_;
  kv::TbtRecField* read_ = nullptr;
  kv::TbtRecField* key_ = nullptr;
  kv::TbtRecField* energy_[5] = {};
  kv::TbtRecField* rezim_ = nullptr;
  kv::TbtRecField* sazba_ = nullptr;
};

// ---- SQLite ----------------------------------------------------------------------

class SqliteSide {
 public:
  // tuned: INTEGER PRIMARY KEY and WAL; valueOnly: the lookup and the scan
  // ask for the one value read, not the whole row.
  SqliteSide(Layout l, const std::string& dir, bool tuned, bool valueOnly)
      : layout_(l), dir_(dir), tuned_(tuned), valueOnly_(valueOnly) {}
  ~SqliteSide() { Close(); }

  void Fresh(const std::string& name) {
    Close();
    const std::string path = dir_ + "/" + name + ".sqlite";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      throw std::runtime_error("sqlite open");
    // One user: the file lock is taken once and kept, freed pages are not
    // overwritten with zeros.
    Exec("PRAGMA locking_mode = EXCLUSIVE");
    Exec("PRAGMA secure_delete = OFF");
    // The same memory for cached pages as the engine's pool and kept data
    // blocks together, bookkeeping included on both sides.
    const long kib = static_cast<long>((kv::PagePool::BudgetFor(kPoolBuffers) + kKeptBlockBytes) / 1024);
    Exec("PRAGMA cache_size = -" + std::to_string(kib));
    // Every commit durable on every peer: FULL syncs the journal (or the
    // WAL) before the commit returns.
    if (tuned_) Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = FULL");
    const char* key = tuned_ ? "INTEGER PRIMARY KEY" : "INTEGER NOT NULL";
    if (layout_ == Layout::kMinimal) {
      Exec(std::string("CREATE TABLE t (id ") + key + ", data BLOB)");
      if (!tuned_) Exec("CREATE UNIQUE INDEX t_id ON t(id)");
      insert_ = Prepare("INSERT INTO t (id, data) VALUES (?1, zeroblob(56))");
      const std::string columns = valueOnly_ ? "id" : "id, data";
      find_ = Prepare("SELECT " + columns + " FROM t WHERE id = ?1");
      scan_ = Prepare("SELECT " + columns + " FROM t ORDER BY id");
      delete_ = Prepare("DELETE FROM t WHERE id = ?1");
    } else {
      Exec(std::string("CREATE TABLE d (datum ") + key + ", pretoky REAL, koupit REAL, odberfve REAL, spotreba REAL,"
           " vyrobacelk REAL, rezimvb INTEGER, sazsilel INTEGER, sazdistr INTEGER, prodejkc REAL, nakupkc REAL,"
           " distrkc REAL, uhradakc REAL, nakupplny REAL, cerpanivb REAL, pridanovb REAL, novystavvb REAL,"
           " uhradavb REAL, rocnivbp REAL, rocnivbs REAL, rocnivbc REAL, rez BLOB)");
      if (!tuned_) Exec("CREATE UNIQUE INDEX d0 ON d(datum)");
      Exec("CREATE UNIQUE INDEX d1 ON d(rezimvb, datum)");
      Exec("CREATE INDEX d2 ON d(pretoky)");
      Exec("CREATE INDEX d3 ON d(koupit)");
      Exec("CREATE INDEX d4 ON d(odberfve)");
      Exec("CREATE INDEX d5 ON d(spotreba)");
      Exec("CREATE INDEX d6 ON d(vyrobacelk)");
      insert_ = Prepare(
          "INSERT INTO d VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,"
          " zeroblob(64))");
      const std::string columns = valueOnly_ ? "pretoky" : "*";
      find_ = Prepare("SELECT " + columns + " FROM d WHERE datum = ?1");
      scan_ = Prepare("SELECT " + columns + " FROM d ORDER BY datum");
      delete_ = Prepare("DELETE FROM d WHERE datum = ?1");
    }
  }

  // The one value the engine's side reads per row: the minimal table's id,
  // the daily table's pretoky (the first column asked for when only it is).
  double ReadColumn(sqlite3_stmt* s) const {
    return layout_ == Layout::kMinimal ? sqlite3_column_int(s, 0) : sqlite3_column_double(s, valueOnly_ ? 0 : 1);
  }

  void Begin() { Exec("BEGIN"); }
  void Commit() {
    Exec("COMMIT");
    // The WAL copied into the database file and that synced: the state the
    // engine's commit leaves, and what SQLite would otherwise do at a later
    // commit or at the close, outside the phase.
    if (tuned_) Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  void Insert(const Row& r) {
    sqlite3_bind_int(insert_, 1, r.key);
    if (layout_ == Layout::kDaily) {
      for (int i = 0; i < 5; ++i) sqlite3_bind_double(insert_, 2 + i, r.energy[i]);
      sqlite3_bind_int(insert_, 7, r.rezim);
      sqlite3_bind_int(insert_, 8, kSazba);
    }
    if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
  }

  bool Lookup(std::int32_t key, double& sink) {
    sqlite3_bind_int(find_, 1, key);
    const bool found = sqlite3_step(find_) == SQLITE_ROW;
    if (found) sink += ReadColumn(find_);
    sqlite3_reset(find_);
    return found;
  }

  __attribute__((noinline)) std::int64_t Scan(double& sink) {
    std::int64_t n = 0;
    while (sqlite3_step(scan_) == SQLITE_ROW) {
      sink += ReadColumn(scan_);
      ++n;
    }
    sqlite3_reset(scan_);
    return n;
  }

  void Delete(std::int32_t key) {
    sqlite3_bind_int(delete_, 1, key);
    if (sqlite3_step(delete_) != SQLITE_DONE || sqlite3_changes(db_) != 1) throw std::runtime_error("sqlite delete");
    sqlite3_reset(delete_);
  }

  void Close() {
    for (sqlite3_stmt** s : {&insert_, &find_, &scan_, &delete_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err ? err : "sqlite";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }

  Layout layout_;
  std::string dir_;
  bool tuned_;
  bool valueOnly_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

// Wraps a writing phase in a transaction on SQLite; the engine makes its
// changes durable at the end instead.
template <class Side>
struct Tx {
  static void Begin(Side&) {}
};
template <>
struct Tx<SqliteSide> {
  static void Begin(SqliteSide& s) { s.Begin(); }
};

template <class Side>
// readSum: the sum of every value the lookups and the scan read, in their
// order; the same on every side unless one reads other values.
std::vector<double> RunPhases(Side& side, Layout, int n, std::int64_t& checks, double& readSum) {
  std::vector<double> t(kPhaseCount, 0.0);
  const std::vector<Row> rows = MakeRows(n);
  std::vector<Row> shuffled = rows;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(99));
  const std::vector<std::int32_t> lookups = LookupKeys(n);
  double sink = 0;

  side.Fresh("ordered");
  auto a = Clock::now();
  Tx<Side>::Begin(side);
  for (const Row& r : rows) side.Insert(r);
  side.Commit();
  t[0] = Seconds(a, Clock::now());

  side.Fresh("random");
  a = Clock::now();
  Tx<Side>::Begin(side);
  for (const Row& r : shuffled) side.Insert(r);
  side.Commit();
  t[1] = Seconds(a, Clock::now());

  a = Clock::now();
  std::int64_t hits = 0;
  for (std::int32_t k : lookups) hits += side.Lookup(k, sink) ? 1 : 0;
  t[2] = Seconds(a, Clock::now());

  a = Clock::now();
  const std::int64_t scanned = side.Scan(sink);
  t[3] = Seconds(a, Clock::now());

  a = Clock::now();
  Tx<Side>::Begin(side);
  for (int i = 0; i < n; i += 2) side.Delete(rows[static_cast<std::size_t>(i)].key);
  side.Commit();
  t[4] = Seconds(a, Clock::now());
  side.Close();

  if (scanned != n) throw std::runtime_error("scan saw " + std::to_string(scanned) + " of " + std::to_string(n));
  checks = hits;
  readSum = sink;
  return t;
}

// ---- One run in a process of its own -------------------------------------------

// The peak resident memory of this process in KiB (VmHWM).
double PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

struct RunOutcome {
  double seconds[kPhaseCount] = {};
  std::int64_t hits = 0;
  double readSum = 0;
  double peakKiB = 0;
  char error[200] = {};
};

// Runs every phase of one side in a child process: its memory is then its
// own (the parent holds only the results).
template <class Side, class... Args>
RunOutcome RunInChild(Layout layout, int n, const std::string& dir, Args... args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    RunOutcome o;
    try {
      Side side(layout, dir, args...);
      const std::vector<double> t = RunPhases(side, layout, n, o.hits, o.readSum);
      for (int p = 0; p < kPhaseCount; ++p) o.seconds[p] = t[static_cast<std::size_t>(p)];
    } catch (const std::exception& e) {
      std::snprintf(o.error, sizeof o.error, "%s", e.what());
    }
    o.peakKiB = PeakKiB();
    const bool sent = write(fds[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  RunOutcome o;
  const bool got = read(fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  if (!got) throw std::runtime_error("the run's process gave no result");
  if (o.error[0]) throw std::runtime_error(o.error);
  return o;
}

// Per (layout, size, side): the peak memory of every repetition, KiB.
std::map<std::string, std::vector<double>>& Peaks() {
  static std::map<std::string, std::vector<double>> p;
  return p;
}

// Per (layout, size): the first side's sum of the values read, which every
// other side must match.
std::map<std::string, double>& ReadSums() {
  static std::map<std::string, double> r;
  return r;
}

template <class Side, class... Args>
void BM_Workload(benchmark::State& state, Layout layout, const char* engineName, Args... args) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = TempDir();
  for (auto _ : state) {
    const RunOutcome o = RunInChild<Side>(layout, n, dir, args...);
    // A side that reads another column would still look fast; it would
    // measure nothing comparable.
    const std::string sumKey = std::string(LayoutName(layout)) + "/" + std::to_string(n);
    const auto [first, fresh] = ReadSums().emplace(sumKey, o.readSum);
    if (!fresh && first->second != o.readSum) {
      state.SkipWithError((std::string(engineName) + " read other values than the side before it").c_str());
      break;
    }
    double total = 0;
    std::vector<std::vector<double>>& runs = Results()[RunKey(layout, n, engineName)];
    runs.resize(kPhaseCount);
    for (int p = 0; p < kPhaseCount; ++p) {
      state.counters[std::string(kPhases[p]) + "_ms"] = o.seconds[p] * 1000;
      total += o.seconds[p];
      runs[static_cast<std::size_t>(p)].push_back(o.seconds[p]);
    }
    state.counters["lookup_hits"] = static_cast<double>(o.hits);
    state.counters["peak_MiB"] = o.peakKiB / 1024;
    Peaks()[RunKey(layout, n, engineName)].push_back(o.peakKiB);
    state.SetIterationTime(total);
  }
  std::filesystem::remove_all(dir);
}

void RegisterAll() {
  for (Layout l : {Layout::kMinimal, Layout::kDaily}) {
    for (int n : {10000, 100000}) {
      const std::string base = std::string("Workload/") + LayoutName(l);
      benchmark::RegisterBenchmark((base + "/engine").c_str(),
                                   [l](benchmark::State& s) { BM_Workload<EngineSide>(s, l, "engine", false); })
          ->Arg(n)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "/engine_stations").c_str(),
                                   [l](benchmark::State& s) { BM_Workload<EngineSide>(s, l, "engine_stations", true); })
          ->Arg(n)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "/sqlite").c_str(),
                                   [l](benchmark::State& s) { BM_Workload<SqliteSide>(s, l, "sqlite", false, false); })
          ->Arg(n)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "/sqlite_wal").c_str(),
                                   [l](benchmark::State& s) { BM_Workload<SqliteSide>(s, l, "sqlite_wal", true, false); })
          ->Arg(n)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          (base + "/sqlite_wal_value").c_str(),
          [l](benchmark::State& s) { BM_Workload<SqliteSide>(s, l, "sqlite_wal_value", true, true); })
          ->Arg(n)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
}

// readsOnly: the peer differs from another only in what it reads, so only
// the lookup and the scan are set against it.
bool ShownPhase(int p, bool readsOnly) { return !readsOnly || p == 2 || p == 3; }

void PrintRatios(const char* engine, const char* peer, const char* title, bool readsOnly = false) {
  std::printf("\n%s time / %s time (medians over the repetitions; below 1 the engine is faster)\n", engine, title);
  std::printf("%-8s %7s", "layout", "records");
  for (int p = 0; p < kPhaseCount; ++p)
    if (ShownPhase(p, readsOnly)) std::printf(" %15s", kPhases[p]);
  std::printf("\n");
  for (Layout l : {Layout::kMinimal, Layout::kDaily}) {
    for (int n : {10000, 100000}) {
      auto e = Results().find(RunKey(l, n, engine));
      auto s = Results().find(RunKey(l, n, peer));
      if (e == Results().end() || s == Results().end()) continue;
      std::printf("%-8s %7d", LayoutName(l), n);
      for (int p = 0; p < kPhaseCount; ++p) {
        if (!ShownPhase(p, readsOnly)) continue;
        const double sq = Median(s->second[static_cast<std::size_t>(p)]);
        std::printf(" %15.2f", sq > 0 ? Median(e->second[static_cast<std::size_t>(p)]) / sq : 0.0);
      }
      std::printf("\n");
    }
  }
}

void PrintPeaks() {
  static const char* const kSides[] = {"engine", "engine_stations", "sqlite", "sqlite_wal", "sqlite_wal_value"};
  constexpr int kSideCount = sizeof kSides / sizeof kSides[0];
  std::printf("\npeak resident memory of a run's process, MiB (medians over the repetitions)\n");
  std::printf("%-8s %7s", "layout", "records");
  for (const char* side : kSides) std::printf(" %16s", side);
  std::printf("\n");
  for (Layout l : {Layout::kMinimal, Layout::kDaily}) {
    for (int n : {10000, 100000}) {
      double m[kSideCount] = {};
      bool any = false;
      for (int i = 0; i < kSideCount; ++i) {
        auto it = Peaks().find(RunKey(l, n, kSides[i]));
        if (it != Peaks().end()) {
          m[i] = Median(it->second) / 1024;
          any = true;
        }
      }
      if (!any) continue;
      std::printf("%-8s %7d", LayoutName(l), n);
      for (double v : m) std::printf(" %16.1f", v);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // No mutexes anywhere in SQLite: one thread uses it.
  if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite refuses single-thread mode\n");
    return 1;
  }
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* engine : {"engine", "engine_stations"}) {
    PrintRatios(engine, "sqlite", "SQLite (same indexes, rollback journal)");
    PrintRatios(engine, "sqlite_wal", "SQLite (INTEGER PRIMARY KEY, WAL, synchronous=FULL, checkpoint in the phase)");
    PrintRatios(engine, "sqlite_wal_value", "SQLite (as sqlite_wal, asked only for the value read)", true);
  }
  PrintPeaks();
  return 0;
}
