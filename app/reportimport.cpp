// Report rows, cell reading and header helpers shared by both imports.
#include "app/reportimport.h"

#include <cmath>
#include <exception>

#include "app/datastore.h"
#include "dbengine/btbase.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/utf.h"
#include "foundation/vtmsg.h"
#include "foundation/waitwindow.h"

namespace kv {

using namespace kv::literals;

namespace {

constexpr std::string_view kDiacriticsFrom =
    "ńŃÔżŻęĘşŞâÂăĂâÂđĐłŁţŢąĄáäčďéěíľĺňóôöřŕšťůúüýžÁÄČĎÉĚÍĽĹŇÓÖŘŔŠŤŮÚÜÝŽ§"_cp;
constexpr std::string_view kDiacriticsTo = "nNOzZeEsSaAaAaAdDlLtTaAaacdeeillnooorrstuuuyzAACDEEILLNOORRSTUUUYZ ";
static_assert(kDiacriticsFrom.size() == 67 && kDiacriticsTo.size() == 67);

}  // namespace

std::string TrimText(std::string_view s) { return std::string(simplestrfunc::datepicture::TrimBlanks(s)); }
std::string UpperText(std::string_view s) { return simplestrfunc::UpperCaseCz(s); }
std::string StripDiacritics(std::string_view s) { return StrFunc::TranslateChars(s, kDiacriticsFrom, kDiacriticsTo); }
std::string NormalizeName(std::string_view s) { return TrimText(UpperText(StripDiacritics(s))); }

std::string RemoveBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

char ColumnLetter(int c) { return static_cast<char>(64 + c); }

// Only a run of filler lines at the very top is dropped: the scan stops at the first line without
// fillerMark, so a later filler line stays as data. The remaining lines go to the reader together
// with the file name.
std::unique_ptr<CsvReportSource> CsvReportSource::Open(const std::string& fileName, std::string_view fillerMark) {
  std::vector<std::string> lines;
  if (!LoadStringsStripBom(fileName, lines)) return nullptr;
  std::size_t first = 0;
  while (first < lines.size() && lines[first].find(fillerMark) != std::string::npos) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  if (lines.empty()) return nullptr;
  std::unique_ptr<CsvReportSource> source(new CsvReportSource);
  if (!source->reader_.Load(fileName, &lines)) return nullptr;
  return source;
}

// Maps the report's 1-based numbering onto the reader's 0-based rows and columns: row 0 is the
// header line, so Cell(1, 1) reads reader row 0, column 0, and Cell(0, 3) reads header name 2. A
// column below 1 gives "".
std::string CsvReportSource::Cell(int r, int c) const {
  if (c < 1) return {};
  if (r == 0) return reader_.HeaderName(c - 1);
  return reader_.Cell(r - 1, c - 1);
}

bool IsCsvFileName(std::string_view fileName) {
  return UpperText(simplestrfunc::ExtractExtNoDot(simplestrfunc::ExtractNamePart(fileName))) == "CSV";
}

// The wait window is held until the function returns, so it stays up while the spreadsheet opens.
// An exception from the hook, a null result or an unset hook all end in the same "cannot open"
// message and a null source.
std::unique_ptr<ReportRowSource> OpenReportSource(const std::string& fileName, std::string_view fillerMark,
                                                  const ImportHooks& hooks) {
  std::unique_ptr<ReportRowSource> source;
  if (IsCsvFileName(fileName)) {
    source = CsvReportSource::Open(fileName, fillerMark);
  } else if (hooks.openSpreadsheet) {
    auto wait = TfrmWait::CreateWait("Otevírám Excel..."_cp, 0);
    try {
      source = hooks.openSpreadsheet(fileName);
    } catch (const std::exception&) {
      source.reset();
    }
  }
  if (!source) ShowMessageBox(kCannotOpenReport, "Chyba", kMbOk, kMiError);
  return source;
}

// Upper-cases, trims and then removes every blank inside, so "1 234,5" becomes "1234,5". Date and
// number parsing and the error text all see this form.
std::string CellReader::CleanCell(int r, int c) const { return RemoveBlanks(TrimText(UpperText(source_.Cell(r, c)))); }

// Only the first failure is reported: once ok_ is false, later calls return at once. The row is
// shown as given, and the column as its letter, for example c = 3 gives "C".
void CellReader::Fail(const std::string& cleaned, std::string_view what, int r, int c) {
  if (!ok_) return;
  ok_ = false;
  ShowMessageBox("Hodnotu \"" + cleaned + "\" nelze převést na "_cp + std::string(what) + " (ř."_cp +
                     std::to_string(r) + ",sl." + std::string(1, ColumnLetter(c)) + "). Import je přerušen"_cp,
                 "Chybný formát dat"_cp, kMbOk, kMiError);
}

namespace {
bool MatchesMask(std::string_view text, std::string_view mask) {
  if (text.size() != mask.size()) return false;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i] != '?' && mask[i] != text[i]) return false;
  return true;
}
}  // namespace

