#include "foundation/OpenOfficeSheet.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace ssf = simplestrfunc;

namespace {

// Guards the factory map, which registration and lookup may reach from different threads.
std::mutex g_factory_mutex;
std::map<int, SheetServerFactory>& Factories() {
  // A function-local static is built on first use, so registration during static initialisation
  // finds it ready.
  static std::map<int, SheetServerFactory> f;
  return f;
}

SheetServerFactory FactoryOf(int kind) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  auto it = Factories().find(kind);
  // Returns a copy, so the factory runs outside the lock; an unregistered kind gives an empty
  // factory.
  return it == Factories().end() ? SheetServerFactory() : it->second;
}

std::string Two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Date and time cells as fixed texts the date readers take in any locale.
std::string CellDateText(const SheetCell& cell) {
  std::int32_t day = 0, ms = 0;
  // Shown to the second: the last half second of a day is the next midnight,
  // the date included.
  const double value = cell.kind == SheetCell::Date ? cell.value : std::round(cell.value * 86400.0) / 86400.0;
  // A value that cannot be split into day and milliseconds shows the cell's own text.
  if (!ssf::SplitDateTime(value, day, ms)) return cell.text;
  std::string out;
  if (cell.kind != SheetCell::Time) {
    std::int32_t d = 0, m = 0, y = 0;
    ssf::DayNumberToDMY(day, d, m, y);
    char buf[16];
    // Day first with dots, e.g. "05.03.2024".
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", static_cast<int>(d), static_cast<int>(m), static_cast<int>(y));
    out = buf;
  }
  if (cell.kind != SheetCell::Date) {
    // Rounded to whole seconds; % 24 keeps the hour below 24.
    const std::int32_t s = (ms + 500) / 1000;  // the office keeps times in floating days
    if (!out.empty()) out += ' ';
    out += Two(s / 3600 % 24) + ":" + Two(s / 60 % 60) + ":" + Two(s % 60);
  }
  return out;
}

// A number as a locale-free text: "." for the decimal mark, no grouping, and
// at most 15 significant digits, as far as the sheets themselves show.
std::string CellNumberText(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  // A failed conversion and a negative zero both give "0"; with 15 significant digits, 0.1 + 0.2
  // shows as "0.3".
  if (ec != std::errc() || (p - buf == 2 && buf[0] == '-' && buf[1] == '0')) return "0";
  return std::string(buf, p);
}

}  // namespace

void SetSheetServerFactory(int kind, SheetServerFactory factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  // An empty factory unregisters the kind.
  if (factory) Factories()[kind] = std::move(factory);
  else Factories().erase(kind);
}

bool HasSheetServerFactory(int kind) { return static_cast<bool>(FactoryOf(kind)); }

std::string ExcelVersionName(int generation) {
  // Every generation below 8 reads as Excel 95; an unlisted one such as 13 gives "Excel v13".
  if (generation < 8) return "Excel 95";
  switch (generation) {
    case 8: return "Excel 97";
    case 9: return "Excel 2000";
    case 10: return "Excel XP";
    case 11: return "Excel 2003";
    case 12: return "Excel 2007";
    case 14: return "Excel 2010";
    case 15: return "Excel 2013";
    case 16: return "Excel 2016";
    default: return "Excel v" + std::to_string(generation);
  }
}

bool IsOpenOfficeFileName(std::string_view name) {
  // The extension is compared upper-cased, so "ods" matches too.
  const std::string ext = ssf::UpperCaseCz(ssf::ExtractExtNoDot(name));
  for (const char* e : {"ODS", "ODT", "OTT", "SXW", "STW", "OTS", "SXC", "STC"})
    if (ext == e) return true;
  return false;
}

std::string FileNameToUrl(std::string_view file_name) {
  std::string path(file_name);
  for (char& c : path)
    if (c == '\\') c = '/';
  // A path not starting with '/' is expanded; the second pass turns any backslashes in the
  // expanded path into '/'.
  if (path.empty() || path[0] != '/') path = ExpandDriveRelativePath(path);
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::string utf8 = Cp1250ToUtf8(path);
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  // Each UTF-8 byte other than letters, digits, "-._~" and '/' becomes %XX, so a blank is "%20"
  // and a two-byte letter gives two escapes.
  for (unsigned char c : utf8) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

double VersionFromText(std::string_view text) {
  std::string digits;
  bool point = false;
  // ',' counts as the decimal mark like '.', so "7,4" is 7.4; all other characters are skipped.
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' || c == ',') {
      // "7.4.7.2" is 7.4: what follows a second mark is no part of the number.
      if (point) break;
      point = true;
      digits += '.';
    }
  }
  long double x = 0;
  // ".5" becomes "0.5" and "7." becomes "7" before parsing; text with no digits, or a failed
  // parse, gives 0.
  if (digits.empty() || digits == ".") return 0;
  if (digits.back() == '.') digits.pop_back();
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  return ssf::TryParseExtended(digits, x) ? static_cast<double>(x) : 0;
}

