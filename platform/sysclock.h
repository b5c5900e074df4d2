// sysclock: setting the system clock.
//
// The clock is set through clock_settime(CLOCK_REALTIME); only a process with
// the right to set the time (CAP_SYS_TIME) succeeds. Errors are Windows error
// numbers like the rest of platform/ (0 = success; a missing right is 1314).
#pragma once

#include <cstdint>

namespace kv::sysclock {

// Sets the clock to seconds and nanoseconds since 1970-01-01 00:00 UTC.
std::uint32_t SetSystemClock(std::int64_t seconds, std::int32_t nanoseconds);

// Seconds since the epoch of a local wall-clock time (the local zone's rules,
// summer time found out by the zone); false when the time cannot be expressed.
bool LocalTimeToEpoch(int year, int month, int day, int hour, int minute, int second, std::int64_t& seconds);

}  // namespace kv::sysclock
