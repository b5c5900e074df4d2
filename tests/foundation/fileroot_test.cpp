/*
 * Tests the file layer behind kv::TFileRoot and kv::TFile. It covers the block copy engine, block
 * CRC reads, file serial numbers, and TFile's open, read, write, move, copy and string I/O in a
 * scratch folder. The copy engine is checked for compare-before-write, byte limits, two targets
 * and progress reports. Copy-engine tests run on MemFile, an in-memory TFileRoot that counts the
 * bytes written to it, so a test can tell blocks that were only compared from blocks that were
 * rewritten. Failure tests swap in kv::FaultyFileApi through kv::SetFiles and a log sink through
 * kv::syslogout::SetSink, and put both back afterwards.
 */
#include "foundation/fileroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bin2txt.h"
#include "foundation/cp1250.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"
#include "platform/syslogout.h"
#include "support/scratch.h"

using namespace kv::literals;
using kv::testsupport::Pattern;
using kv::testsupport::ReadBytes;
using kv::testsupport::ScratchDir;
using kv::testsupport::WriteBytes;

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// A file in memory that counts the bytes written to it.
class MemFile : public kv::TFileRoot {
 public:
  // Opened is set here because the copy routines fail on a closed file, as the test that clears
  // closed.Opened shows.
  explicit MemFile(std::string bytes = {}) : data(std::move(bytes)) { Opened = true; }
  std::string data;
  // pos may be moved past the end of data; Read then yields 0 bytes and Write grows the string.
  std::int64_t pos = 0;
  // Counts every byte handed to Write, even bytes equal to what was there, so it shows which
  // blocks the engine rewrote.
  std::int64_t written = 0;

  std::int64_t GetPosition() override { return pos; }
  std::int64_t GetSize() override { return static_cast<std::int64_t>(data.size()); }
  std::int64_t Seek(std::int64_t p) override { return pos = p; }
  std::int64_t SeekRelative(std::int64_t d) override { return pos += d; }
  bool Truncate() override {
    // Cuts data at pos, or pads it with zero bytes when pos lies beyond the end.
    data.resize(static_cast<std::size_t>(pos));
    return true;
  }
  bool Read(void* buf, std::uint32_t count, std::uint32_t& done) override {
    // Clamped at 0 so a position past the end reads nothing; for example, size 10, pos 8 and count
    // 3 give avail 2 and done 2.
    const std::int64_t avail = std::max<std::int64_t>(0, GetSize() - pos);
    done = static_cast<std::uint32_t>(std::min<std::int64_t>(count, avail));
    std::memcpy(buf, data.data() + pos, done);
    pos += done;
    return true;
  }
  bool Write(const void* buf, std::uint32_t count, std::uint32_t& done) override {
    // Grows data first, so a write past the end leaves zero bytes between the old end and pos.
    if (pos + count > GetSize()) data.resize(static_cast<std::size_t>(pos + count));
    std::memcpy(data.data() + pos, buf, count);
    pos += count;
    written += count;
    done = count;
    return true;
  }
};

// One call of the progress callback, kept in argument order.
struct Report {
  std::uint8_t phase;
  std::int64_t total, done;
  std::int32_t scaled;
};

// Records every report; answers false to the block report number stop_at.
class Recorder {
 public:
  // With stop_at 0 the callback never answers false, because blocks_ is already 1 at the first
  // comparison.
  explicit Recorder(int stop_at = 0) : stop_at_(stop_at) {}
  std::vector<Report> reports;
  kv::TCopyProgress Proc() {
    return [this](const std::string&, const std::string&, std::uint8_t phase, std::int64_t total, std::int64_t done,
                  std::int32_t scaled) {
      reports.push_back({phase, total, done, scaled});
      // Only block reports advance blocks_. Answering false at the stop_at-th block tells the
      // engine to stop.
      return !(phase == kv::kProgressBlock && ++blocks_ == stop_at_);
    };
  }

 private:
  int stop_at_;
  int blocks_ = 0;
};

