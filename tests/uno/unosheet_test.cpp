// The Calc server against a real headless LibreOffice. Every office of this
// process gets its profile below one private temporary folder, so the check
// for offices left behind sees only this process's own.
#include "adapters/uno/unosheet.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/officeform.h"
#include "foundation/simplestrfunc.h"
#include "support/ownprocess.h"
#include "support/shellword.h"
#include "uno/support/officeenv.h"

namespace kv {
namespace {

using unotest::OfficeRoot;

// The bytes of a /proc file, empty when the process is gone. Not a stream: it
// throws when the process ends while it reads, and any process may end then.
std::string ProcFile(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Processes (not zombies) whose command line names this process's folder.
std::vector<int> OfficesLeft() {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string line = ProcFile("/proc/" + std::string(e->d_name) + "/cmdline");
    if (line.find(OfficeRoot()) == std::string::npos) continue;
    const std::string st = ProcFile("/proc/" + std::string(e->d_name) + "/stat");
    const auto close = st.rfind(')');
    if (close != std::string::npos && close + 2 < st.size() && st[close + 2] == 'Z') continue;
    found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// Also checks for offices of the run still running, and keeps the office
// settings the tests start from.
class OfficeEnvironment : public unotest::OfficeEnvironment {
 public:
  OfficeEnvironment() : unotest::OfficeEnvironment("kv-uno-test") {}
  void SetUp() override {
    unotest::OfficeEnvironment::SetUp();
    defaults_ = GetUnoOfficeSettings();
  }
  void TearDown() override {
    EXPECT_TRUE(OfficesLeft().empty()) << "an office of this test run is still running";
    unotest::OfficeEnvironment::TearDown();
  }
  static UnoOfficeSettings defaults_;
};
UnoOfficeSettings OfficeEnvironment::defaults_;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new OfficeEnvironment);

class UnoSheet : public ::testing::Test {
 protected:
  void TearDown() override {
    SetUnoOfficeSettings(OfficeEnvironment::defaults_);
    ::setenv("TMPDIR", OfficeRoot().c_str(), 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_TRUE(RunningUnoOffices().empty());
    EXPECT_TRUE(OfficesLeft().empty());
  }
  static std::string Path(const std::string& name) { return OfficeRoot() + name; }
  static bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }
};

// A report as the portal makes it, written through the same API.
void WriteReport(const std::string& file) {
  auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
  core->ActivateSheet(1);
  core->SetCellText(1, 1, "DATUM");
  core->SetCellText(1, 2, "Vlastní spotř. fotovoltaiky (kWh)"_cp);
  core->SetCellDate(2, 1, simplestrfunc::DMYToDayNumber(2, 1, 2024));
  core->SetCellNumber(2, 2, 12.5);
  core->SetCellDate(3, 1, simplestrfunc::DMYToDayNumber(31, 12, 2023), 23 * 3600 + 58 * 60 + 59);
  core->SetCellText(3, 2, "=5");
  core->SetColumnWidth(2, 3000);
  core->SaveAs(file);
}

TEST_F(UnoSheet, ReportsWrittenAsXlsAndXlsxReadBackWithDatesByValue) {
  for (const char* ext : {"xls", "xlsx"}) {
    SCOPED_TRACE(ext);
    const std::string file = Path(std::string("report s mezerou #1.") + ext);
    WriteReport(file);
    ASSERT_TRUE(Exists(file));

    TOfficeForm form(false);
    ASSERT_TRUE(form.Open(file, kSheetKindAuto));
    EXPECT_NE(form.TempFileName(), file);
    EXPECT_EQ(form.LastRow(), 3);
    EXPECT_EQ(form.LastCol(), 2);
    std::string t;
    ASSERT_TRUE(form.GetCellText(1, 2, t));
    EXPECT_EQ(t, "Vlastní spotř. fotovoltaiky (kWh)"_cp);
    form.GetCellText(2, 1, t);
    EXPECT_EQ(t, "02.01.2024");
    form.GetCellText(2, 2, t);
    EXPECT_EQ(t, "12.5");
    form.GetCellText(3, 1, t);
    EXPECT_EQ(t, "31.12.2023 23:58:59");
    form.GetCellText(3, 2, t);
    EXPECT_EQ(t, "5");
    form.GetCellText(9, 9, t);
    EXPECT_EQ(t, "");
    const std::int32_t width = form.Core()->GetColumnWidth(2);
    EXPECT_NEAR(width, 3000, 60);
  }
}

// A sheet stored as CSV is text in the program's own code page, whatever
// the system's character set: under C.UTF-8 the office would otherwise write
// "?" for a Czech letter.
TEST_F(UnoSheet, CsvKeepsCzechLettersInCodePage1250) {
  const char* lang = std::getenv("LANG");
  const std::string old_lang = lang ? lang : "";
  const char* all = std::getenv("LC_ALL");
  const std::string old_all = all ? all : "";
  const bool had_all = all != nullptr;
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  const std::string file = Path("letters.csv");
  {
    auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
    core->ActivateSheet(1);
    core->SetCellText(1, 1, "ř"_cp);
    core->SetCellText(1, 2, "ů"_cp);
    core->SetCellText(1, 3, "ě"_cp);
    core->SetCellText(2, 1, "Přidáno připojením"_cp);
    core->SaveAs(file);
  }
  ::setenv("LANG", old_lang.c_str(), 1);
  if (had_all) ::setenv("LC_ALL", old_all.c_str(), 1);
  else ::unsetenv("LC_ALL");
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "ř,ů,ě\nPřidáno připojením,,\n"_cp);
}

TEST_F(UnoSheet, TemporaryFolderWithCzechLettersServesOfficeAndCopy) {
  const std::string file = Path("report.xls");
  WriteReport(file);
  const std::string tmp = OfficeRoot() + "Dočasné";  // the OS name, UTF-8
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The office takes such names only in a UTF-8 locale, as a Czech user has.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  {
    TOfficeForm form(false);
    ASSERT_TRUE(form.Open(file, kSheetKindAuto));
    std::string t;
    form.GetCellText(2, 1, t);
    EXPECT_EQ(t, "02.01.2024");
  }
  EXPECT_TRUE(ListDirectoryEx(Cp1250FromOsName(tmp), "*", false, true, false, false, false, false).empty());
}

TEST_F(UnoSheet, NewDocumentGrowsSheetsOnActivationAndRenames) {
  TOfficeForm form(false);
  ASSERT_TRUE(form.New(Path("new.xls"), kSheetKindCalc));
  TSheetCalcCore& core = *form.Core();
  EXPECT_EQ(core.Engine(), kEngineLibreOffice);
  const int before = core.SheetCount();
  core.ActivateSheet(before + 2);
  EXPECT_EQ(core.SheetCount(), before + 2);
  core.SetCellText(1, 1, "on the last sheet");
  core.RenameSheet("Přehled: 2024/1"_cp);
  core.ActivateSheet(1);
  core.ActivateSheetByName("Přehled  2024 1"_cp);
  std::string t;
  core.GetCellText(1, 1, t);
  EXPECT_EQ(t, "on the last sheet");
  EXPECT_THROW(core.ActivateSheetByName("no such sheet"), ESheetCalc);
}

TEST_F(UnoSheet, MissingFileOpensAsNewDocument) {
  auto core = TSheetCalcCore::CreateOpen(Path("missing.xls"), false, kSheetKindAuto, -1);
  ASSERT_TRUE(core->Connected());
  EXPECT_TRUE(core->IsOpenOffice());
  EXPECT_GE(core->SheetCount(), 1);
}

TEST_F(UnoSheet, FileTheOfficeCannotLoadIsReportedAndClosesEverything) {
  const std::string file = Path("broken.xlsx");
  {
    std::ofstream out(file, std::ios::binary);
    out << "PK\x03\x04 this is no spreadsheet, only a damaged archive header";
  }
  TOfficeForm form(false);
  try {
    form.Open(file, kSheetKindAuto);
    FAIL() << "a damaged file was opened";
  } catch (const ESheetCalc& e) {
    EXPECT_EQ(std::string(e.what()), "Nelze nacist soubor \"" + form.TempFileName() +
                                         "\", protoze protrebny program neni dostupny.");
  }
  EXPECT_FALSE(form.IsOpen());
  EXPECT_TRUE(RunningUnoOffices().empty());
  std::string t;
  EXPECT_FALSE(form.GetCellText(1, 1, t));
}

TEST_F(UnoSheet, MissingOrBrokenOfficeGivesTheStartMessages) {
  const std::string fake = Path("fake-office");
  ASSERT_EQ(::mkdir(fake.c_str(), 0700), 0);
  struct Case {
    const char* script;  // nullptr: no soffice at all
    int timeout_ms;
  } cases[] = {{nullptr, 60000}, {"#!/bin/sh\nexit 3\n", 60000}, {"#!/bin/sh\nexec sleep 600\n", 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "none");
    ::unlink((fake + "/soffice").c_str());
    if (c.script) {
      std::ofstream(fake + "/soffice") << c.script;
      ::chmod((fake + "/soffice").c_str(), 0700);
    }
    UnoOfficeSettings s = OfficeEnvironment::defaults_;
    s.program_dir = fake;
    s.start_timeout_ms = c.timeout_ms;
    SetUnoOfficeSettings(s);
    const auto start = std::chrono::steady_clock::now();
    try {
      TSheetCalcCore::CreateNew(kSheetKindAuto, false, -1);
      FAIL() << "no office should have started";
    } catch (const ESheetCalc& e) {
      EXPECT_STREQ(e.what(), "Nelze spustit ani OpenOffice, ani Excel. Mate najaky Office nainstalovany ???");
    }
    TSheetCalcCore core(-1);
    EXPECT_THROW(core.Create(kSheetKindAuto), ESheetCalc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(OfficesLeft().empty());
  }
}

// Joining needs a visible office of this program: with none, or with only a
// hidden one (that accepts on its own pipe alone), the attach mode starts no
// office and fails with the start messages.
TEST_F(UnoSheet, AttachWithoutAVisibleOfficeFailsWithTheStartMessages) {
  for (bool hidden_running : {false, true}) {
    SCOPED_TRACE(hidden_running ? "a hidden office runs" : "no office runs");
    std::unique_ptr<TSheetCalcCore> hidden;
    if (hidden_running) hidden = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
    const std::vector<int> before = OfficesLeft();
    try {
      TSheetCalcCore::CreateNew(kSheetKindCalc, true, 1);
      FAIL() << "joined an office";
    } catch (const ESheetCalc& e) {
      EXPECT_STREQ(e.what(), "Nelze spustit ani OpenOffice, ani Excel. Mate najaky Office nainstalovany ???");
    }
    TSheetCalcCore core(1);
    core.SetAttach(true);
    try {
      core.Create(kSheetKindCalc);
      FAIL() << "joined an office";
    } catch (const ESheetCalc& e) {
      EXPECT_STREQ(e.what(), "TSheetCalcCore.create failed, may be no Office is installed?");
    }
    EXPECT_EQ(OfficesLeft(), before);
  }
}

TEST_F(UnoSheet, OfficeThatDiesMidRunGivesErrorsNotCrashes) {
  const std::string file = Path("report.xls");
  WriteReport(file);
  const auto before = ListDirectoryEx(OfficeRoot(), "*", false, true, false, false, false, false);
  {
    TOfficeForm form(false);
    ASSERT_TRUE(form.Open(file, kSheetKindCalc));
    std::string t;
    ASSERT_TRUE(form.GetCellText(1, 1, t));
    for (int pid : RunningUnoOffices()) ASSERT_EQ(testsupport::SignalChildGroup(pid, SIGKILL), "");
    EXPECT_THROW(form.GetCellText(1, 1, t), ESheetCalc);
    EXPECT_THROW(form.LastRow(), ESheetCalc);
  }
  // The dead office's document lock must not keep the private copy's folder.
  EXPECT_EQ(ListDirectoryEx(OfficeRoot(), "crmdoc.*", false, true, false, false, true, false),
            std::vector<std::string>{});
  // Nor does the killed office's own scratch folder stay in the temporary folder.
  EXPECT_EQ(ListDirectoryEx(OfficeRoot(), "*", false, true, false, false, false, false), before);
}

TEST_F(UnoSheet, DocumentLeftOpenKeepsItsOfficeUntilTheUserEndsIt) {
  std::string profile;
  {
    TOfficeForm form(false);
    ASSERT_TRUE(form.New(Path("Kalvento_1.xls"), kSheetKindCalc));
    form.SetCellText(1, 1, "for the user");
    form.SetLeaveOpen(true);
  }
  const std::vector<int> left = OfficesLeft();
  ASSERT_FALSE(left.empty()) << "the office went away with the document left open";
  EXPECT_TRUE(RunningUnoOffices().empty());
  // The user closes the office; its private profile goes with the next start.
  ASSERT_EQ(testsupport::SignalOwnProcesses(left, SIGKILL), "");
  // Each is waited for until it can be reaped (left unreaped: that is the
  // server's part). A dying process loses its command line before that, and
  // its main thread shows as a zombie while the other threads still exit.
  auto ended = [](int pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    const std::string st = ProcFile("/proc/" + std::to_string(pid) + "/stat");  // not this process's child
    return st.empty() || st.find(") Z") != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int pid : left)
    while (!ended(pid) && std::chrono::steady_clock::now() < end) ::usleep(20000);
  auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
  std::vector<std::string> profiles;
  for (const auto& e : ListDirectoryEx(OfficeRoot(), "kv-office.*", false, true, false, false, true, false))
    profiles.push_back(e);
  EXPECT_EQ(profiles.size(), 1u);  // only the running office's own
}

TEST_F(UnoSheet, DetectionReportsTheInstalledVersion) {
  // What the office says of itself on the command line, e.g. "LibreOffice 7.4.7.2 40(Build:2)".
  std::string said;
  if (FILE* p = ::popen((testsupport::ShellWord(OfficeEnvironment::defaults_.program_dir + "/soffice") + " --version 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) said += buf;
    ::pclose(p);
  }
  ASSERT_EQ(said.rfind("LibreOffice ", 0), 0u) << said;
  const std::string numbers = said.substr(12, said.find(' ', 12) - 12);
  const std::string major_minor = numbers.substr(0, numbers.find('.', numbers.find('.') + 1));

  ResetOfficeDetection();
  SetOfficeDetectCacheFile(Path("office_detect.ini"));  // absent: neither read nor written
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  OfficeRecord r;
  ASSERT_TRUE(DetectOfficeSuite(r, kSuiteOpenOffice, true));
  EXPECT_DOUBLE_EQ(r.version, std::stod(major_minor));
  EXPECT_EQ(r.generation, std::stoi(major_minor));
  EXPECT_EQ(r.description, "LibreOffice " + major_minor);
  EXPECT_FALSE(Exists(Path("office_detect.ini")));
  ResetOfficeDetection();
  SetOfficeDetectCacheFile("");
}

}  // namespace
}  // namespace kv
