/*
 * Tests the logger and the syslog output by installing Capture as the sink, so each written entry
 * lands in gEntries rather than in the system log. SetSink returns the sink it replaced, and every
 * test puts that one back. The cases cover how levels map to priorities, how event identifiers are
 * built, the text and ident that reach the sink, how EventText frames text, and how Write handles
 * control characters and out-of-range priorities.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "foundation/cp1250.h"
#include "foundation/logger.h"
#include "platform/syslogout.h"

using namespace kv::literals;

namespace {

struct Entry {
  std::string ident;
  int priority;
  std::string message;
};
// Capture is handed over as a bare function address, so what it records is kept here; each test
// clears it before writing.
std::vector<Entry> gEntries;

void Capture(const std::string& ident, int priority, const std::string& message) {
  gEntries.push_back({ident, priority, message});
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gEntries.clear();
    old_ = kv::syslogout::SetSink(&Capture);
  }
  void TearDown() override { kv::syslogout::SetSink(old_); }
  kv::syslogout::Sink old_ = nullptr;
};

TEST_F(LoggerTest, LevelsMapToPrioritiesAndNoneIsAnEmergency) {
  // Levels 0 and 1 both give LOG_ALERT, and every level above 7, up to 65535, gives LOG_INFO.
  const struct {
    std::uint16_t level;
    int priority;
  } cases[] = {{0, LOG_ALERT},   {1, LOG_ALERT},  {2, LOG_CRIT}, {3, LOG_ERR},   {4, LOG_WARNING},
               {5, LOG_NOTICE},  {6, LOG_INFO},   {7, LOG_DEBUG}, {8, LOG_INFO}, {9, LOG_INFO}, {65535, LOG_INFO}};
  for (const auto& c : cases) {
    kv::Log(c.level, 0, "x");
    ASSERT_FALSE(gEntries.empty());
    EXPECT_EQ(gEntries.back().priority, c.priority) << "level " << c.level;
  }
  // An unsigned counter can pass 0xFFFF and stop; a uint16_t counter would wrap to 0 and loop
  // forever.
  for (unsigned level = 0; level <= 0xFFFF; ++level) {
    ASSERT_NE(kv::LogPriority(static_cast<std::uint16_t>(level)), LOG_EMERG) << level;
  }
}

TEST_F(LoggerTest, EventIdentifierCarriesSeverityCustomerBitAndCode) {
  const struct {
    std::uint16_t level, code;
    std::uint32_t id;
  } cases[] = {{0, 0, 0xE0000000u}, {2, 0, 0xE0000000u}, {3, 40, 0xE0000028u}, {1, 0, 0xA0000000u},
               {4, 0xFFFF, 0xA000FFFFu}, {5, 0, 0x60000000u}, {7, 1, 0x60000001u}, {9, 0, 0x20000000u}};
  // The code fills the low 16 bits and the level picks the top bits: level 3 with code 40 gives
  // 0xE0000028, 40 being 0x28, while levels 1 and 4 give 0xA0000000 and level 9 gives 0x20000000.
  for (const auto& c : cases) EXPECT_EQ(kv::MakeEventId(c.level, c.code), c.id) << c.level << "/" << c.code;
}

TEST_F(LoggerTest, TextReachesTheLogAsUtf8UnderTheProgramName) {
  kv::Log(kv::kLogError, 40, "Soubor nelze zapsat: Čeština"_cp);
  kv::Log(kv::kLogInfo, 0, "");
  ASSERT_EQ(gEntries.size(), 2u);
  EXPECT_EQ(gEntries[0].message, "Soubor nelze zapsat: Čeština");
  EXPECT_EQ(gEntries[0].ident, "foundation_logger_test.log");
  EXPECT_EQ(gEntries[1].message, "");
}

TEST(EventText, FramesTheTextWithTwoLineBreaksBeforeAndOneAfter) {
  EXPECT_EQ(kv::EventText(""), "\r\n\r\n\r\n");
  EXPECT_EQ(kv::EventText("a\r\nb"), "\r\n\r\na\r\nb\r\n");
}

// journald files an entry holding CR (or any control character but LF and
// TAB) as binary data; what goes out must stay text.
TEST(SyslogOut, SendsTextWithoutControlCharacters) {
  // Each CRLF or lone CR becomes LF, and the framing breaks at both ends are dropped; other C0
  // controls, DEL and UTF-8 C1 controls each become a space, while TAB and other UTF-8 text stay.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\r\n\r\nSoubor nelze zapsat\r\n", "Soubor nelze zapsat"},
      {"\r\n\r\nprvni\r\ndruhy\rtreti\r\n", "prvni\ndruhy\ntreti"},
      {"\r\n\r\n\r\n", ""},
      {"a\x01" "b\x1b[31mc\x7f\td", "a b [31mc \td"},
      {"x\xC2\x81y\xC2\x9F\xC2\xA0\xC4\x8D", "x y \xC2\xA0\xC4\x8D"},  // U+0081, U+009F; U+00A0 and č stay
  };
  for (const auto& c : cases) {
    gEntries.clear();
    const auto old = kv::syslogout::SetSink(&Capture);
    kv::syslogout::Write("x", LOG_INFO, c.in);
    kv::syslogout::SetSink(old);
    ASSERT_EQ(gEntries.size(), 1u);
    EXPECT_EQ(gEntries[0].message, c.out) << c.in;
    for (char ch : gEntries[0].message)
      EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n' || ch == '\t') << c.in;
  }
}

// LOG_EMERG is raised to LOG_ALERT, and 99, beyond any priority, is lowered to LOG_DEBUG.
TEST(SyslogOut, PriorityIsClampedBelowEmergency) {
  gEntries.clear();
  const auto old = kv::syslogout::SetSink(&Capture);
  kv::syslogout::Write("x", LOG_EMERG, "a");
  kv::syslogout::Write("x", 99, "b");
  kv::syslogout::SetSink(old);
  ASSERT_EQ(gEntries.size(), 2u);
  EXPECT_EQ(gEntries[0].priority, LOG_ALERT);
  EXPECT_EQ(gEntries[1].priority, LOG_DEBUG);
}

}  // namespace
