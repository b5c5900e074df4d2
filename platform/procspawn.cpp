/*
 * Starts other programs through posix_spawn or posix_spawnp with an argument vector and an
 * optional work folder, output file and new session, and maps any errno it meets to a Windows
 * error number through fsys::WinErrorFromErrno. WaitProcess reaps one named child, either at once
 * or blocking. EndProcess builds on it: SIGTERM, up to 200 polls, then SIGKILL and a blocking
 * reap. ReapInBackground moves that blocking wait onto a detached thread. CopyModeBits copies
 * permission bits from one file to another.
 */
#include "platform/procspawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/fsys.h"

extern char** environ;

namespace kv::procspawn {

std::uint32_t Spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                    pid_t& pid) {
  pid = -1;
  // An empty name or one with an embedded NUL is refused with 123 before any spawn object is set
  // up.
  if (program.empty() || program.find('\0') != std::string::npos) return 123;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return 87;  // the child would see only the text before it
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  // posix_spawn needs argv to end with a null pointer.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // An init failure returns 8 (kNotEnoughMemory), and the actions object is destroyed if the
  // attribute init fails.
  if (posix_spawn_file_actions_init(&actions) != 0) return 8;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 8;
  }
  int err = 0;
  // The child starts with an empty signal mask and SIGPIPE at its default action, so a block or
  // ignore set in this process is not passed on.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (options.new_session) {
    flags |= POSIX_SPAWN_SETSID;
    // A detached child gets /dev/null as stdin.
    err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (err == 0 && !options.output_file.empty()) {
    err = posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The dup2 runs after the open, so stderr goes to the same output file as stdout.
    if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (err == 0 && !options.work_dir.empty()) err = posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
  if (err == 0) err = posix_spawnattr_setflags(&attr, flags);
  if (err == 0) {
    err = options.search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                              : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    // pid is set back to -1 so that callers never hold a value from a failed start.
    if (err != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? 0 : fsys::WinErrorFromErrno(err);
}

std::uint32_t WaitProcess(pid_t pid, bool block, bool& ended, int& exit_code) {
  ended = false;
  // -1 or 0 would wait for any child: another part's process would be reaped.
  if (pid <= 0) return 87;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fsys::WinErrorFromErrno(errno);
  if (r == 0) return 0;
  ended = true;
  // A child ended by SIGKILL (9) reports 137; a status that is neither exited nor signalled gives
  // 0.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
  return 0;
}

void EndProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  bool ended = false;
  int code = 0;
  // 200 non-blocking checks 10 ms apart give the child about 2 s; a wait error also ends the loop,
  // with no SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (WaitProcess(pid, false, ended, code) != 0 || ended) return;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  WaitProcess(pid, true, ended, code);
}

void ReapInBackground(pid_t pid) {
  if (pid <= 0) return;
  // pid is captured by value, so the detached thread needs nothing from the caller's frame.
  std::thread([pid] {
    bool ended = false;
    int code = 0;
    WaitProcess(pid, true, ended, code);
  }).detach();
}

std::uint32_t CopyModeBits(const std::string& model, const std::string& path) {
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0) return fsys::WinErrorFromErrno(errno);
  // Only the 0777 bits are copied: setuid, setgid and sticky bits are dropped.
  if (::chmod(path.c_str(), st.st_mode & 0777) != 0) return fsys::WinErrorFromErrno(errno);
  return 0;
}

}  // namespace kv::procspawn