std::int32_t CellReader::ParseDateCell(int r, int c) {
  const std::string text = CleanCell(r, c);
  std::int32_t day;
  if (MatchesMask(text, "??.??.????")) day = simplestrfunc::ParseDatePicture("dd.mm.yyyy", text);
  else if (MatchesMask(text, "\?\?\?\?-\?\?-\?\?")) day = simplestrfunc::ParseDatePicture("yyyy-mm-dd", text);
  else day = simplestrfunc::ParseDateText(text);
  if (day >= 1) return day;
  Fail(text, "datum", r, c);
  return 0;
}

// Unlike ParseDateCell, blanks are kept so that the date and the time can be split at the first
// one. A text without a blank keeps time at 86400, so its day is never moved back. A time that
// fails both with and without seconds becomes 0. For "01.03.2024 00:00" the time is 0, below
// 86339, so the day returned is 29.02.2024.
std::int32_t CellReader::ParsePndDateCell(int r, int c) {
  const std::string text = TrimText(UpperText(source_.Cell(r, c)));
  std::int32_t day;
  std::int32_t time = 86400;
  const auto blank = text.find(' ');
  if (blank != std::string::npos) {
    day = simplestrfunc::ParseDateText(TrimText(text.substr(0, blank)));
    const std::string t = TrimText(text.substr(blank + 1));
    time = simplestrfunc::ParseTimeText(t);
    // The portal also writes stamps without seconds ("00:00").
    if (time < 0) time = simplestrfunc::ParseTimeText(t + ":00");
    if (time < 0) time = 0;
  } else {
    day = simplestrfunc::ParseDateText(text);
  }
  // A day's values are stamped at the midnight that ends it.
  if (day >= 1 && time < 86339) --day;
  if (day >= 1) return day;
  // Quoted as written: with its blanks removed a stamp's date and time run
  // together ("31.02.202400:00"), a text the report does not hold.
  Fail(text, "datum", r, c);
  return 0;
}

// "" and "0" return 0 without a message. Any other text must parse as a finite number whose
// magnitude is at most kMaxReportNumber; otherwise the first failure is reported and 0 is
// returned.
double CellReader::ParseNumberCell(int r, int c) {
  const std::string text = CleanCell(r, c);
  if (text.empty() || text == "0") return 0;
  double x = 0;
  if (StrFunc::TryStrToFloatLoose(text, x) && std::isfinite(x) && std::fabs(x) <= kMaxReportNumber) return x;
  Fail(text, "číslo"_cp, r, c);
  return 0;
}

// Picks the Czech plural form by count: one name, 2 to 4, or 5 and more. All the names sit inside
// one pair of quotes, for example three keys a, b, c give "Nenalezeny 3 sloupce: "a, b, c"".
std::string MissingColumnsText(const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) list += ", ";
    list += missing[i];
  }
  const std::size_t n = missing.size();
  std::string head;
  if (n == 1) head = "Nenalezen sloupec s označením "_cp;
  else if (n <= 4) head = "Nenalezeny " + std::to_string(n) + " sloupce: ";
  else head = "Nenalezeno " + std::to_string(n) + " sloupců: "_cp;
  return head + "\"" + list + "\"";
}

