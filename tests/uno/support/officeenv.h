// The test environment of every test program that starts real offices: each
// office of the process gets its profile below one private temporary folder
// (TMPDIR), so whatever an office leaves behind is this process's own and goes
// with the folder. The locale is one whose shown dates (m/d/yy) and numbers
// differ from what the program reads, so cells must come by their values.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "adapters/uno/unosheet.h"

namespace kv::unotest {

// This process's temporary folder, with a trailing "/"; set by the environment.
inline std::string& OfficeRoot() {
  static std::string root;
  return root;
}

class OfficeEnvironment : public ::testing::Environment {
 public:
  explicit OfficeEnvironment(std::string folderPrefix) : prefix_(std::move(folderPrefix)) {}
  void SetUp() override {
    std::string tmp = simplestrfunc::GetTempDir() + prefix_ + ".XXXXXX";
    ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
    OfficeRoot() = tmp + "/";
    ::setenv("TMPDIR", OfficeRoot().c_str(), 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    RegisterUnoSheetServer();
  }
  void TearDown() override {
    EXPECT_TRUE(RunningUnoOffices().empty());
    // The bridges end while the process is whole, as the program ends them.
    EndUnoSheetServer();
    DeleteFileOrTree(OfficeRoot());
  }

 private:
  std::string prefix_;
};

}  // namespace kv::unotest
