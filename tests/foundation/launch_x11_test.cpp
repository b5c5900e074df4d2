// RunProgram's show modes and wait mode 2 on a real X11 display: each suite
// starts its own Xvfb and, where a window manager is wanted, openbox, and
// launches a small program that opens a window. What happened to the window
// is read back here through plain Xlib, not through the code under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "support/ospath.h"
#include "support/ownprocess.h"
#include "support/scratch.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kv::literals;
using kv::testsupport::ScratchDir;
using Args = std::vector<std::string>;

namespace {

pid_t Start(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> a;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  ::execvp(a[0], a.data());
  ::_exit(127);
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  if (kv::testsupport::SignalChild(pid, SIGTERM).empty()) ::waitpid(pid, nullptr, 0);
  pid = -1;
}

template <typename Pred>
bool WaitFor(Pred pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

std::vector<unsigned long> Longs(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> items;
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &n, &after,
                         &data) == Success && data != nullptr) {
    if (format == 32) items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    XFree(data);
  }
  return items;
}

bool HasState(Display* d, Window w, const char* state) {
  for (unsigned long a : Longs(d, w, "_NET_WM_STATE", XA_ATOM))
    if (a == XInternAtom(d, state, False)) return true;
  return false;
}

// The ICCCM state the manager gave the window: 0 withdrawn, 1 normal, 3 iconic.
long WmState(Display* d, Window w) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  const std::vector<unsigned long> v = Longs(d, w, "WM_STATE", wmState);
  return v.empty() ? 0 : static_cast<long>(v.front());
}

bool Managed(Display* d, Window w) {
  for (unsigned long c : Longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
    if (c == w) return true;
  return false;
}

// A window that ended between two queries is no failure of the query.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// An X server of our own on a free display number; DISPLAY points at it.
class OwnDisplay {
 public:
  void Start(bool withManager) {
    const char* old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    if (hadDisplay_) oldDisplay_ = old;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the number and then the line end in a second write, and
    // ends itself when that one fails: the pipe stays open for the whole line.
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      char buf[32];
      ssize_t n = 0;
      if (::poll(&p, 1, 15000) != 1 || (n = ::read(fds[0], buf, sizeof buf)) <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ASSERT_NE(line.find('\n'), std::string::npos) << "Xvfb did not start (is the xvfb package installed?)";
    display_ = ":" + std::to_string(std::atoi(line.c_str()));
    ::setenv("DISPLAY", display_.c_str(), 1);
    XSetErrorHandler(&IgnoreXErrors);
    dpy_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(dpy_, nullptr) << "cannot open " << display_;
    if (withManager) {
      wm_ = ::Start({"openbox", "--sm-disable"});
      ASSERT_TRUE(WaitFor([&] {
        return !Longs(dpy_, DefaultRootWindow(dpy_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
      })) << "openbox did not start (is the openbox package installed?)";
      // The manager names itself before it manages windows, and a window
      // mapped while it starts may be dropped: probe windows are mapped until
      // one reaches its client list.
      bool ready = false;
      for (int attempt = 0; attempt < 30 && !ready; ++attempt) {
        const Window probe = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(dpy_, probe);
        XFlush(dpy_);
        ready = WaitFor([&] { return Managed(dpy_, probe); }, 500);
        XDestroyWindow(dpy_, probe);
        XSync(dpy_, False);
      }
      ASSERT_TRUE(ready) << "openbox manages no window";
    }
  }
  void Stop() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    ::Stop(wm_);
    ::Stop(xvfb_);
    if (hadDisplay_) ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  Display* dpy() const { return dpy_; }

 private:
  pid_t xvfb_ = -1, wm_ = -1;
  Display* dpy_ = nullptr;
  std::string display_, oldDisplay_;
  bool hadDisplay_ = false;
};

// What the helper wrote: its pid, its window and its decoy window (or 0).
struct Launched {
  pid_t pid = -1;
  Window window = 0, decoy = 0;
};

class WindowLaunch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_.Start(true); }
  static void TearDownTestSuite() { display_.Stop(); }
  void SetUp() override {
    ASSERT_NE(display_.dpy(), nullptr);
    KV_CP1250_PATH_OR_SKIP(program_, KV_XWINDOW);
    out_ = dir / "window";
    ::setenv("KV_XWINDOW_OUT", out_.c_str(), 1);
    // A loaded machine may take seconds to show the window; looking longer
    // costs nothing when it shows up at once.
    old_ = kv::SetWindowSearchTiming({200, 100, 300, 50});
  }
  void TearDown() override {
    kv::SetWindowSearchTiming(old_);
    ::unsetenv("KV_XWINDOW_OUT");
    // It may have ended by itself (or been waited for) already.
    if (launched_.pid > 1) kv::testsupport::SignalChild(launched_.pid, SIGTERM);
  }
  // What the window program reported; a program that did not start or
  // report fails the test here, before its pid is used.
  void Read(Launched& out) {
    launched_ = {};
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out_); })) << "the window program did not report";
    std::ifstream in(out_);
    in >> launched_.pid >> launched_.window >> launched_.decoy;
    ASSERT_GT(launched_.pid, 1) << "the window program reported no pid";
    out = launched_;
  }
  // Ends the window program the test started.
  void End(const Launched& w) {
    EXPECT_EQ(kv::testsupport::SignalChild(w.pid, SIGTERM), "");
    launched_ = {};
  }
  Display* dpy() const { return display_.dpy(); }

  static OwnDisplay display_;
  ScratchDir dir;
  std::string program_;  // the window program's CP1250 name
  std::string out_;
  kv::WindowSearchTiming old_;
  Launched launched_;
};
OwnDisplay WindowLaunch::display_;