// Block reports come after 10 MiB, so 25 MiB is copied as blocks of 10, 10 and 5 MiB. With an
// identical target, written = 5 MiB: the two full blocks were only compared and the 5 MiB tail was
// written. The changed byte at 15 MiB lies in the second block, so that copy writes 10 + 5 = 15
// MiB.
TEST(CopyEngine, IdenticalBlocksOfTheTargetAreOnlyComparedAndTheRestWritten) {
  const std::string bytes = Pattern(25 * kMiB);
  MemFile source(bytes), target(bytes);
  Recorder rec;
  ASSERT_TRUE(source.CopyTo(&target, rec.Proc()));
  EXPECT_EQ(target.written, 5 * kMiB);
  EXPECT_TRUE(target.data == bytes);

  // A target that differs in its second block gets that block written again.
  MemFile changed(bytes);
  changed.data[15 * kMiB] ^= 1;
  ASSERT_TRUE(source.CopyTo(&changed));
  EXPECT_EQ(changed.written, 15 * kMiB);
  EXPECT_TRUE(changed.data == bytes);

  // Only the first CopyTo was given rec.Proc(), so these five reports come from that call alone.
  ASSERT_EQ(rec.reports.size(), 5u);  // start, three blocks, end
  EXPECT_EQ(rec.reports.front().phase, kv::kProgressStart);
  EXPECT_EQ(rec.reports[1].done, 10 * kMiB);
  EXPECT_EQ(rec.reports[1].scaled, 4000);  // 10 of 25 MiB, scale 10000
  EXPECT_EQ(rec.reports.back().phase, kv::kProgressEnd);
  EXPECT_EQ(rec.reports.back().scaled, 10000);
}

// CopyTo leaves the target exactly equal to the source, so extra target bytes are cut off.
// AppendTo writes after the target's end. An empty source appends nothing, but copying it empties
// the target.
TEST(CopyEngine, PlainCopyCutsALongerTargetAndAppendKeepsIt) {
  MemFile source("abc"), target("0123456789");
  ASSERT_TRUE(source.CopyTo(&target));
  EXPECT_EQ(target.data, "abc");
  MemFile appended("0123456789");
  ASSERT_TRUE(source.AppendTo(&appended));
  EXPECT_EQ(appended.data, "0123456789abc");
  MemFile empty_source, kept("xyz");
  ASSERT_TRUE(empty_source.AppendTo(&kept));
  EXPECT_EQ(kept.data, "xyz");
  ASSERT_TRUE(empty_source.CopyTo(&kept));
  EXPECT_EQ(kept.data, "");
}

// Copies 3 bytes from position 4, so the source position ends at 4 + 3 = 7 and the target's old
// bytes are gone.
TEST(CopyEngine, ByteLimitFromTheSourcePosition) {
  MemFile source("0123456789"), target("old");
  source.Seek(4);
  ASSERT_TRUE(source.CopyEngine(&source, &target, nullptr, false, true, 3, {}));
  EXPECT_EQ(target.data, "456");
  EXPECT_EQ(source.GetPosition(), 7);
  // Fewer bytes left than the limit: what is left is copied.
  MemFile rest;
  source.Seek(8);
  ASSERT_TRUE(source.CopyEngine(&source, &rest, nullptr, false, true, 3, {}));
  EXPECT_EQ(rest.data, "89");
}

// Appending to two targets works only when they have equal sizes: 1 byte and 2 bytes are refused,
// and the longer target is left untouched. A closed file on either side also fails.
TEST(CopyEngine, TwoTargetsGetTheSameBytesAndAppendNeedsEqualSizes) {
  MemFile source("data"), a("1"), b("2");
  ASSERT_TRUE(source.CopyWithDefaults(&source, &a, &b, true, {}));
  EXPECT_EQ(a.data, "1data");
  EXPECT_EQ(b.data, "2data");
  MemFile longer("22");
  EXPECT_FALSE(source.CopyWithDefaults(&source, &a, &longer, true, {}));
  EXPECT_EQ(longer.data, "22");
  MemFile closed;
  closed.Opened = false;
  EXPECT_FALSE(source.CopyTo(&closed));
  EXPECT_FALSE(closed.CopyTo(&a));
}

