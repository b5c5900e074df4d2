// The X display as another program (or the user) sees it: windows found by
// their titles, close requests and key presses sent to them, pixels read
// back from the screen. A connection of its own, so nothing here runs the
// Qt event loop of the program under test.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ownprocess.h"

namespace kv::xtest {

class XDisplay {
 public:
  XDisplay() : d_(XOpenDisplay(nullptr)) {}
  ~XDisplay() {
    if (d_) XCloseDisplay(d_);
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  Display* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

  // The title of a window (_NET_WM_NAME, else WM_NAME), "" without one.
  std::string Title(Window w) const {
    Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d_, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
      if (!out.empty()) return out;
    }
    char* name = nullptr;
    if (XFetchName(d_, w, &name) && name) {
      out = name;
      XFree(name);
    }
    return out;
  }

  // Viewable windows whose title the predicate takes, anywhere in the tree.
  std::vector<Window> Find(const std::function<bool(const std::string&)>& wanted) const {
    std::vector<Window> found;
    Walk(DefaultRootWindow(d_), wanted, found);
    return found;
  }

  std::vector<Window> FindTitled(const std::string& part) const {
    return Find([&](const std::string& t) { return t.find(part) != std::string::npos; });
  }

  // Where a window's top left corner is on the screen.
  void Origin(Window w, int& x, int& y) const {
    Window child = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
  }

  // The window manager's frame around a client window: its ancestor right
  // under the root (the window itself while it has no frame).
  Window Frame(Window w) const {
    for (;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return w;
      if (children) XFree(children);
      if (parent == root || parent == 0) return w;
      w = parent;
    }
  }

  // The frame's borders around the client as the manager states them
  // (_NET_FRAME_EXTENTS: left, right, top, bottom); false before it has.
  bool FrameExtents(Window w, long extents[4]) const {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                                          XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
                       data && n == 4;
    if (found)
      for (int i = 0; i < 4; ++i) extents[i] = reinterpret_cast<long*>(data)[i];
    if (data) XFree(data);
    return found;
  }

  // The window the manager has made active (_NET_ACTIVE_WINDOW), 0 for none.
  Window ActiveWindow() const {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && n == 1)
      active = static_cast<Window>(reinterpret_cast<long*>(data)[0]);
    if (data) XFree(data);
    return active;
  }

  // The screen's pixels (0xRRGGBB) of a rectangle in root coordinates, row
  // by row; empty when it cannot be read.
  std::vector<unsigned long> Pixels(int x, int y, int w, int h) const {
    std::vector<unsigned long> out;
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.push_back(XGetPixel(img, i, j) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
  }

  // The server keeps nothing of the window when it is covered (no backing
  // store), so uncovering it asks its program to paint it again.
  void KeepNoContents(Window w) const {
    XSetWindowAttributes a{};
    a.backing_store = NotUseful;
    XChangeWindowAttributes(d_, w, CWBackingStore, &a);
    XSync(d_, False);
  }

  // Another program's window over the rectangle, white, outside the window
  // manager's care; unmapped and destroyed with the object.
  class Cover {
   public:
    Cover(Display* d, int x, int y, int w, int h) : d_(d) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = WhitePixel(d, DefaultScreen(d));
      win_ = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapRaised(d, win_);
      XSync(d, False);
    }
    ~Cover() {
      XUnmapWindow(d_, win_);
      XDestroyWindow(d_, win_);
      XSync(d_, False);
    }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

   private:
    Display* d_;
    Window win_;
  };

  // What the window manager's close button sends.
  void Close(Window w) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XSync(d_, False);
  }

  // Keys typed into the window as from the keyboard (the XTEST extension;
  // toolkits ignore keys that another client sends): the modifier keys held
  // while the key is pressed. False when the extension is missing.
  bool Type(Window w, KeySym sym, std::vector<KeySym> modifiers = {}) const {
    using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
    static void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    static auto fake = lib ? reinterpret_cast<FakeKey>(dlsym(lib, "XTestFakeKeyEvent")) : nullptr;
    if (!fake) return false;
    XRaiseWindow(d_, w);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
    for (KeySym m : modifiers) fake(d_, XKeysymToKeycode(d_, m), True, 0);
    fake(d_, XKeysymToKeycode(d_, sym), True, 0);
    fake(d_, XKeysymToKeycode(d_, sym), False, 0);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fake(d_, XKeysymToKeycode(d_, *it), False, 0);
    XSync(d_, False);
    return true;
  }

  // Counts the screen pixels of a rectangle (root coordinates) darker than
  // the limit (0..255 on each channel).
  int DarkPixels(int x, int y, int w, int h, int limit = 90) const {
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    int dark = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const unsigned long p = XGetPixel(img, i, j);
        const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                  b = static_cast<int>(p & 0xff);
        if (r < limit && g < limit && b < limit) ++dark;
      }
    XDestroyImage(img);
    return dark;
  }

 private:
  void Walk(Window w, const std::function<bool(const std::string&)>& wanted, std::vector<Window>& found) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return;
    if (w != DefaultRootWindow(d_)) {
      if (a.map_state != IsViewable) return;
      const std::string t = Title(w);
      if (!t.empty() && wanted(t)) found.push_back(w);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) Walk(children[i], wanted, found);
    if (children) XFree(children);
  }

  Display* d_;
};

// A window manager on the display for the length of a test program, as on a
// user's desktop (some programs wait for one before their windows get a
// size). Started and ended by its own process id.
class WindowManager {
 public:
  // Starts openbox unless the display has a manager already; waits (up to
  // 10 s) until it has taken the display.
  bool Start() {
    XDisplay d;
    if (!d) return false;
    if (Running(d)) return true;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    for (int i = 0; i < 500; ++i) {
      if (Running(d)) return Manages(d);
      ::usleep(20000);
    }
    return false;
  }
  ~WindowManager() {
    if (pid_ > 0 && testsupport::SignalChild(pid_, SIGTERM).empty()) ::waitpid(pid_, nullptr, 0);
  }

 private:
  static bool Running(const XDisplay& d) {
    Atom check = XInternAtom(d.get(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d.get(), DefaultRootWindow(d.get()), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &n, &after, &data) == Success &&
                       data && n == 1;
    if (data) XFree(data);
    return found;
  }
  // The manager announces itself before it takes the windows over: a window
  // mapped in between stays without a frame for good. Probe windows, a new
  // one every 100 ms, show when new windows get one.
  static bool Manages(const XDisplay& d) {
    Display* x = d.get();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(x, probe);
      XSync(x, False);
      bool framed = false;
      for (int i = 0; i < 5 && !framed; ++i) {
        ::usleep(20000);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(x, probe, &root, &parent, &children, &n)) {
          if (children) XFree(children);
          framed = parent != root;
        }
      }
      XDestroyWindow(x, probe);
      XSync(x, False);
      if (framed) return true;
    }
    return false;
  }
  pid_t pid_ = -1;
};

}  // namespace kv::xtest
