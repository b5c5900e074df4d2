// The overview's "Export do XLS" into a real, visible LibreOffice Calc on the
// X display. The office the export starts is watched from outside: the cells
// its document holds when the program lets go of it, its window on the
// display, its processes, the OSL_PIPE sockets it listens on and its private
// folder. Whatever way the office ends (the user closes the document, it is
// killed, it cannot start), nothing of it may stay.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "adapters/uno/unosheet.h"
#include "app/datastore.h"
#include "app/overview.h"
#include "app/ui/overviewwindow.h"
#include "dbengine/bttable.h"
#include "foundation/DateFunc.h"
#include "foundation/OpenOfficeSheet.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "settings/appcfg.h"
#include "settings/support/tempregistry.h"
#include "support/fakeui.h"
#include "support/ownprocess.h"
#include "support/shellword.h"
#include "support/xdisplay.h"
#include "uno/support/officeenv.h"

namespace kv {
namespace {

using testsupport::FakeUi;
using unotest::OfficeRoot;

// The offices' private folder, and a window manager as on the user's desktop
// (a visible LibreOffice waits for one before its window gets its size).
class ExportEnvironment : public unotest::OfficeEnvironment {
 public:
  ExportEnvironment() : unotest::OfficeEnvironment("kv-export-test") {}
  void SetUp() override {
    unotest::OfficeEnvironment::SetUp();
    ASSERT_TRUE(wm_.Start()) << "openbox did not start";
  }

