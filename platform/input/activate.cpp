// Activating another process's windows: the window manager is asked with
// _NET_ACTIVE_WINDOW (source: a pager, which managers obey), and the window
// is raised directly for a display without one.
#include "platform/input/activate.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace qx::input {
namespace {

bool PidIs(Display* d, Window w, Atom pidAtom, pid_t pid) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool match = false;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data) {
    match = n == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
  }
  return match;
}

// Top-level client windows of the process: the root's children, or one
// level below them where a window manager put frames around the clients.
void Collect(Display* d, Window w, Atom pidAtom, pid_t pid, int depth, std::vector<Window>& out) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (PidIs(d, children[i], pidAtom, pid)) out.push_back(children[i]);
    else if (depth < 1) Collect(d, children[i], pidAtom, pid, depth + 1, out);
  }
  if (children) XFree(children);
}

}  // namespace

bool ActivateWindowsOf(pid_t pid) {
  if (pid <= 0) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  std::vector<Window> wins;
  Collect(d, root, pidAtom, pid, 0, wins);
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
