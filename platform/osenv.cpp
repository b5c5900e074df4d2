/*
 * Answers questions about the running process and its user: its executable, working, home and XDG
 * folders, root status and group membership. It also sleeps and converts between UTC seconds and
 * local calendar time using the C library's time zone.
 */
#include "platform/osenv.h"

#include <grp.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kv::osenv {

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink adds no NUL and truncates without error, so a result that fills the buffer is
    // retried at 16384, 65536 and 262144 bytes.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 4);  // truncated: the link is longer than the buffer
  }
  return {};
}

std::string CurrentDir() {
  std::vector<char> buf(4096);
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // Only ERANGE means the buffer was too small; any other failure answers empty.
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 4);
  }
  return {};
}

std::optional<std::string> GetEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string HomeDir() {
  if (auto h = GetEnv("HOME"); h && !h->empty()) return *h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return std::string(found->pw_dir);
  return {};
}

namespace {
std::string XdgFolder(const char* var, std::string_view below_home) {
  // The XDG rules ignore relative values.
  if (auto v = GetEnv(var); v && !v->empty() && (*v)[0] == '/') return *v;
  std::string home = HomeDir();
  if (home.empty()) return {};
  // With no XDG_CONFIG_HOME and HOME set to "/home/u", XdgConfigHome gives "/home/u/.config".
  if (home.back() != '/') home += '/';
  return home.append(below_home);
}
}  // namespace

std::string XdgConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string XdgDataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string XdgCacheHome() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

bool IsEffectiveRoot() { return ::geteuid() == 0; }

bool IsMemberOfGroup(const char* group_name) {
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  if (::getgrnam_r(group_name, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  const gid_t gid = found->gr_gid;
  // The real and effective groups are checked first, then the supplementary list, whose length
  // getgroups(0, nullptr) answers.
  if (::getgid() == gid || ::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

void SleepMs(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so a signal resumes the sleep rather than
  // restarting it; 1500 ms is 1 s plus 500000000 ns.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void LocalWallClock(std::int64_t& local_seconds, int& millis) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  const time_t t = now.tv_sec;
  ::localtime_r(&t, &local);
  // tm_gmtoff is the local offset east of UTC, so an offset of 3600 puts local seconds one hour
  // ahead.
  local_seconds = static_cast<std::int64_t>(now.tv_sec) + local.tm_gmtoff;
  millis = static_cast<int>(now.tv_nsec / 1000000L);
}

bool ToLocalTime(std::int64_t utc_seconds, LocalTime& out) {
  const time_t t = static_cast<time_t>(utc_seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return false;
  // tm counts years from 1900 and months from 0.
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.day_of_week = local.tm_wday;
  return true;
}

bool FromLocalTime(const LocalTime& lt, std::int64_t& utc_seconds) {
  tm local{};
  local.tm_year = lt.year - 1900;
  local.tm_mon = lt.month - 1;
  local.tm_mday = lt.day;
  local.tm_hour = lt.hour;
  local.tm_min = lt.minute;
  local.tm_sec = lt.second;
  // -1 lets mktime decide whether daylight saving applies. Out-of-range fields are normalised, so
  // month 13 becomes January of the next year.
  local.tm_isdst = -1;
  errno = 0;
  const time_t t = ::mktime(&local);
  // -1 is also a valid time, one second before the epoch, so only a set errno marks failure.
  if (t == static_cast<time_t>(-1) && errno != 0) return false;
  utc_seconds = static_cast<std::int64_t>(t);
  return true;
}

}  // namespace kv::osenv