 private:
  xtest::WindowManager wm_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ExportEnvironment);

std::string ReadProc(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Live (not zombie) processes whose command line names this run's folder:
// the offices of this test and the shells around them.
std::vector<int> OfficeProcesses() {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (ReadProc(dir + "/cmdline").find(OfficeRoot()) == std::string::npos) continue;
    const std::string st = ReadProc(dir + "/stat");
    const auto close = st.rfind(')');
    if (close != std::string::npos && close + 2 < st.size() && st[close + 2] == 'Z') continue;
    found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// The paths of the Unix sockets these processes listen on.
std::set<std::string> SocketsOf(const std::vector<int>& pids) {
  std::set<std::string> inodes, paths;
  for (int pid : pids) {
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char target[128];
      const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<std::size_t>(n));
      if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
    }
    ::closedir(fds);
  }
  const std::string table = ReadProc("/proc/net/unix");
  std::size_t start = table.find('\n');
  while (start != std::string::npos && start + 1 < table.size()) {
    const std::size_t end = table.find('\n', start + 1);
    const std::string line = table.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    char inode[32], path[4096];
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %31s %4095s", inode, path) == 2 && path[0] == '/' &&
        inodes.count(inode))
      paths.insert(path);
  }
  return paths;
}

// Some process still listens on one of the paths, or on the program's pipe.
// A killed office's main thread is gone (and its process a zombie) while its
// other threads, holding its sockets, still exit.
bool StillListened(const std::set<std::string>& paths) {
  const std::string pipe = "_" + UnoAttachPipe();
  const std::string table = ReadProc("/proc/net/unix");
  std::size_t start = table.find('\n');
  while (start != std::string::npos && start + 1 < table.size()) {
    const std::size_t end = table.find('\n', start + 1);
    const std::string line = table.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    char inode[32], path[4096];
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %31s %4095s", inode, path) != 2 || path[0] != '/') continue;
    const std::string p = path;
    if (paths.count(p) || (p.size() > pipe.size() && p.compare(p.size() - pipe.size(), pipe.size(), pipe) == 0))
      return true;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The private folders of offices in this run's temporary folder.
std::vector<std::string> PrivateFolders() {
  std::vector<std::string> out;
  for (const char* mask : {"kv-office.*", "crmdoc.*"})
    for (const auto& e : ListDirectoryEx(OfficeRoot(), mask, false, true, false, false, true, false)) out.push_back(e);
  return out;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QTest::qWait(50);
  }
  return true;
}

// What the office holds, read through the real server just before the
// program lets go of it; on request the office is killed in the middle.
struct Watch {
  bool visible = false;
  bool leftWithDocument = false;
  std::map<std::pair<int, int>, std::string> cells;  // 0-based, as the server has them
  int killAtWrite = 0;                                // 0: never
  int writes = 0;
};

class WatchedServer : public TSheetServer {
 public:
  WatchedServer(std::unique_ptr<TSheetServer> inner, Watch& w) : in_(std::move(inner)), w_(w) {}
  ~WatchedServer() override {
    if (in_->HasDocument() && in_->Alive()) {
      w_.leftWithDocument = true;
      int rows = 0, cols = 0;
      in_->UsedEnd(rows, cols);
      for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c)
          if (const SheetCell cell = in_->ReadCell(r, c); cell.kind != SheetCell::Empty) w_.cells[{r, c}] = cell.text;
    }
  }
  bool Alive() override { return in_->Alive(); }
  std::string ProductName() override { return in_->ProductName(); }
  std::string ProductVersion() override { return in_->ProductVersion(); }
  void NewDocument(bool visible) override {
    w_.visible = visible;
    in_->NewDocument(visible);
  }
  void OpenDocument(const std::string& url, bool visible) override { in_->OpenDocument(url, visible); }
  bool HasDocument() override { return in_->HasDocument(); }
  void CloseDocument() override { in_->CloseDocument(); }
  void StoreDocument(const std::string& url) override { in_->StoreDocument(url); }
  void Quit() override { in_->Quit(); }
  int SheetCount() override { return in_->SheetCount(); }
  std::string SheetName(int i) override { return in_->SheetName(i); }
  int SheetIndex(const std::string& n) override { return in_->SheetIndex(n); }
  void AppendSheet(const std::string& n) override { in_->AppendSheet(n); }
  void RemoveSheet(int i) override { in_->RemoveSheet(i); }
  void SetSheetName(int i, const std::string& n) override { in_->SetSheetName(i, n); }
  void SelectSheet(int i) override { in_->SelectSheet(i); }
  SheetCell ReadCell(int r, int c) override { return in_->ReadCell(r, c); }
  void WriteText(int r, int c, const std::string& t) override {
    if (++w_.writes == w_.killAtWrite) {
      for (int pid : RunningUnoOffices()) EXPECT_EQ(testsupport::SignalChildGroup(pid, SIGKILL), "");
    }
    in_->WriteText(r, c, t);
  }
  void WriteNumber(int r, int c, double v) override { in_->WriteNumber(r, c, v); }
  void WriteDate(int r, int c, double s, bool t) override { in_->WriteDate(r, c, s, t); }
  void SetColumnWidth(int c, std::int32_t w) override { in_->SetColumnWidth(c, w); }
  std::int32_t ColumnWidth(int c) override { return in_->ColumnWidth(c); }
  void UsedEnd(int& r, int& c) override { in_->UsedEnd(r, c); }

 private:
  std::unique_ptr<TSheetServer> in_;
  Watch& w_;
};

DayRecord Month(int y, int m, double production, double sale) {
  DayRecord r;
  r.SetRokMesic(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m));
  r.VyrobaCelk = production;
  r.ProdejKc = sale;
  r.Pretoky = production / 2;
  r.OdberFVE = production / 4;
  r.Spotreba = production / 2;
  return r;
}

class OverviewExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(display_) << "no X display";
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    fake_.TodaySerial = DateFunc::DMYToSerialDate(15, 3, 2024);
    installed_ = std::make_unique<FakeUi::Installed>(fake_);
    SetAppKeyName("Kalvento");
    ResetDataStore();
    InitDataStore();
    {
      TableScope tables;
      for (const DayRecord& m : {Month(2023, 3, 300.4, 1234.5), Month(2024, 1, 100, -50.6), Month(2024, 2, 200.5, 10)}) {
        const auto b = m.Encode();
        Store().MonthlyTable->SetRecord(b.data());
        ASSERT_EQ(Store().MonthlyTable->Insert(), 0);
      }
    }
    SetSheetServerFactory(kSheetKindCalc, [this](const SheetServerOptions& o) -> std::unique_ptr<TSheetServer> {
      return std::make_unique<WatchedServer>(MakeUnoSheetServer(o), watch_);
    });
  }
  void TearDown() override {
    // A test that failed half-way leaves its office: it would hold the
    // program's pipe for the next test.
    if (!OfficeProcesses().empty()) {
      EXPECT_EQ(testsupport::SignalOwnProcesses(OfficeProcesses(), SIGKILL), "");
      WaitFor([] { return OfficeProcesses().empty() && LeftOpenUnoOffices() == 0 && !StillListened({}); }, 30000);
    }
    RegisterUnoSheetServer();
    ResetDataStore();
    SetAppKeyName("");
    installed_.reset();
  }

  // Clicks "Export do XLS" of the overview by months, all quantities of the
  // first five and the totals chosen.
  void Export(ui::OverviewWindow& w) {
    w.Prepare(1, true);
    w.show();
    QPushButton* button = w.findChild<QPushButton*>("Button1");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Nothing of any office of the test stays: no process, no socket it
  // listened on, no private folder.
  void ExpectNothingLeft(const std::set<std::string>& sockets) {
    EXPECT_TRUE(WaitFor([] { return OfficeProcesses().empty() && LeftOpenUnoOffices() == 0; }, 30000))
        << "an office is still running";
    EXPECT_TRUE(WaitFor([&] { return !StillListened(sockets); }, 30000)) << "an office still listens";
    EXPECT_TRUE(RunningUnoOffices().empty());
    EXPECT_TRUE(WaitFor([] { return PrivateFolders().empty(); }, 5000));
    for (const auto& f : PrivateFolders()) ADD_FAILURE() << "left: " << f;
    for (const auto& s : sockets) EXPECT_FALSE(Exists(s)) << "socket left: " << s;
  }

  // Ends the offices the user left open (as the user's session would) and
  // checks that nothing of them stays.
  void KillOfficesAndExpectNothingLeft() {
    const std::set<std::string> sockets = SocketsOf(OfficeProcesses());
    EXPECT_EQ(testsupport::SignalOwnProcesses(OfficeProcesses(), SIGKILL), "");
    ExpectNothingLeft(sockets);
  }

  QTemporaryDir dir_;
  FakeUi fake_;
  std::unique_ptr<FakeUi::Installed> installed_;
  testsupport::TempRegistry reg_;
  xtest::XDisplay display_;
  Watch watch_;
};

// The grid as the sheet must hold it: every non-empty grid cell (r, c) in the
// sheet cell (r, c) counted from 0.
std::map<std::pair<int, int>, std::string> GridCells(const OverviewGrid& g) {
  std::map<std::pair<int, int>, std::string> out;
  for (int r = 0; r < g.rowCount; ++r)
    for (int c = 0; c < g.colCount; ++c)
      if (!g.Cell(r, c).empty()) out[{r, c}] = g.Cell(r, c);
  return out;
}

