// The spreadsheet core and the office form over a scripted sheet server: the
// decisions (which suite, open or new, sheet growth, messages, cleanup) are
// the core's own, so a server that records what it is asked shows them.
#include "foundation/officeform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace ssf = simplestrfunc;

// What the scripted office went through; outlives the server.
struct Script {
  // Counts every factory call, including ones that throw, so tests see how many starts were tried.
  int starts = 0;
  // Document-level requests and column widths in call order, such as "open <url>", "close" and
  // "quit". Sheet and cell changes go into other fields instead.
  std::vector<std::string> calls;
  // Starts with one sheet, so growth on activation appends from the second sheet on.
  std::vector<std::string> sheets{"Sheet1"};
  int selected = -1;
  // Keyed by zero-based row and column, while the core's cell calls take one-based numbers.
  std::map<std::pair<int, int>, SheetCell> cells;
  // fail_start makes the factory throw, and fail_open makes OpenDocument throw after recording the
  // call.
  bool fail_start = false;
  bool fail_open = false;
  // Set by Quit and cleared by each successful start; Alive reports its inverse.
  bool quit = false;
  bool has_doc = false;
  // What the server reports as its name and version, which feeds detection and Description.
  std::string product = "LibreOffice";
  std::string version = "7.4";
};

// Holds only a reference to the Script, so the record outlives each server the core destroys.
class ScriptedServer : public TSheetServer {
 public:
  explicit ScriptedServer(Script& s) : s_(s) {}
  bool Alive() override { return !s_.quit; }
  std::string ProductName() override { return s_.product; }
  std::string ProductVersion() override { return s_.version; }
  void NewDocument(bool) override {
    s_.calls.push_back("new");
    s_.has_doc = true;
  }
  void OpenDocument(const std::string& url, bool) override {
    s_.calls.push_back("open " + url);
    // The call is recorded before throwing, so a refused open still shows in calls.
    if (s_.fail_open) throw ESheetCalc("refused");
    s_.has_doc = true;
  }
  bool HasDocument() override { return s_.has_doc; }
  void CloseDocument() override {
    s_.calls.push_back("close");
    s_.has_doc = false;
  }
  void StoreDocument(const std::string& url) override { s_.calls.push_back("store " + url); }
  void Quit() override {
    s_.calls.push_back("quit");
    s_.quit = true;
  }
  int SheetCount() override { return static_cast<int>(s_.sheets.size()); }
  std::string SheetName(int i) override { return s_.sheets.at(static_cast<std::size_t>(i)); }
  int SheetIndex(const std::string& name) override {
    for (std::size_t i = 0; i < s_.sheets.size(); ++i)
      if (s_.sheets[i] == name) return static_cast<int>(i);
    return -1;
  }
  void AppendSheet(const std::string& name) override { s_.sheets.push_back(name); }
  void RemoveSheet(int i) override { s_.sheets.erase(s_.sheets.begin() + i); }
  void SetSheetName(int i, const std::string& name) override { s_.sheets.at(static_cast<std::size_t>(i)) = name; }
  // Zero-based, and any index outside the sheet list throws ESheetCalc.
  void SelectSheet(int i) override {
    if (i < 0 || i >= SheetCount()) throw ESheetCalc("no such sheet");
    s_.selected = i;
  }
  // A cell never written comes back as a default SheetCell, which the core reads as empty text.
  SheetCell ReadCell(int r, int c) override {
    auto it = s_.cells.find({r, c});
    return it == s_.cells.end() ? SheetCell{} : it->second;
  }
  void WriteText(int r, int c, const std::string& text) override {
    SheetCell cell;
    cell.kind = SheetCell::Text;
    cell.text = text;
    s_.cells[{r, c}] = cell;
  }
  // Number and date writes are dropped, so only text writes reach cells.
  void WriteNumber(int, int, double) override {}
  void WriteDate(int, int, double, bool) override {}
  void SetColumnWidth(int c, std::int32_t w) override {
    s_.calls.push_back("width " + std::to_string(c) + " " + std::to_string(w));
  }
  std::int32_t ColumnWidth(int) override { return 0; }
  // Gives the largest zero-based row and the largest column, each taken separately, or 0 and 0
  // with no cells. For example, cells at (4,0) and (2,1) give 4 and 1, which the core reports as
  // LastRow 5 and LastCol 2.
  void UsedEnd(int& r, int& c) override {
    r = 0;
    c = 0;
    for (const auto& [pos, cell] : s_.cells) {
      r = std::max(r, pos.first);
      c = std::max(c, pos.second);
    }
  }

