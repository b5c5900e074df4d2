// The data store's three long commands on ten years of days.
//
// 3,650 raw days up to 31 December 2024 (ČEZ figures for every second day),
// stored in one command; modes: a sale tariff, a yearly battery from 2018 and
// a continuous battery from 2022, so that every day chains to the one before.
// Each iteration is one whole command, its single commit (the tables' close)
// included:
//   recompute_all      rebuild of the daily, monthly and period tables
//   store_month        one month of 31 days stored as an import stores it
//   delete_from_month  the delete command from the last 12 months on, which
//                      with a battery present recomputes what is left
//   store_month_whole  the month stored as one whole command: the command
//                      lock and its note written before and removed after
//   consistency_check  the check of the computed tables against the raw days
//                      that runs when the data store opens, with the opening
//                      and closing of the five tables it runs on
// The tables live in a fresh folder under the system's temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/recovery.h"
#include "app/storecheck.h"
#include "bench/benchmodes.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"

namespace {

using namespace kv;

class BenchUi : public HeadlessUiServices {
 public:
  std::string program;
  MsgPressed ShowMessage(const MessageBoxRequest&) override { return MsgPressed::Yes; }
  std::string ProgramPath() override { return program; }
};

std::int32_t Day(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

DayRecord PortalDay(std::int32_t day, int i) {
  DayRecord d;
  d.Datum = day;
  d.Pretoky = (i % 5 == 4) ? 1.5 : 8.0 + (i % 7);
  d.Koupit = (i % 5 == 4) ? 14.0 + (i % 3) : 3.0 + (i % 4) * 0.5;
  d.OdberFVE = 4.0 + (i % 6) * 0.25;
  d.Spotreba = d.Koupit + d.OdberFVE;
  d.VyrobaCelk = d.Pretoky + d.OdberFVE;
  return d;
}

void StoreDays(std::int32_t from, std::int32_t to) {
  TableScope tables;
  DayRecord previous;
  for (std::int32_t day = from; day < to; ++day) {
    DayRecord d = PortalDay(day, day);
    ComputeDayRecord(d, previous, IsLastDayOfMonth(day), true);
  }
}

struct TenYears {
  BenchUi ui;
  std::filesystem::path dir;
  // Ten years of days ending with December 2024, so that a month can follow.
  std::int32_t end = Day(1, 1, 2025);
  std::int32_t first = end - 3650;

  TenYears() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvstore-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = tmpl;
    ui.program = Utf8ToCp1250((dir / "kalvento").string());
    SetUiServices(&ui);
    ResetDataStore();
    InitDataStore();
    StoreBenchModes();
    StoreDays(first, end);
    TableScope tables;
    for (std::int32_t day = first; day < end; day += 2) {
      PndDayRecord p;
      p.Datum = day;
      p.Pretoky = 7.5;
      p.Koupit = 4.25;
      const auto b = p.Encode();
      Store().PndTable->SetRecord(b.data());
      Store().PndTable->Insert();
    }
  }
  ~TenYears() {
    ResetDataStore();
    SetUiServices(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_RecomputeAll(benchmark::State& state) {
  TenYears data;
  for (auto _ : state)
    if (!RecomputeAll(false)) state.SkipWithError("recompute refused");
  state.counters["days"] = 3650;
}
BENCHMARK(BM_RecomputeAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreMonth(benchmark::State& state) {
  TenYears data;
  const std::int32_t from = data.end;  // the month after the ten years
  std::int32_t d = 0, m = 0, y = 0;
  DateFunc::SerialDateToDMY(from, d, m, y);
  const std::int32_t monthStart = Day(1, m, y);
  const std::int32_t monthEnd = monthStart + DateFunc::DaysInMonth(m, y);
  for (auto _ : state) {
    StoreDays(monthStart, monthEnd);
    state.PauseTiming();
    {
      TableScope tables;
      DeleteDailyFrom(monthStart);
      DeleteMonthlyFrom(monthStart);
      DeleteSourcesFrom(monthStart);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreMonth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeleteFromMonth(benchmark::State& state) {
  TenYears data;
  for (auto _ : state) {
    RunDeleteCommand([](const std::vector<std::string>& lines) { return lines.size() > 12 ? 11 : -1; });
    state.PauseTiming();
    std::int32_t d = 0, m = 0, y = 0;
    DateFunc::SerialDateToDMY(data.end - 1, d, m, y);
    std::int32_t from = Day(1, m, y);
    for (int k = 0; k < 11; ++k) {
      DateFunc::SerialDateToDMY(from - 1, d, m, y);
      from = Day(1, m, y);
    }
    StoreDays(from, data.end);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteFromMonth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreMonthWhole(benchmark::State& state) {
  TenYears data;
  const std::int32_t from = data.end;
  std::int32_t d = 0, m = 0, y = 0;
  DateFunc::SerialDateToDMY(from, d, m, y);
  const std::int32_t monthEnd = from + DateFunc::DaysInMonth(m, y);
  for (auto _ : state) {
    {
      StoreCommand command;
      if (!command.Begin()) state.SkipWithError("command refused");
      CommandJournal note;
      note.command = JournalCommand::kPortalImport;
      for (std::int32_t day = from; day < monthEnd; ++day) note.days.push_back(day);
      CommandTables tables;
      if (!command.Record(note)) state.SkipWithError("note not written");
      DayRecord previous;
      for (std::int32_t day = from; day < monthEnd; ++day) {
        DayRecord r = PortalDay(day, day);
        ComputeDayRecord(r, previous, IsLastDayOfMonth(day), true);
      }
      if (!tables.Commit()) state.SkipWithError("commit failed");
      command.Finish();
    }
    state.PauseTiming();
    {
      TableScope tables;
      DeleteDailyFrom(from);
      DeleteMonthlyFrom(from);
      DeleteSourcesFrom(from);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreMonthWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConsistencyCheck(benchmark::State& state) {
  TenYears data;
  for (auto _ : state) {
    TableScope tables;
    if (!CheckStoreConsistency().ok) state.SkipWithError("the ten years disagree");
  }
  state.counters["days"] = 3650;
}
BENCHMARK(BM_ConsistencyCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