// The user at the workbook the program left open, as a process of its own
// (kv_officeuser) joined to the office on the program's pipe; its output.
std::string AsTheUser(const std::vector<std::string>& request) {
  using testsupport::ShellWord;
  std::string command =
      ShellWord(KV_OFFICEUSER) + " " + ShellWord(UnoAttachPipe()) + " " + ShellWord(GetUnoOfficeSettings().program_dir);
  for (const auto& a : request) command += " " + ShellWord(a);
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

// What a join of the program reads from the workbook's cell (1-based).
std::string JoinedCell(int row, int col) {
  TSheetCalcCore core(1);
  core.SetAttach(true);
  core.Create(kSheetKindCalc);
  std::string text;
  core.GetCellText(row, col, text);
  return text;
}

TEST_F(OverviewExport, VisibleWorkbookHoldsTheGridAndGoesWhenTheUserClosesIt) {
  ui::OverviewWindow w(nullptr);
  Export(w);
  EXPECT_TRUE(fake_.Messages.empty()) << (fake_.Messages.empty() ? "" : Cp1250ToUtf8(fake_.Messages[0].text));
  EXPECT_TRUE(watch_.visible);
  ASSERT_TRUE(watch_.leftWithDocument);
  EXPECT_EQ(watch_.cells, GridCells(w.Grid()));
  EXPECT_EQ(watch_.cells.at({1, 0}), "Leden");
  EXPECT_EQ(watch_.cells.at({1, 1}), "Výroba"_cp);

  // The workbook is a window on the user's desktop, and its office is the
  // user's now: none of the program's own offices runs.
  std::vector<Window> calc;
  ASSERT_TRUE(WaitFor([&] { return !(calc = display_.FindTitled("LibreOffice Calc")).empty(); }, 20000));
  EXPECT_TRUE(RunningUnoOffices().empty());
  EXPECT_EQ(LeftOpenUnoOffices(), 1u);
  const std::vector<int> office = OfficeProcesses();
  ASSERT_FALSE(office.empty());
  const std::set<std::string> sockets = SocketsOf(office);
  EXPECT_GE(sockets.size(), 2u);  // its own pipe and its single-instance pipe
  for (const auto& s : sockets) EXPECT_NE(s.find("OSL_PIPE_"), std::string::npos) << s;

  // The user closes the window and, asked by Calc, does not keep the unsaved
  // workbook ("Don't Save": Alt+N).
  w.reject();
  const std::vector<Window> before = display_.Find([](const std::string&) { return true; });
  display_.Close(calc.front());
  std::vector<Window> ask;
  ASSERT_TRUE(WaitFor(
      [&] {
        ask = display_.Find([](const std::string&) { return true; });
        ask.erase(std::remove_if(ask.begin(), ask.end(),
                                 [&](Window x) { return std::find(before.begin(), before.end(), x) != before.end(); }),
                  ask.end());
        return !ask.empty();
      },
      10000))
      << "Calc did not ask about the unsaved workbook";
  ASSERT_TRUE(display_.Type(ask.front(), XK_n, {XK_Alt_L}));
  ExpectNothingLeft(sockets);
}

// The visible workbook's office accepts on the program's own pipe; the attach
// mode joins it, starts no office, and reads the workbook it shows. Freed
// (not left open), the join leaves the workbook, the user's, open in its
// office.
TEST_F(OverviewExport, AttachJoinsTheVisibleWorkbookAndReadsIt) {
  ui::OverviewWindow w(nullptr);
  Export(w);
  ASSERT_TRUE(watch_.leftWithDocument);
  ASSERT_TRUE(WaitFor([&] { return !display_.FindTitled("LibreOffice Calc").empty(); }, 20000));
  const std::vector<int> office = OfficeProcesses();
  const std::set<std::string> sockets = SocketsOf(office);
  const std::string pipe = "_" + UnoAttachPipe();
  EXPECT_EQ(std::count_if(sockets.begin(), sockets.end(),
                          [&](const std::string& s) { return s.size() > pipe.size() && s.compare(s.size() - pipe.size(), pipe.size(), pipe) == 0; }),
            1)
      << "the office does not accept on the program's pipe";

  RegisterUnoSheetServer();
  {
    TSheetCalcCore core(1);
    core.SetAttach(true);
    core.Create(kSheetKindCalc);
    EXPECT_TRUE(core.IsOpenOffice());
    EXPECT_EQ(core.Engine(), kEngineLibreOffice);
    std::string text;
    core.GetCellText(2, 1, text);
    EXPECT_EQ(text, "Leden");
    core.GetCellText(2, 2, text);
    EXPECT_EQ(text, "Výroba"_cp);
    EXPECT_EQ(OfficeProcesses(), office);
    EXPECT_TRUE(RunningUnoOffices().empty());
  }
  EXPECT_EQ(JoinedCell(2, 1), "Leden");
  EXPECT_EQ(OfficeProcesses(), office);
  EXPECT_EQ(LeftOpenUnoOffices(), 1u);
  w.reject();
  EXPECT_EQ(testsupport::SignalOwnProcesses(OfficeProcesses(), SIGKILL), "");
  ExpectNothingLeft(sockets);
}

// The user has edited the workbook and not saved it. Joining that office to
// make or open a document of the program's own puts it beside the user's, and
// freeing any join closes at most the program's own: the unsaved value, the
// workbook and its office stay.
TEST_F(OverviewExport, JoinsKeepTheUsersUnsavedWorkbookAndOffice) {
  const std::string file = OfficeRoot() + "own.ods";
  {
    auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
    core->SetCellText(1, 1, "ze souboru");
    core->SaveAs(Utf8ToCp1250(file));
  }
  ui::OverviewWindow w(nullptr);
  Export(w);
  ASSERT_TRUE(watch_.leftWithDocument);
  std::vector<Window> calc;
  ASSERT_TRUE(WaitFor([&] { return !(calc = display_.FindTitled("LibreOffice Calc")).empty(); }, 20000));
  const std::string title = display_.Title(calc.front());
  const std::vector<int> office = OfficeProcesses();
  AsTheUser({"type", "H1", "neuloženo"});
  RegisterUnoSheetServer();

  struct Case {
    const char* name;
    std::function<std::unique_ptr<TSheetCalcCore>()> join;
    const char* first_cell;  // of the document the join works in
  } cases[] = {
      {"Create takes the user's workbook",
       [] {
         auto core = std::make_unique<TSheetCalcCore>(1);
         core->SetAttach(true);
         core->Create(kSheetKindCalc);
         return core;
       },
       ""},
      {"CreateNew", [] { return TSheetCalcCore::CreateNew(kSheetKindCalc, true, 1); }, ""},
      {"CreateOpen", [&] { return TSheetCalcCore::CreateOpen(Utf8ToCp1250(file), true, kSheetKindCalc, 1); },
       "ze souboru"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto core = c.join();
      std::string text;
      core->GetCellText(1, 1, text);
      if (*c.first_cell) {
        EXPECT_EQ(text, c.first_cell);
      }
      core->SetCellText(40, 1, "the program's own");
    }
    EXPECT_EQ(JoinedCell(1, 8), "neuloženo"_cp);
    EXPECT_EQ(JoinedCell(2, 1), "Leden");
    EXPECT_EQ(OfficeProcesses(), office);
    // The program's own document went with its join; the user's window stays.
    EXPECT_TRUE(WaitFor([&] { return display_.FindTitled("LibreOffice Calc").size() == 1; }, 20000));
    calc = display_.FindTitled("LibreOffice Calc");
    ASSERT_EQ(calc.size(), 1u);
    EXPECT_EQ(display_.Title(calc.front()), title);
  }
  EXPECT_EQ(LeftOpenUnoOffices(), 1u);
  w.reject();
  KillOfficesAndExpectNothingLeft();
}

// A visible office the program started for a document of its own, in which
// the user has opened a document too: freed without being left open, the
// program closes its document only; the office and the user's unsaved work
// stay, and the office is cleaned up once the user ends it.
TEST_F(OverviewExport, AVisibleOfficeHoldingTheUsersDocumentOutlivesTheProgramsQuit) {
  std::vector<int> office;
  {
    auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, 1);
    core->SetCellText(1, 1, "the program's own");
    office = OfficeProcesses();
    ASSERT_FALSE(office.empty());
    AsTheUser({"new", "A1", "neuloženo"});
  }
  EXPECT_EQ(OfficeProcesses(), office);
  EXPECT_EQ(JoinedCell(1, 1), "neuloženo"_cp);
  EXPECT_EQ(LeftOpenUnoOffices(), 1u);
  KillOfficesAndExpectNothingLeft();
}

