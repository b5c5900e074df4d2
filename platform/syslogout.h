// syslogout: one message to the system log.
//
// Invariants:
// - Facility user; the ident is kept by this unit for as long as the log is
//   open, because openlog keeps the pointer it is given.
// - The priority is clamped to LOG_ALERT .. LOG_DEBUG: nothing this program
//   reports may reach LOG_EMERG, which every logged-in terminal would show.
// - Never throws, never blocks on a missing log daemon (syslog drops then).
// - The message stays text in the log. journald keeps an entry that holds a
//   control character other than LF or TAB as binary data ("[n blob data]"
//   in journalctl), and rsyslog writes such characters as "#015"-style
//   escapes. So the line breaks that frame a message (an event log's layout)
//   are dropped, a CR LF inside it becomes LF, and any other control
//   character (U+0080 .. U+009F too, which the five bytes that code page 1250
//   leaves undefined decode to) becomes a blank before the message goes out.
#pragma once

#include <string>

namespace kv::syslogout {

// The message as it goes to the log (see the invariants above).
std::string Readable(const std::string& message);

// Writes message (UTF-8) with the priority (LOG_ALERT .. LOG_DEBUG) under ident.
void Write(const std::string& ident, int priority, const std::string& message);

// Tests capture what would be written; nullptr restores the system log.
using Sink = void (*)(const std::string& ident, int priority, const std::string& message);
Sink SetSink(Sink sink);

}  // namespace kv::syslogout
