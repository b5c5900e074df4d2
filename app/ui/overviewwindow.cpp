/*
 * Shows the monthly table as a scrollable grid whose first rows and columns stay in place, with
 * check boxes that pick which quantities appear. Prepare loads the years, reads the choice limit
 * and the remembered placement for the layout, applies them to the boxes and the window, then
 * calls Refill. Each click on a quantity box re-runs ChoiceEnabled to enable or disable boxes and
 * refills. Refill asks FillOverviewGrid for an OverviewGrid and copies it into the FixedCellsGrid.
 * Closing by any route passes through done, which saves the placement; Export hands the shown grid
 * to ExportOverview and reports any error.
 */
#include "app/ui/overviewwindow.h"

#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "app/datastore.h"
#include "app/ui/uilook.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"

namespace kv::ui {

namespace {

// Height in pixels of the top strip with the check boxes and the export button; the grid takes the
// rest of the window through the layout's stretch.
constexpr int kPanelHeight = 77;

// A string grid whose fixed rows and columns stay in place while the rest
// scrolls: three views over the same model (top rows, left columns, their
// corner) lie over the edges of the grid's viewport and follow its scrolling.
class FixedCellsGrid : public QTableWidget {
 public:
  explicit FixedCellsGrid(QWidget* parent) : QTableWidget(parent) {
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerPixel);
    // The covers share the grid's model and selection model, so they show the same cells and the
    // same selection without copying anything.
    top_ = MakeCover();
    left_ = MakeCover();
    corner_ = MakeCover();
    // Each new child lies on top of the earlier ones: the viewport goes just
    // under the first cover, so all three lie over it.
    viewport()->stackUnder(top_);
    // Only the grid's own scroll bars are shown: the top cover follows horizontal scrolling and
    // the left cover vertical, while the corner never scrolls.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, top_->horizontalScrollBar(), &QScrollBar::setValue);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, left_->verticalScrollBar(), &QScrollBar::setValue);
  }

  // Takes the sizes of the grid's sections and covers `rows` and `cols`.
  void SetFixed(int rows, int cols) {
    fixedRows_ = rows;
    fixedCols_ = cols;
    // Each cover has its own hidden headers, so every section size is copied from the grid;
    // without this the covered cells would not line up with the cells under them.
    for (QTableView* v : {top_, left_, corner_}) {
      for (int c = 0; c < columnCount(); ++c) v->setColumnWidth(c, columnWidth(c));
      for (int r = 0; r < rowCount(); ++r) v->setRowHeight(r, rowHeight(r));
    }
    Place();
  }

 protected:
  // The viewport changes size with the window, so the covers are placed again to match it.
  void resizeEvent(QResizeEvent* e) override {
    QTableWidget::resizeEvent(e);
    Place();
  }

 private:
  QTableView* MakeCover() {
    auto* v = new QTableView(this);
    v->setModel(model());
    v->setSelectionModel(selectionModel());
    v->setFocusPolicy(Qt::NoFocus);
    v->setFrameShape(QFrame::NoFrame);
    v->horizontalHeader()->hide();
    v->verticalHeader()->hide();
    // A minimum section size of 0 lets the covers take narrow or zero sizes from the grid exactly.
    v->horizontalHeader()->setMinimumSectionSize(0);
    v->verticalHeader()->setMinimumSectionSize(0);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setHorizontalScrollMode(ScrollPerPixel);
    v->setVerticalScrollMode(ScrollPerPixel);
    v->setEditTriggers(NoEditTriggers);
    v->setWordWrap(false);
    v->setTextElideMode(Qt::ElideNone);
    return v;
  }

