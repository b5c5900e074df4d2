// The Qt application object for a test program's windows: made before the
// first test and deleted after the last. Register once with
//   testing::AddGlobalTestEnvironment(new QtEnvironment("name_test"));
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

namespace kv::qttest {

class QtEnvironment : public testing::Environment {
 public:
  // Qt keeps argc and argv for the application's life: both live here.
  explicit QtEnvironment(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    argv_[0] = name_.data();
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  QApplication* app_ = nullptr;
};

}  // namespace kv::qttest
