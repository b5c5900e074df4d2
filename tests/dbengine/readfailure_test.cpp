// A read that the disk refuses (an I/O error) on a table open for several
// stations is a read error, told at once: it is not a lock of another
// station, so it is neither waited on nor reported as one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "dbengine/btbase.h"
#include "dbengine/btfile.h"
#include "dbengine/btindex.h"
#include "dbengine/bttable.h"
#include "foundation/appcore.h"
#include "platform/posixfile.h"
#include "support/faultyfile.h"

namespace kv {
namespace {

int gWaits = 0;
int gIdles = 0;  // the engine's waits between tries of a call

class ReadFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_readfail_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    TbtTableStruct s;
    s.AddLongintField("Id");
    s.AddDoubleField("Value");
    s.AddByteArrayField("Rez", 32);
    s.AddUniqueIndex("Id", 0);
    s.AddDuplicateIndex("Value", 0);
    ASSERT_TRUE(s.SaveDefinition(DescriptorFileName(Dat())));
    {
      auto t = TBtTable::CreateAndOpen(Dat(), "", -1, false);
      ASSERT_TRUE(t->Active()) << t->LastError();
      for (int i = 1; i <= 60; ++i) {
        t->ClearRecord(false);
        t->SetAsLongint("Id", i);
        t->SetAsDouble("Value", i * 0.5);
        ASSERT_EQ(t->Insert(), 0) << i;
      }
    }
    gWaits = 0;
    sleep_ = SetSleep([](int) { ++gWaits; });
    SetIdleHook([] { ++gWaits; });
  }
  void TearDown() override {
    SetFiles(nullptr);
    SetSleep(sleep_);
    SetIdleHook(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Dat() const { return dir_ + "/ravod.dat"; }

  std::string dir_;
  SleepFn sleep_ = nullptr;
};

// The status a failing call ends with: returned, or carried by the error the
// table raised.
template <class Fn>
std::int32_t StatusOf(Fn&& call) {
  try {
    return call();
  } catch (const EbtEngineError& e) {
    return e.Code();
  }
}

// Each way of reading, with the disk failing the nth read from the call on
// (the first: the station's news; later ones: index and record pages).
TEST_F(ReadFailure, IsToldAtOnceAsAReadErrorNeverAsAnotherStationsLock) {
  struct Case {
    const char* what;
    int failFrom;
  };
  const Case cases[] = {{"first read", 1}, {"second read", 2}, {"third read", 3}};
  for (const Case& c : cases) {
    for (int call = 0; call < 3; ++call) {
      auto t = TBtTable::CreateAndOpen(Dat(), "", -1, false);
      ASSERT_TRUE(t->Active()) << t->LastError();
      FaultyFileApi disk(Files());
      SetFiles(&disk);
      disk.FailFrom(FileOp::kRead, c.failFrom, winerr::kIoDevice);
      gWaits = 0;
      const std::int32_t status = StatusOf([&]() -> std::int32_t {
        switch (call) {
          case 0:
            return t->GetFirst(0);
          case 1: {
            t->ClearRecord(false);
            t->SetAsLongint("Id", 30);
            std::string key;
            t->BuildKey(t->RecordBuffer(), 0, key);
            return t->FindEqual(key, 0);
          }
          default:
            return t->GetLast(1);
        }
      });
      const int reads = disk.Calls(FileOp::kRead);
      SetFiles(nullptr);
      SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(call));
      const FileErrorState why = FileErrors();
      ASSERT_GE(reads, c.failFrom) << "answered without the disk";
      EXPECT_NE(status, 0);
      EXPECT_NE(status, kBtFileLockedOrReadOnly);
      EXPECT_NE(RecodeCoreError(status), kBtFileLockedOrReadOnly);
      EXPECT_TRUE(status == kBtCoreReadError || status == kBtIoError) << status << " " << StatusText(status);
      EXPECT_EQ(gWaits, 0) << "waited as on a lock";
      EXPECT_LE(reads, c.failFrom + 2) << "read again and again";
      // The system's own error stays for the report.
      EXPECT_TRUE(why.haveFirst);
      EXPECT_EQ(why.firstOsError, winerr::kIoDevice);
      // Nothing was taken for damage: once the disk reads again, so does the table.
      ASSERT_EQ(t->GetFirst(0), 0);
      EXPECT_EQ(t->GetAsLongint("Id"), 1);
      EXPECT_EQ(t->RecordCount(), 60);
    }
  }
}

// Another station's lock made the call wait, then the disk refused a read:
// the call failed on the read, and is told so at once.
TEST_F(ReadFailure, AReadRefusedAfterALockWaitIsStillAReadError) {
  SetIdleHook([] { ++gIdles; });
  for (int failFrom = 1; failFrom <= 3; ++failFrom) {
    SCOPED_TRACE("read " + std::to_string(failFrom));
    auto t = TBtTable::CreateAndOpen(Dat(), "", -1, false);
    ASSERT_TRUE(t->Active()) << t->LastError();
    FaultyFileApi disk(Files());
    SetFiles(&disk);
    // The first lock of the call is held elsewhere for a moment.
    disk.FailNth(FileOp::kLock, 1, winerr::kLockViolation);
    disk.FailFrom(FileOp::kRead, failFrom, winerr::kIoDevice);
    gIdles = 0;
    const std::int32_t status = StatusOf([&] { return t->GetLast(1); });
    const int locks = disk.Calls(FileOp::kLock);
    SetFiles(nullptr);
    ASSERT_GE(locks, 2) << "the call took no lock after the refused one";
    EXPECT_TRUE(status == kBtCoreReadError || status == kBtIoError) << status << " " << StatusText(status);
    EXPECT_EQ(gIdles, 0) << "waited as on a lock";
    EXPECT_EQ(FileErrors().ioOsError, winerr::kIoDevice);
    ASSERT_EQ(t->GetFirst(0), 0);
  }
}

// Two stations on the table; the other one changes it before each call, so
// the writer reads news, headers and pages. The disk refuses reads from the
// nth on, for every n that falls inside an insert, an update or a delete:
// the change is told as a read error and undone (never reindexed, which
// would need the table alone); the table stays open; reopened alone it holds
// every record once in every index.
TEST_F(ReadFailure, AReadRefusedInsideAChangeOfASharedTableIsToldAsSuch) {
  enum Op { kInsert, kUpdate, kDelete };
  for (Op op : {kInsert, kUpdate, kDelete}) {
    bool reachedTheEnd = false;
    for (int failFrom = 1; failFrom <= 40 && !reachedTheEnd; ++failFrom) {
      SCOPED_TRACE("op " + std::to_string(op) + ", read " + std::to_string(failFrom));
      std::int32_t before = 0;
      {
        auto a = TBtTable::CreateAndOpen(Dat(), "", -1, false);
        auto b = TBtTable::CreateAndOpen(Dat(), "", -1, false);
        ASSERT_TRUE(a->Active() && b->Active());
        before = a->RecordCount();
        // The other station adds the record to change, and one more after A
        // found it: A's cached pages are stale then.
        const int target = 3000 + static_cast<int>(op) * 100 + failFrom;
        b->ClearRecord(false);
        b->SetAsLongint("Id", target);
        b->SetAsDouble("Value", 1.5);
        ASSERT_EQ(b->Insert(), 0);
        a->ClearRecord(false);
        a->SetAsLongint("Id", target);
        std::string key;
        a->BuildKey(a->RecordBuffer(), 0, key);
        ASSERT_EQ(a->FindEqual(key, 0), 0);
        b->ClearRecord(false);
        b->SetAsLongint("Id", 1000 + static_cast<int>(op) * 100 + failFrom);
        b->SetAsDouble("Value", -failFrom);
        ASSERT_EQ(b->Insert(), 0);
        before += 2;

        FaultyFileApi disk(Files());
        SetFiles(&disk);
        disk.FailFrom(FileOp::kRead, failFrom, winerr::kIoDevice);
        std::string message;
        const std::int32_t status = [&]() -> std::int32_t {
          try {
            switch (op) {
              case kInsert:
                a->ClearRecord(false);
                a->SetAsLongint("Id", 500 + failFrom);
                a->SetAsDouble("Value", 7.5 + failFrom);
                return a->Insert();
              case kUpdate:
                a->SetAsLongint("Id", 600 + failFrom);
                a->SetAsDouble("Value", 99.0 + failFrom);
                return a->Update();
              default:
                return a->Delete();
            }
          } catch (const EbtEngineError& e) {
            message = e.what();
            return e.Code();
          }
        }();
        const int reads = disk.Calls(FileOp::kRead);
        SetFiles(nullptr);
        if (reads < failFrom) {
          ASSERT_EQ(status, 0) << message;
          reachedTheEnd = true;
        } else {
          EXPECT_TRUE(status == kBtCoreReadError || status == kBtIoError)
              << status << " " << StatusText(status) << " " << message;
          EXPECT_EQ(message.find("Indexes damaged"), std::string::npos) << message;
        }
        // Still open under the caller.
        ASSERT_TRUE(a->Active());
        const std::int32_t next = StatusOf([&] { return a->GetFirst(0); });
        EXPECT_NE(next, kBtFileNotOpen);
        EXPECT_NE(next, kBtCoreNotOpen);
      }
      // Alone again: checked (and repaired when marked), every record once.
      auto t = TBtTable::CreateAndOpen(Dat(), "", -1, false);
      ASSERT_TRUE(t->Active()) << t->LastError();
      const std::int32_t count = t->RecordCount();
      const std::int32_t expected = op == kInsert ? before + 1 : op == kDelete ? before - 1 : before;
      EXPECT_TRUE(count == before || count == expected) << count;
      for (int k = 0; k < 2; ++k) {
        int seen = 0;
        for (std::int32_t rc = t->GetFirst(k); rc == 0; rc = t->GetNext()) ++seen;
        EXPECT_EQ(seen, count) << "index " << k;
      }
    }
    EXPECT_TRUE(reachedTheEnd) << "the change never got past the failing reads";
  }
}

}  // namespace
}  // namespace kv