  void Place() {
    int w = 0, h = 0;
    // The covers take the summed width of the fixed columns and height of the fixed rows, clipped
    // to the viewport; two fixed rows of 21 pixels give a 42-pixel top strip across the whole
    // viewport width.
    for (int c = 0; c < std::min(fixedCols_, columnCount()); ++c) w += columnWidth(c);
    for (int r = 0; r < std::min(fixedRows_, rowCount()); ++r) h += rowHeight(r);
    const QRect vp = viewport()->geometry();
    h = std::min(h, vp.height());
    w = std::min(w, vp.width());
    top_->setGeometry(vp.x(), vp.y(), vp.width(), h);
    left_->setGeometry(vp.x(), vp.y(), w, vp.height());
    corner_->setGeometry(vp.x(), vp.y(), w, h);
    top_->setVisible(h > 0);
    left_->setVisible(w > 0);
    corner_->setVisible(w > 0 && h > 0);
    // The corner lies where the top and left covers overlap; raising it keeps the top-left cells
    // above both, so scrolled cells never show there.
    corner_->raise();
    // After a resize or refill the covers take the grid's current scroll positions, since the
    // connections only pass on later changes.
    top_->horizontalScrollBar()->setValue(horizontalScrollBar()->value());
    left_->verticalScrollBar()->setValue(verticalScrollBar()->value());
  }

  QTableView* top_;
  QTableView* left_;
  QTableView* corner_;
  int fixedRows_ = 0, fixedCols_ = 0;
};

// Available area of each screen, against which ApplyPlacement checks that a stored window
// rectangle can still be seen.
std::vector<WindowRect> ScreenRects() {
  std::vector<WindowRect> out;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->availableGeometry();
    out.push_back({g.x(), g.y(), g.width(), g.height()});
  }
  return out;
}

}  // namespace

OverviewWindow::OverviewWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("Form4");
  setWindowTitle(Q("Přehled"_cp));
  // A dialog has no maximize or minimize button by default; with them the grid can fill the
  // screen, and done remembers the maximized state.
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  SetDesignFont(this);
  resize(1142, 866);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  panel->setFixedHeight(kPanelHeight);
  layout->addWidget(panel);

  celkem_ = new QCheckBox(Q("Celkové součty"_cp), panel);
  celkem_->setObjectName("celkem");
  celkem_->move(16, 24);
  celkem_->adjustSize();
  // The totals box is not in boxes_, so it refills directly without the enable pass of
  // ChangeRangeClick.
  connect(celkem_, &QCheckBox::clicked, this, [this] { Refill(); });

  button1_ = new QPushButton(Q("Export do XLS"), panel);
  button1_->setObjectName("Button1");
  button1_->setGeometry(16, 56, 97, 17);
  // Not the window's answer to Enter: a dialog would make its first button
  // the default one, and Enter on a check box would start the office.
  button1_->setAutoDefault(false);
  connect(button1_, &QPushButton::clicked, this, [this] { Export(); });

  auto* energy = new QGroupBox(Q("Výroba / Spotřeba v kWh"_cp), panel);
  energy->setObjectName("GroupBox1");
  energy->setGeometry(136, 0, 272, 73);
  // The third argument is the quantity index, which picks the caption and the slot in boxes_; the
  // on-screen order differs from the index order (koupit is 3, spotreba 4).
  MakeBox(energy, "Vyroba", 0, 16, 16);
  MakeBox(energy, "SpotFVE", 1, 16, 34);
  MakeBox(energy, "pretoky", 2, 16, 52);
  MakeBox(energy, "spotreba", 4, 144, 16);
  MakeBox(energy, "koupit", 3, 144, 34);

  // The money caption depends on Store().Euro as it stands when the window is built.
  moneyBox_ = new QGroupBox(Q(MoneyGroupCaption(Store().Euro)), panel);
  moneyBox_->setObjectName("GroupBox2");
  moneyBox_->setGeometry(416, 0, 184, 73);
  MakeBox(moneyBox_, "prodejkc", 5, 16, 20);
  MakeBox(moneyBox_, "uhradakc", 6, 16, 40);

  auto* battery = new QGroupBox(Q("  Kumulativní hodnoty virt.baterie  "_cp), panel);
  battery->setObjectName("GroupBox3");
  battery->setGeometry(608, 0, 290, 73);
  MakeBox(battery, "cerpvb", 7, 16, 20);
  MakeBox(battery, "ulozkyvb", 8, 16, 40);
  MakeBox(battery, "stavrocnivb", 10, 150, 20);
  MakeBox(battery, "stavprubvb", 9, 150, 40);

  sg_ = new FixedCellsGrid(this);
  sg_->setObjectName("SG");
  sg_->setFont(CourierFont(13));
  sg_->horizontalHeader()->hide();
  sg_->verticalHeader()->hide();
  sg_->horizontalHeader()->setMinimumSectionSize(0);
  sg_->verticalHeader()->setMinimumSectionSize(0);
  // Fixed sections keep exactly the sizes Refill sets, which SetFixed then copies into the covers.
  sg_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  sg_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  sg_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sg_->setWordWrap(false);
  sg_->setTextElideMode(Qt::ElideNone);
  sg_->setStyleSheet("QTableView::item { padding: 0px 0px 0px 1px; }");
  layout->addWidget(sg_, 1);

  // Character width of the grid's font, as 50 letters "W" measure it; the
  // fixed-pitch stand-in font has fractional advances, so the width is
  // rounded up or every 13-character cell would lose its last letter.
  const int fifty = QFontMetrics(sg_->font()).horizontalAdvance(QString(50, QLatin1Char('W')));
  // Rounds up: 50 letters measuring 401 pixels give (401 + 49) / 50 = 9 pixels per character.
  charWidth_ = (fifty + 49) / 50;
}

