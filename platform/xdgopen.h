// xdgopen: a document or address opened with the desktop's default handler.
//
// xdg-open is started detached (its own session, reaped in the background):
// the handler it starts may run for as long as the user likes, and the caller
// must not wait for it. A missing xdg-open is an error result.
//
// OpenWatched also watches xdg-open for a short while: a handler that cannot
// be found or started makes xdg-open end at once with a non-zero code (3: no
// method available, 4: the action failed), while one that works either lets
// xdg-open end with 0 or keeps it running for as long as the handler shows the
// document. So "ended with non-zero within the watch" is a failure, and
// everything else counts as opened.
#pragma once

#include <cstdint>
#include <string>

namespace kv::xdgopen {

// 0 when xdg-open was started with target (an OS path or a URL), else the
// Windows error number of the failed start (2 when xdg-open is not found).
std::uint32_t Open(const std::string& target);

struct WatchResult {
  std::uint32_t startError = 0;  // as Open: 0 when xdg-open was started
  bool ended = false;            // xdg-open ended within the watch
  int exitCode = 0;              // its exit code when it ended
  bool Opened() const { return startError == 0 && (!ended || exitCode == 0); }
};

// Starts xdg-open with target and watches it for up to watchMs, calling idle
// (may be null) between looks so that windows stay painted. A run still going
// at the end is reaped in the background.
WatchResult OpenWatched(const std::string& target, int watchMs, void (*idle)());

}  // namespace kv::xdgopen
