/*
 * Sends text to syslog under an identity derived from the program's name, translating the
 * program's log levels into syslog priorities. Text is wrapped in CR LF lines and converted from
 * CP1250 to UTF-8 before it is written; MakeEventId builds a numeric event id from a level and a
 * code.
 */
#include "foundation/logger.h"

#include <syslog.h>

#include "foundation/StrFunc.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "platform/syslogout.h"

namespace kv {

std::uint32_t MakeEventId(std::uint16_t level, std::uint16_t code) {
  std::uint32_t severity = 0;
  switch (level) {
    case 0: case 2: case 3: severity = 3; break;
    case 1: case 4: severity = 2; break;
    case 5: case 6: case 7: severity = 1; break;
    default: severity = 0; break;
  }
  // The severity goes in the top two bits and bit 29 is always set. For example, level 3 with code
  // 40 gives 0xC0000000 | 0x20000000 | 40 = 0xE0000028.
  return (severity << 30) | (1u << 29) | code;
}

int LogPriority(std::uint16_t level) {
  switch (level) {
    case kLogUnstable:  // "unstable" is as close as this program comes to an emergency
    case kLogAlert: return LOG_ALERT;
    case kLogCritical: return LOG_CRIT;
    case kLogError: return LOG_ERR;
    case kLogWarning: return LOG_WARNING;
    case kLogNotice: return LOG_NOTICE;
    case kLogInfo: return LOG_INFO;
    case kLogDebug: return LOG_DEBUG;
    default: return LOG_INFO;
  }
}

const std::string& LogIdent() {
  // The identity is worked out once, on the first call, and then reused; an empty program name
  // falls back to "kalvento".
  static const std::string ident = [] {
    const std::string name = Cp1250ToUtf8(StrFunc::JustName(ProgramPathResolved()));
    return (name.empty() ? std::string("kalvento") : name) + ".log";
  }();
  return ident;
}

std::string EventText(std::string_view text) {
  std::string out = "\r\n\r\n";
  out.append(text);
  out += "\r\n";
  return out;
}

// The code is not used here, so only the level and the text reach syslog.
void Log(std::uint16_t level, std::uint16_t /*code*/, std::string_view text) {
  try {
    syslogout::Write(LogIdent(), LogPriority(level), Cp1250ToUtf8(EventText(text)));
  } catch (...) {
    // Logging never disturbs the caller (out of memory included).
  }
}

}  // namespace kv
