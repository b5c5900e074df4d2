/*
 * Queries and changes other programs' top-level windows over one Xlib connection opened from
 * $DISPLAY, through the window manager's EWMH properties. Each public method returns early when
 * the connection did not open. Otherwise it holds an ErrorGuard for its whole run, so errors about
 * windows that vanish are ignored. Properties are read through CardinalList or TextProperty, which
 * copy the data and free Xlib's buffer. State tells whether the manager publishes the client list
 * that WindowsOfProcess reads, and the ids from that list go back into Title and Show.
 */
#include "platform/x11win.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kv::x11win {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Swallows X errors for the life of one call, then restores the handler.
class ErrorGuard {
 public:
  explicit ErrorGuard(Display* d) : display_(d), previous_(XSetErrorHandler(&IgnoreXError)) {}
  ~ErrorGuard() {
    // XSync waits until the server has answered every request made under the guard. Their errors
    // therefore reach IgnoreXError, not the handler that is restored next.
    if (display_ != nullptr) XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_;
};

// The header keeps the display as void*, so each method casts it back here.
Display* D(void* p) { return static_cast<Display*>(p); }

// The items of a 32-bit property (Xlib hands them as longs).
std::vector<unsigned long> CardinalList(Display* d, Window w, Atom property, Atom type) {
  std::vector<unsigned long> items;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units. A property of another type comes back with actual !=
  // type and is dropped.
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (actual == type && format == 32) {
      // Xlib hands format-32 data as an array of long, so each item is read as unsigned long even
      // where long has 64 bits.
      const auto* v = reinterpret_cast<const unsigned long*>(data);
      items.assign(v, v + count);
    }
    XFree(data);
  }
  return items;
}

std::string TextProperty(Display* d, Window w, Atom property, Atom type) {
  std::string text;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 4096 32-bit units (16384 bytes) of the title are read.
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (actual == type && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

}  // namespace

Connection::Connection() : display_(XOpenDisplay(nullptr)) {}

Connection::~Connection() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
}

DisplayState Connection::State() {
  if (display_ == nullptr) return DisplayState::kNoDisplay;
  Display* d = D(display_);
  ErrorGuard guard(d);
  const Window root = DefaultRootWindow(d);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  // A running manager names a child window that names itself back.
  const std::vector<unsigned long> wm = CardinalList(d, root, check, XA_WINDOW);
  if (wm.empty()) return DisplayState::kNoWindowManager;
  const std::vector<unsigned long> self = CardinalList(d, wm.front(), check, XA_WINDOW);
  // A check window left behind by a manager that has gone does not name itself, so the display
  // counts as having no manager.
  if (self.empty() || self.front() != wm.front()) return DisplayState::kNoWindowManager;
  const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
  // The manager must also list _NET_CLIENT_LIST among its supported atoms.
  for (unsigned long a : CardinalList(d, root, supported, XA_ATOM))
    if (a == clientList) return DisplayState::kReady;
  return DisplayState::kNoWindowManager;
}

std::vector<WindowId> Connection::WindowsOfProcess(pid_t pid) {
  std::vector<WindowId> found;
  if (display_ == nullptr || pid <= 0) return found;
  Display* d = D(display_);
  ErrorGuard guard(d);
  const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
  for (unsigned long w : CardinalList(d, DefaultRootWindow(d), clientList, XA_WINDOW)) {
    const std::vector<unsigned long> p = CardinalList(d, w, wmPid, XA_CARDINAL);
    if (p.empty() || p.front() != static_cast<unsigned long>(pid)) continue;
    Window owner = None;
    // Windows whose WM_TRANSIENT_FOR names an owner, such as dialogs, are skipped.
    if (XGetTransientForHint(d, w, &owner) != 0 && owner != None) continue;
    found.push_back(w);
  }
  return found;
}

std::string Connection::Title(WindowId window) {
  if (display_ == nullptr) return {};
  Display* d = D(display_);
  ErrorGuard guard(d);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  std::string title = TextProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), utf8);
  if (title.empty()) title = TextProperty(d, window, XA_WM_NAME, XA_STRING);
  return title;
}

bool Connection::Show(WindowId window, ShowMode mode) {
  if (display_ == nullptr) return false;
  Display* d = D(display_);
  ErrorGuard guard(d);
  const int screen = DefaultScreen(d);
  Status ok = True;
  switch (mode) {
    case ShowMode::kNormal:
      return true;
    case ShowMode::kHide:
      ok = XWithdrawWindow(d, window, screen);
      break;
    case ShowMode::kMinimize:
      ok = XIconifyWindow(d, window, screen);
      break;
    case ShowMode::kMaximize: {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
      e.xclient.format = 32;
      // A value of 1 is _NET_WM_STATE_ADD, and the last field is the source indication.
      e.xclient.data.l[0] = 1;  // add
      e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
      e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
      e.xclient.data.l[3] = 1;  // from an ordinary program
      // The message goes to the root window with the substructure masks, which is how EWMH has a
      // client reach the manager.
      ok = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      break;
    }
  }
  XFlush(d);
  // A nonzero Status only says that the request was made. Whether the manager acted on it is not
  // checked.
  return ok != 0;
}

}  // namespace kv::x11win
