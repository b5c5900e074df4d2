// x11win: finding another program's top-level window on the X11 display and
// changing how it is shown, through the window manager's EWMH properties.
//
// Invariants:
// - The display is the one $DISPLAY names; without one, or without a window
//   manager that publishes _NET_SUPPORTING_WM_CHECK and _NET_CLIENT_LIST,
//   nothing is looked for and the caller is told which of the two is missing.
// - Windows are found only through the manager's client list and their
//   _NET_WM_PID; a window that carries no pid is never taken for a process's.
// - X errors (a window that vanished between the list and the query) never end
//   the process: they are swallowed while a call of this unit runs, and the
//   previous error handler is put back afterwards.
// - Titles come and go as the display's UTF-8 (_NET_WM_NAME, else WM_NAME).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::x11win {

using WindowId = std::uint64_t;

enum class ShowMode { kHide, kMinimize, kNormal, kMaximize };

enum class DisplayState { kReady, kNoDisplay, kNoWindowManager };

// One connection to the display; closed on destruction.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DisplayState State();
  // The managed top-level windows of process pid that have no owner window
  // (WM_TRANSIENT_FOR), in the order of the client list.
  std::vector<WindowId> WindowsOfProcess(pid_t pid);
  // "" when the window has no title or is gone.
  std::string Title(WindowId window);
  // Hide withdraws the window, Minimize iconifies it, Maximize asks the
  // manager for both maximised states; Normal changes nothing. False when the
  // request could not be sent.
  bool Show(WindowId window, ShowMode mode);

 private:
  void* display_ = nullptr;
};

}  // namespace kv::x11win