void CleanSheetName(int sheet_count, std::string& name) {
  // An empty name becomes "Plan" plus the sheet count. The characters ":/?*[]" turn into blanks,
  // and the name is cut to 31 bytes.
  if (name.empty()) name = "Plan" + std::to_string(sheet_count);
  for (char& c : name)
    if (c == ':' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']') c = ' ';
  if (name.size() > 31) name.resize(31);
}

// ---- TSheetCalcCore ----

TSheetCalcCore::TSheetCalcCore(std::int32_t visibility, std::int32_t display)
    : visibility_(visibility), display_(display) {}

TSheetCalcCore::~TSheetCalcCore() {
  // With no server, or a document left open, the destructor does nothing.
  if (!server_ || leave_open_) return;  // a left-open document stays the user's
  try {
    // Close errors are swallowed so that QuitApp still runs and no exception leaves the
    // destructor.
    CloseDocument();
  } catch (...) {
  }
  QuitApp();
}

TSheetServer& TSheetCalcCore::Server() {
  // Every member that goes through Server fails with NoOffice when nothing is connected.
  if (!server_) throw ESheetCalc("TSheetCalcCore: no office is connected", SheetFailure::NoOffice);
  return *server_;
}

bool TSheetCalcCore::ConnectToApp(int kind, bool attach) {
  // Only Excel and Calc are accepted; Auto is resolved by the callers.
  if (kind != kSheetKindExcel && kind != kSheetKindCalc)
    throw ESheetCalc("TSheetCalcCore.ConnectToApp failed, invalid requested type");
  SheetServerFactory factory = FactoryOf(kind);
  if (!factory) return false;
  try {
    SheetServerOptions opt;
    opt.attach = attach;
    opt.visible = visibility_ >= 1;
    // An ESheetCalc from the factory, like a null result, counts as failure to connect.
    server_ = factory(opt);
  } catch (const ESheetCalc&) {
    server_.reset();
  }
  if (!server_) return false;
  connected_kind_ = kind;
  return true;
}

void TSheetCalcCore::Create(int kind) {
  // A connected office is closed and quit before reconnecting.
  if (server_) {
    try {
      CloseDocument();
    } catch (...) {
    }
    QuitApp();
  }
  if (kind != kSheetKindAuto) {
    ConnectToApp(kind, attach_);
  } else {
    // Auto tries Calc first; Excel is tried only when the file name is not an OpenOffice one.
    if (!ConnectToApp(kSheetKindCalc, attach_) && !IsOpenOfficeFileName(file_name_))
      ConnectToApp(kSheetKindExcel, attach_);
  }
  if (!server_) throw ESheetCalc("TSheetCalcCore.create failed, may be no Office is installed?", SheetFailure::NoOffice);
  try {
    // A failure to read the description quits the office and is reported as the same NoOffice
    // error.
    AppDescription();
  } catch (const ESheetCalc&) {
    QuitApp();
    throw ESheetCalc("TSheetCalcCore.create failed, may be no Office is installed?", SheetFailure::NoOffice);
  }
}

std::unique_ptr<TSheetCalcCore> TSheetCalcCore::CreateNew(int kind, bool attach, std::int32_t visibility) {
  auto core = std::make_unique<TSheetCalcCore>(visibility);
  core->attach_ = attach;
  bool ok = false;
  if (kind == kSheetKindAuto) {
    // Up to two rounds, each trying Calc and then Excel.
    for (int round = 0; round < 2 && !ok; ++round)
      ok = core->ConnectToApp(kSheetKindCalc, attach) || core->ConnectToApp(kSheetKindExcel, attach);
  } else {
    ok = core->ConnectToApp(kind, attach);
  }
  if (!ok) throw ESheetCalc(kNoSuiteStarted, SheetFailure::NoOffice);
  try {
    core->AppDescription();
    core->NewDocument();
  } catch (const ESheetCalc&) {
    core->QuitApp();  // the failure is the caller's; the office is not
    throw;
  }
  // Only new documents get this date picture.
  core->date_picture_ = "mm/dd/yyyy";
  return core;
}

