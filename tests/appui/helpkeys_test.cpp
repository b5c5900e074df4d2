// The main window's ways to the help: the "Nápověda" menu and the F1 key open
// the same page with the desktop's handler; a right click on the window's
// face opens nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/datastore.h"
#include "app/ui/mainwindow.h"
#include "foundation/cp1250.h"
#include "settings/support/tempregistry.h"
#include "support/fakeui.h"
#include "app/support/userfolders.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class HelpKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path().toStdString();
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "share" / "doc" / "kalvento");
    fs::create_directories(root_ / "tools");
    page_ = (root_ / "share" / "doc" / "kalvento" / "napoveda.html").string();
    std::ofstream(page_) << "<html></html>";
    // An xdg-open that notes each document it is asked to open.
    const fs::path script = root_ / "tools" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root_ / "opened").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", ((root_ / "tools").string() + ":/usr/bin:/bin").c_str(), 1);
    // A program in a bin folder keeps its settings and data in the user's folders.
    user_ = std::make_unique<testsupport::UserFolders>(root_ / "home");
    fake_.ProgramFile = Utf8ToCp1250((root_ / "bin" / "kalvento").string());
    ResetDataStore();
    window_ = std::make_unique<ui::MainWindow>();
    window_->findChild<QTimer*>("StartTimer")->stop();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    // Window tests running beside this one on the same display may take the
    // display's focus; the keys below need Qt to see this window as active.
    if (!QTest::qWaitForWindowActive(window_.get(), 1000)) QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(window_->isActiveWindow());
  }
  void TearDown() override {
    window_.reset();
    ResetDataStore();
    ::setenv("PATH", savedPath_.c_str(), 1);
    user_.reset();
  }
  std::string Opened() const {
    std::ifstream in(root_ / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  QTemporaryDir dir_;
  fs::path root_;
  std::string page_, savedPath_;
  testsupport::TempRegistry reg_;
  testsupport::FakeUi fake_;
  testsupport::FakeUi::Installed installed_{fake_};
  std::unique_ptr<testsupport::UserFolders> user_;
  std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(HelpKeys, TheMenuAndF1OpenTheSamePage) {
  window_->findChild<QAction*>("Npovda1")->trigger();
  EXPECT_EQ(Opened(), page_ + "\n");
  QTest::keyClick(window_.get(), Qt::Key_F1);
  EXPECT_EQ(Opened(), page_ + "\n" + page_ + "\n");
  EXPECT_TRUE(fake_.Messages.empty());
}

// A long command locks the menu, "Nápověda" with it; F1 waits for the unlock too.
TEST_F(HelpKeys, F1KeepsTheMenuLock) {
  window_->LockMenus();
  QTest::keyClick(window_.get(), Qt::Key_F1);
  EXPECT_FALSE(fs::exists(root_ / "opened"));
  window_->UnlockMenus();
  QTest::keyClick(window_.get(), Qt::Key_F1);
  EXPECT_EQ(Opened(), page_ + "\n");
}

TEST_F(HelpKeys, ARightClickOnTheWindowOpensNothing) {
  QWidget* face = window_->findChild<QWidget*>("ClientArea");
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(200, 20), face->mapToGlobal(QPoint(200, 20)));
  QApplication::sendEvent(face, &click);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(fake_.Messages.empty());
  EXPECT_FALSE(fs::exists(root_ / "opened"));
}

}  // namespace
}  // namespace kv
