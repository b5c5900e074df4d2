// A test program whose windows are on a desktop with a window manager:
// register once with
//   const auto* const g_env = ::testing::AddGlobalTestEnvironment(new xtest::Desktop);
#pragma once

#include <gtest/gtest.h>

#include "support/xdisplay.h"

namespace kv::xtest {

class Desktop : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(wm_.Start()) << "openbox did not start"; }

 private:
  WindowManager wm_;
};

}  // namespace kv::xtest
