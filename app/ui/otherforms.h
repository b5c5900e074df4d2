// otherforms: the delete dialog (TForm5) and the import-help window (TForm7).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace kv::ui {

class DeleteDialog : public QDialog {
 public:
  explicit DeleteDialog(QWidget* parent);
  // Shows the month lines; the chosen line's index, or -1 without OK.
  int Choose(const std::vector<std::string>& lines);

 private:
  QListWidget* lb_;
  QPushButton* ok_;
};

class ImportHelpWindow : public QDialog {
 public:
  explicit ImportHelpWindow(QWidget* parent);
};

// The help text on the two imports (CP1250).
std::string ImportHelpText();

}  // namespace kv::ui
