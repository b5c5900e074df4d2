#include "platform/sysclock.h"

#include <cerrno>
#include <ctime>

#include "platform/fsys.h"

namespace kv::sysclock {

std::uint32_t SetSystemClock(std::int64_t seconds, std::int32_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) return 87;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = nanoseconds;
  if (::clock_settime(CLOCK_REALTIME, &ts) == 0) return 0;
  // EPERM: the process lacks the right, Windows' "privilege not held".
  return errno == EPERM ? 1314 : fsys::WinErrorFromErrno(errno);
}

bool LocalTimeToEpoch(int year, int month, int day, int hour, int minute, int second, std::int64_t& seconds) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  tzset();
  errno = 0;
  const time_t t = std::mktime(&tm);
  // -1 is also one second before the epoch; errno tells them apart.
  if (t == static_cast<time_t>(-1) && errno != 0) return false;
  seconds = static_cast<std::int64_t>(t);
  return true;
}

}  // namespace kv::sysclock
