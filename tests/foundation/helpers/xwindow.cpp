// Test helper: a program with a top-level window on the X11 display.
//
//   kv_xwindow [--decoy] [--title T] [--retitle T MS] [--retitle-when-maximised T]
//              [--exit-after MS]
//
// --decoy first opens a window titled "OLEChannelWnd", as helper windows of
// some programs are named. The window carries _NET_WM_PID and its title as
// _NET_WM_NAME (UTF-8) and WM_NAME. --retitle changes the title after MS
// milliseconds; --retitle-when-maximised changes it once the window manager
// has maximised the window (so whoever maximised it has read the title
// before). Exits with 4 after --exit-after MS (default 20000), with 2
// when there is no display. When KV_XWINDOW_OUT names a file, writes
// "<pid> <window> <decoy window or 0>" there once the windows are mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void SetTitle(Display* d, Window w, const std::string& title) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XStoreName(d, w, title.c_str());
}

bool Maximised(Display* d, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &actual, &format, &n,
                         &after, &data) == Success &&
      data != nullptr) {
    const Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < n && format == 32; ++i) found = found || atoms[i] == vert;
    XFree(data);
  }
  return found;
}

Window Open(Display* d, const std::string& title) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
  const long pid = ::getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  SetTitle(d, w, title);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  // Until the window is on screen.
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify && e.xmap.window == w) break;
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  bool decoy = false;
  std::string title = "Okno", retitle, maximisedTitle;
  long retitleMs = -1, exitMs = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--decoy") decoy = true;
    else if (a == "--title" && i + 1 < argc) title = argv[++i];
    else if (a == "--retitle" && i + 2 < argc) {
      retitle = argv[++i];
      retitleMs = std::atol(argv[++i]);
    } else if (a == "--retitle-when-maximised" && i + 1 < argc) {
      maximisedTitle = argv[++i];
    } else if (a == "--exit-after" && i + 1 < argc) exitMs = std::atol(argv[++i]);
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Window decoyWindow = decoy ? Open(d, "OLEChannelWnd") : 0;
  const Window w = Open(d, title);
  XSync(d, False);
  if (const char* out = std::getenv("KV_XWINDOW_OUT"); out != nullptr && *out != '\0') {
    const std::string temp = std::string(out) + ".part";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
      std::fprintf(f, "%ld %lu %lu\n", static_cast<long>(::getpid()), w, decoyWindow);
      std::fclose(f);
      std::rename(temp.c_str(), out);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
    // Read each time rather than waited for: the manager may have maximised
    // the window before it was reported mapped.
    if (!maximisedTitle.empty() && Maximised(d, w)) {
      SetTitle(d, w, maximisedTitle);
      XFlush(d);
      maximisedTitle.clear();
    }
    const long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (retitleMs >= 0 && ms >= retitleMs) {
      SetTitle(d, w, retitle);
      XFlush(d);
      retitleMs = -1;
    }
    if (ms >= exitMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  return 4;
}
