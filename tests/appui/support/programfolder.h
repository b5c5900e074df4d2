// A window test's program: its files in a test folder of its own, the fake
// user interface installed with a fixed day (15 June 2024), and the data
// store reset before and after each test so that no test meets another's.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/datastore.h"
#include "app/ui/mainwindow.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "support/fakeui.h"

namespace kv::xtest {

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    fake_.TodaySerial = DateFunc::DMYToSerialDate(15, 6, 2024);
    ResetDataStore();
  }
  void TearDown() override { ResetDataStore(); }

  QTemporaryDir dir_;
  testsupport::FakeUi fake_;
  testsupport::FakeUi::Installed installed_{fake_};
};

// The same with the main window under test; it goes before the data store
// is reset.
class MainWindowTest : public ProgramFolderTest {
 protected:
  void TearDown() override {
    window_.reset();
    ProgramFolderTest::TearDown();
  }

  std::unique_ptr<ui::MainWindow> window_;
};

}  // namespace kv::xtest