 private:
  Script& s_;
};

// Each test gets a fresh temporary folder with TMPDIR pointing at it, so private copies land there
// and are deleted with it. Factories and detection state are reset both before and after each
// test.
class OfficeForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl holds the folder name afterwards.
    char tmpl[] = "/tmp/kv-officeform.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    ::setenv("TMPDIR", dir_.c_str(), 1);
    // Only the Calc factory is registered and the Excel one is cleared, so the scripted server is
    // the only suite that can start.
    InstallCalc();
    SetSheetServerFactory(kSheetKindExcel, nullptr);
    // Detection results are cached between calls, so resetting keeps one test's result out of the
    // next.
    ResetOfficeDetection();
  }
  void TearDown() override {
    // Unregisters the scripted factory so that later tests start with no server.
    SetSheetServerFactory(kSheetKindCalc, nullptr);
    SetOfficeDetectCacheFile("");
    ResetOfficeDetection();
    ::unsetenv("TMPDIR");
    DeleteFileOrTree(dir_);
  }
  void InstallCalc() {
    // Each start bumps starts, throws when fail_start is set, and otherwise clears quit and
    // returns a server over the same Script.
    SetSheetServerFactory(kSheetKindCalc, [this](const SheetServerOptions&) -> std::unique_ptr<TSheetServer> {
      ++script_.starts;
      if (script_.fail_start) throw ESheetCalc("no office");
      script_.quit = false;
      return std::make_unique<ScriptedServer>(script_);
    });
  }
  // Writes through ToOsPath but returns the program's own path form, which is what the tested
  // calls take.
  std::string File(const std::string& name, const std::string& bytes = "content") {
    std::ofstream(ToOsPath(dir_ + name), std::ios::binary) << bytes;
    return dir_ + name;
  }
  // Entries of the temporary folder other than the test's own files.
  std::set<std::string> Entries() {
    std::set<std::string> out;
    for (const auto& line : ListDirectoryEx(dir_, "*", false, true, false, false, false, false)) out.insert(line);
    return out;
  }
  // Returns the ESheetCalc text and lets other exceptions pass. "(no exception)" makes a call that
  // didn't throw show up as a failed compare.
  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const ESheetCalc& e) {
      return e.what();
    }
    return "(no exception)";
  }

  std::string dir_;
  Script script_;
};

TEST(SheetHelpers, Names) {
  const std::pair<int, const char*> versions[] = {{7, "Excel 95"},   {8, "Excel 97"},  {11, "Excel 2003"},
                                                  {13, "Excel v13"}, {16, "Excel 2016"}, {17, "Excel v17"}};
  // Known numbers map to release names, and any other number falls back to "Excel v<n>", as 13 and
  // 17 show.
  for (const auto& [n, name] : versions) EXPECT_EQ(ExcelVersionName(n), name) << n;

  // Only the extension of the last path part counts, compared case-insensitively. A dotted folder
  // name or a bare "ods" does not match.
  EXPECT_TRUE(IsOpenOfficeFileName("report.ods"));
  EXPECT_TRUE(IsOpenOfficeFileName("/a.b/REPORT.Sxc"));
  EXPECT_FALSE(IsOpenOfficeFileName("report.xls"));
  EXPECT_FALSE(IsOpenOfficeFileName("ods"));
  EXPECT_FALSE(IsOpenOfficeFileName("dir.ods/report"));

  EXPECT_DOUBLE_EQ(VersionFromText("7.4.7.2"), 7.4);  // not 7.472
  // Only the major part and the first minor part are kept, read as a decimal, so "7.10" gives 7.1.
  // A comma also separates the parts, leading text is skipped, and text with no digits gives 0.
  EXPECT_DOUBLE_EQ(VersionFromText("7.10"), 7.1);
  EXPECT_DOUBLE_EQ(VersionFromText("16,0"), 16.0);
  EXPECT_DOUBLE_EQ(VersionFromText("LibreOffice 24.2"), 24.2);
  EXPECT_DOUBLE_EQ(VersionFromText("none"), 0);
}