std::unique_ptr<TSheetCalcCore> TSheetCalcCore::CreateOpen(std::string_view file_name, bool attach, int kind,
                                                           std::int32_t visibility) {
  auto core = std::make_unique<TSheetCalcCore>(visibility);
  core->attach_ = attach;
  core->file_name_ = std::string(file_name);
  // An Excel request for an OpenOffice file name becomes Auto, so Calc is tried first.
  if (kind == kSheetKindExcel && IsOpenOfficeFileName(file_name)) kind = kSheetKindAuto;
  core->Create(kind);
  try {
    // An existing file is opened; otherwise a new document is made.
    if (PathExists(file_name)) core->OpenDocument();
    else core->NewDocument();
  } catch (const ESheetCalc&) {
    try {
      core->CloseDocument();
    } catch (...) {
    }
    core->QuitApp();
    throw;
  }
  return core;
}

void TSheetCalcCore::NewDocument() {
  if (!server_) throw ESheetCalc("Neni nalezen zadny program pro zalozeni dokumentu.", SheetFailure::NoOffice);
  // The document is visible when visibility is at least 1, or when both visibility and display are
  // 0.
  server_->NewDocument(visibility_ >= 1 || (visibility_ == 0 && display_ == 0));
  current_sheet_ = 0;
}

void TSheetCalcCore::OpenDocument() {
  const std::string failure = "Nelze nacist soubor \"" + file_name_ + "\", protoze protrebny program neni dostupny.";
  if (!server_) throw ESheetCalc(failure, SheetFailure::NoOffice);
  try {
    server_->OpenDocument(FileNameToUrl(file_name_), visibility_ >= 1 || (visibility_ == 0 && display_ == 0));
  } catch (const ESheetCalc& e) {
    // The server's failure kind is kept under this message.
    throw ESheetCalc(failure, e.Failure());
  }
  current_sheet_ = 0;
}

void TSheetCalcCore::CloseDocument() {
  if (server_ && server_->HasDocument()) server_->CloseDocument();
}

void TSheetCalcCore::QuitApp() {
  if (server_) server_->Quit();
  // Cleared so that later calls see no office.
  server_.reset();
  connected_kind_ = kSheetKindNone;
}

int TSheetCalcCore::SheetCount() {
  if (!server_ || !server_->HasDocument()) return 0;
  return server_->SheetCount();
}

void TSheetCalcCore::ActivateSheet(int index) {
  TSheetServer& s = Server();
  try {
    // Index is 1-based; missing sheets are appended first. With 2 sheets, ActivateSheet(4) appends
    // "New sheet 3" and "New sheet 4" and selects 0-based 3.
    for (int n = s.SheetCount(); n < index; ++n) s.AppendSheet("New sheet " + std::to_string(n + 1));
    s.SelectSheet(index - 1);
  } catch (const ESheetCalc& e) {
    throw ESheetCalc("Can not activate sheet #" + std::to_string(index), e.Failure());
  }
  current_sheet_ = index - 1;
}

void TSheetCalcCore::ActivateSheetByName(const std::string& name) {
  TSheetServer& s = Server();
  const int i = s.SheetIndex(name);
  if (i < 0) throw ESheetCalc("Can not activate sheet " + name);
  s.SelectSheet(i);
  current_sheet_ = i;
}

void TSheetCalcCore::RenameSheet(const std::string& name) {
  TSheetServer& s = Server();
  std::string clean = name;
  CleanSheetName(clean);
  const int other = s.SheetIndex(clean);
  // The current sheet already has the name, so there is nothing to do.
  if (other == current_sheet_) return;
  if (other >= 0) {
    // Another sheet of that name gives way, as in the suites' own rename.
    s.RemoveSheet(other);
    // Removing an earlier sheet shifts the current one down by one.
    if (other < current_sheet_) --current_sheet_;
  }
  s.SetSheetName(current_sheet_, clean);
  s.SelectSheet(current_sheet_);
}

void TSheetCalcCore::CleanSheetName(std::string& name) { kv::CleanSheetName(SheetCount(), name); }

