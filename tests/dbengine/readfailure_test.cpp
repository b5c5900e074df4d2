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

}  // namespace
}  // namespace kv
