#include "app/cmdjournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/support/storefixture.h"
#include "foundation/bin2txt.h"
#include "platform/posixfile.h"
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
  j.modeBeforeTail = std::string("\xA5\0\x5A\xFF", 4);
  j.fileName = "C:/data/pnd září.csv";
  j.expected = SourceFingerprint{59, 0xDEADBEEF, 3, 17, 2, 0x80000001};
  return j;
}

// A note as an earlier format wrote it: the first before notes named their
// tables, the second before they kept the mode's bytes past the layout. Its
// modes are left out.
std::string OlderFormatNote(const CommandJournal& j, int version) {
  std::string out = "KVCJ";
  auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<std::uint64_t>(version), 2);
  put(static_cast<std::uint8_t>(j.command), 1);
  put(j.phase, 1);
  put(static_cast<std::uint32_t>(j.fromDay), 4);
  put(j.days.size(), 4);
  for (std::int32_t d : j.days) put(static_cast<std::uint32_t>(d), 4);
  put(0, 1);
  out.append(2 * SettlementModeRecord::kSize, '\0');
  put(j.fileName.size(), 2);
  out += j.fileName;
  if (version == 2) {
    const SourceFingerprint f = j.expected.value_or(SourceFingerprint{});
    put(j.expected ? 1 : 0, 1);
    for (std::uint32_t v : {f.rawCount, f.rawCrc, f.pndCount, f.pndCrc, f.modeCount, f.modeCrc}) put(v, 4);
  }
  put(Crc32(out), 4);
  return out;
}

std::string FirstFormatNote(const CommandJournal& j) { return OlderFormatNote(j, 1); }

CommandJournal DatesOnlyNote() {
  CommandJournal j = FullNote();
  j.expected->dayDatesOnly = true;
  return j;
}

TEST(CommandJournal, EveryFieldComesBack) {
  // A note of the third format keeps its meaning when written back.
  for (const CommandJournal& j : {CommandJournal{}, FullNote(), DatesOnlyNote()}) {
    CommandJournal back;
    ASSERT_TRUE(DecodeJournal(EncodeJournal(j), back));
    EXPECT_EQ(back, j);
  }
}

// A note left by the program before notes named their tables is still
// settled: it is read with its command, days and file, naming no tables.
TEST(CommandJournal, ANoteOfTheFirstFormatIsReadWithoutExpectedTables) {
  CommandJournal old;
  old.command = JournalCommand::kPortalImport;
  old.days = {153000, 153001};
  old.fileName = "mar.csv";
  CommandJournal back;
  ASSERT_TRUE(DecodeJournal(FirstFormatNote(old), back));
  EXPECT_EQ(back, old);
  EXPECT_FALSE(back.expected);
  // A phase no program writes is no note.
  CommandJournal unknown = FullNote();
  unknown.phase = 3;
  EXPECT_FALSE(DecodeJournal(EncodeJournal(unknown), back));
}

// A note of the second format names its tables but has no bytes of the mode
// past the layout: read with its tables, the mode's record then kept as the
// table holds it.
TEST(CommandJournal, ANoteOfTheSecondFormatIsReadWithItsTables) {
  CommandJournal old;
  old.command = JournalCommand::kDelete;
  old.phase = 1;
  old.fromDay = 153000;
  // Its days' check sums cover their dates only.
  old.expected = SourceFingerprint{59, 0xDEADBEEF, 3, 17, 2, 0x80000001, true};
  CommandJournal back;
  ASSERT_TRUE(DecodeJournal(OlderFormatNote(old, 2), back));
  EXPECT_EQ(back, old);
  EXPECT_TRUE(back.modeBeforeTail.empty());
  // Without its block of tables it is no note of that format.
  std::string cut = OlderFormatNote(old, 1);
  cut[4] = 2;
  const std::string body = cut.substr(0, cut.size() - 4);
  std::string recrc = body;
  for (int i = 0; i < 4; ++i) recrc.push_back(static_cast<char>((Crc32(body) >> (8 * i)) & 0xFF));
  EXPECT_FALSE(DecodeJournal(recrc, back));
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

// Tells the test, once, that this process waits for the lock; then sleeps
// as long as the process was given.
int gWaitingPipe = -1;
int gSleepUs = 0;
void TellWaitingAndSleep(int) {
  if (gWaitingPipe >= 0) {
    (void)!::write(gWaitingPipe, "w", 1);
    ::close(gWaitingPipe);
    gWaitingPipe = -1;
  }
  ::usleep(static_cast<useconds_t>(gSleepUs));
}

// A program that comes while another waits for the lock never takes it
// first, however much more often it looks: A holds the lock, B waits (and
// looks seldom), C comes later (and looks all the time); when A lets go, B
// has it before C. Each is a process of its own: a forked copy of a holder's
// descriptor would hold its lock too.
TEST(CommandLock, ANewcomerNeverOvertakesAWaiter) {
  TempDir dir;
  const std::string folder = Utf8ToCp1250(dir.path().string()) + "/";
  const std::string order = (dir.path() / "order").string();
  // A: holds the lock from the byte on `ready` until `release` ends.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t a = ::fork();
  ASSERT_GE(a, 0);
  if (a == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    CommandLock lock;
    if (!lock.Acquire(folder, 0)) ::_exit(2);
    (void)!::write(ready[1], "h", 1);
    char c;
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1) << "A never held the lock";
  // A waiter that sleeps sleepUs between its looks and writes its name into
  // the order file once it has the lock; returned once it waits.
  auto start = [&](char name, int sleepUs) {
    int waiting[2];
    EXPECT_EQ(::pipe(waiting), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(waiting[0]);
      ::close(release[1]);
      gWaitingPipe = waiting[1];
      gSleepUs = sleepUs;
      SetSleep(&TellWaitingAndSleep);
      CommandLock lock;
      if (!lock.Acquire(folder, 1 << 30)) ::_exit(2);
      const int fd = ::open(order.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const bool written = fd >= 0 && ::write(fd, &name, 1) == 1;
      ::_exit(written ? 0 : 3);
    }
    ::close(waiting[1]);
    char c = 0;
    EXPECT_EQ(::read(waiting[0], &c, 1), 1) << name << " never waited";
    ::close(waiting[0]);
    return pid;
  };
  const pid_t b = start('B', 200000);
  const pid_t c = start('C', 1000);
  ::close(release[1]);  // A lets go
  for (pid_t pid : {a, b, c}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pid;
  }
  EXPECT_EQ(ReadBytes(dir.path() / "order"), "BC");
}

}  // namespace
}  // namespace kv
