// The portal report import of one 31-day month (CSV) into ten years of days.
//
// 3,653 days from 1 January 2015 to 31 December 2024 are stored first under a
// sale tariff, then a yearly battery from 2018 and a continuous one from 2022,
// so every imported day chains to the day before. Each iteration is the whole
// command on a report of January 2025: reading and checking the file, storing
// 31 days with their raw and month records, the single commit of the tables'
// close, and the rename. Between iterations (not timed) January 2025 is
// deleted again and the report gets its name back. Aim: under 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/ravoimport.h"
#include "bench/benchmodes.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"

namespace {

using namespace kv;

class BenchUi : public HeadlessUiServices {
 public:
  std::string program;
  int messages = 0;
  MsgPressed ShowMessage(const MessageBoxRequest&) override {
    ++messages;
    return MsgPressed::Ok;
  }
  std::string ProgramPath() override { return program; }
};

std::int32_t Day(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

struct TenYears {
  BenchUi ui;
  std::filesystem::path dir, report, imported;
  std::string reportName;

  TenYears() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvimport-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = tmpl;
    ui.program = Utf8ToCp1250((dir / "kalvento").string());
    SetUiServices(&ui);
    ResetDataStore();
    InitDataStore();
    StoreBenchModes();
    {
      TableScope tables;
      DayRecord previous;
      for (std::int32_t day = Day(1, 1, 2015); day <= Day(31, 12, 2024); ++day) {
        DayRecord d;
        d.Datum = day;
        d.Pretoky = 8.0 + day % 7;
        d.Koupit = 3.0 + (day % 4) * 0.5;
        d.OdberFVE = 4.0;
        d.Spotreba = d.Koupit + d.OdberFVE;
        d.VyrobaCelk = d.Pretoky + d.OdberFVE;
        ComputeDayRecord(d, previous, IsLastDayOfMonth(day), true);
      }
    }
    report = dir / "leden.csv";
    imported = dir / "leden.~csv";
    reportName = Utf8ToCp1250(report.string());
    std::ofstream out(report, std::ios::binary);
    out << "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);" << std::string("Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp)
        << "\r\n";
    for (int d = 1; d <= 31; ++d) {
      char line[96];
      std::snprintf(line, sizeof line, "%02d.01.2025;20,5;%d,25;3,5;%d,75;4,5\r\n", d, 5 + d % 9, 8 + d % 3);
      out << line;
    }
  }
  ~TenYears() {
    ResetDataStore();
    SetUiServices(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void Undo() {
    TableScope tables;
    DeleteDailyFrom(Day(1, 1, 2025));
    DeleteMonthlyFrom(Day(1, 1, 2025));
    DeleteSourcesFrom(Day(1, 1, 2025));
    std::filesystem::rename(imported, report);
  }
};

void BM_ImportMonthCsv(benchmark::State& state) {
  TenYears db;
  ImportHooks hooks;
  for (auto _ : state) {
    if (ImportRavoReportFile(db.reportName, hooks) != ImportResult::Imported) {
      state.SkipWithError("import refused");
      break;
    }
    state.PauseTiming();
    db.Undo();
    state.ResumeTiming();
  }
  state.counters["days"] = 31;
}
// The import mostly waits on the disk: its minimum time counts on the clock.
BENCHMARK(BM_ImportMonthCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