TEST(SheetHelpers, UrlsArePercentEncodedAndAbsolute) {
  // Space, #, % and ? are percent-encoded, and backslashes become slashes.
  EXPECT_EQ(FileNameToUrl("/data/a b#c%d?.xls"), "file:///data/a%20b%23c%25d%3F.xls");
  // CP1250 letters are written as escaped UTF-8 bytes.
  EXPECT_EQ(FileNameToUrl("/data\\Přehled.xls"_cp), "file:///data/P%C5%99ehled.xls");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // A relative path is made absolute from the current folder, with no ".." left in it.
  const std::string url = FileNameToUrl("sub/x.xls");
  EXPECT_EQ(url.rfind("file:///", 0), 0u);
  EXPECT_NE(url.find("/sub/x.xls"), std::string::npos);
  EXPECT_EQ(url.find(".."), std::string::npos);
}

TEST(SheetHelpers, SheetNames) {
  std::string n = "a:b/c";
  CleanSheetName(1, n);
  EXPECT_EQ(n, "a b c");
  n = "";
  CleanSheetName(3, n);
  EXPECT_EQ(n, "Plan3");
  // Each forbidden character becomes a space and the name is cut to 31 characters: the five
  // replaced characters plus 26 'y'.
  n = "[x]*?" + std::string(40, 'y');
  CleanSheetName(1, n);
  EXPECT_EQ(n, " x   " + std::string(26, 'y'));
}

TEST_F(OfficeForm, SuiteChoiceAndTheStartMessages) {
  const std::string ods = File("r.ods");
  // Excel asked for an OpenOffice document: any suite will do, so Calc serves.
  auto core = TSheetCalcCore::CreateOpen(ods, false, kSheetKindExcel, -1);
  // Engine and Description come from the server's product and version. Generation is the integer
  // part of 7.4.
  EXPECT_TRUE(core->IsOpenOffice());
  EXPECT_EQ(core->Engine(), kEngineLibreOffice);
  EXPECT_EQ(core->Description(), "LibreOffice 7.4");
  EXPECT_EQ(core->Generation(), 7);
  core.reset();

  const std::string xls = File("r.xls");
  // No Excel factory is registered, so opening an .xls with Excel requested fails, and so does
  // CreateNew with Excel.
  EXPECT_EQ(Message([&] { TSheetCalcCore::CreateOpen(xls, false, kSheetKindExcel, -1); }),
            "TSheetCalcCore.create failed, may be no Office is installed?");
  EXPECT_EQ(Message([&] { TSheetCalcCore::CreateNew(kSheetKindExcel, false, -1); }),
            "Nelze spustit ani OpenOffice, ani Excel. Mate najaky Office nainstalovany ???");
  EXPECT_EQ(Message([&] { TSheetCalcCore(-1).Create(7); }), "TSheetCalcCore.ConnectToApp failed, invalid requested type");

  script_.fail_start = true;
  // starts is reset so that the count covers only the automatic attempt below.
  script_.starts = 0;
  EXPECT_EQ(Message([&] { TSheetCalcCore::CreateNew(kSheetKindAuto, false, -1); }),
            "Nelze spustit ani OpenOffice, ani Excel. Mate najaky Office nainstalovany ???");
  EXPECT_EQ(script_.starts, 2);  // automatic tries its suites twice over
}

TEST_F(OfficeForm, OpenOrNewAndNothingHalfOpenAfterAFailedLoad) {
  const std::string xls = File("report v1.xls");
  // An existing file is opened by its URL and nothing else is sent. Destroying the core closes the
  // document first and then quits the suite.
  auto core = TSheetCalcCore::CreateOpen(xls, false, kSheetKindAuto, -1);
  ASSERT_EQ(script_.calls.size(), 1u);
  EXPECT_EQ(script_.calls[0], "open " + FileNameToUrl(xls));
  core.reset();
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"open " + FileNameToUrl(xls), "close", "quit"}));

  script_.calls.clear();
  // A missing file gives a new document rather than an error.
  core = TSheetCalcCore::CreateOpen(dir_ + "missing.xls", false, kSheetKindAuto, -1);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"new"}));
  // With leave-open set, destroying the core sends neither close nor quit.
  core->SetLeaveOpen(true);
  core.reset();
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"new"}));  // left for the user

  script_.calls.clear();
  script_.fail_open = true;
  // A refused open reports the file by name, and the suite is quit so nothing stays half open.
  EXPECT_EQ(Message([&] { TSheetCalcCore::CreateOpen(xls, false, kSheetKindAuto, -1); }),
            "Nelze nacist soubor \"" + xls + "\", protoze protrebny program neni dostupny.");
  EXPECT_TRUE(script_.quit);
  EXPECT_EQ(script_.calls.back(), "quit");
}