// The first block report answers false. Only that 10 MiB block of the 12 MiB reaches the target,
// yet an end report still follows it.
TEST(CopyEngine, ProgressAnsweringFalseStopsAtThatBlockAndTheEndIsStillReported) {
  const std::string bytes = Pattern(12 * kMiB);
  MemFile source(bytes), target;
  Recorder rec(1);
  EXPECT_FALSE(source.CopyTo(&target, rec.Proc()));
  EXPECT_EQ(target.data.size(), static_cast<std::size_t>(10 * kMiB));
  ASSERT_EQ(rec.reports.size(), 3u);
  EXPECT_EQ(rec.reports[1].phase, kv::kProgressBlock);
  EXPECT_EQ(rec.reports[2].phase, kv::kProgressEnd);
}

// With whole-file progress, a copy starting at 600 is announced as a resume. The done values count
// from the file start: 600, then 900 after 300 bytes, with scaled = 900 * 100 / 1000 = 90. Because
// 900 < 1000, the last report is a block report with total 1000, not an end.
TEST(CopyEngine, ProgressOverTheWholeFileAnnouncesAResumptionAndAnEarlyEnd) {
  MemFile source(Pattern(1000)), target;
  source.ProgressOverWholeFile = true;
  source.ProgressScale = 100;
  source.Seek(600);
  Recorder rec;
  ASSERT_TRUE(source.CopyEngine(&source, &target, nullptr, false, true, 300, rec.Proc()));
  ASSERT_EQ(rec.reports.size(), 4u);
  EXPECT_EQ(rec.reports[0].phase, kv::kProgressResume);
  EXPECT_EQ(rec.reports[1].phase, kv::kProgressBlock);
  EXPECT_EQ(rec.reports[1].done, 600);
  EXPECT_EQ(rec.reports[2].done, 900);
  EXPECT_EQ(rec.reports[2].scaled, 90);
  EXPECT_EQ(rec.reports[3].phase, kv::kProgressBlock);  // ended below the whole file
  EXPECT_EQ(rec.reports[3].total, 1000);
}

// Without an expected CRC, the block is read, its CRC is returned and the position goes back to
// where it was. With a matching expected value, the position stays after the block. At the end of
// the file nothing is read, done is 0 and nullopt comes back. ReadBlockCrcAt reads from offset 0
// whatever the current position is, and leaves the position there.
TEST(BlockCrc, PositionStaysBehindOnlyAMatchingBlock) {
  MemFile f("123456789xyz");
  std::uint32_t done = 0;
  const auto crc = f.ReadBlockCrc(9, done, std::nullopt);
  ASSERT_TRUE(crc.has_value());
  EXPECT_EQ(*crc, 0x340BC6D9u);
  EXPECT_EQ(f.GetPosition(), 0);
  EXPECT_EQ(f.ReadBlockCrc(9, done, 0x340BC6D9u), 0x340BC6D9u);
  EXPECT_EQ(f.GetPosition(), 9);
  f.Seek(12);
  EXPECT_EQ(f.ReadBlockCrc(4, done, std::nullopt), std::nullopt);
  EXPECT_EQ(done, 0u);
  f.Seek(5);
  EXPECT_EQ(f.ReadBlockCrcAt(9, done, 0), 0x340BC6D9u);
  EXPECT_EQ(f.GetPosition(), 0);
}

// NextFileSerial adds one, and 0x7FFFFFFE is followed by 1, not 0. Two TFile objects get different
// serials.
TEST(FileSerial, CountsUpAndWrapsAfter7FFFFFFE) {
  EXPECT_EQ(kv::NextFileSerial(0), 1u);
  EXPECT_EQ(kv::NextFileSerial(0x7FFFFFFDu), 0x7FFFFFFEu);
  EXPECT_EQ(kv::NextFileSerial(0x7FFFFFFEu), 1u);
  kv::TFile a, b;
  EXPECT_NE(a.Serial, b.Serial);
}

class TFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// Rewrite creates the missing folder and opens with Mode 2. Seek(5) then Truncate leaves "hello",
// and SeekRelative(-5) returns to 0. After Close, calls fail with kFileNotOpen and GetPosition
// gives -1. Open failures store a kv::winerr code that ErrorText turns into the system's message.
TEST_F(TFileTest, ReadWriteSeekTruncateAndTheClosedFileErrors) {
  kv::TFile f;
  const std::string name = dir / "sub/a.bin";
  ASSERT_TRUE(f.Rewrite(name));  // makes the folder
  EXPECT_EQ(f.Mode, 2u);
  std::uint32_t done = 0;
  ASSERT_TRUE(f.Write("hello world", 11, done));
  EXPECT_EQ(f.GetSize(), 11);
  EXPECT_EQ(f.Seek(5), 5);
  ASSERT_TRUE(f.Truncate());
  EXPECT_EQ(f.SeekRelative(-5), 0);
  char buf[16] = {};
  ASSERT_TRUE(f.Read(buf, sizeof buf, done));
  EXPECT_EQ(std::string(buf, done), "hello");
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(f.LastError, 0u);

  EXPECT_FALSE(f.Close());
  EXPECT_EQ(f.LastError, kv::kFileNotOpen);
  EXPECT_EQ(f.GetPosition(), -1);
  EXPECT_FALSE(f.Read(buf, 1, done));
  EXPECT_EQ(f.LastError, kv::kFileNotOpen);

  EXPECT_FALSE(f.Open(dir / "missing", 0));
  EXPECT_EQ(f.LastError, kv::winerr::kFileNotFound);
  EXPECT_EQ(kv::ErrorText(f.LastError), "No such file or directory");
  EXPECT_FALSE(f.Open(dir.path().string(), 0));  // a folder is no file
  EXPECT_FALSE(f.Opened);
}

// Mode 0 opens read-only, so Write fails and sets LastError. Mode 2 opens for writing without
// truncating, so "x" replaces only the first byte.
TEST_F(TFileTest, OpenReadOnlyRefusesWrites) {
  WriteBytes(dir / "r", "abc");
  kv::TFile f;
  ASSERT_TRUE(f.Open(dir / "r", 0));
  std::uint32_t done = 0;
  EXPECT_FALSE(f.Write("x", 1, done));
  EXPECT_NE(f.LastError, 0u);
  ASSERT_TRUE(f.Open(dir / "r", 2));
  EXPECT_TRUE(f.Write("x", 1, done));
  f.Close();
  EXPECT_EQ(ReadBytes(dir / "r"), "xbc");
}

// The name given to Open carries '?' where the real name has a character with no CP1250 form, and
// the file is still found.
TEST_F(TFileTest, NameWithoutACp1250FormIsOpenedByItsShownName) {
  WriteBytes(dir / "zh\xD0\x96.txt", "wide");  // Cyrillic Zhe: not in CP1250
  kv::TFile f;
  ASSERT_TRUE(f.Open(dir / "zh?.txt", 0));
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_GT(f.GetFileDate(), 40000.0);
}

// Filled by CaptureLog with (priority, message) pairs once it is installed as the log sink; each
// test clears it first.
std::vector<std::pair<int, std::string>> gLog;
void CaptureLog(const std::string&, int priority, const std::string& message) { gLog.emplace_back(priority, message); }

