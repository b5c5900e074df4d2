/*
 * A fixed-size modal dialog lists the given CP1250 month lines, of which one may be selected; OK
 * is enabled only while a row is selected. Choose builds it, centres it on the parent, runs it and
 * returns the chosen row, or -1.
 */
#include "platform/qt/deletemonthdialog.h"

#include <QFont>
#include <QLabel>

#include "foundation/cp1250.h"
#include "platform/qt/qtuiservices.h"

namespace kv {

namespace {
// The _cp literals and the lines are CP1250 bytes, so each goes through UTF-8 before it becomes a
// QString.
QString FromCp(std::string_view cp1250) { return QString::fromStdString(Cp1250ToUtf8(cp1250)); }
}  // namespace

DeleteMonthDialog::DeleteMonthDialog(QWidget* parent, const std::vector<std::string>& lines)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      list_(new QListWidget(this)),
      ok_(new QPushButton("OK", this)) {
  setWindowTitle(FromCp("Výmaz dat"_cp));
  QFont dialogFont(kDialogFontFamily);
  dialogFont.setPointSize(8);
  setFont(dialogFont);
  // The size is fixed, so every child below is placed by absolute geometry inside 287 by 462.
  setFixedSize(287, 462);

  auto* prompt = new QLabel(FromCp("Vyberte měsíc, od kterého (včetně) se vše vymaže"_cp), this);
  prompt->setGeometry(8, 8, 271, 16);
  auto* warning = new QLabel(FromCp("Bude nutný opětovný import zdrojových dat"_cp), this);
  QFont bold = dialogFont;
  bold.setBold(true);
  warning->setFont(bold);
  warning->setStyleSheet("color: red");
  warning->setGeometry(8, 28, 271, 16);

  QFont fixed(kFixedFontFamily);
  fixed.setPixelSize(19);
  list_->setFont(fixed);
  list_->setGeometry(8, 52, 271, 364);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  for (const std::string& line : lines) {
    auto* item = new QListWidgetItem(FromCp(line), list_);
    item->setSizeHint(QSize(0, 21));
  }

  ok_->setGeometry(106, 426, 75, 25);
  ok_->setDefault(true);
  ok_->setEnabled(false);
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

int DeleteMonthDialog::Choose(QWidget* parent, const std::vector<std::string>& lines) {
  DeleteMonthDialog dialog(parent, lines);
  // With a parent centre of (500, 400) and a dialog centre of (143, 231), the dialog moves to
  // (357, 169).
  if (parent) dialog.move(parent->geometry().center() - dialog.rect().center());
  if (dialog.exec() != QDialog::Accepted) return -1;
  const auto selected = dialog.list_->selectedItems();
  // Items are added in order, so the row is an index into lines; a cancel or an empty selection
  // gives -1.
  return selected.isEmpty() ? -1 : dialog.list_->row(selected.front());
}

}  // namespace kv