TEST_F(OfficeForm, SheetsGrowOnActivationAndRenameGivesWay) {
  auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
  // A new Calc document uses the "mm/dd/yyyy" date picture.
  EXPECT_EQ(core->DatePicture(), "mm/dd/yyyy");
  // Sheet numbers are one-based. Asking for 3 appends the missing sheets and selects zero-based
  // index 2, and 0 is refused.
  core->ActivateSheet(3);
  EXPECT_EQ(script_.sheets, (std::vector<std::string>{"Sheet1", "New sheet 2", "New sheet 3"}));
  EXPECT_EQ(script_.selected, 2);
  core->ActivateSheet(1);
  EXPECT_EQ(script_.selected, 0);
  EXPECT_EQ(Message([&] { core->ActivateSheet(0); }), "Can not activate sheet #0");

  core->ActivateSheet(3);
  // Sheet 3 takes the name of sheet 2, so the old sheet 2 is removed and the renamed sheet moves
  // to index 1, still selected.
  core->RenameSheet("New sheet 2");  // the other sheet of that name goes
  EXPECT_EQ(script_.sheets, (std::vector<std::string>{"Sheet1", "New sheet 2"}));
  EXPECT_EQ(script_.selected, 1);
  core->ActivateSheetByName("Sheet1");
  EXPECT_EQ(script_.selected, 0);
  std::string empty;
  core->CleanSheetName(empty);
  EXPECT_EQ(empty, "Plan2");
}

TEST_F(OfficeForm, CellNumbersAndDatesAreReadByValue) {
  auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
  // Stores a cell at the zero-based key for a one-based row and column.
  auto put = [&](int r, int c, SheetCell::Kind k, const std::string& text, double v) {
    SheetCell cell;
    cell.kind = k;
    cell.text = text;
    cell.value = v;
    script_.cells[{r - 1, c - 1}] = cell;
  };
  // Dates are read from this value rather than the shown text, so "01/02/24" comes back as
  // "02.01.2024".
  const double jan2 = ssf::ComposeDateTime(ssf::DMYToDayNumber(2, 1, 2024), 0);
  put(1, 1, SheetCell::Text, "=5", 0);
  put(1, 2, SheetCell::Date, "01/02/24", jan2);
  put(2, 1, SheetCell::DateTime, "01/02/24 00:00", jan2);
  put(2, 2, SheetCell::Time, "11:58 PM", 0.999293981);  // 23:58:59 in floating days
  put(3, 1, SheetCell::Number, "1,234.50", 1234.5);
  put(4, 1, SheetCell::Number, "0.3", 0.1 + 0.2);
  put(4, 2, SheetCell::Number, "-1 000 000,00", -1e6);
  put(3, 2, SheetCell::DateTime, "12/31/23 23:58", ssf::ComposeDateTime(ssf::DMYToDayNumber(31, 12, 2023), 86339000));
  // 86399600 ms is 23:59:59.6. Rounding to whole seconds carries it into the next day, giving
  // 01.01.2024 00:00:00.
  put(5, 1, SheetCell::DateTime, "1/1/24 0:00", ssf::ComposeDateTime(ssf::DMYToDayNumber(31, 12, 2023), 86399600));
  const std::pair<std::pair<int, int>, const char*> expect[] = {
      {{1, 1}, "5"},          {{1, 2}, "02.01.2024"}, {{2, 1}, "02.01.2024 00:00:00"}, {{2, 2}, "23:58:59"},
      {{3, 1}, "1234.5"},     {{3, 2}, "31.12.2023 23:58:59"}, {{4, 1}, "0.3"},
      {{4, 2}, "-1000000"},   {{5, 1}, "01.01.2024 00:00:00"}, {{5, 5}, ""}};
  for (const auto& [pos, text] : expect) {
    std::string t = "old";
    // t starts as "old" to show that an empty cell overwrites it with "".
    core->GetCellText(pos.first, pos.second, t);
    EXPECT_EQ(t, text) << pos.first << "," << pos.second;
  }
  // One-based, from UsedEnd's zero-based maxima 4 and 1.
  EXPECT_EQ(core->LastRow(), 5);
  EXPECT_EQ(core->LastCol(), 2);
}

