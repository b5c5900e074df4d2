// Reading a portal report through LibreOffice: what the user waits for when a
// spreadsheet report is imported.
//
// The report (one month: a header row and 31 days of a date and four numbers)
// is written once as .xls through the same API. OpenAndRead is the whole road
// of one import's reading: a private copy, a headless office started with its
// own profile, the document loaded, every cell read as text, the office ended.
// ReadCells is the reading alone, in an office that is already open.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/filefunc.h"
#include "foundation/officeform.h"
#include "foundation/simplestrfunc.h"
#include "adapters/uno/unosheet.h"

namespace {

using namespace kv;

constexpr int kRows = 32, kCols = 5;

const std::string& Report() {
  static const std::string file = [] {
    std::string dir = simplestrfunc::GetTempDir() + "kv-office-bench.XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    const std::string f = dir + "/report.xls";
    auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
    const char* heads[kCols] = {"DATUM", "PRODEJ", "KOUPIT", "SPOTREBA", "SPOTREBAFVE"};
    for (int c = 1; c <= kCols; ++c) core->SetCellText(1, c, heads[c - 1]);
    for (int d = 1; d < kRows; ++d) {
      core->SetCellDate(d + 1, 1, simplestrfunc::DMYToDayNumber(d, 3, 2024));
      for (int c = 2; c <= kCols; ++c) core->SetCellNumber(d + 1, c, d * 1.25 + c);
    }
    core->SaveAs(f);
    return f;
  }();
  return file;
}

std::size_t ReadAll(TOfficeForm& form) {
  std::size_t bytes = 0;
  std::string t;
  const int rows = form.LastRow(), cols = form.LastCol();
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      form.GetCellText(r, c, t);
      bytes += t.size();
    }
  return bytes;
}

void OpenAndRead(benchmark::State& state) {
  const std::string& file = Report();
  for (auto _ : state) {
    TOfficeForm form(false);
    if (!form.Open(file, kSheetKindAuto)) state.SkipWithError("cannot open the report");
    benchmark::DoNotOptimize(ReadAll(form));
  }
}
BENCHMARK(OpenAndRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ReadCells(benchmark::State& state) {
  TOfficeForm form(false);
  if (!form.Open(Report(), kSheetKindAuto)) state.SkipWithError("cannot open the report");
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(form));
  state.counters["cells"] = kRows * kCols;
}
BENCHMARK(ReadCells)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  RegisterUnoSheetServer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DeleteFileOrTree(simplestrfunc::ExtractDirPart(Report()));
  return 0;
}
