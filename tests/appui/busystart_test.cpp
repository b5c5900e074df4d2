// The main window started while another program's command keeps the data:
// the start waits as a command does, then tells the user and keeps the menu
// locked, and shows the figures as soon as the command is done - it never
// ends the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <QAction>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/maincommands.h"
#include "app/recovery.h"
#include "app/modeeditor.h"
#include "app/ui/mainwindow.h"
#include "app/ui/qtext.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "platform/posixfile.h"
#include "support/fakeui.h"
#include "support/programfolder.h"

namespace kv {
namespace {

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

class BusyStart : public xtest::MainWindowTest {
 protected:
  std::string Text(const char* name) const { return ui::Cp(window_->findChild<QLineEdit*>(name)->text()); }
  bool ImportEnabled() const { return window_->findChild<QAction*>("Importmsnsestavy1")->isEnabled(); }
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

// Runs `check` on the first modal window that opens until the result is
// reset, and closes it; the window's object name goes into *seen.
std::shared_ptr<bool> CloseNextModal(std::string* seen, std::function<void(QWidget*)> check = {}) {
  auto* timer = new QTimer;
  auto watching = std::make_shared<bool>(true);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, check, watching] {
    QWidget* w = QApplication::activeModalWidget();
    if (!(w && w->isVisible()) && *watching) return;
    timer->stop();
    timer->deleteLater();
    if (!w) return;
    *seen = w->objectName().toStdString();
    if (check) check(w);
    static_cast<QDialog*>(w)->reject();
  });
  timer->start();
  return watching;
}

// The other windows beside another program's running command: statistics,
// the differences, the overviews, the export and the mode list each wait as a
// command does, then tell the user once that another window works with the
// data; no window opens on data that could not be read, nothing is written,
// the program goes on.
TEST_F(BusyStart, TheOtherWindowsBesideAnotherProgramsCommandTellAndGoOn) {
  InitDataStore();
  OpenSettlementTable();
  ASSERT_EQ(InsertMode(*Store().SettlementTable, {D(1, 1, 2024), 1000, 1700, 2900}), 0);
  CloseSettlementTable();
  ResetDataStore();
  window_ = std::make_unique<ui::MainWindow>();
  window_->findChild<QTimer*>("StartTimer")->stop();
  window_->SetOfficeDetector([] { return 2; });
  ASSERT_TRUE(window_->RunStartupChecks());
  const std::string target = ui::Cp(dir_.path() + "/data.sql");
  window_->SetSaveFileChooser([&] { return target; });

  CommandLock other;
  ASSERT_TRUE(other.Acquire(Store().DataDir, 0));
  const SleepFn sleep = SetSleep([](int) {});
  struct Case {
    const char* item;
    const char* window;  // the modal window that may open anyway, or ""
    std::size_t told;
  };
  const Case cases[] = {{"Statistika1", "", 1}, {"RozdlyRavovsEZ1", "", 1}, {"mnupomesicich", "", 1},
                        {"mnuporocich", "", 1}, {"ExportdoDBF1", "", 1}, {"Vmaznaimportovanchdat1", "", 1},
                        // The list opens with the modes it had, told that they could not be read;
                        // the figures after it come once the command is done.
                        {"Reimyztovnvroby1", "Form3", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    fake_.Messages.clear();
    std::string opened;
    const auto watching = CloseNextModal(&opened);
    window_->findChild<QAction*>(c.item)->trigger();
    QTest::qWait(50);
    *watching = false;
    EXPECT_EQ(opened, c.window);
    ASSERT_EQ(fake_.Messages.size(), c.told);
    for (const auto& m : fake_.Messages) {
      EXPECT_TRUE(m.text.starts_with(StoreBusyText(0))) << Cp1250ToUtf8(m.text);
      EXPECT_EQ(m.caption, "Upozornění"_cp);
    }
  }
  SetSleep(sleep);
  EXPECT_FALSE(std::filesystem::exists(Cp1250ToUtf8(ui::Cp(dir_.path()) + "/data-days.sql")));
  EXPECT_EQ(fake_.EndCalls, 0);
  other.Release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->findChild<QAction*>("Statistika1")->isEnabled(); }, 5000));
  EXPECT_EQ(Text("daycount"), "       0");

  // The mode list waits for the user without the mode table: another
  // program's command runs meanwhile.
  std::string opened;
  int childStatus = -1;
  const auto watching = CloseNextModal(&opened, [&](QWidget*) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The other program opens the mode table for a change and holds it.
      int code = 2;
      try {
        const auto t = TBtTable::CreateAndOpen(Store().SettlementPath, std::string(kTablePassword), -1, false);
        code = t && t->Active() && t->HoldFileBlock() && t->ReleaseFileBlock() && t->Close() ? 0 : 1;
      } catch (...) {
      }
      ::_exit(code);
    }
    ASSERT_GT(child, 0);
    const pid_t waited = ::waitpid(child, &childStatus, 0);
    EXPECT_EQ(waited, child) << std::strerror(errno);
  });
  window_->findChild<QAction*>("Reimyztovnvroby1")->trigger();
  *watching = false;
  EXPECT_EQ(opened, "Form3");
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << "status " << childStatus;
}

}  // namespace
}  // namespace kv