TEST_F(OfficeForm, FormWorksOnAPrivateCopyAndCleansUp) {
  const std::string file = File("Přehled #1.xls"_cp, "report bytes");
  // Captured inside the scope so the checks after the form is destroyed can look for them.
  std::string copy, folder;
  {
    // The copy lives in a fresh folder with mode 0700. It holds the same bytes and extension, and
    // its name starts with "~tmp~".
    TOfficeForm form(false);
    ASSERT_TRUE(form.Open(file, kSheetKindAuto));
    copy = form.TempFileName();
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy, file);
    folder = ssf::ExtractDirPart(copy);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(copy, bytes));
    EXPECT_EQ(bytes, "report bytes");
    EXPECT_EQ(ssf::ExtractExtNoDot(copy), "xls");
    EXPECT_EQ(ssf::ExtractNamePart(copy).rfind("~tmp~", 0), 0u);
    ASSERT_EQ(script_.calls.size(), 1u);
    EXPECT_EQ(script_.calls[0], "open " + FileNameToUrl(copy));  // never the user's own file
    ASSERT_TRUE(form.SetCellText(2, 3, "x"));
    // A one-based row 2 write makes LastRow 2.
    EXPECT_EQ(form.LastRow(), 2);
    ASSERT_TRUE(form.SetColumnWidth(2, 1790));
    // Column 2 reaches the server as zero-based column 1.
    EXPECT_EQ(script_.calls.back(), "width 1 1790");
  }
  // Destroying the form removes the copy and its folder, keeps the user's file and quits the
  // suite.
  EXPECT_FALSE(PathExists(copy));
  EXPECT_FALSE(PathExists(folder));
  EXPECT_TRUE(PathExists(file));
  EXPECT_EQ(script_.calls.back(), "quit");
}

TEST_F(OfficeForm, FailedCopyOpensNothingAndForwardingIsSafe) {
  TOfficeForm form(true);
  // A missing file, a folder or a FIFO makes Open fail before any suite is started.
  EXPECT_FALSE(form.Open(dir_ + "missing.xls", kSheetKindAuto));
  EXPECT_FALSE(form.Open(dir_, kSheetKindAuto));  // a folder is no report
  ASSERT_EQ(::mkfifo((dir_ + "pipe.xls").c_str(), 0600), 0);
  EXPECT_FALSE(form.Open(dir_ + "pipe.xls", kSheetKindAuto));  // nor a pipe, and no wait for a writer
  ::unlink((dir_ + "pipe.xls").c_str());
  EXPECT_EQ(script_.starts, 0);
  EXPECT_FALSE(form.IsOpen());
  // On a closed form, each forwarding call returns false or 0 and GetCellText clears its output.
  std::string t = "old";
  EXPECT_FALSE(form.GetCellText(1, 1, t));
  EXPECT_EQ(t, "");
  EXPECT_FALSE(form.SetCellText(1, 1, "x"));
  EXPECT_FALSE(form.SetColumnWidth(1, 10));
  EXPECT_EQ(form.LastRow(), 0);
  EXPECT_EQ(form.LastCol(), 0);
  form.SetLeaveOpen(true);
  // Setting leave-open on a form that never opened still leaves the temporary folder empty.
  EXPECT_EQ(Entries(), std::set<std::string>{});  // no private folder left behind
}

TEST_F(OfficeForm, CopiesMadeInOneBurstGetTheirOwnNames) {
  const std::string file = File("r.xls");
  ASSERT_EQ(::mkdir((dir_ + "copies").c_str(), 0700), 0);
  std::set<std::string> names;
  // Fifty copies made back to back each get a distinct, non-empty name.
  for (int i = 0; i < 50; ++i) names.insert(MakeOfficeTempCopy(file, dir_ + "copies"));
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(names.count(""), 0u);
  // The name is "~tmp~" plus the three numbers joined by "~", with the second number zero-padded
  // to six digits (93005 becomes "093005"), and then the extension.
  EXPECT_EQ(OfficeTempName("xls", 240102, 93005, 33005123), "~tmp~240102~093005~33005123.xls");
}

