// Activating another process's windows: the window manager is asked with
// _NET_ACTIVE_WINDOW (source: a pager, which managers obey), and the window
// is raised directly for a display without one.
#include "platform/input/activate.h"

#include <X11/Xlib.h>

#include <vector>

#include "platform/desktop/desktop.h"

namespace qx::input {

bool ActivateWindowsOf(pid_t pid) {
  if (pid <= 0) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const std::vector<unsigned long> wins = desktop::WindowsOfProcess(d, pid);
  for (Window w : wins) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // source: a pager
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(d, w);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return !wins.empty();
}

}  // namespace qx::input
