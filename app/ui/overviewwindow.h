// overviewwindow: the overview (TForm4) - the monthly table as a grid by
// months (layout 1) or by years (layout 2) with the quantities the user
// checks, and its copy into a Calc workbook.
//
// The window only shows: the years, the grid, the choice limit and the
// remembered placement come from app/overview. Every widget's objectName is
// its component name (SG, celkem, Button1, Vyroba, ...).
#pragma once

#include <QDialog>
#include <array>
#include <vector>

#include "app/overview.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QTableWidget;

namespace kv::ui {

class OverviewWindow : public QDialog {
 public:
  explicit OverviewWindow(QWidget* parent);

  // Loads the years and the remembered placement and fills the grid for the
  // layout (1 by months, 2 by years); `office` enables the export.
  void Prepare(int layout, bool office);

  int Layout() const { return layout_; }
  const OverviewGrid& Grid() const { return grid_; }
  // The choice as the check boxes stand.
  OverviewChoice Choice() const;
  void ChangeRangeClick();
  void Refill();
  void Export();

  void done(int result) override;

 private:
  QCheckBox* MakeBox(QWidget* parent, const char* name, int quantity, int left, int top);
  void ApplyPlacement(const OverviewPlacement& p);
  OverviewPlacement CurrentPlacement() const;

  int layout_ = 1;
  int limit_ = 5;
  int charWidth_ = 8;
  std::vector<TRokData> years_;
  OverviewGrid grid_;
  std::array<QCheckBox*, kQuantityCount> boxes_{};
  QCheckBox* celkem_;
  QPushButton* button1_;
  QGroupBox* moneyBox_;
  QTableWidget* sg_;
};

// The menu items "Po měsících" (layout 1) and "Po rocích" (layout 2): shows
// the overview modally; office is the main window's office value (0 none).
int ShowOverview(QWidget* parent, int layout, int office);

}  // namespace kv::ui