TEST_F(OfficeForm, QuickTestFindsSofficeAndTellsTheSuite) {
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ + "nowhere").c_str(), 1);
  struct Case {
    const char* folder;
    std::int32_t expect;
  } cases[] = {{"libreoffice/program", 2}, {"OpenOffice.org 3/program", 1}, {"somewhere/bin", 2}, {nullptr, 0}};
  for (const Case& c : cases) {
    ResetOfficeDetection();
    if (c.folder) {
      const std::string folder = dir_ + c.folder;
      ASSERT_TRUE(ForceDirectoriesEx(folder));
      File(std::string(c.folder) + "/soffice", "#!/bin/sh\n");
      ::chmod((folder + "/soffice").c_str(), 0755);
      SetOfficeSearchFolders({dir_ + "empty", folder});
      // The first search folder that holds soffice wins; the empty folder before it is skipped.
      EXPECT_EQ(FindSofficeProgram(), folder + "/soffice");
    } else {
      SetOfficeSearchFolders({dir_ + "empty"});
    }
    EXPECT_EQ(DetectOpenOffice(), c.expect) << (c.folder ? c.folder : "none");
    // No Microsoft Office suite is detected in any case.
    EXPECT_EQ(DetectMsOffice(), 0);
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  // Restored only if no assertion ended the test early.
  SetOfficeSearchFolders({"/usr/lib/libreoffice/program"});
}

