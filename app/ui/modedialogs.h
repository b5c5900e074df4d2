// modedialogs: the settlement-mode list (TForm3) and the editor of one mode
// (TForm2). The checks and the table steps are modeeditor's; these windows
// move values between their widgets and those routines.
#pragma once

#include <QDialog>
#include <cstdint>

class QCalendarWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QRadioButton;

namespace kv {
struct ModeEditorState;
}

namespace kv::ui {

class ModeEditDialog : public QDialog {
 public:
  explicit ModeEditDialog(QWidget* parent);
  // Shows the editor until its values pass the checks or the user cancels;
  // 1 (OK) with the values stored back, else 2 and the values as they came.
  int Execute(std::int32_t& day, std::int32_t& salePrice, std::int32_t& distrPrice, std::int32_t& energyPrice);
  void UpdateControls();

  ModeEditorState Controls() const;
  void SetControls(const ModeEditorState& s);

 private:
  QCalendarWidget* calendar_;
  QRadioButton* sale_;
  QRadioButton* battery_;
  QLabel* label1_;
  QLineEdit* edit1_;
  QLabel* label5_;
  QComboBox* combo_;
  QLineEdit* esilovka_;
  QLineEdit* edistr_;
};

class ModeListDialog : public QDialog {
 public:
  ModeListDialog(QWidget* parent, ModeEditDialog* editor);
  // Opens the mode table when closed (and closes it again), fills the list,
  // runs "Přidat" at once when there is no mode, then shows the dialog.
  int ShowAccountingModes();
  void FillList();
  void AddSetting();
  void DeleteSetting();
  void EditSetting();

 private:
  ModeEditDialog* editor_;
  QListWidget* lb_;
  QMenu* popup_;
};

}  // namespace kv::ui
