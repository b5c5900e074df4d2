// The wait window as the user sees it on a desktop with a window manager:
// its text must be on the screen before the command's blocking work starts,
// and stay there while the work waits (the engine's lock retries and an
// office that starts take idle steps). The screen is read back as another X
// client would, so only what was really painted counts.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <thread>

#include "adapters/qt/qtuiservices.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/waitwindow.h"
#include "support/desktopenv.h"
#include "support/xdisplay.h"

namespace kv {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new xtest::Desktop);

// Idle steps for ms milliseconds, as a command that waits takes them.
void WaitWithIdleSteps(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) IdleStep();
}

class PaintedWaitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_);
    previous_ = SetUiServices(&services_);
    SetIdleHook(&QtIdleStep);  // as the program installs it
  }
  void TearDown() override {
    SetIdleHook(nullptr);
    SetUiServices(previous_);
  }

  static QtWaitWindow* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* ww = dynamic_cast<QtWaitWindow*>(w); ww && ww->isVisible()) return ww;
    return nullptr;
  }

  // The shown wait window's text line on the screen: its dark pixels.
  int DarkTextPixels() {
    QtWaitWindow* window = Shown();
    if (!window) return -1;
    int x = 0, y = 0;
    display_.Origin(static_cast<Window>(window->winId()), x, y);
    const QRect r = window->Info()->geometry();
    return display_.DarkPixels(x + r.x(), y + r.y(), r.width(), r.height());
  }

  QtUiServices services_;
  UiServices* previous_ = nullptr;
  xtest::XDisplay display_;
};

// (Xvfb keeps what a program draws into a window that is not yet on the
// screen, so here this guards the drawing itself more than its timing.)
TEST_F(PaintedWaitWindow, TextIsOnTheScreenBeforeTheWorkBlocks) {
  // A busy display: another client holds the server for a moment, so the
  // window reaches the screen (through the window manager) well after the
  // program asked for it.
  std::thread busy([] {
    xtest::XDisplay other;
    XGrabServer(other.get());
    XSync(other.get(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XUngrabServer(other.get());
    XSync(other.get(), False);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto wait = TfrmWait::CreateWait("Importuji data..."_cp, 10);
  busy.join();
  // From here on the command blocks: nothing of the program runs.
  EXPECT_GT(DarkTextPixels(), 100);
}

TEST_F(PaintedWaitWindow, TextStaysWhileTheWorkWaits) {
  auto wait = TfrmWait::CreateWait("Přepočítávám data FVE..."_cp, 10);
  ASSERT_GT(DarkTextPixels(), 100);
  QtWaitWindow* window = Shown();
  ASSERT_NE(window, nullptr);
  // A display that keeps no contents of covered windows (as many do): what
  // is uncovered has to be painted again by the program.
  display_.KeepNoContents(static_cast<Window>(window->winId()));
  int x = 0, y = 0;
  display_.Origin(static_cast<Window>(window->winId()), x, y);
  {
    // Another window passes over it while the work waits.
    xtest::XDisplay::Cover cover(display_.get(), x - 20, y - 20, window->width() + 40, window->height() + 40);
    WaitWithIdleSteps(200);
    EXPECT_EQ(DarkTextPixels(), 0);  // covered
  }
  WaitWithIdleSteps(300);
  EXPECT_GT(DarkTextPixels(), 100);
}

}  // namespace
}  // namespace kv