// The first write fails with disk-full after 2 bytes, so done becomes 2 rather than the 99 set
// before. That failure and the later write to the closed file each log one LOG_ERR line naming the
// file.
TEST_F(TFileTest, AFailedWriteIsLoggedWithItsCauseAndNeverReportedAsSuccess) {
  kv::FaultyFileApi faulty(kv::Files());
  const auto old_files = kv::SetFiles(&faulty);
  const auto old_sink = kv::syslogout::SetSink(&CaptureLog);
  gLog.clear();
  kv::TFile f;
  const std::string name = dir / "w";
  ASSERT_TRUE(f.Rewrite(name));
  faulty.FailNth(kv::FileOp::kWrite, 1, kv::winerr::kDiskFull, 2);
  std::uint32_t done = 99;
  EXPECT_FALSE(f.Write("abcd", 4, done));
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(f.LastError, kv::winerr::kDiskFull);
  EXPECT_EQ(kv::ErrorText(f.LastError), "No space left on device");
  f.Close();
  EXPECT_FALSE(f.Write("abcd", 4, done));
  // Restored before the assertions: a failing ASSERT returns from the test and would otherwise
  // leave the faulty layer and the capture sink installed.
  kv::SetFiles(old_files);
  kv::syslogout::SetSink(old_sink);
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], (std::pair<int, std::string>{LOG_ERR, "Cannot write to file; request=4, written=2, status=112, fname=" + name}));
  EXPECT_EQ(gLog[1], (std::pair<int, std::string>{LOG_ERR, "Cannot write to closed file; " + name}));
}

// The block is read from offset 2, so success leaves the position at 2 + 9 = 11. A CRC mismatch or
// a short read returns -1, writes nothing and keeps the position at 1.
TEST_F(TFileTest, CopyBlockToChecksTheCrcAndKeepsThePositionOnRefusal) {
  WriteBytes(dir / "s", "xx123456789yy");
  kv::TFile f;
  ASSERT_TRUE(f.Open(dir / "s", 0));
  f.Seek(1);
  MemFile t1, t2;
  EXPECT_EQ(f.CopyBlockTo(9, &t1, 0x12345678u, 2), -1);
  EXPECT_EQ(f.GetPosition(), 1);
  EXPECT_EQ(f.CopyBlockTo(20, &t1, std::nullopt, 2), -1);  // short read
  EXPECT_EQ(f.GetPosition(), 1);
  EXPECT_EQ(t1.data, "");
  EXPECT_EQ(f.CopyBlockToBoth(9, &t1, 0x340BC6D9u, &t2, 2), 9);
  EXPECT_EQ(f.GetPosition(), 11);
  EXPECT_EQ(t1.data, "123456789");
  EXPECT_EQ(t2.data, "123456789");
}

// MoveFile replaces an existing target. A missing source fails and keeps the target. Two
// hard-linked names of one file are refused, so both names keep their data.
TEST_F(TFileTest, MoveReplacesTheTargetInOneStepAndRefusesToLoseData) {
  kv::TFile f;
  WriteBytes(dir / "a", "A");
  WriteBytes(dir / "b", "B");
  ASSERT_TRUE(f.MoveFile(dir / "a", dir / "b"));
  EXPECT_EQ(ReadBytes(dir / "b"), "A");
  EXPECT_FALSE(kv::PathExists(dir / "a"));

  EXPECT_FALSE(f.MoveFile(dir / "a", dir / "b"));  // the source is gone
  EXPECT_EQ(ReadBytes(dir / "b"), "A");
  ASSERT_EQ(::link((dir / "b").c_str(), (dir / "c").c_str()), 0);
  EXPECT_FALSE(f.MoveFile(dir / "c", dir / "b"));  // two names of one file
  EXPECT_EQ(ReadBytes(dir / "b"), "A");
  EXPECT_EQ(ReadBytes(dir / "c"), "A");
}

