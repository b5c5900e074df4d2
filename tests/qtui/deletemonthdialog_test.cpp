/*
 * Tests DeleteMonthDialog::Choose. It shows the given lines in a list, enables OK only while a row
 * is selected, and returns the chosen row's index, or -1 when the dialog is closed without OK.
 * Choose blocks in the dialog's modal loop, so each test first arms a timer that waits for the
 * dialog to become the active modal widget and then drives it. A global test environment creates
 * the one QApplication the tests share.
 */
#include "platform/qt/deletemonthdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>

#include "foundation/cp1250.h"

namespace kv {
namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "deletemonthdialog_test";
    static char* argv[] = {name, nullptr};
    // QApplication keeps references to argc and argv, so both are static and outlive it.
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new QtEnvironment);

// The timer polls every 10 ms from inside the modal loop and stops before act runs, so act runs
// only once; deleteLater frees the timer once control returns to the loop.
void WhenDialogShows(std::function<void(DeleteMonthDialog&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* d = dynamic_cast<DeleteMonthDialog*>(QApplication::activeModalWidget()); d && d->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(*d);
    }
  });
  timer->start();
}

const std::vector<std::string> kLines = {"Od  01.03.2021", "Od  01.02.2021", "Od  01.01.2021"};

TEST(DeleteMonthDialog, OkWaitsForASelectionAndReturnsTheChosenLine) {
  bool seen = false;
  WhenDialogShows([&](DeleteMonthDialog& d) {
    seen = true;
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Výmaz dat"));
    EXPECT_EQ(d.width(), 287);
    EXPECT_EQ(d.height(), 462);
    ASSERT_EQ(d.LB()->count(), 3);
    EXPECT_EQ(d.LB()->item(0)->text(), "Od  01.03.2021");
    EXPECT_FALSE(d.OkButton()->isEnabled());
    d.LB()->setCurrentRow(1);
    EXPECT_TRUE(d.OkButton()->isEnabled());
    d.LB()->clearSelection();
    EXPECT_FALSE(d.OkButton()->isEnabled());
    d.LB()->setCurrentRow(1);
    d.OkButton()->click();
  });
  // The first row of the list is index 0, so the row selected before OK gives 1.
  EXPECT_EQ(DeleteMonthDialog::Choose(nullptr, kLines), 1);
  EXPECT_TRUE(seen);
}

TEST(DeleteMonthDialog, ClosingWithoutOkIsNoChoice) {
  WhenDialogShows([](DeleteMonthDialog& d) {
    d.LB()->setCurrentRow(2);
    d.reject();
  });
  // A row that is selected counts for nothing when the dialog is rejected.
  EXPECT_EQ(DeleteMonthDialog::Choose(nullptr, kLines), -1);
}

}  // namespace
}  // namespace kv
