// qtuiservices: the UI services drawn with Qt 6 Widgets.
//
// Message boxes are QMessageBox with the decoded buttons and icon; a wait
// window is a QtWaitWindow that refuses every close request (the window
// manager's close button, Alt+F4, Esc) and goes only when its TfrmWait goes.
// Fonts: the wait window carries the dialog faces of its design (qtfontpass.h)
// and runs the font pass for itself; Liberation Sans stands for both faces,
// so the fixed pixel sizes of the layout fit.
//
// The program installs QtIdleStep as the start-up environment's idle hook, so
// that long work that waits (the engine's lock retries and rebuilds, an office
// that starts or ends) lets window events through: the wait window stays
// painted. A wait window that appears is shown, waited for until the window
// system has put it on the screen, then painted, so its texts are there
// before the work that follows blocks.
//
// Invariants:
// - Without a QApplication no box can be shown: ShowMessage answers NotShown
//   and wait windows stay invisible. Off the GUI thread (an office detected in
//   the background) the idle step only pauses and wait windows are not drawn.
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

// The idle hook: on the GUI thread pending window events run (user input held
// back); then a 10 ms pause, as the step without a hook takes.
void QtIdleStep();
// Lets events run until the window system shows the window (at most
// kExposeWaitMs).
inline constexpr int kExposeWaitMs = 300;
void WaitUntilExposed(QWidget& window);

// The font that stands for the program's dialog font ("MS Sans Serif").
inline constexpr const char* kDialogFontFamily = "Liberation Sans";
// The fixed-pitch font that stands for "Courier New".
inline constexpr const char* kFixedFontFamily = "Liberation Mono";

}  // namespace kv
