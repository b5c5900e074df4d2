// A file layer that hands every call to another one. Tests derive from it and
// override only the calls they watch or break; what they do not override
// reaches the inner layer unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posixfile.h"

namespace kv::testsupport {

class PassThroughFileApi : public FileApi {
 public:
  explicit PassThroughFileApi(FileApi& inner) : inner_(inner) {}

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override { return inner_.Open(p, f, h); }
  uint32_t Close(int h) override { return inner_.Close(h); }
  uint32_t ReadAt(int h, int64_t pos, void* b, std::size_t n, std::size_t& d) override {
    return inner_.ReadAt(h, pos, b, n, d);
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    return inner_.WriteAt(h, pos, b, n, d);
  }
  uint32_t Size(int h, int64_t& s) override { return inner_.Size(h, s); }
  uint32_t Truncate(int h, int64_t s) override { return inner_.Truncate(h, s); }
  uint32_t Sync(int h) override { return inner_.Sync(h); }
  uint32_t SyncFolder(const std::string& f) override { return inner_.SyncFolder(f); }
  uint32_t LockedElsewhere(int h, int64_t o, int64_t n, bool& held) override {
    return inner_.LockedElsewhere(h, o, n, held);
  }
  uint32_t Remove(const std::string& p) override { return inner_.Remove(p); }
  uint32_t Rename(const std::string& a, const std::string& b, bool r) override { return inner_.Rename(a, b, r); }
  uint32_t Exists(const std::string& p, bool& e) override { return inner_.Exists(p, e); }
  uint32_t Lock(int h, int64_t o, int64_t l) override { return inner_.Lock(h, o, l); }
  uint32_t Unlock(int h, int64_t o, int64_t l) override { return inner_.Unlock(h, o, l); }

 protected:
  FileApi& inner_;
};

}  // namespace kv::testsupport
