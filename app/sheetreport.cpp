// Reading a report's first sheet through the office form.
#include "app/sheetreport.h"

#include <algorithm>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/officeform.h"

namespace kv {

SheetReportSource::SheetReportSource(TOffice& document) {
  rows_ = std::max(0, document.LastRow());
  // Negative counts from the office become 0 rows or columns, and columns past kSheetReportColumns
  // are never read.
  columns_ = std::clamp(document.LastCol(), 0, kSheetReportColumns);
  cells_.reserve(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_));
  std::string text;
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= columns_; ++c) {
      document.GetCellText(r, c, text);
      cells_.push_back(text);
    }
}

std::string SheetReportSource::Cell(int r, int c) const {
  // Any cell outside the block that was read comes back as an empty string, so callers may probe
  // beyond ColumnCount.
  if (r < 1 || r > rows_ || c < 1 || c > columns_) return {};
  return cells_[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c - 1)];
}

std::unique_ptr<ReportRowSource> OpenSpreadsheetReport(const std::string& fileName) {
  TOfficeForm form(false);
  if (!form.Open(fileName, kSheetKindAuto)) return nullptr;
  // The source copies every cell in its constructor, so nothing refers to the form once it goes
  // out of scope at return.
  return std::make_unique<SheetReportSource>(form);
}

}  // namespace kv