TEST_F(WindowLaunch, MaximisesTheMainWindowNotAHelperWindow) {
  ASSERT_TRUE(kv::RunProgram(program_, {"--decoy", "--title", "Výpočet"_cp}, "", 1, 0, ""));
  EXPECT_EQ(kv::LastLaunchNotice(), "");
  EXPECT_EQ(kv::LastExitCode(), kv::kStillActive);
  Launched w;
  ASSERT_NO_FATAL_FAILURE(Read(w));
  ASSERT_NE(w.decoy, 0u);
  Display* d = dpy();
  EXPECT_TRUE(WaitFor([&] {
    return HasState(d, w.window, "_NET_WM_STATE_MAXIMIZED_VERT") && HasState(d, w.window, "_NET_WM_STATE_MAXIMIZED_HORZ");
  }));
  EXPECT_FALSE(HasState(d, w.decoy, "_NET_WM_STATE_MAXIMIZED_VERT"));
}

// The script becomes the program, so the window it opens is found and shown
// as asked; minimised for both -1 and -2.
TEST_F(WindowLaunch, TheSelfRemovingScriptShowsTheProgramsWindowAsAsked) {
  ASSERT_TRUE(kv::WriteCleanupBatch(program_, {"--title", "Velké okno"_cp}, false, 1));
  EXPECT_EQ(kv::LastLaunchNotice(), "");
  Launched big;
  ASSERT_NO_FATAL_FAILURE(Read(big));
  EXPECT_TRUE(WaitFor([&] { return HasState(dpy(), big.window, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
  End(big);
  std::filesystem::remove(out_);

  ASSERT_TRUE(kv::WriteCleanupBatch(program_, {"--title", "Malé"_cp}, false, -2));
  EXPECT_EQ(kv::LastLaunchNotice(), "");
  Launched small;
  ASSERT_NO_FATAL_FAILURE(Read(small));
  EXPECT_TRUE(WaitFor([&] { return WmState(dpy(), small.window) == IconicState; }));
}

TEST_F(WindowLaunch, MinimisesAndHides) {
  ASSERT_TRUE(kv::RunProgram(program_, {"--title", "Malé"_cp}, "", -1, 0, ""));
  EXPECT_EQ(kv::LastLaunchNotice(), "");
  Launched small;
  ASSERT_NO_FATAL_FAILURE(Read(small));
  EXPECT_TRUE(WaitFor([&] { return WmState(dpy(), small.window) == IconicState; }));
  EXPECT_TRUE(Managed(dpy(), small.window));
  End(small);
  std::filesystem::remove(out_);

  ASSERT_TRUE(kv::RunProgram(program_, {"--title", "Skryté"_cp}, "", -2, 0, ""));
  EXPECT_EQ(kv::LastLaunchNotice(), "");
  Launched hidden;
  ASSERT_NO_FATAL_FAILURE(Read(hidden));
  EXPECT_TRUE(WaitFor([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy(), hidden.window, &a) != 0 && a.map_state == IsUnmapped &&
           !Managed(dpy(), hidden.window);
  }));
}

// Wait mode 2 ends the program once its title, changed in its first three
// letters, begins with "DOKON"; otherwise the program's own end is waited for
// (it ends by itself with 4). The window changes its title once it has been
// maximised, so the first title has been read by then on any machine.
TEST_F(WindowLaunch, WaitTwoEndsTheProgramWhenItsTitleSaysDone) {
  struct Case {
    const char* title;
    const char* later;
    const char* exitAfterMs;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"Probíhá výpočet", "DOKONČENO", "60000", 0},
      {"Probíhá výpočet", "Dokončeno", "60000", 0},
      {"Dokument", "Dokončeno", "3000", 4},  // "DOK" did not change
      {"Probíhá výpočet", "Hotovo", "3000", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    std::filesystem::remove(out_);
    ASSERT_TRUE(kv::RunProgram(program_,
                               {"--title", kv::Utf8ToCp1250(c.title), "--retitle-when-maximised",
                                kv::Utf8ToCp1250(c.later), "--exit-after", c.exitAfterMs},
                               "", 1, 2, ""));
    EXPECT_EQ(kv::LastExitCode(), c.code);
    EXPECT_EQ(kv::LastLaunchNotice(), "");
    Launched w;
    ASSERT_NO_FATAL_FAILURE(Read(w));
    EXPECT_NE(kv::testsupport::SignalChild(w.pid, 0), "") << "the program still runs";
  }
}

// Wait mode 2 looks for the window even when it is to be left as it opens.
TEST_F(WindowLaunch, WaitTwoWatchesAWindowThatIsLeftAsItIs) {
  std::filesystem::remove(out_);
  // The title changes 2 s after the window is on screen; it is looked for
  // every 100 ms from then on.
  ASSERT_TRUE(kv::RunProgram(program_, {"--title", "Probíhá"_cp, "--retitle", "Dokončeno"_cp, "2000"}, "", 0, 2,
                             ""));
  EXPECT_EQ(kv::LastExitCode(), 0u);
  EXPECT_EQ(kv::LastLaunchNotice(), "");
  Launched w;
  ASSERT_NO_FATAL_FAILURE(Read(w));
  EXPECT_NE(kv::testsupport::SignalChild(w.pid, 0), "") << "the program still runs";
}

TEST_F(WindowLaunch, AProgramWithoutAWindowIsReported) {
  kv::SetWindowSearchTiming({100, 100, 5, 50});
  ASSERT_TRUE(kv::RunProgram("sleep", {"3"}, "", 1, 0, ""));
  EXPECT_NE(kv::LastLaunchNotice().find("no window"), std::string::npos) << kv::LastLaunchNotice();
  EXPECT_EQ(kv::LastExitCode(), kv::kStillActive);
}

// A display without a window manager: nothing can be looked for; the program
// still runs and is waited for.
TEST(WindowLaunchWithoutManager, ReportsTheMissingManager) {
  std::string program;
  KV_CP1250_PATH_OR_SKIP(program, KV_XWINDOW);
  OwnDisplay bare;
  bare.Start(false);
  ASSERT_NE(bare.dpy(), nullptr);
  const auto old = kv::SetWindowSearchTiming({100, 100, 5, 50});
  EXPECT_TRUE(kv::RunProgram(program, {"--exit-after", "200"}, "", 1, 2, ""));
  EXPECT_NE(kv::LastLaunchNotice().find("no window manager"), std::string::npos) << kv::LastLaunchNotice();
  EXPECT_EQ(kv::LastExitCode(), 4u);
  kv::SetWindowSearchTiming(old);
  bare.Stop();
}

TEST(WindowLaunchWithoutDisplay, ReportsTheMissingDisplay) {
  std::string program;
  KV_CP1250_PATH_OR_SKIP(program, KV_XWINDOW);
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  ::unsetenv("DISPLAY");
  EXPECT_TRUE(kv::RunProgram(program, {}, "", -1, 1, ""));
  EXPECT_NE(kv::LastLaunchNotice().find("no X11 display"), std::string::npos) << kv::LastLaunchNotice();
  EXPECT_EQ(kv::LastExitCode(), 2u);  // the window program found no display either
  if (old) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
