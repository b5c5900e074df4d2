// logger: one system-log entry per call of Log.
//
// The library reports here the failures it does not raise (a short file write,
// a settings file that could not be saved). There is no log file, no buffer
// and no configuration: entries go to syslog, facility user, under the
// program file's name without folder and extension followed by ".log".
//
// The entry's text is framed as an event log shows it (CR LF CR LF, the text,
// CR LF); the system log gets it through syslogout, which keeps it readable
// there (see syslogout.h).
//
// Levels 0 UNSTABLE, 1 ALERT, 2 CRITICAL, 3 ERROR, 4 WARNING, 5 NOTICE,
// 6 INFO, 7 DEBUG; above 7 counts as information. Level 0 goes out as an
// alert, never as an emergency: an emergency is broadcast to every terminal.
//
// Invariants:
// - Log never throws and never disturbs the caller; a log that cannot be
//   written is ignored.
// - Texts are CP1250 inside the system and reach the log as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::uint16_t kLogUnstable = 0;
inline constexpr std::uint16_t kLogAlert = 1;
inline constexpr std::uint16_t kLogCritical = 2;
inline constexpr std::uint16_t kLogError = 3;
inline constexpr std::uint16_t kLogWarning = 4;
inline constexpr std::uint16_t kLogNotice = 5;
inline constexpr std::uint16_t kLogInfo = 6;
inline constexpr std::uint16_t kLogDebug = 7;

// Writes one entry, the text framed by EventText. code names the kind of failure (40: a
// file write); syslog has no field for it, and it does not reach the entry.
void Log(std::uint16_t level, std::uint16_t code, std::string_view text);

// Event identifier: severity in bits 30-31 (3 error for levels 0, 2, 3;
// 2 warning for 1, 4; 1 information for 5-7; 0 above 7), bit 29 set, code in
// bits 0-15.
std::uint32_t MakeEventId(std::uint16_t level, std::uint16_t code);

// CR LF CR LF, the text, CR LF.
std::string EventText(std::string_view text);

// The syslog priority of a level.
int LogPriority(std::uint16_t level);

// The name entries are logged under: the program file's name without folder
// and extension, and ".log"; made on the first call and kept.
const std::string& LogIdent();

}  // namespace kv
