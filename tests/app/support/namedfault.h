// A file layer for tests that fails the calls on one file by its name: the
// note, a temporary file, a probe, while every other file works. Optionally
// it ends the process at once after a rename onto that name (a program killed
// the moment its note is on disk).
#pragma once

#include <unistd.h>

#include <map>
#include <string>

#include "platform/posixfile.h"
#include "support/faultyfile.h"
#include "support/passthroughfiles.h"

namespace kv::testsupport {

class NamedFaultFileApi final : public PassThroughFileApi {
 public:
  explicit NamedFaultFileApi(FileApi& inner) : PassThroughFileApi(inner) {}

  // Every call of op on a path ending in suffix fails with error, from the
  // fromNth such call on (1-based).
  void Fail(FileOp op, std::string suffix, uint32_t error, int fromNth = 1) {
    faults_[op] = {std::move(suffix), error, fromNth, 0};
  }
  // A rename onto a path ending in suffix is done, then the process ends
  // with exit code 9.
  void DieAfterRenameOnto(std::string suffix) { dieSuffix_ = std::move(suffix); }

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    if (uint32_t rc = Fault(FileOp::kOpen, p)) return rc;
    const uint32_t rc = inner_.Open(p, f, h);
    if (rc == 0) names_[h] = p;
    return rc;
  }
  uint32_t Close(int h) override {
    names_.erase(h);
    return inner_.Close(h);
  }
  uint32_t ReadAt(int h, int64_t pos, void* b, std::size_t n, std::size_t& d) override {
    if (uint32_t rc = Fault(FileOp::kRead, names_[h])) return rc;
    return inner_.ReadAt(h, pos, b, n, d);
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    if (uint32_t rc = Fault(FileOp::kWrite, names_[h])) return rc;
    return inner_.WriteAt(h, pos, b, n, d);
  }
  uint32_t Remove(const std::string& p) override {
    if (uint32_t rc = Fault(FileOp::kRemove, p)) return rc;
    return inner_.Remove(p);
  }
  uint32_t Rename(const std::string& a, const std::string& b, bool r) override {
    if (uint32_t rc = Fault(FileOp::kRename, b)) return rc;
    const uint32_t rc = inner_.Rename(a, b, r);
    if (rc == 0 && !dieSuffix_.empty() && EndsWith(b, dieSuffix_)) ::_exit(9);
    return rc;
  }

 private:
  struct Named {
    std::string suffix;
    uint32_t error = 0;
    int from = 1, calls = 0;
  };
  static bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
  uint32_t Fault(FileOp op, const std::string& path) {
    const auto it = faults_.find(op);
    if (it == faults_.end() || !EndsWith(path, it->second.suffix)) return 0;
    return ++it->second.calls >= it->second.from ? it->second.error : 0;
  }

  std::map<FileOp, Named> faults_;
  std::map<int, std::string> names_;
  std::string dieSuffix_;
};

}  // namespace kv::testsupport
