// reportimport: what the two imports (the portal's monthly report and the ČEZ
// measured data) share - the rows of a report whatever file it came from, the
// reading of date and number cells with the one message a bad cell gives, the
// matching of header cells against the configured column names, and the
// renaming of an imported file.
//
// Row numbers: r counts from 1; c counts columns from 1 ("A" = 1 .. "Z" = 26).
// A CSV report has its header as a separate line (row 0) and its data rows
// from 1; a spreadsheet has its header somewhere among its rows.
//
// Invariants:
// - A report file is never written: filler lines at its top are skipped in
//   memory, and the file is only renamed, after a successful import.
// - CSV text is read as CP1250; a file that is valid UTF-8 (with or without a
//   byte-order mark) is converted to CP1250 first, in both imports alike.
// - A CellReader shows at most one message: the first unreadable cell clears
//   its flag, and the command stops.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/recovery.h"
#include "foundation/cp1250.h"
#include "foundation/csvtools.h"

namespace kv {

class TConfig;

// The rows of an opened report.
class ReportRowSource {
 public:
  virtual ~ReportRowSource() = default;
  // True: the header is row 0 and data rows are 1 .. RowCount() (CSV).
  // False: the header is one of the rows 1 .. RowCount() (spreadsheet).
  virtual bool HeaderLineSeparate() const = 0;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  // "" outside the report.
  virtual std::string Cell(int r, int c) const = 0;
};

// A CSV report over a TCsvReader.
class CsvReportSource : public ReportRowSource {
 public:
  // Leading lines that contain fillerMark are skipped. Null when the file
  // cannot be read or holds no line besides the filler.
  static std::unique_ptr<CsvReportSource> Open(const std::string& fileName, std::string_view fillerMark);

  bool HeaderLineSeparate() const override { return true; }
  int RowCount() const override { return reader_.RowCount(); }
  int ColumnCount() const override { return reader_.ColumnCount(); }
  std::string Cell(int r, int c) const override;

 private:
  TCsvReader reader_;
};

// What the main window gives an import command.
struct FileChoice {
  std::string title;   // CP1250
  std::string filter;  // CP1250, "description|mask|description|mask"
};
struct ImportHooks {
  // The open dialog: the chosen file (CP1250 path), or "" when cancelled.
  std::function<std::string(const FileChoice&)> chooseFile;
  // Opens a spreadsheet report through the office suite; throws or returns
  // null when it cannot. Unset: spreadsheets cannot be opened.
  std::function<std::unique_ptr<ReportRowSource>(const std::string& fileName)> openSpreadsheet;
  // An office suite was found at start-up (spreadsheets are offered).
  bool officeFound = false;
  // Arms the main window's one-shot opening of the settlement-mode dialog.
  std::function<void()> armModeDialog;
};

// Outcome of an import command.
enum class ImportResult { Imported, Cancelled, Refused, Failed };

inline constexpr std::string_view kCannotOpenReport = literals::operator""_cp<"Nelze spustit Excel/Calc, nebo nelze otevřít soubor">();

// A report without a single data row is not imported (nor marked imported).
inline constexpr std::string_view kNoReportRows =
    literals::operator""_cp<"Sestava neobsahuje žádný řádek s daty. Import je přerušen">();

// Opens the report: CSV when the extension is "csv" in any case, else a
// spreadsheet under a wait window. Shows the "cannot open" message and gives
// null on failure. Each import opens through its own reader
// (OpenReportReader, OpenPndReader) with its filler mark; the reader's
// ReportRowCount, ReportColumnCount and ReportCell (r, c) (PndRowCount,
// PndColumnCount and PndCell of a ČEZ report) are the source's RowCount,
// ColumnCount and Cell, and closing the reader is letting the source go.
std::unique_ptr<ReportRowSource> OpenReportSource(const std::string& fileName, std::string_view fillerMark,
                                                  const ImportHooks& hooks);
bool IsCsvFileName(std::string_view fileName);

// Letter of column c (1 = "A").
char ColumnLetter(int c);
// CP1250 diacritics to plain letters (and the section sign to a blank).
std::string StripDiacritics(std::string_view s);
// Upper-cased (CP1250), stripped of diacritics, trimmed.
std::string NormalizeName(std::string_view s);
std::string RemoveBlanks(std::string_view s);
std::string TrimText(std::string_view s);
std::string UpperText(std::string_view s);

// The largest magnitude a report's number may have. A day's energy far
// beyond any plant, it keeps every settlement finite: an amount is at most
// this times a price of 65535 per MWh / 1000, and the sums of ten thousand
// years of such days stay far below the largest double. A larger number (or
// an infinity) is refused like text that is no number.
inline constexpr double kMaxReportNumber = 1e15;

// Reads date and number cells; the first bad cell shows its message
// (caption "Chybný formát dat") and clears Ok().
class CellReader {
 public:
  explicit CellReader(const ReportRowSource& source) : source_(source) {}
  bool Ok() const { return ok_; }
  // Portal dates: "dd.mm.yyyy", "yyyy-mm-dd" or free form; 0 when invalid.
  std::int32_t ParseDateCell(int r, int c);
  // ČEZ stamps "date time": a stamp before 23:58:59 closes the day before.
  std::int32_t ParsePndDateCell(int r, int c);
  // Loose decimal ("," or "."); "" and "0" are 0; 0 when unreadable or
  // beyond kMaxReportNumber.
  double ParseNumberCell(int r, int c);
  // The cell text as the messages show it: upper-cased, trimmed, no blanks.
  std::string CleanCell(int r, int c) const;

 private:
  void Fail(const std::string& cleaned, std::string_view what, int r, int c);

  const ReportRowSource& source_;
  bool ok_ = true;
};

// The column message for the keys still without a column ("" when none).
std::string MissingColumnsText(const std::vector<std::string>& missing);

// The header search both imports make: a CSV report's header is its header
// line (row 0) when matchRow(0) holds; a spreadsheet's is the first of its
// rows for which matchRow(r) holds. -1 when there is none.
int FindHeaderRow(const ReportRowSource& source, const std::function<bool(int r)>& matchRow);
// Shows the missing-columns message (caption "Chyba") for the keys, in the
// order given, whose column is still 0; true when every column was found.
bool AllColumnsFound(const std::vector<std::pair<std::string, int>>& columns);

// The fatal database message of a record that could not be stored: the
// status number and its text, then, when the table is known (its path), why
// in the user's words (a full disk as such).
void ShowInsertFailure(std::int32_t status, const std::string& path);

// The tables of one import command (recovery.h).
using ImportTables = CommandTables;

// x.csv -> x.~csv, in the same folder.
std::string ImportedFileName(const std::string& fileName);
// Renames an imported file so that it is not offered again; false when the
// rename failed (the file keeps its name).
bool MarkFileImported(const std::string& fileName);
// The message that ends an import whose days were stored: "Hotovo" with the
// count, and - then as a warning - that the file kept its name when it could
// not be renamed, and `extra` (CP1250), what else the command could not do.
void TellImported(const std::string& fileName, bool renamed, int stored, const std::string& extra = {});

// "dd.mm.yyyy"
std::string DayText(std::int32_t day);

}  // namespace kv
