// A process killed anywhere in a change and its commit leaves every record
// whole, old or new, once the next open has repaired the table: killed before
// any write call of the change, or within one at a page boundary (the system
// copies a call page by page, and a kill can land between two pages). The
// records cross every boundary a write-out splits at: the 2 MiB chunks of the
// kept blocks, gaps between changed blocks, and pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"
#include "dbengine/fileblock.h"
#include "dbengine/support/idloader.h"
#include "dbengine/support/passthroughfiles.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

constexpr int kLen = 120;  // 4096 is no multiple: records cross pages
constexpr std::int64_t kPage = 4096;

using Bytes = std::vector<std::uint8_t>;

// The record of `id` filled with `fill`, with the engine's four spare bytes.
Bytes Record(std::int32_t id, char fill) {
  Bytes r(kLen + 4, 0);
  std::memcpy(&r[4], &id, 4);
  std::memset(&r[8], fill, kLen - 8);
  return r;
}
Bytes Image(std::int32_t id, char fill) {
  Bytes r = Record(id, fill);
  r.resize(kLen);
  return r;
}
std::string Key(std::int32_t id) { return std::string(reinterpret_cast<const char*>(&id), 4); }

// One change: records updated to 'B', deleted, and appended.
struct Change {
  std::vector<std::int32_t> updates, deletes, inserts;
};

// Ids are record numbers here (the table is filled in order): the record of
// id r lies at r * kLen.
bool CrossesPage(std::int32_t id) {
  const std::int64_t at = static_cast<std::int64_t>(id) * kLen;
  return at / kPage != (at + kLen - 1) / kPage;
}

struct Call {
  int handle;
  std::int64_t pos;
  std::size_t count;
};

// Notes every write call.
class CallLog : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    if (on) calls.push_back({h, pos, n});
    return inner_.WriteAt(h, pos, b, n, d);
  }
  bool on = false;
  std::vector<Call> calls;
};

// Kills the process at write call `at` (counted from arming): before it, or
// after its first `cut` bytes.
class KillAtWrite : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    if (armed && ++count == at) {
      if (cut > 0) inner_.WriteAt(h, pos, b, cut, d);
      raise(SIGKILL);
    }
    return inner_.WriteAt(h, pos, b, n, d);
  }
  bool armed = false;
  int count = 0;
  int at = 0;
  std::size_t cut = 0;
};

class TornRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv_torn_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string Table(const std::string& name) const { return dir_ + "/" + name + ".dat"; }

  std::unique_ptr<TBTreeEngine> Open(const std::string& table) {
    auto e = std::make_unique<TBTreeEngine>();
    e->SetLoader(&loader_);
    if (!e->Open(Table(table), false, "", false)) {
      ADD_FAILURE() << "open " << table << ": " << e->LastError();
      return nullptr;
    }
    return e;
  }

  // Records 1..count of 'A', committed and closed.
  void MakeBase(int count) {
    auto e = Open("base");
    ASSERT_TRUE(e);
    e->SetDeferredWrites(true);
    for (std::int32_t id = 1; id <= count; ++id) ASSERT_EQ(e->InsertRecord(Record(id, 'A').data()), 0) << id;
    ASSERT_TRUE(e->Close());
    base_ = count;
  }

  void CopyBase(const std::string& to) {
    for (const char* ext : {".dat", ".ix", ".btd"}) {
      const std::string from = dir_ + "/base" + ext;
      if (std::filesystem::exists(from))
        std::filesystem::copy_file(from, dir_ + "/" + to + ext, std::filesystem::copy_options::overwrite_existing);
    }
  }

  // The change and its commit; false when a call failed.
  static bool Apply(TBTreeEngine& e, const Change& c) {
    Bytes buf(kLen + 4);
    for (std::int32_t id : c.updates)
      if (e.FindEqual(buf.data(), Key(id), 1) != 0 || e.UpdateCurrent(Record(id, 'B').data()) != 0) return false;
    for (std::int32_t id : c.deletes)
      if (e.FindEqual(buf.data(), Key(id), 1) != 0 || e.DeleteCurrent() != 0) return false;
    for (std::int32_t id : c.inserts)
      if (e.InsertRecord(Record(id, 'C').data()) != 0) return false;
    e.Flush();
    return e.LastCallOK();
  }

  // The write calls of the change and its commit, on a copy of the base.
  std::vector<Call> DryRun(const Change& c, bool deferred) {
    CopyBase("dry");
    PosixFileApi real;
    CallLog log(real);
    SetFiles(&log);
    auto e = Open("dry");
    EXPECT_TRUE(e);
    if (!e) return {};
    e->SetDeferredWrites(deferred);
    log.on = true;
    EXPECT_TRUE(Apply(*e, c));
    log.on = false;
    EXPECT_TRUE(e->Close());
    SetFiles(nullptr);
    // A clean close leaves no journal behind.
    EXPECT_FALSE(std::filesystem::exists(Table("dry") + ".j0"));
    return log.calls;
  }

  // Runs the change in a child killed at call `at` (after `cut` bytes of it),
  // then opens the table as the program would, which repairs it, and checks
  // every record.
  void KillAndCheck(const Change& c, bool deferred, int at, std::size_t cut) {
    SCOPED_TRACE("killed at write call " + std::to_string(at) + ", after " + std::to_string(cut) + " bytes");
    CopyBase("t");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PosixFileApi real;
      KillAtWrite killer(real);
      SetFiles(&killer);
      auto e = std::make_unique<TBTreeEngine>();
      e->SetLoader(&loader_);
      if (!e->Open(Table("t"), false, "", false)) _exit(3);
      e->SetDeferredWrites(deferred);
      killer.at = at;
      killer.cut = cut;
      killer.armed = true;
      Apply(*e, c);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

    auto e = Open("t");
    ASSERT_TRUE(e);
    const std::set<std::int32_t> updated(c.updates.begin(), c.updates.end());
    const std::set<std::int32_t> deleted(c.deletes.begin(), c.deletes.end());
    const std::set<std::int32_t> inserted(c.inserts.begin(), c.inserts.end());
    std::set<std::int32_t> seen;
    int torn = 0;
    Bytes buf(kLen + 4);
    for (std::int32_t s = e->GetFirst(buf.data(), 1); s == 0; s = e->GetNext(buf.data())) {
      std::int32_t id = 0;
      std::memcpy(&id, &buf[4], 4);
      const Bytes got(buf.begin(), buf.begin() + kLen);
      const bool whole = (!inserted.count(id) && got == Image(id, 'A')) ||
                         (updated.count(id) && got == Image(id, 'B')) || (inserted.count(id) && got == Image(id, 'C'));
      if (!whole && ++torn <= 3) ADD_FAILURE() << "record " << id << " is neither old nor new";
      seen.insert(id);
    }
    EXPECT_EQ(torn, 0);
    for (std::int32_t id = 1; id <= base_; ++id)
      if (!deleted.count(id) && !seen.count(id)) ADD_FAILURE() << "record " << id << " is missing";
    EXPECT_EQ(e->UsedRecCount(), static_cast<std::int32_t>(seen.size()));
    e->Close();
    for (const char* ext : {".dat", ".ix", ".btd"}) std::filesystem::remove(dir_ + "/t" + ext);
  }

  // A kill before every write call of the change, and within every call that
  // crosses a page, at each page boundary it crosses.
  void EveryKill(const Change& c, bool deferred) {
    const std::vector<Call> calls = DryRun(c, deferred);
    ASSERT_FALSE(calls.empty());
    int trials = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      KillAndCheck(c, deferred, at, 0);
      ++trials;
      const Call& k = calls[i];
      for (std::int64_t b = (k.pos / kPage + 1) * kPage; b < k.pos + static_cast<std::int64_t>(k.count); b += kPage) {
        KillAndCheck(c, deferred, at, static_cast<std::size_t>(b - k.pos));
        ++trials;
      }
      if (HasFatalFailure() || HasFailure()) return;
    }
    std::cout << calls.size() << " write calls, " << trials << " kills\n";
  }

  std::string dir_;
  testsupport::IdLoader loader_{kLen};
  int base_ = 0;
};

// Ids whose records cross a page: the first at or after each `step`-th id
// from `from`, so that each lies in a changed block of its own.
std::vector<std::int32_t> LoneCrossingIds(std::int32_t from, std::int32_t to, std::int32_t step) {
  std::vector<std::int32_t> out;
  for (std::int32_t id = from; id < to; id += step) {
    std::int32_t r = id;
    while (!CrossesPage(r)) ++r;
    out.push_back(r);
  }
  return out;
}

// The table the kill was seen on: 20,000 records of 120 bytes; the change
// rewrites 17,000 to 18,000, which run over the kept blocks' chunk boundary
// at 2 MiB (record 17,476 lies across it), lone records between unchanged
// blocks, deletes some and appends more.
TEST_F(TornRecords, HeldBackWritesLeaveEveryRecordWhole) {
  MakeBase(20000);
  Change c;
  for (std::int32_t id = 17000; id <= 18000; ++id) c.updates.push_back(id);
  ASSERT_TRUE(CrossesPage(17476) && 17476LL * kLen < (2 << 20) && 17477LL * kLen > (2 << 20));
  for (std::int32_t id : LoneCrossingIds(300, 16000, 2500)) c.updates.push_back(id);
  c.deletes = {5000, 5001, 19000};
  for (std::int32_t id = 20001; id <= 20040; ++id) c.inserts.push_back(id);
  EveryKill(c, true);
}

// Written at once, every record write is a call of its own; a kill lands
// between them or within one that crosses a page.
TEST_F(TornRecords, WritesAtOnceLeaveEveryRecordWhole) {
  MakeBase(3000);
  Change c;
  for (std::int32_t id = 1000; id <= 1040; ++id) c.updates.push_back(id);
  for (std::int32_t id : LoneCrossingIds(100, 2900, 400)) c.updates.push_back(id);
  c.deletes = {1500, 2990};
  for (std::int32_t id = 3001; id <= 3010; ++id) c.inserts.push_back(id);
  EveryKill(c, false);
}

}  // namespace
}  // namespace kv