// The user edits the exported workbook in Czech form: a decimal comma makes a
// number, a day.month.year a date, and a formula over them computes; the
// workbook's language is Czech. (The cells the export writes stay texts, see
// the first test.)
TEST_F(OverviewExport, CzechNumbersAndDatesTypedIntoTheWorkbookAreValues) {
  ui::OverviewWindow w(nullptr);
  Export(w);
  ASSERT_TRUE(watch_.leftWithDocument);
  const struct {
    const char* cell;
    const char* typed;
    int row;
    const char* read;  // as the program reads the value back
  } cases[] = {
      {"H1", "1,5", 1, "1.5"},
      {"H2", "1.5.2024", 2, "01.05.2024"},
      {"H3", "=H1*2", 3, "3"},
      {"H4", "-0,25", 4, "-0.25"},
  };
  EXPECT_EQ(AsTheUser({"language"}), "cs-CZ\n");
  std::vector<std::string> typing = {"type"};
  for (const auto& c : cases) {
    typing.push_back(c.cell);
    typing.push_back(c.typed);
  }
  AsTheUser(typing);
  RegisterUnoSheetServer();
  for (const auto& c : cases) EXPECT_EQ(JoinedCell(c.row, 8), c.read) << c.typed;
  w.reject();
  KillOfficesAndExpectNothingLeft();
}