// Each pass fails only the nth write. The source needs two block writes, so passes 1 and 2 fail
// and pass 3 succeeds, giving failures == 2. After each failure the target keeps its old text and
// the folder holds only dst and src, so no partial file is left. ASSERT_LT bounds the loop.
TEST_F(TFileTest, CopyFileLeavesTheOldTargetWhenAnyWriteFails) {
  const std::string source = Pattern(12 * kMiB + 5, 7);  // two block writes
  WriteBytes(dir / "src", source);
  WriteBytes(dir / "dst", "old target");
  kv::FaultyFileApi faulty(kv::Files());
  const auto old_files = kv::SetFiles(&faulty);
  const auto old_sink = kv::syslogout::SetSink(&CaptureLog);
  kv::TFile f;
  int failures = 0;
  for (int nth = 1;; ++nth) {
    faulty.ClearFaults();
    faulty.ResetCounts();
    faulty.FailNth(kv::FileOp::kWrite, nth, kv::winerr::kDiskFull, 100);
    if (f.CopyFile(dir / "src", dir / "dst")) break;
    ++failures;
    ASSERT_EQ(ReadBytes(dir / "dst"), "old target") << "write " << nth;
    ASSERT_EQ(dir.Names(), (std::vector<std::string>{"dst", "src"})) << "write " << nth;
    ASSERT_LT(nth, 100);
  }
  kv::SetFiles(old_files);
  kv::syslogout::SetSink(old_sink);
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(ReadBytes(dir / "dst") == source);
}

// CopyFile is refused for a missing source, for the target itself, for a hard link or symlink to
// it, and for a folder target; in every case the target keeps its bytes.
TEST_F(TFileTest, CopyFileRefusesAMissingSourceAndTheSourceItself) {
  kv::TFile f;
  WriteBytes(dir / "dst", "keep");
  EXPECT_FALSE(f.CopyFile(dir / "missing", dir / "dst"));
  EXPECT_EQ(ReadBytes(dir / "dst"), "keep");
  EXPECT_FALSE(f.CopyFile(dir / "dst", dir / "dst"));
  ASSERT_EQ(::link((dir / "dst").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("dst", (dir / "soft").c_str()), 0);
  EXPECT_FALSE(f.CopyFile(dir / "hard", dir / "dst"));
  EXPECT_FALSE(f.CopyFile(dir / "dst", dir / "soft"));
  EXPECT_FALSE(f.CopyFile(dir / "dst", dir.path().string()));
  EXPECT_EQ(ReadBytes(dir / "dst"), "keep");
}

// SaveStrings creates the folder and ends every line with CRLF, the empty and last lines included.
// LoadStrings gives back the same list, and an empty list for a missing file.
TEST_F(TFileTest, StringsRoundTripWithCrLf) {
  kv::TFile f;
  const std::vector<std::string> lines{"první"_cp, "", "třetí"_cp};
  ASSERT_TRUE(f.SaveStrings(lines, dir / "new/lines.txt"));
  EXPECT_EQ(ReadBytes(dir / "new/lines.txt"), "první\r\n\r\ntřetí\r\n"_cp);
  EXPECT_EQ(f.LoadStrings(dir / "new/lines.txt"), lines);
  EXPECT_TRUE(f.LoadStrings(dir / "missing").empty());
}

// The inner block closes the stream before the file is read back. SetSize(4) cuts the file, so
// reading 8 bytes from position 1 gets 3. Open and create failures throw EFOpenError and
// EFCreateError, whose text quotes the name and the system message.
TEST_F(TFileTest, UnicodeStreamReadsWritesAndRaisesWithTheCause) {
  {
    kv::TUnicodeFileStream s(dir / "s.bin", kv::fmCreate);
    EXPECT_EQ(s.Write("abcdef", 6), 6);
    s.SetSize(4);
    EXPECT_EQ(s.Size(), 4);
    s.SetPosition(1);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "bcd");
  }
  EXPECT_EQ(ReadBytes(dir / "s.bin"), "abcd");
  try {
    kv::TUnicodeFileStream s(dir / "missing", 0x40);
    ADD_FAILURE() << "opened a missing file";
  } catch (const kv::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (dir / "missing") + "\". No such file or directory");
  }
  try {
    kv::TUnicodeFileStream s(dir / "no/such/folder", kv::fmCreate);
    ADD_FAILURE() << "created a file in a missing folder";
  } catch (const kv::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + (dir / "no/such/folder") + "\". No such file or directory");
  }
}

}  // namespace
