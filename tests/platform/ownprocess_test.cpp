// The tests' one way to signal a process: it reaches the processes the test
// started and refuses every other. The refusals are tried with signal 0, so
// that a helper that let one through would harm nobody.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ownprocess.h"

namespace {

using kv::testsupport::SignalChild;
using kv::testsupport::SignalChildGroup;
using kv::testsupport::SignalOwnProcesses;

// A child that sleeps until signalled; with newGroup, in a group of its own
// with a sleeping child of its own in it. pipeFd gets the grandchild's pid.
pid_t Sleeper(bool newGroup = false, int pipeFd = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::alarm(30);  // a test that fails half-way leaves nothing running for long
  if (newGroup) ::setpgid(0, 0);
  if (pipeFd >= 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::alarm(30);
      ::pause();
      ::_exit(0);
    }
    (void)!::write(pipeFd, &grandchild, sizeof grandchild);
  }
  ::pause();
  ::_exit(0);
}

// How the child ended: its signal, or -1 when it ended otherwise. One still
// running after 5 s is killed (and gives -1), so a failing test ends.
int EndSignal(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);  // pid: a child not yet waited for
  ::waitpid(pid, &status, 0);
  return -1;
}

// A process the test made but that is no longer its descendant (its parent
// ended): a stand-in for a stranger that harms no one when wrongly signalled.
// It ends by itself once keepAlive, the write end of its pipe, is closed.
pid_t Stranger(int& keepAlive) {
  int life[2], report[2];
  if (::pipe(life) != 0 || ::pipe(report) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      ::close(life[1]);
      const pid_t self = ::getpid();
      (void)!::write(report[1], &self, sizeof self);
      char c;
      (void)!::read(life[0], &c, 1);
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::waitpid(middle, nullptr, 0);
  ::close(life[0]);
  ::close(report[1]);
  pid_t pid = -1;
  if (::read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = -1;
  ::close(report[0]);
  keepAlive = life[1];
  return pid;
}

// Ended: no longer in /proc, or a zombie left for whoever inherited it.
bool Gone(pid_t pid, int tries = 500) {
  for (int i = 0; i < tries; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    const auto close = all.rfind(')');
    if (close == std::string::npos || all.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(OwnProcess, RefusesWhatTheTestDidNotStart) {
  const struct {
    const char* what;
    pid_t pid;
  } cases[] = {
      {"every process", -1}, {"the own group", 0}, {"init", 1}, {"itself", ::getpid()}, {"its parent", ::getppid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(SignalChild(c.pid, 0), "");
    EXPECT_NE(SignalChildGroup(c.pid, 0), "");
    EXPECT_NE(SignalOwnProcesses({c.pid}, 0), "");
  }
  // Once waited for, its pid may be anyone's.
  const pid_t reaped = ::fork();
  if (reaped == 0) ::_exit(0);
  ASSERT_GT(reaped, 1);
  ASSERT_EQ(::waitpid(reaped, nullptr, 0), reaped);
  EXPECT_NE(SignalChild(reaped, 0), "");
  EXPECT_NE(SignalChildGroup(reaped, 0), "");
}

TEST(OwnProcess, SignalsAChild) {
  const pid_t child = Sleeper();
  ASSERT_GT(child, 1);
  EXPECT_EQ(SignalChild(child, SIGTERM), "");
  EXPECT_EQ(EndSignal(child), SIGTERM);
}

// A child left in the test's own group cannot stand for a group: signalling
// that group would reach the test and whatever runs it.
TEST(OwnProcess, SignalsOnlyAGroupTheTestMade) {
  const pid_t sameGroup = Sleeper();
  ASSERT_GT(sameGroup, 1);
  EXPECT_NE(SignalChildGroup(sameGroup, 0), "");
  EXPECT_EQ(SignalChild(sameGroup, SIGKILL), "");
  EXPECT_EQ(EndSignal(sameGroup), SIGKILL);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t leader = Sleeper(true, fds[1]);
  ASSERT_GT(leader, 1);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(fds[0]);
  ::close(fds[1]);
  // setpgid in the child may come after the fork returned here.
  for (int i = 0; i < 500 && ::getpgid(leader) != leader; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(SignalChildGroup(leader, SIGTERM), "");
  EXPECT_EQ(EndSignal(leader), SIGTERM);
  EXPECT_TRUE(Gone(grandchild));
}

// The processes a child started are the test's too; a stranger among them
// stops the call before anyone is signalled.
TEST(OwnProcess, SignalsDescendantsAndNoneWhenAStrangerIsAmongThem) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = Sleeper(false, fds[1]);
  ASSERT_GT(child, 1);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(fds[0]);
  ::close(fds[1]);

  int keepAlive = -1;
  const pid_t stranger = Stranger(keepAlive);
  ASSERT_GT(stranger, 1);
  EXPECT_NE(SignalChild(stranger, 0), "");
  EXPECT_NE(SignalOwnProcesses({stranger}, 0), "");
  EXPECT_NE(SignalOwnProcesses({child, grandchild, stranger}, SIGTERM), "");
  EXPECT_FALSE(Gone(grandchild, 20)) << "signalled though a stranger was in the list";
  EXPECT_FALSE(Gone(stranger, 20));
  ::close(keepAlive);
  EXPECT_NE(SignalChild(grandchild, 0), "");  // not a child of the test itself

  EXPECT_EQ(SignalOwnProcesses({grandchild, child}, SIGTERM), "");
  EXPECT_EQ(EndSignal(child), SIGTERM);
  EXPECT_TRUE(Gone(grandchild));
}

}  // namespace
