/*
 * Runs a private MariaDB server for one test program. Start builds a data folder with
 * mariadb-install-db, then forks and execs mariadbd with a Unix socket inside the TempDir and
 * networking off. It then polls with the command-line client until the server answers, the child
 * ends, or the time runs out. Sql and Load go through the same client command line from Client,
 * run by RunCommand. Stop, also called by the destructor, sends SIGTERM and escalates to SIGKILL,
 * with every wait bounded.
 */
#include "export/support/mariadb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/ownprocess.h"

namespace kv::exporttest {

namespace {
bool RootUser() { return geteuid() == 0; }

// Waits for the child to end; true when it did within the time.
bool WaitFor(pid_t pid, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // r < 0 also counts as ended, for example when the child has already been reaped.
    if (r == pid || r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
}  // namespace

MariaDb::~MariaDb() { Stop(); }

std::string MariaDb::Client() const {
  return "mariadb --no-defaults --socket=" + ShellQuote(dir_ / "sock") + " -uroot --batch --skip-column-names";
}

bool MariaDb::Start(int timeoutSeconds) {
  // mariadbd refuses to run as root unless told to, so both tools get --user=root when the test
  // runs as root.
  const std::string user = RootUser() ? " --user=root" : "";
  const CommandResult install = RunCommand("mariadb-install-db --no-defaults --datadir=" + ShellQuote(dir_ / "data") + user +
                                        " --auth-root-authentication-method=normal --skip-test-db",
                                    timeoutSeconds);
  if (install.exitCode != 0) {
    error_ = "mariadb-install-db failed: " + install.output;
    return false;
  }
  std::vector<std::string> args = {"mariadbd",
                                   "--no-defaults",
                                   "--skip-networking",
                                   "--socket=" + (dir_ / "sock"),
                                   "--datadir=" + (dir_ / "data"),
                                   "--pid-file=" + (dir_ / "mariadb.pid"),
                                   "--log-error=" + (dir_ / "error.log"),
                                   "--innodb-buffer-pool-size=16M"};
  if (RootUser()) args.push_back("--user=root");
  // The parent's pid is taken before fork so the child can compare it after prctl.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The server must not outlive a test program that crashed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("mariadbd", argv.data());
    // _exit after a failed exec keeps the child from running the test program's exit handlers; 127
    // matches the shell's code for a command not found.
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // A server that ended before answering is a failure. pid_ is cleared because this waitpid has
    // already reaped the child.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "mariadbd ended: " + ReadFile(dir_ / "error.log");
      return false;
    }
    // A successful SELECT 1 over the socket means the server is ready.
    if (RunCommand(Client() + " -e 'SELECT 1'", 10).exitCode == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  error_ = "mariadbd did not answer: " + ReadFile(dir_ / "error.log");
  // A server that never answered is stopped here, so it does not outlive Start.
  Stop();
  return false;
}

void MariaDb::Stop() {
  if (pid_ <= 0) return;
  // An empty string from SignalChild means the signal was sent. After SIGTERM the wait is up to 30
  // s, and only if that runs out is SIGKILL sent, with up to 10 s more. pid_ is cleared in every
  // case.
  if (testsupport::SignalChild(pid_, SIGTERM).empty() && !WaitFor(pid_, 30000) &&
      testsupport::SignalChild(pid_, SIGKILL).empty())
    WaitFor(pid_, 10000);
  pid_ = -1;
}

CommandResult MariaDb::Sql(const std::string& sql, const std::string& database) const {
  std::string command = Client();
  command.append(" -e ").append(ShellQuote(sql));
  // The database name goes last, as the client's positional argument.
  if (!database.empty()) command.append(" ").append(ShellQuote(database));
  return RunCommand(command, 60);
}

CommandResult MariaDb::Load(const std::string& file, const std::string& database) const {
  // The file reaches the client on standard input through the shell's redirection.
  return RunCommand(Client() + " " + ShellQuote(database) + " < " + ShellQuote(file), 120);
}

}  // namespace kv::exporttest
