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
  if (gIdent != ident || gIdent.empty()) {
    ::closelog();
    gIdent = ident.empty() ? std::string("kalvento") : ident;
    ::openlog(gIdent.c_str(), LOG_PID, LOG_USER);
  }
  ::syslog(LOG_USER | priority, "%s", message.c_str());
}

Sink gSink = &SystemSink;

}  // namespace

void Write(const std::string& ident, int priority, const std::string& message) {
  gSink(ident, std::clamp(priority, static_cast<int>(LOG_ALERT), static_cast<int>(LOG_DEBUG)), message);
}

Sink SetSink(Sink sink) {
  Sink old = gSink;
  gSink = sink ? sink : &SystemSink;
  return old;
}

}  // namespace kv::syslogout
