// qtuiservices: the UI services drawn with Qt 6 Widgets.
//
// Message boxes are QMessageBox with the decoded buttons and icon; a wait
// window is a QtWaitWindow that refuses every close request (the window
// manager's close button, Alt+F4, Esc) and goes only when its TfrmWait goes.
// Fonts: Liberation Sans stands for the 8 pt dialog font and for the bold
// 12 pt info line, so the fixed pixel sizes of the layout fit.
//
// Invariants:
// - Without a QApplication no box can be shown: ShowMessage answers NotShown
//   and wait windows stay invisible.
// - While a wait window lets events run, user input stays queued: the long
//   command that owns the window cannot be re-entered from the menu.
#pragma once

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "foundation/uiservices.h"

namespace kv {

class QtWaitWindow : public QWidget {
 public:
  QtWaitWindow();
  void Apply(const WaitWindowState& state);

  QLabel* Info() const { return info_; }
  QLabel* PTLine() const { return ptLine_; }
  QProgressBar* PB() const { return pb_; }
  QProgressBar* PB2() const { return pb2_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* info_;
  QLabel* ptLine_;
  QProgressBar* pb_;
  QProgressBar* pb2_;
  bool placed_ = false;
};

class QtUiServices : public HeadlessUiServices {
 public:
  MsgPressed ShowMessage(const MessageBoxRequest& request) override;
  std::unique_ptr<WaitWindowView> CreateWaitView() override;
};

// The font that stands for the program's dialog font ("MS Sans Serif").
inline constexpr const char* kDialogFontFamily = "Liberation Sans";
// The fixed-pitch font that stands for "Courier New".
inline constexpr const char* kFixedFontFamily = "Liberation Mono";

}  // namespace kv
