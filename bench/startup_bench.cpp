// The program's start on ten years of data, as the user waits for it: from
// the start of the process until the main window shows the figures.
//
// The data (3,650 days up to December 2024, their months, a sale tariff and
// two batteries) is made once in a fresh folder beside a copy of the
// `kalvento` program, where a program whose folder is writable keeps its
// settings and data. Each iteration starts that copy on the display and reads
// the screen as another X client until the database box's day count is
// drawn; the program is then closed through its window (it ends the office
// its detection started) outside the timing. Run it on a display, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/startup_bench
// KV_STARTUP_PROGRAM names another program file to start instead.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/datastore.h"
#include "app/daystore.h"
#include "bench/benchmodes.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"
#include "tests/appui/support/xdisplay.h"

extern char** environ;

namespace {

using namespace kv;
namespace fs = std::filesystem;

class BenchUi : public HeadlessUiServices {
 public:
  std::string program;
  MsgPressed ShowMessage(const MessageBoxRequest&) override { return MsgPressed::Yes; }
  std::string ProgramPath() override { return program; }
};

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

// The program copy with its ten years beside it.
struct Installed {
  fs::path dir;
  std::string program;

  Installed() {
    std::string tmpl = (fs::temp_directory_path() / "kvstart-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = tmpl;
    const char* other = std::getenv("KV_STARTUP_PROGRAM");
    program = (dir / "kalvento").string();
    fs::copy_file(other ? other : KV_KALVENTO, program);
    BenchUi ui;
    ui.program = Utf8ToCp1250(program);
    SetUiServices(&ui);
    ResetDataStore();
    InitDataStore();
    StoreBenchModes();
    {
      TableScope tables;
      DayRecord previous;
      const std::int32_t end = DateFunc::DMYToSerialDate(1, 1, 2025);
      for (std::int32_t day = end - 3650; day < end; ++day) {
        DayRecord d = PortalDay(day, day);
        ComputeDayRecord(d, previous, IsLastDayOfMonth(day), true);
      }
    }
    ResetDataStore();
    SetUiServices(nullptr);
  }
  ~Installed() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The main window of the started program, 0 until it is on the screen.
Window MainWindowOf(const xtest::XDisplay& x) {
  const auto found = x.Find([](const std::string& t) { return t == "Kalvento v1.0"; });
  return found.empty() ? 0 : found.front();
}

// The database box sits at the window's foot; its first edit, the day count,
// 48 to 32 pixels above the bottom edge from 34 pixels in.
bool DayCountDrawn(const xtest::XDisplay& x, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x.get(), w, &a) || a.map_state != IsViewable) return false;
  int ox = 0, oy = 0;
  x.Origin(w, ox, oy);
  return x.DarkPixels(ox + 34, oy + a.height - 48, 64, 14) > 20;
}

void StartToFigures(benchmark::State& state) {
  xtest::XDisplay x;
  if (!x) {
    state.SkipWithError("no X display");
    return;
  }
  Installed data;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<char*> argv{data.program.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, data.program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the program");
      return;
    }
    Window w = 0;
    bool shown = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      if (!w) w = MainWindowOf(x);
      if (w && (shown = DayCountDrawn(x, w))) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    if (w) x.Close(w);
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended && testsupport::SignalChild(pid, SIGKILL).empty()) ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
    if (!shown) {
      state.SkipWithError("the figures never appeared");
      return;
    }
  }
  state.counters["days"] = 3650;
}
BENCHMARK(StartToFigures)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