QCheckBox* OverviewWindow::MakeBox(QWidget* parent, const char* name, int quantity, int left, int top) {
  auto* b = new QCheckBox(Q(QuantityCaption(quantity, Store().Euro)), parent);
  b->setObjectName(name);
  b->move(left, top);
  b->adjustSize();
  // Choice, ChangeRangeClick and ApplyPlacement read every slot below kQuantityCount, so each
  // index needs one MakeBox call in the constructor.
  boxes_[static_cast<std::size_t>(quantity)] = b;
  connect(b, &QCheckBox::clicked, this, [this] { ChangeRangeClick(); });
  return b;
}

void OverviewWindow::Prepare(int layout, bool office) {
  layout_ = layout;
  // The years are read once per Prepare; refills reuse them, so data changed while the window is
  // open does not show.
  years_ = LoadYearData(ReadMonthlyTable());
  button1_->setEnabled(office);
  // The limit has to be known before the placement, which LimitChoice trims against it.
  limit_ = ChoiceLimit(layout);
  ApplyPlacement(LoadWindowPlacement(layout));
  Refill();
}

OverviewChoice OverviewWindow::Choice() const {
  OverviewChoice c;
  for (int i = 0; i < kQuantityCount; ++i) c.quantities[static_cast<std::size_t>(i)] = boxes_[static_cast<std::size_t>(i)]->isChecked();
  c.celkem = celkem_->isChecked();
  c.euro = Store().Euro;
  c.charWidth = charWidth_;
  return c;
}

void OverviewWindow::ChangeRangeClick() {
  // ChoiceEnabled decides from the current checks and the limit which boxes may still be clicked.
  const auto enabled = ChoiceEnabled(Choice().quantities, limit_);
  for (int i = 0; i < kQuantityCount; ++i)
    boxes_[static_cast<std::size_t>(i)]->setEnabled(enabled[static_cast<std::size_t>(i)]);
  Refill();
}

void OverviewWindow::Refill() {
  // The grid is kept, so Export writes exactly what is on screen.
  grid_ = FillOverviewGrid(layout_, years_, Choice());
  // clearContents leaves the counts, which are set next; every cell then gets a new item, which
  // the table takes over.
  sg_->clearContents();
  sg_->setColumnCount(grid_.colCount);
  sg_->setRowCount(grid_.rowCount);
  const QBrush fixed = palette().brush(QPalette::Button);
  for (int c = 0; c < grid_.colCount; ++c) sg_->setColumnWidth(c, grid_.colWidths[static_cast<std::size_t>(c)]);
  for (int r = 0; r < grid_.rowCount; ++r) {
    sg_->setRowHeight(r, grid_.rowHeights[static_cast<std::size_t>(r)]);
    for (int c = 0; c < grid_.colCount; ++c) {
      auto* item = new QTableWidgetItem(Q(grid_.Cell(r, c)));
      // Cells in the fixed rows or columns get the button colour, so they look like headings.
      if (r < grid_.fixedRows || c < grid_.fixedCols) item->setBackground(fixed);
      sg_->setItem(r, c, item);
    }
  }
  // sg_ is created only as a FixedCellsGrid in the constructor; SetFixed must follow the sizes set
  // above, because it copies them into the covers.
  static_cast<FixedCellsGrid*>(sg_)->SetFixed(grid_.fixedRows, grid_.fixedCols);
}

