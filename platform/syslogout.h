// syslogout: one message to the system log.
//
// Invariants:
// - Facility user; the ident is kept by this unit for as long as the log is
//   open, because openlog keeps the pointer it is given.
// - The priority is clamped to LOG_ALERT .. LOG_DEBUG: nothing this program
//   reports may reach LOG_EMERG, which every logged-in terminal would show.
// - Never throws, never blocks on a missing log daemon (syslog drops then).
#pragma once

#include <string>

namespace kv::syslogout {

// Writes message (UTF-8) with the priority (LOG_ALERT .. LOG_DEBUG) under ident.
void Write(const std::string& ident, int priority, const std::string& message);

// Tests capture what would be written; nullptr restores the system log.
using Sink = void (*)(const std::string& ident, int priority, const std::string& message);
Sink SetSink(Sink sink);

}  // namespace kv::syslogout
