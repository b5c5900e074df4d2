// A sync that failed is never followed by a commit reported as done: the
// system may have dropped the pages written before it and tells that only
// once, so the sync that works next proves nothing. The table stays failed
// until it is closed, its in-use mark stays on the disk, and the next open
// repairs it with every record of the last good commit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"
#include "dbengine/fileblock.h"
#include "platform/posixfile.h"
#include "dbengine/support/idloader.h"
#include "dbengine/support/passthroughfiles.h"

namespace kv {
namespace {

constexpr int kLen = 120;

std::vector<std::uint8_t> Record(std::int32_t id) {
  std::vector<std::uint8_t> r(kLen + 4, 0);
  std::memcpy(&r[4], &id, 4);
  std::memset(&r[8], 'a' + id % 26, kLen - 8);
  return r;
}

// Fails the syncs of one file: the next one, or from the next one on.
class FailingSync : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  uint32_t Sync(int h) override {
    ++syncs;
    if (h == handle && left != 0) {
      if (left > 0) --left;
      return winerr::kIoDevice;
    }
    return inner_.Sync(h);
  }
  int handle = -1;
  int left = 0;  // -1: for good
  int syncs = 0;
};

class FailedSync : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv_failedsync_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    SetFiles(&failing_);
  }
  void TearDown() override {
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Table(const std::string& name) const { return dir_ + "/" + name + ".dat"; }

  std::unique_ptr<TBTreeEngine> Open(const std::string& table, bool net) {
    auto e = std::make_unique<TBTreeEngine>(net ? 1 : 0);
    e->SetLoader(&loader_);
    if (!e->Open(Table(table), false, "", net)) {
      ADD_FAILURE() << "open " << table << ": " << e->LastError();
      return nullptr;
    }
    return e;
  }

  int InUseOnDisk(const std::string& table) const {
    std::ifstream in(Table(table), std::ios::binary);
    in.seekg(kInUseOffset);
    return in.get();
  }

  std::string dir_;
  PosixFileApi real_;
  FailingSync failing_{real_};
  testsupport::IdLoader loader_{kLen};
};

// Commit 1 holds records 1..100; commit 2 adds 101..200 and one of its syncs
// fails (the index file's or the data file's, once, or for good). Neither its
// retry nor any later change or commit is reported as done, and the close
// reports the failure and leaves the mark. The next open repairs the table:
// every record of commit 1 is there, and whatever else is there is whole.
TEST_F(FailedSync, ARetriedCommitAfterAFailedSyncIsNeverAcknowledged) {
  struct Case {
    const char* name;
    bool deferred;
    bool net;        // shared by stations: every change is a commit of its own
    bool dataFile;   // the data file's sync fails, else the index file's
    bool forGood;    // the sync fails from then on, not only once
  };
  const Case cases[] = {
      {"index sync, at once", false, false, false, false}, {"data sync, at once", false, false, true, false},
      {"index sync, held back", true, false, false, false}, {"data sync, held back", true, false, true, false},
      {"data sync fails for good", true, false, true, true}, {"shared, index sync", false, true, false, false},
      {"shared, data sync", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "t" + std::to_string(&c - cases);
    {
      auto e = Open(table, c.net);
      ASSERT_TRUE(e);
      e->SetDeferredWrites(c.deferred);
      for (std::int32_t id = 1; id <= 100; ++id) ASSERT_EQ(e->InsertRecord(Record(id).data()), 0) << id;
      e->Flush();
      ASSERT_TRUE(e->LastCallOK()) << e->LastError();
      failing_.handle = c.dataFile ? e->FileBlockHandle()->dataFile.handle : e->FileBlockHandle()->indexFile.handle;

      if (c.net) {
        // The insert's own commit syncs both files.
        failing_.left = c.forGood ? -1 : 1;
        EXPECT_NE(e->InsertRecord(Record(101).data()), 0);
      } else {
        for (std::int32_t id = 101; id <= 200; ++id) ASSERT_EQ(e->InsertRecord(Record(id).data()), 0) << id;
        failing_.left = c.forGood ? -1 : 1;
        e->Flush();
        EXPECT_FALSE(e->LastCallOK());
        EXPECT_EQ(e->LastError(), kBtCoreUnexpectedOsError);
      }
      EXPECT_EQ(failing_.left, c.forGood ? -1 : 0) << "the sync did not fail";
      const int syncs = failing_.syncs;
      e->Flush();
      EXPECT_FALSE(e->LastCallOK()) << "the retried commit was acknowledged";
      EXPECT_NE(e->InsertRecord(Record(300).data()), 0) << "a change after the failed sync was accepted";
      e->Flush();
      EXPECT_FALSE(e->LastCallOK());
      EXPECT_EQ(failing_.syncs, syncs) << "a later sync was taken to vouch for the failed one";
      EXPECT_FALSE(e->Close());
      failing_.left = 0;
    }
    EXPECT_EQ(InUseOnDisk(table), 1) << "the close cleared the mark";

    auto e = Open(table, c.net);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->LastRepair().repaired);
    std::set<std::int32_t> seen;
    std::vector<std::uint8_t> buf(kLen + 4);
    for (std::int32_t s = e->GetFirst(buf.data(), 1); s == 0; s = e->GetNext(buf.data())) {
      std::int32_t id = 0;
      std::memcpy(&id, &buf[4], 4);
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kLen, Record(id).begin())) << id;
      seen.insert(id);
    }
    for (std::int32_t id = 1; id <= 100; ++id) EXPECT_EQ(seen.count(id), 1u) << id;
    EXPECT_EQ(seen.count(300), 0u);
    EXPECT_EQ(e->UsedRecCount(), static_cast<std::int32_t>(seen.size()));
    EXPECT_TRUE(e->Close());
  }
}

}  // namespace
}  // namespace kv
