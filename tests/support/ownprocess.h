// Signals for the processes a test started, and for no other.
//
// A test that signals a pid it read from a file, found by name or kept past
// the process's end can hit anything: kill(-1, ...) ends every process the
// user may signal, kill(0, ...) the test's own group, and a pid reused by the
// system a stranger. So every signal a test, benchmark or fuzzer sends goes
// through here.
//
// Invariants:
// - A pid <= 1 and this process itself are refused, never signalled.
// - The process is pinned by a pidfd before it is checked, and the signal goes
//   through that pidfd: what was checked is what gets the signal, even when
//   the pid is reused in between.
// - A group is signalled only when its leader is a child of this process that
//   leads a group of its own (so never the group this process belongs to).
// - Each call answers "" when the signal was sent, else why it was not (for
//   the test's failure message).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kv::testsupport {

namespace ownprocess_detail {

// An open pidfd, closed with the object.
class PidFd {
 public:
  explicit PidFd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), errno_(errno) {}
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  PidFd(PidFd&& o) noexcept : fd_(o.fd_), errno_(o.errno_) { o.fd_ = -1; }
  int fd() const { return fd_; }
  int error() const { return errno_; }

 private:
  int fd_;
  int errno_;
};

inline std::string Describe(pid_t pid, const char* what) { return "pid " + std::to_string(pid) + ": " + what; }

inline std::string Refusal(pid_t pid) {
  if (pid <= 1) return Describe(pid, "not a process this test started (refused: pid <= 1)");
  if (pid == ::getpid()) return Describe(pid, "the test process itself (refused)");
  return "";
}

// A child of this process that has not been waited for (it may have ended).
inline bool IsChild(const PidFd& p) {
  siginfo_t info{};
  return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p.fd()), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Parent and process group of pid from /proc; false when it is gone.
inline bool ParentAndGroup(pid_t pid, pid_t& parent, pid_t& group) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold blanks and ")".
  const char* close = std::strrchr(buf, ')');
  char state = 0;
  int pp = 0, pg = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %d %d", &state, &pp, &pg) != 3) return false;
  parent = pp;
  group = pg;
  return true;
}

// This process is among pid's ancestors.
inline bool Descends(pid_t pid) {
  const pid_t self = ::getpid();
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    pid_t parent = 0, group = 0;
    if (!ParentAndGroup(pid, parent, group)) return false;
    if (parent == self) return true;
    pid = parent;
  }
  return false;
}

// 0 when sent, else the errno.
inline int Send(const PidFd& p, int sig) {
  return ::syscall(SYS_pidfd_send_signal, p.fd(), sig, nullptr, 0) == 0 ? 0 : errno;
}

inline std::string Sent(pid_t pid, int error) { return error == 0 ? "" : Describe(pid, std::strerror(error)); }

}  // namespace ownprocess_detail

// Sends sig to pid, a child of this process not yet waited for.
inline std::string SignalChild(pid_t pid, int sig) {
  using namespace ownprocess_detail;
  if (std::string no = Refusal(pid); !no.empty()) return no;
  const PidFd p(pid);
  if (p.fd() < 0) return Describe(pid, std::strerror(p.error()));
  if (!IsChild(p)) return Describe(pid, "not a child of this test (refused)");
  return Sent(pid, Send(p, sig));
}

// Sends sig to the process group that leader, a child of this process, leads.
inline std::string SignalChildGroup(pid_t leader, int sig) {
  using namespace ownprocess_detail;
  if (std::string no = Refusal(leader); !no.empty()) return no;
  const PidFd p(leader);
  if (p.fd() < 0) return Describe(leader, std::strerror(p.error()));
  if (!IsChild(p)) return Describe(leader, "not a child of this test (refused)");
  const pid_t group = ::getpgid(leader);
  if (group != leader) return Describe(leader, "leads no group of its own (refused)");
  // The leader is pinned by the pidfd: while it is not waited for, its pid
  // (and so the group's number) cannot be given to another process.
  if (::killpg(group, sig) == 0) return "";
  return Describe(leader, std::strerror(errno));
}

// Sends sig to each of pids, all started by this process: its children and
// their descendants, and the members of a group whose leader is one of
// those. Every process is pinned and checked before any is signalled, so a
// parent's end cannot make its children look like strangers half-way. One
// that is not the test's refuses the whole call; one that ended meanwhile
// is passed over.
inline std::string SignalOwnProcesses(const std::vector<pid_t>& pids, int sig) {
  using namespace ownprocess_detail;
  std::vector<std::pair<pid_t, PidFd>> pinned;
  for (pid_t pid : pids) {
    if (std::string no = Refusal(pid); !no.empty()) return no;
    PidFd p(pid);
    if (p.fd() < 0) {
      if (p.error() == ESRCH) continue;
      return Describe(pid, std::strerror(p.error()));
    }
    pid_t parent = 0, group = 0;
    if (!ParentAndGroup(pid, parent, group)) continue;
    const bool ours = parent == ::getpid() || Descends(pid) ||
                      (group > 1 && group != ::getpgrp() && group != pid && Descends(group));
    // The /proc entry read is the pinned process's only while that still runs.
    if (Send(p, 0) != 0) continue;
    if (!ours) return Describe(pid, "not started by this test (refused)");
    pinned.emplace_back(pid, std::move(p));
  }
  for (const auto& [pid, p] : pinned) {
    const int error = Send(p, sig);
    if (error != 0 && error != ESRCH) return Sent(pid, error);
  }
  return "";
}

}  // namespace kv::testsupport
