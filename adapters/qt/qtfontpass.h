// qtfontpass: the font pass (ChangeAppFont and its callers in appcore) over
// Qt widgets.
//
// The windows carry the dialog faces of their design, "MS Sans Serif" and
// "MS Shell Dlg"; the pass replaces the first by the second. Linux has neither:
// both are substituted by the program's one sans family (kDialogFontFamily),
// so the pass changes the face a widget names and never what it shows.
//
// What the pass sees of a window (QtFontTarget):
// - a form ("TForm") is a window of type Window or Dialog; popups (menus,
//   lists, tool tips) are no forms and are left alone;
// - a form's components are the widgets inside it, reached through plain
//   containers (group boxes, frames, panels); the inner parts of a control and
//   the contents of a nested form are not its components (the pass walks a
//   nested form itself);
// - the controls by the classes the pass knows: QLabel "TLabel", QCheckBox
//   "TCheckBox", QRadioButton "TRadioButton", QListView and QListWidget
//   "TListBox", QPlainTextEdit and QTextEdit "TMemo", QComboBox "TComboBox",
//   QLineEdit "TEdit", QPushButton "TButton" ("TBitBtn" with an icon),
//   QCalendarWidget "TMonthCalendar"; any other widget by its Qt class name.
// - A face is switched by setting the widget's font with only the family
//   changed (size, weight and the rest stay); a widget that inherits its
//   window's face follows the window.
// - Besides the start-up's passes, every window runs the pass for itself
//   each time it is shown, so a window that a command makes later (and a
//   control added to a window since) gets the new face too.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "foundation/appcore.h"

namespace kv {

inline constexpr const char* kOldDialogFace = "MS Sans Serif";
inline constexpr const char* kNewDialogFace = "MS Shell Dlg";

// Substitutes both dialog faces by kDialogFontFamily (once per process).
void InstallDialogFaces();
// A font of a dialog face in points, with the faces installed.
QFont DialogFaceFont(const char* face, int points, bool bold = false);

class QtFontTarget : public TFontTarget {
 public:
  explicit QtFontTarget(QWidget* widget);
  std::string ClassName() const override;
  std::string FontName() const override;
  void SetFontName(const std::string& name) override;
  std::vector<TFontTarget*> Components() override;

 private:
  QPointer<QWidget> widget_;
  std::vector<std::unique_ptr<QtFontTarget>> components_;
};

// A form for the pass: a window of type Window or Dialog.
bool IsFontForm(const QWidget* w);
// The application's windows (dialogs with a parent window too), a
// QMainWindow first.
std::vector<std::unique_ptr<TFontTarget>> QtApplicationForms();
// Makes QtApplicationForms the source of ChangeAppFont(nullptr), and has
// every window run the pass for itself when it is shown. Call it once the
// QApplication exists.
void InstallQtFontPass();
// Undoes InstallQtFontPass.
void RemoveQtFontPass();

}  // namespace kv