// For a CSV source only row 0 is tried. For a spreadsheet, rows 1 through RowCount inclusive are
// tried and the first match wins.
int FindHeaderRow(const ReportRowSource& source, const std::function<bool(int r)>& matchRow) {
  const int firstRow = source.HeaderLineSeparate() ? 0 : 1;
  const int lastRow = source.HeaderLineSeparate() ? 0 : source.RowCount();
  for (int r = firstRow; r <= lastRow; ++r)
    if (matchRow(r)) return r;
  return -1;
}

// A column number of 0 means no header cell matched that key. The missing keys are listed in the
// order given.
bool AllColumnsFound(const std::vector<std::pair<std::string, int>>& columns) {
  std::vector<std::string> missing;
  for (const auto& [key, column] : columns)
    if (column == 0) missing.push_back(key);
  if (missing.empty()) return true;
  ShowMessageBox(MissingColumnsText(missing), "Chyba", kMbOk, kMiError);
  return false;
}

// The table line is added only when a path is given.
void ShowInsertFailure(std::int32_t status, const std::string& path) {
  ShowMessageBox("Chyba vložení záznamu do databáze: "_cp + "\r\n" + std::to_string(status) + " = " +
                     StatusText(status) + (path.empty() ? std::string() : "\r\n" + TableFailureText(path, status)) +
                     "\r\n\r\n" + "Nelze pokračovat v importu"_cp,
                 "Fatální chyba databáze"_cp, kMbOk, kMiError);
}

// Takes the folder prefix up to and including the last slash or backslash. For example,
// "reports/x.csv" gives "reports/" + "x" + ".~" + "csv" = "reports/x.~csv".
std::string ImportedFileName(const std::string& fileName) {
  // The folder part is kept with its own separator: a relative "reports/x"
  // must not become a name with a backslash in it.
  const auto sep = fileName.find_last_of("\\/");
  const std::string dir = sep == std::string::npos ? std::string() : fileName.substr(0, sep + 1);
  const std::string name = simplestrfunc::ExtractNameNoExt(fileName);
  const std::string ext = simplestrfunc::ExtractExtNoDot(simplestrfunc::ExtractNamePart(fileName));
  return dir + name + ".~" + ext;
}

bool MarkFileImported(const std::string& fileName) { return RenameFileLong(fileName, ImportedFileName(fileName)); }

// A plain info box appears only when the file was renamed and there is nothing extra. Otherwise
// the same text becomes a warning, extended with the rename failure (noting whether the target
// already exists) and with extra.
void TellImported(const std::string& fileName, bool renamed, int stored, const std::string& extra) {
  const std::string done = "Hotovo, byl úspěšně naimportován soubor "_cp + fileName + "\r\n" +
                           "Počet uložených dnů: "_cp + std::to_string(stored);
  if (renamed && extra.empty()) {
    ShowMessageBox(done, "Info", kMbOk, kMiDefault);
    return;
  }
  std::string text = done;
  if (!renamed) {
    const std::string target = ImportedFileName(fileName);
    text += "\r\n\r\n" + "Dny jsou uloženy, ale soubor nelze přejmenovat na "_cp + target +
            (PathExists(target) ? " (soubor tohoto jména již existuje)"_cp : std::string()) +
            ", a proto si ponechal své jméno. Znovu jej neimportujte."_cp;
  }
  if (!extra.empty()) text += "\r\n\r\n" + extra;
  ShowMessageBox(text, "Upozornění"_cp, kMbOk, kMiWarning);
}

std::string DayText(std::int32_t day) { return simplestrfunc::FormatDatePicture("dd.mm.yyyy", day, ' '); }

}  // namespace kv
