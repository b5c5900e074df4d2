// Real windows on a display (Xvfb under the test script).
#include "adapters/qt/qtuiservices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"
#include "foundation/waitwindow.h"
#include "qtui/support/qtapp.h"

namespace kv {
namespace {

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("qtui_test"));

class QtUi : public testing::Test {
 protected:
  // Installs the Qt services for the test and puts the previous ones back in TearDown.
  void SetUp() override { previous_ = SetUiServices(&services_); }
  void TearDown() override { SetUiServices(previous_); }

  // The visible top-level wait windows.
  static std::vector<QtWaitWindow*> WaitWindows() {
    std::vector<QtWaitWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* ww = dynamic_cast<QtWaitWindow*>(w); ww && ww->isVisible()) out.push_back(ww);
    return out;
  }

  // Runs `act` on the message box once it is up (polled from the box's own loop).
  static void WhenBoxShows(std::function<void(QMessageBox&)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Polls from inside the message box's modal loop, which is running while ShowMessageBox
    // blocks; stopping first keeps act from running twice.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(*box);
      }
    });
    timer->start();
  }

  QtUiServices services_;
  UiServices* previous_ = nullptr;
};

TEST_F(QtUi, WaitWindowIsARealWindowThatSurvivesCloseRequests) {
  {
    // The wait window lives until w leaves this block.
    auto w = TfrmWait::CreateWait("Přepočítávám data FVE..."_cp, 10);
    auto windows = WaitWindows();
    ASSERT_EQ(windows.size(), 1u);
    QtWaitWindow& win = *windows[0];
    // The text given to CreateWait comes back as UTF-8 in the window.
    EXPECT_EQ(win.windowTitle(), QString::fromUtf8("Čekejte, prosím"));
    EXPECT_EQ(win.Info()->text(), QString::fromUtf8("Přepočítávám data FVE..."));
    EXPECT_EQ(win.width(), 457);
    EXPECT_EQ(win.height(), 69);
    EXPECT_TRUE(win.PB()->isVisible());
    EXPECT_EQ(win.PB()->maximum(), 10);
    // The bar starts at 1, not 0.
    EXPECT_EQ(win.PB()->value(), 1);
    EXPECT_FALSE(win.PB2()->isVisible());
    EXPECT_EQ(QFontInfo(win.Info()->font()).family(), QString(kDialogFontFamily));
    EXPECT_TRUE(QFontInfo(win.Info()->font()).bold());

    // The close button, Alt+F4 and Esc all end in a refusal.
    EXPECT_FALSE(win.close());
    // The event is sent straight to the window, and processEvents lets any reaction to it run
    // before visibility is checked.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&win, &esc);
    QApplication::processEvents();
    EXPECT_TRUE(win.isVisible());

    for (int i = 0; i < 4; ++i) w->Step();
    // Four steps from the starting 1 give 5.
    EXPECT_EQ(win.PB()->value(), 5);
    w->SetPosition(99);
    // A position past the maximum of 10 is clamped to it.
    EXPECT_EQ(win.PB()->value(), 10);
  }
  // Once w is gone and pending events have run, no wait window is left visible.
  QApplication::processEvents();
  EXPECT_TRUE(WaitWindows().empty());
}

TEST_F(QtUi, SecondWaitWindowStandsBelowTheFirstAndALongTextWidensIt) {
  auto a = TfrmWait::CreateWait("a", 0);
  auto b = TfrmWait::CreateWait(std::string(150, 'a'), 0);
  auto windows = WaitWindows();
  ASSERT_EQ(windows.size(), 2u);
  // The order of top-level widgets is not fixed, so the narrower window is taken as the first one.
  QtWaitWindow* first = windows[0]->width() > windows[1]->width() ? windows[1] : windows[0];
  QtWaitWindow* second = first == windows[0] ? windows[1] : windows[0];
  // 150 characters widen the label to 1024 and the window by 583 over its usual 457.
  EXPECT_EQ(second->width(), 457 + 583);
  EXPECT_EQ(second->Info()->width(), 1024);
  EXPECT_EQ(first->width(), 457);
  // The second window stands 158 pixels below the first, that is (10 + 69) * 2.
  EXPECT_EQ(second->y() - first->y(), (10 + 69) * 2);
}

// One row of the message box table: the button and icon codes passed in, the buttons and icon
// expected, the button to click, and the result it must give.
struct BoxCase {
  std::uint8_t buttons;
  std::uint8_t icon;
  QMessageBox::StandardButtons shown;
  QMessageBox::Icon iconShown;
  QMessageBox::StandardButton press;
  int result;
};

TEST_F(QtUi, MessageBoxShowsTheButtonsAndIconOfItsCodes) {
  // With icon 0, a box with only OK shows Information and any other shows Question. OK, Cancel,
  // Yes, No, Abort, Retry and Ignore give the results 0 to 6.
  const BoxCase cases[] = {
      {0, 0, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, 0},
      {3, 0, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question, QMessageBox::Cancel, 1},
      {6, 1, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Warning, QMessageBox::Yes, 2},
      {4, 0, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, QMessageBox::No, 3},
      {16, 2, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Critical,
       QMessageBox::Abort, 4},
      {32, 0, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Question, QMessageBox::Retry, 5},
      {16, 0, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Question,
       QMessageBox::Ignore, 6},
  };
  for (const BoxCase& c : cases) {
    // Names the codes in any failure, since all rows share one loop.
    SCOPED_TRACE(testing::Message() << "buttons " << int(c.buttons) << " icon " << int(c.icon));
    bool seen = false;
    // Armed before the blocking call; seen shows that the box actually appeared.
    WhenBoxShows([&](QMessageBox& box) {
      seen = true;
      EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Potvrzení"));
      EXPECT_EQ(box.text(), QString::fromUtf8("Opravdu chcete smazat veškerá data ?"));
      EXPECT_EQ(box.standardButtons(), c.shown);
      EXPECT_EQ(box.icon(), c.iconShown);
      // Only the buttons the box actually has are checked for their Czech labels.
      if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) {
        EXPECT_EQ(cancel->text(), "Storno");
      }
      if (QAbstractButton* yes = box.button(QMessageBox::Yes)) {
        EXPECT_EQ(yes->text(), "Ano");
      }
      box.button(c.press)->click();
    });
    EXPECT_EQ(ShowMessageBox("Opravdu chcete smazat veškerá data ?"_cp, "Potvrzení"_cp, c.buttons, c.icon), c.result);
    EXPECT_TRUE(seen);
  }
}

TEST_F(QtUi, LineBreaksOfTheTextStayLineBreaks) {
  QString shown;
  WhenBoxShows([&](QMessageBox& box) {
    shown = box.text();
    box.button(QMessageBox::Ok)->click();
  });
  ShowMessageBox("Nelze otevřít soubor\r\n/data/ravod.dat\r\n\r\nProgram bude ukončen"_cp, "Fatální chyba"_cp, 1, 2);
  // CR LF pairs in the text become single line feeds in the box.
  EXPECT_EQ(shown, QString::fromUtf8("Nelze otevřít soubor\n/data/ravod.dat\n\nProgram bude ukončen"));
}

TEST_F(QtUi, EscapeOnAYesNoBoxIsNoConsent) {
  // reject is what Esc does; the test checks only that the result is not a yes.
  WhenBoxShows([](QMessageBox& box) { box.reject(); });
  EXPECT_NE(ShowMessageBox("Chcete provést přepočet dat?"_cp, "Potvrzení"_cp, 4, 1), kMsgResultYes);
}

}  // namespace
}  // namespace kv
