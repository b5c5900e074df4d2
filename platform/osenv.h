// osenv: what the process learns about its Linux environment.
//
// Paths and texts here are the OS's own bytes (UTF-8 on any sane system);
// callers convert to CP1250 at their edge. Nothing here throws: a failing
// call answers an empty text or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::osenv {

// The running program file (readlink of /proc/self/exe), "" when unknown.
std::string ExecutablePath();
// The current folder, "" when it cannot be read (e.g. it was deleted).
std::string CurrentDir();
// The variable's value; nullopt when unset.
std::optional<std::string> GetEnv(const char* name);

// The user's home: $HOME, else the password database, else "".
std::string HomeDir();
// XDG base folders: the variable when it holds an absolute path, else the
// standard default below the home folder ("" without a home).
std::string XdgConfigHome();  // ~/.config
std::string XdgDataHome();    // ~/.local/share
std::string XdgCacheHome();   // ~/.cache

// Runs with root rights (effective uid 0).
bool IsEffectiveRoot();
// The process, by its real, effective or supplementary groups, belongs to the
// named group.
bool IsMemberOfGroup(const char* group_name);

void SleepMs(unsigned ms);
// Local wall clock: seconds since the epoch plus the local zone offset, and the
// milliseconds of that second.
void LocalWallClock(std::int64_t& local_seconds, int& millis);

// A moment on the local wall clock; day_of_week 0 = Sunday.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, day_of_week = 0;
};
bool ToLocalTime(std::int64_t utc_seconds, LocalTime& out);
// The UTC second of a local wall-clock time (the zone's rules decide DST).
bool FromLocalTime(const LocalTime& lt, std::int64_t& utc_seconds);

}  // namespace kv::osenv
