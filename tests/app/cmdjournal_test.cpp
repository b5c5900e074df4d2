#include "app/cmdjournal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/support/storefixture.h"
#include "settings/support/tempfiles.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

CommandJournal FullNote() {
  CommandJournal j;
  j.command = JournalCommand::kModeChange;
  j.phase = 1;
  j.fromDay = -5;
  j.days = {153000, 153001, 160000};
  SettlementModeRecord before;
  before.OdData = 152000;
  before.VykupMW = -13;
  before.AktVB = true;
  before.NakupMW = 3000;
  before.DistrMW = 1500;
  j.modeBefore = before;
  j.fileName = "C:/data/pnd září.csv";
  return j;
}

TEST(CommandJournal, EveryFieldComesBack) {
  for (const CommandJournal& j : {CommandJournal{}, FullNote()}) {
    CommandJournal back;
    ASSERT_TRUE(DecodeJournal(EncodeJournal(j), back));
    EXPECT_EQ(back, j);
  }
}

TEST(CommandJournal, ANoteThatIsNotWholeIsRefused) {
  const std::string good = EncodeJournal(FullNote());
  CommandJournal out;
  // Every cut, every single flipped bit of a few bytes, and extra bytes.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(DecodeJournal(good.substr(0, n), out)) << n;
  for (std::size_t i : {std::size_t{0}, std::size_t{6}, std::size_t{13}, good.size() / 2, good.size() - 1}) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x10);
    EXPECT_FALSE(DecodeJournal(bad, out)) << i;
  }
  EXPECT_FALSE(DecodeJournal(good + "x", out));
}

TEST(CommandJournal, WrittenReadAndRemovedInTheDataFolder) {
  TempDir dir;
  const std::string folder = Utf8ToCp1250(dir.path().string()) + "/";
  CommandJournal j;
  EXPECT_EQ(ReadJournal(folder, j), JournalState::kNone);
  ASSERT_TRUE(WriteJournal(folder, FullNote()));
  ASSERT_EQ(ReadJournal(folder, j), JournalState::kFound);
  EXPECT_EQ(j, FullNote());
  ASSERT_TRUE(RemoveJournal(folder));
  EXPECT_EQ(ReadJournal(folder, j), JournalState::kNone);

  // A temporary note of an interrupted write never counted and goes.
  WriteBytes(dir.path() / "kalvento.jnl.kvtmp", EncodeJournal(FullNote()).substr(0, 10));
  EXPECT_EQ(ReadJournal(folder, j), JournalState::kNone);
  EXPECT_FALSE(fs::exists(dir.path() / "kalvento.jnl.kvtmp"));

  // A note damaged on disk is told apart from none.
  WriteBytes(dir.path() / "kalvento.jnl", EncodeJournal(FullNote()).substr(0, 20));
  EXPECT_EQ(ReadJournal(folder, j), JournalState::kDamaged);
}

TEST(CommandLock, OneHolderAtATime) {
  TempDir dir;
  const std::string folder = Utf8ToCp1250(dir.path().string()) + "/";
  CommandLock first, second;
  ASSERT_TRUE(first.Acquire(folder, 0));
  EXPECT_FALSE(second.Acquire(folder, 60));
  first.Release();
  EXPECT_TRUE(second.Acquire(folder, 0));
}

}  // namespace
}  // namespace kv
