// officereport: a report's rows read from a spreadsheet through the office
// suite, for the imports' spreadsheet road.
//
// Invariants:
// - The office reads a private copy of the file (TOfficeForm), so the user's
//   file is never locked or changed; the copy and the office go with the
//   object.
// - Rows and columns count from 1, as the sheet's; a cell outside the used
//   area, or one the office cannot give any more, reads as "".
#pragma once

#include <memory>
#include <string>

#include "app/reportimport.h"

namespace kv {

class TOfficeForm;

class OfficeReportSource : public ReportRowSource {
 public:
  // Null when the office cannot open the file.
  static std::unique_ptr<OfficeReportSource> Open(const std::string& fileName);
  ~OfficeReportSource() override;

  bool HeaderLineSeparate() const override { return false; }
  int RowCount() const override { return rows_; }
  int ColumnCount() const override { return cols_; }
  std::string Cell(int r, int c) const override;

 private:
  explicit OfficeReportSource(std::unique_ptr<TOfficeForm> form);
  std::unique_ptr<TOfficeForm> form_;
  int rows_ = 0, cols_ = 0;
};

}  // namespace kv
