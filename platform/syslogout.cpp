/*
 * Passes one message to the system log after Readable has cleaned it, through a replaceable sink
 * that defaults to the system logger. The system sink keeps the ident in a unit-wide string under
 * a mutex and reopens the log only when the ident changes, because openlog keeps a pointer to that
 * string.
 */
#include "platform/syslogout.h"

#include <syslog.h>

#include <algorithm>
#include <mutex>

namespace kv::syslogout {
namespace {

std::mutex gMutex;
std::string gIdent;  // openlog keeps a pointer into it

void SystemSink(const std::string& ident, int priority, const std::string& message) {
  const std::lock_guard lock(gMutex);
  // An empty gIdent means the log has not been opened yet. An empty ident opens the log under the
  // built-in default name.
  if (gIdent != ident || gIdent.empty()) {
    ::closelog();
    gIdent = ident.empty() ? std::string("kalvento") : ident;
    ::openlog(gIdent.c_str(), LOG_PID, LOG_USER);
  }
  ::syslog(LOG_USER | priority, "%s", message.c_str());
}

Sink gSink = &SystemSink;

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string Readable(const std::string& message) {
  std::size_t begin = 0, end = message.size();
  while (begin < end && IsBreak(message[begin])) ++begin;
  while (end > begin && IsBreak(message[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c == '\r') {
      out += '\n';
      // A CR LF pair yields one LF, so "A\r\nB" becomes "A\nB".
      if (i + 1 < end && message[i + 1] == '\n') ++i;
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < end && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080 .. U+009F, the second row of control characters
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Write(const std::string& ident, int priority, const std::string& message) {
  // LOG_EMERG (0) is raised to LOG_ALERT (1), and values above LOG_DEBUG (7) drop to 7. The sink,
  // a test sink included, always receives the cleaned text.
  gSink(ident, std::clamp(priority, static_cast<int>(LOG_ALERT), static_cast<int>(LOG_DEBUG)), Readable(message));
}

Sink SetSink(Sink sink) {
  Sink old = gSink;
  gSink = sink ? sink : &SystemSink;
  return old;
}

}  // namespace kv::syslogout
