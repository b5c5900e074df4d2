// deletemonthdialog: the dialog in which the user picks the month from which
// the delete command removes everything.
//
// Layout (client 287 x 462, fixed): a prompt, a bold red warning, the month
// list in the fixed-pitch font (19 px, rows 21 px) and an OK button that is
// enabled exactly while a line is selected. Closing the window is no choice.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

#include <string>
#include <vector>

namespace kv {

class DeleteMonthDialog : public QDialog {
 public:
  // lines: CP1250 texts, newest month first.
  DeleteMonthDialog(QWidget* parent, const std::vector<std::string>& lines);

  QListWidget* LB() const { return list_; }
  QPushButton* OkButton() const { return ok_; }

  // Shows the dialog modally, centred on parent; the chosen line's index, or
  // -1 when the user closed it without OK.
  static int Choose(QWidget* parent, const std::vector<std::string>& lines);

 private:
  QListWidget* list_;
  QPushButton* ok_;
};

}  // namespace kv