// The user exports twice: the second office finds the program's pipe taken
// by the first and starts all the same; joining takes the first office's
// workbook.
TEST_F(OverviewExport, ASecondVisibleWorkbookStartsWhileTheFirstHoldsThePipe) {
  ui::OverviewWindow w(nullptr);
  Export(w);
  ASSERT_TRUE(watch_.leftWithDocument);
  watch_ = {};
  QTest::mouseClick(w.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  EXPECT_TRUE(fake_.Messages.empty()) << (fake_.Messages.empty() ? "" : Cp1250ToUtf8(fake_.Messages[0].text));
  ASSERT_TRUE(watch_.leftWithDocument);
  EXPECT_EQ(watch_.cells, GridCells(w.Grid()));
  EXPECT_EQ(LeftOpenUnoOffices(), 2u);

  RegisterUnoSheetServer();
  {
    TSheetCalcCore core(1);
    core.SetAttach(true);
    core.Create(kSheetKindCalc);
    std::string text;
    core.GetCellText(2, 1, text);
    EXPECT_EQ(text, "Leden");
  }
  w.reject();
  KillOfficesAndExpectNothingLeft();
}

// The office the program starts speaks Czech whatever the system's language
// (the tests run under en_US): a new workbook is "Bez názvu" (untitled), and
// its menus are Czech. With KV_OFFICE_SHOT naming a file, the screen is saved
// there as a picture to look at.
TEST_F(OverviewExport, TheVisibleOfficeSpeaksCzech) {
  ui::OverviewWindow w(nullptr);
  Export(w);
  ASSERT_TRUE(watch_.leftWithDocument);
  std::vector<Window> calc;
  ASSERT_TRUE(WaitFor([&] { return !(calc = display_.FindTitled("LibreOffice Calc")).empty(); }, 20000));
  const std::string title = display_.Title(calc.front());
  EXPECT_EQ(title.rfind("Bez názvu", 0), 0u) << title;
  if (const char* shot = std::getenv("KV_OFFICE_SHOT")) {
    QTest::qWait(1500);  // the office paints its menus and toolbars
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot)));
  }
  w.reject();
  KillOfficesAndExpectNothingLeft();
}

// The office is killed while the grid is written, and once more while the
// workbook is the user's: the user hears of the first in Czech, and neither
// leaves anything behind.
TEST_F(OverviewExport, KilledOfficeLeavesNothing) {
  ui::OverviewWindow w(nullptr);
  watch_.killAtWrite = 10;
  std::set<std::string> sockets;
  // The sockets are looked at while the office still runs.
  SetSheetServerFactory(kSheetKindCalc, [&](const SheetServerOptions& o) -> std::unique_ptr<TSheetServer> {
    auto server = MakeUnoSheetServer(o);
    for (const auto& s : SocketsOf(OfficeProcesses())) sockets.insert(s);
    return std::make_unique<WatchedServer>(std::move(server), watch_);
  });
  Export(w);
  ASSERT_EQ(fake_.Messages.size(), 1u);
  EXPECT_EQ(fake_.Messages[0].caption, "Chyba");
  EXPECT_EQ(fake_.Messages[0].text,
            "LibreOffice Calc se ukončil dříve, než byl přehled celý zapsán. Export do XLS se nezdařil."_cp);
  EXPECT_FALSE(watch_.leftWithDocument);
  EXPECT_GE(sockets.size(), 2u);
  ExpectNothingLeft(sockets);

  watch_ = {};
  sockets.clear();
  QTest::mouseClick(w.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  EXPECT_EQ(fake_.Messages.size(), 1u);
  ASSERT_TRUE(watch_.leftWithDocument);
  ASSERT_EQ(LeftOpenUnoOffices(), 1u);
  EXPECT_EQ(testsupport::SignalOwnProcesses(OfficeProcesses(), SIGKILL), "");
  ExpectNothingLeft(sockets);
}

// A visible office that cannot open its window (its X11 plugin on a display
// that does not exist) is a failed start: the user is told in Czech and
// nothing stays.
TEST_F(OverviewExport, OfficeThatCannotShowAWindowLeavesNothing) {
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":97", 1);
  ::setenv("SAL_USE_VCLPLUGIN", "gen", 1);
  {
    ui::OverviewWindow w(nullptr);
    Export(w);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("SAL_USE_VCLPLUGIN");
    ASSERT_EQ(fake_.Messages.size(), 1u);
    EXPECT_EQ(fake_.Messages[0].caption, "Chyba");
    EXPECT_EQ(fake_.Messages[0].text, kNoSuiteStarted);
    EXPECT_FALSE(watch_.leftWithDocument);
  }
  // Whatever it had bound in the temporary folder went with it.
  for (const auto& e : ListDirectoryEx("/tmp", "OSL_PIPE_*", false, true, false, false, true, false))
    EXPECT_EQ(e.find("kv_office_" + std::to_string(::getpid()) + "_"), std::string::npos) << e;
  ExpectNothingLeft({});
}

}  // namespace
}  // namespace kv