void OverviewWindow::ApplyPlacement(const OverviewPlacement& stored) {
  const OverviewPlacement p = LimitChoice(stored, limit_);
  for (int i = 0; i < kQuantityCount; ++i) {
    // Bit i of each mask belongs to quantity i and kCelkemBit to the totals box, the same order
    // ChoiceMask uses in CurrentPlacement.
    boxes_[static_cast<std::size_t>(i)]->setChecked((p.checkedMask >> i) & 1u);
    boxes_[static_cast<std::size_t>(i)]->setEnabled((p.enabledMask >> i) & 1u);
  }
  celkem_->setChecked((p.checkedMask >> kCelkemBit) & 1u);
  celkem_->setEnabled((p.enabledMask >> kCelkemBit) & 1u);
  // State 2 maximizes; state 1 restores the stored rectangle only when PlacementOnScreen accepts
  // it, otherwise the constructor's size stays; any other state changes nothing.
  if (p.state == 2) {
    setWindowState(windowState() | Qt::WindowMaximized);
  } else if (p.state == 1) {
    const auto screens = ScreenRects();
    if (PlacementOnScreen(p.rect, screens)) {
      setWindowState(windowState() & ~Qt::WindowMaximized);
      move(p.rect.left, p.rect.top);
      resize(p.rect.width, p.rect.height);
    }
  }
}

OverviewPlacement OverviewWindow::CurrentPlacement() const {
  OverviewPlacement p;
  std::array<bool, kQuantityCount> checked{}, enabled{};
  for (int i = 0; i < kQuantityCount; ++i) {
    checked[static_cast<std::size_t>(i)] = boxes_[static_cast<std::size_t>(i)]->isChecked();
    enabled[static_cast<std::size_t>(i)] = boxes_[static_cast<std::size_t>(i)]->isEnabled();
  }
  p.checkedMask = ChoiceMask(checked, celkem_->isChecked());
  p.enabledMask = ChoiceMask(enabled, celkem_->isEnabled());
  // Only 1 or 2 is saved; a window that is not maximized is saved with its current position and
  // size.
  p.state = isMaximized() ? 2 : 1;
  p.rect = {x(), y(), width(), height()};
  return p;
}

// Accept, reject and closing the window all end here, so the placement is saved however the window
// ends.
void OverviewWindow::done(int result) {
  SaveWindowPlacement(layout_, CurrentPlacement());
  QDialog::done(result);
}

void OverviewWindow::Export() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    ExportOverview(layout_, grid_, Ui().Today(), DateFunc::NowSerialTime());
  } catch (const ESheetCalc& e) {
    // The wait cursor is taken back before the message box, so the error is not shown under it;
    // each path restores it once.
    QApplication::restoreOverrideCursor();
    // An ESheetCalc carries a failure that OverviewExportFailureText turns into the message; other
    // exceptions show their own text.
    ShowMessageBox(OverviewExportFailureText(e.Failure()), "Chyba", kMbOk, kMiError);
    return;
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    ShowMessageBox(e.what(), "Chyba", kMbOk, kMiError);
    return;
  }
  QApplication::restoreOverrideCursor();
}

int ShowOverview(QWidget* parent, int layout, int office) {
  OverviewWindow w(parent);
  // Any non-zero office value enables the export button; the window is destroyed after exec
  // returns, by which time done has saved its placement.
  w.Prepare(layout, office != 0);
  return w.exec();
}

}  // namespace kv::ui
