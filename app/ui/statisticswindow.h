// statisticswindow: the statistics window (TForm6, "Statistika FVE") and the
// differences window (TForm8, "RAVO vs ČEZ").
//
// Both only show the lines that app/statistics computes. Every widget's
// objectName is its component name (LB1 .. LB9, celahistorie, RadioButton2,
// Memo1).
#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "app/statistics.h"

class QListWidget;
class QPlainTextEdit;
class QRadioButton;

namespace kv::ui {

class StatisticsWindow : public QDialog {
 public:
  explicit StatisticsWindow(QWidget* parent);
  // Recomputes for the range the radio buttons choose.
  void ChangeViewRange();
  void ShowLists(const StatisticsLists& lists);

 private:
  std::array<QListWidget*, 9> lb_{};
  QRadioButton* whole_;
  QRadioButton* last12_;
};

class DifferencesWindow : public QDialog {
 public:
  explicit DifferencesWindow(QWidget* parent);
  void SetLines(const std::vector<std::string>& lines);

 private:
  QPlainTextEdit* memo_;
};

// The menu item "Statistika FVE": computes and shows the statistics modally.
int ShowStatistics(QWidget* parent);
// The menu item "Rozdíly Ravo vs ČEZ" (to be run under the menu lock):
// computes the differences and shows them modally; 0 when a message ended
// the command instead.
int ShowDifferences(QWidget* parent);

}  // namespace kv::ui
