// sheetreport: a report read from a spreadsheet through the office suite, as
// the rows an import reads (ReportRowSource).
//
// The first sheet of the document is read whole when the report is opened:
// rows 1 .. the last used row, columns 1 .. the last used column (at most
// kSheetReportColumns). The office is then closed, so no office runs while
// the import shows its messages, and a failure of the office can only happen
// while opening, where the import reports it as a file it cannot open.
//
// Cells come as TOffice gives them: text as shown, numbers with "." and
// without grouping, dates as "dd.mm.yyyy" (with " hh:mm:ss" when the cell
// shows a time too), whatever the office's locale.
//
// Row r and column c count from 1; the header is one of the rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/reportimport.h"

namespace kv {

class TOffice;

// The imports look for their columns among the first 26 and read a status
// beside a found column; anything further right is never asked for.
inline constexpr int kSheetReportColumns = 32;

class SheetReportSource : public ReportRowSource {
 public:
  // Reads the current sheet of an open document; raises what the office
  // raises (ESheetCalc).
  explicit SheetReportSource(TOffice& document);

  bool HeaderLineSeparate() const override { return false; }
  int RowCount() const override { return rows_; }
  int ColumnCount() const override { return columns_; }
  std::string Cell(int r, int c) const override;

 private:
  int rows_ = 0;
  int columns_ = 0;
  std::vector<std::string> cells_;  // row by row
};

// The ImportHooks::openSpreadsheet of both imports: opens a copy of the file
// through the office suite (hidden) and reads its first sheet. Null when the
// file cannot be copied; raises ESheetCalc when no office can open it.
std::unique_ptr<ReportRowSource> OpenSpreadsheetReport(const std::string& fileName);

}  // namespace kv
