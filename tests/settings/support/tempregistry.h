// Every registry root in a scratch folder of the test's own, for the life of
// the object; the store forgets what it loaded on both ends.
#pragma once

#include <stdlib.h>

#include "platform/regstore.h"
#include "settings/support/tempfiles.h"

namespace kv::testsupport {

class TempRegistry {
 public:
  TempRegistry() {
    ::setenv(regstore::kDirVariable, dir_.path().c_str(), 1);
    regstore::ForgetLoadedRoots();
  }
  ~TempRegistry() {
    regstore::ForgetLoadedRoots();
    ::unsetenv(regstore::kDirVariable);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  // Points the roots at a folder nobody can create (below a plain file).
  void MakeUnwritable() {
    WriteBytes(dir_ / "plain", "x");
    ::setenv(regstore::kDirVariable, (dir_ / "plain" / "reg").c_str(), 1);
    regstore::ForgetLoadedRoots();
  }

 private:
  TempDir dir_;
};

}  // namespace kv::testsupport
