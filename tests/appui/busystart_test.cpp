// The main window started while another program's command keeps the data:
// the start waits as a command does, then tells the user and keeps the menu
// locked, and shows the figures as soon as the command is done - it never
// ends the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/ui/mainwindow.h"
#include "app/ui/qtext.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "platform/posixfile.h"
#include "support/fakeui.h"

namespace kv {
namespace {

using testsupport::FakeUi;

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

class BusyStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    fake_.TodaySerial = D(15, 6, 2024);
    ResetDataStore();
  }
  void TearDown() override {
    window_.reset();
    ResetDataStore();
  }
  std::string Text(const char* name) const { return ui::Cp(window_->findChild<QLineEdit*>(name)->text()); }
  bool ImportEnabled() const { return window_->findChild<QAction*>("Importmsnsestavy1")->isEnabled(); }

  QTemporaryDir dir_;
  FakeUi fake_;
  FakeUi::Installed installed_{fake_};
  std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(BusyStart, WaitsTellsAndShowsTheFiguresOnceTheCommandIsDone) {
  InitDataStore();
  OpenSettlementTable();
  ASSERT_EQ(InsertMode(*Store().SettlementTable, {D(1, 1, 2024), 1000, 1700, 2900}), 0);
  CloseSettlementTable();
  const std::string dataDir = Store().DataDir;
  ResetDataStore();

  // Another program's command holds the data; its waits take no time here.
  CommandLock other;
  ASSERT_TRUE(other.Acquire(dataDir, 0));
  const SleepFn sleep = SetSleep([](int) {});
  window_ = std::make_unique<ui::MainWindow>();
  window_->findChild<QTimer*>("StartTimer")->stop();
  window_->SetOfficeDetector([] { return 2; });
  ASSERT_TRUE(window_->RunStartupChecks());
  SetSleep(sleep);

  EXPECT_EQ(fake_.EndCalls, 0);
  ASSERT_EQ(fake_.Messages.size(), 1u);
  EXPECT_EQ(fake_.Messages[0].text, StartWaitText());
  EXPECT_EQ(fake_.Messages[0].caption, "Upozornění"_cp);
  EXPECT_EQ(Text("daycount"), "");
  EXPECT_FALSE(ImportEnabled());
  // Still busy: the window keeps waiting without a further word.
  QTest::qWait(600);
  EXPECT_EQ(Text("daycount"), "");
  EXPECT_EQ(fake_.Messages.size(), 1u);

  other.Release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Text("daycount").empty(); }, 5000));
  EXPECT_EQ(Text("daycount"), "       0");
  EXPECT_EQ(Text("rezim"), "Výkup"_cp);
  EXPECT_TRUE(ImportEnabled());
  EXPECT_EQ(fake_.Messages.size(), 1u);
  EXPECT_EQ(fake_.EndCalls, 0);
}

}  // namespace
}  // namespace kv