std::int32_t TSheetCalcCore::LastRow() {
  int r = 0, c = 0;
  Server().UsedEnd(r, c);
  // UsedEnd gives the 0-based last used cell; +1 makes it 1-based.
  return r + 1;
}

std::int32_t TSheetCalcCore::LastCol() {
  int r = 0, c = 0;
  Server().UsedEnd(r, c);
  return c + 1;
}

void TSheetCalcCore::GetCellText(std::int32_t row, std::int32_t col, std::string& text) {
  const SheetCell cell = Server().ReadCell(row - 1, col - 1);
  switch (cell.kind) {
    case SheetCell::Date:
    case SheetCell::Time:
    case SheetCell::DateTime: text = CellDateText(cell); break;
    case SheetCell::Number: text = CellNumberText(cell.value); break;
    default: text = cell.text;
  }
  // A leading '=' is dropped, so a formula text comes back without it.
  if (!text.empty() && text[0] == '=') text.erase(0, 1);
}

void TSheetCalcCore::SetCellText(std::int32_t row, std::int32_t col, const std::string& text) {
  Server().WriteText(row - 1, col - 1, text);
}

void TSheetCalcCore::SetCellNumber(std::int32_t row, std::int32_t col, double value) {
  Server().WriteNumber(row - 1, col - 1, value);
}

void TSheetCalcCore::SetCellDate(std::int32_t row, std::int32_t col, std::int32_t day, std::int32_t seconds) {
  // Negative seconds mean a date only: the time part is 0 and the flag is false.
  const double serial = ssf::ComposeDateTime(day, seconds < 0 ? 0 : seconds * 1000);
  Server().WriteDate(row - 1, col - 1, serial, seconds >= 0);
}

void TSheetCalcCore::SetColumnWidth(std::int32_t col, std::int32_t width) {
  // Only for Excel is the width capped at 255.
  if (IsExcel() && width > 255) width = 255;
  Server().SetColumnWidth(col - 1, width);
}

std::int32_t TSheetCalcCore::GetColumnWidth(std::int32_t col) { return Server().ColumnWidth(col - 1); }

void TSheetCalcCore::SaveAs(std::string_view file_name) {
  Server().StoreDocument(FileNameToUrl(file_name));
  // Updated only after the store returns, so a throwing store leaves the old name.
  file_name_ = std::string(file_name);
}

void TSheetCalcCore::AppDescription() {
  // Reset first, so a failure part-way leaves zeros and an empty description.
  version_ = 0;
  generation_ = 0;
  engine_ = kEngineNone;
  description_.clear();
  TSheetServer& s = Server();
  const std::string product = s.ProductName();
  const std::string version_text = s.ProductVersion();
  if (IsExcel()) {
    engine_ = kEngineExcel;
  } else {
    // The engine is LibreOffice when the upper-cased product name contains "LIBRE", otherwise
    // OpenOffice.
    engine_ = ssf::UpperCaseCz(product).find("LIBRE") != std::string::npos ? kEngineLibreOffice : kEngineOpenOffice;
    description_ = product + " " + version_text;
  }
  version_ = VersionFromText(version_text);
  // The generation is the integer part, so version 16.0 gives 16 and "Excel 2016".
  generation_ = static_cast<std::int32_t>(std::floor(version_));
  if (IsExcel()) description_ = ExcelVersionName(generation_);
}

namespace {
bool GetSuiteInfo(int kind, double& version, std::int32_t& generation, std::int32_t& engine,
                  std::string& description) {
  version = 0;
  generation = 0;
  engine = 0;
  description.clear();
  try {
    // Visibility -1 keeps the office hidden; the core is destroyed on return, which closes the
    // document and quits the office.
    auto core = TSheetCalcCore::CreateNew(kind, false, -1);
    version = core->Version();
    generation = core->Generation();
    engine = core->Engine();
    description = core->Description();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

bool TSheetCalcCore::GetExcelInfo(double& version, std::int32_t& generation, std::int32_t& engine,
                                  std::string& description) {
  return GetSuiteInfo(kSheetKindExcel, version, generation, engine, description);
}

bool TSheetCalcCore::GetOpenOfficeInfo(double& version, std::int32_t& generation, std::int32_t& engine,
                                       std::string& description) {
  return GetSuiteInfo(kSheetKindCalc, version, generation, engine, description);
}

}  // namespace kv
