/*
 * Wraps a spreadsheet opened through TOfficeForm as a report row source: Open refuses a file the
 * office cannot open, the constructor takes the sheet's used extent once, and Cell serves texts
 * inside it.
 */
#include "app/officereport.h"

#include <exception>

#include "foundation/OpenOfficeSheet.h"
#include "foundation/officeform.h"

namespace kv {

OfficeReportSource::OfficeReportSource(std::unique_ptr<TOfficeForm> form) : form_(std::move(form)) {
  rows_ = form_->LastRow();
  cols_ = form_->LastCol();
}

OfficeReportSource::~OfficeReportSource() = default;

std::unique_ptr<OfficeReportSource> OfficeReportSource::Open(const std::string& fileName) {
  auto form = std::make_unique<TOfficeForm>(false);
  try {
    if (!form->Open(fileName, kSheetKindAuto) || !form->IsOpen()) return nullptr;
    return std::unique_ptr<OfficeReportSource>(new OfficeReportSource(std::move(form)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string OfficeReportSource::Cell(int r, int c) const {
  // Row or column 0, or beyond the extent taken at construction, reads as empty without asking the
  // office.
  if (r < 1 || c < 1 || r > rows_ || c > cols_) return {};
  std::string text;
  try {
    form_->GetCellText(r, c, text);
  } catch (const std::exception&) {
    text.clear();
  }
  return text;
}

}  // namespace kv