TEST_F(OfficeForm, DetectionWritesAKeptCacheAndUsesSavedRecords) {
  const std::string folder = dir_ + "lo/program";
  ASSERT_TRUE(ForceDirectoriesEx(folder));
  File("lo/program/soffice", "#!/bin/sh\n");
  ::chmod((folder + "/soffice").c_str(), 0755);
  SetOfficeSearchFolders({folder});
  const std::string cache = dir_ + "office_detect.ini";
  SetOfficeDetectCacheFile(cache);

  // No cache file: detection starts the suite once and creates no file.
  script_.product = "LibreOffice";
  script_.version = "7.4.7.2";
  // The second call uses the cached result, so the suite starts once. With no cache file present,
  // none is created.
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  EXPECT_EQ(script_.starts, 1);
  EXPECT_FALSE(PathExists(cache));

  // A kept cache file gets the record written into it.
  ResetOfficeDetection();
  // An existing file is kept, the user's lines included, and the record section is added to it.
  File("office_detect.ini", "; kept by the user\r\n[settings]\r\nuse_saved=0\r\n");
  script_.product = "LibreOffice " + std::string(60, 'x');
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  EXPECT_NE(text.find("; kept by the user"), std::string::npos);
  EXPECT_NE(text.find("[openoffice]\r\nsaved=True\r\nversion=7.4\r\ngeneration=7\r\nengine=2\r\ndesc=LibreOffice xxx"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("[msoffice]"), std::string::npos);  // nothing found, nothing written

  // use_saved: the records come from the file and no suite starts.
  ResetOfficeDetection();
  // With use_saved set, both records come from the file and no suite is started. Engine 1 maps to
  // kEngineOpenOffice.
  File("office_detect.ini",
       "[settings]\nuse_saved=True\n[openoffice]\nsaved=True\nversion=6.1\ngeneration=6\nengine=1\n"
       "desc=OpenOffice 6.1\n[msoffice]\nsaved=True\nversion=0\ngeneration=0\nengine=0\ndesc=\n");
  script_.starts = 0;
  EXPECT_EQ(DetectOffice(), kEngineOpenOffice);
  OfficeRecord r;
  EXPECT_TRUE(DetectOfficeSuite(r, kSuiteOpenOffice, true));
  EXPECT_DOUBLE_EQ(r.version, 6.1);
  EXPECT_EQ(r.description, "OpenOffice 6.1");
  // The saved Microsoft Office record has version 0, so that suite counts as not found.
  EXPECT_FALSE(DetectOfficeSuite(r, kSuiteMsOffice, true));
  EXPECT_EQ(script_.starts, 0);
}

TEST_F(OfficeForm, UseSavedWithoutASavedRecordDetectsAndSavesIt) {
  const std::string folder = dir_ + "lo/program";
  ASSERT_TRUE(ForceDirectoriesEx(folder));
  File("lo/program/soffice", "#!/bin/sh\n");
  ::chmod((folder + "/soffice").c_str(), 0755);
  SetOfficeSearchFolders({folder});
  const std::string cache = File("office_detect.ini", "[settings]\nuse_saved=True\n");
  SetOfficeDetectCacheFile(cache);

  // use_saved with no saved record detects once and writes the record into the file.
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  EXPECT_EQ(script_.starts, 1);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  EXPECT_NE(text.find("[openoffice]\r\nsaved=True\r\n"), std::string::npos) << text;

  // The next run takes the record it saved and starts nothing.
  ResetOfficeDetection();
  // After a reset, the saved record answers without starting the suite.
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  EXPECT_EQ(script_.starts, 1);
}

// The default cache lies in a folder of its own under the config folder; a
// detection that finds no kept file there must leave the config folder as it
// was, and a file the user made there is used and written.
TEST_F(OfficeForm, DefaultCacheFolderIsNeverMadeByDetection) {
  const std::string folder = dir_ + "lo/program";
  ASSERT_TRUE(ForceDirectoriesEx(folder));
  File("lo/program/soffice", "#!/bin/sh\n");
  ::chmod((folder + "/soffice").c_str(), 0755);
  SetOfficeSearchFolders({folder});
  const std::string config = dir_ + "config";
  ASSERT_TRUE(ForceDirectoriesEx(config));
  // Restored however the test ends, so no later test sees this folder.
  struct ConfigHome {
    // Reads the old value when the object is built, so the destructor restores it or unsets it
    // however the test ends.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    explicit ConfigHome(const std::string& path) { ::setenv("XDG_CONFIG_HOME", path.c_str(), 1); }
    ~ConfigHome() { old ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }
  } home(ToOsPath(config));
  SetOfficeDetectCacheFile("");

  // With no cache path set, the default lies in a hidden subfolder of XDG_CONFIG_HOME.
  const std::string cache = OfficeDetectCacheFile();
  const std::string cache_dir = cache.substr(0, cache.find_last_of('/'));
  // Never the user's own config folder.
  ASSERT_EQ(cache_dir.rfind(config + "/.", 0), 0u) << cache;
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  EXPECT_EQ(script_.starts, 1);
  // Detection still succeeds but does not create that folder.
  EXPECT_FALSE(PathExists(cache_dir)) << cache_dir;

  // A folder and file the user made: the record goes into it.
  ASSERT_TRUE(ForceDirectoriesEx(cache_dir));
  // A file the user made there with use_saved set is read and then written to.
  std::ofstream(ToOsPath(cache), std::ios::binary) << "[settings]\r\nuse_saved=True\r\n";
  ResetOfficeDetection();
  EXPECT_EQ(DetectOffice(), kEngineLibreOffice);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(cache, text));
  EXPECT_NE(text.find("[openoffice]\r\nsaved=True\r\n"), std::string::npos) << text;
}

TEST_F(OfficeForm, DetectionNeverRaisesWhenTheSuiteWillNotStart) {
  const std::string folder = dir_ + "lo/program";
  ASSERT_TRUE(ForceDirectoriesEx(folder));
  File("lo/program/soffice", "#!/bin/sh\n");
  ::chmod((folder + "/soffice").c_str(), 0755);
  SetOfficeSearchFolders({folder});
  SetOfficeDetectCacheFile(dir_ + "office_detect.ini");
  script_.fail_start = true;
  // A suite that won't start gives 0 instead of throwing.
  EXPECT_EQ(DetectOffice(), 0);
  // The record comes back unfound, with an empty description.
  OfficeRecord r = FillOfficeRecord(kSuiteOpenOffice);
  EXPECT_FALSE(r.Found());
  EXPECT_EQ(r.description, "");
  // Without any sheet server the program simply has no office.
  SetSheetServerFactory(kSheetKindCalc, nullptr);
  ResetOfficeDetection();
  // With no factory registered, detection also gives 0.
  EXPECT_EQ(DetectOffice(), 0);
}

}  // namespace
}  // namespace kv
