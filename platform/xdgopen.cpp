#include "platform/xdgopen.h"

#include <chrono>

#include "platform/posixfile.h"
#include "platform/procspawn.h"

namespace kv::xdgopen {

namespace {

std::uint32_t Start(const std::string& target, pid_t& pid) {
  if (target.empty()) return 87;
  // A name beginning with "-" would be read as an option.
  const std::string arg = target[0] == '-' ? "./" + target : target;
  procspawn::SpawnOptions options;
  options.search_path = true;
  options.new_session = true;
  return procspawn::Spawn("xdg-open", {arg}, options, pid);
}

}  // namespace

std::uint32_t Open(const std::string& target) {
  pid_t pid = -1;
  const std::uint32_t err = Start(target, pid);
  if (err == 0) procspawn::ReapInBackground(pid);
  return err;
}

WatchResult OpenWatched(const std::string& target, int watchMs, void (*idle)()) {
  WatchResult r;
  pid_t pid = -1;
  r.startError = Start(target, pid);
  if (r.startError != 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchMs);
  for (;;) {
    if (procspawn::WaitProcess(pid, false, r.ended, r.exitCode) != 0) {
      // Not our child any more (cannot happen for a fresh pid): nothing to watch.
      r.ended = false;
      return r;
    }
    if (r.ended) return r;
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (idle) idle();
    SleepMs(20);
  }
  procspawn::ReapInBackground(pid);
  return r;
}

}  // namespace kv::xdgopen
