#include "platform/input/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

namespace qx::input {
namespace {

std::mutex g_errorMu;
bool g_failed = false;

int RecordError(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}

KeySym KeysymOf(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1..F24
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  switch (vk) {
    case 0x20: return XK_space;
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x13: return XK_Pause;
    default: return NoSymbol;
  }
}

// Calls fn with a private error handler; false when the server refused.
template <typename Fn>
[[nodiscard]] bool Checked(Display* d, Fn fn) {
  std::lock_guard<std::mutex> lock(g_errorMu);
  g_failed = false;
  XSync(d, False);
  auto old = XSetErrorHandler(RecordError);
  fn();
  XSync(d, False);
  XSetErrorHandler(old);
  return !g_failed;
}

unsigned long CardinalProperty(Display* d, Window w, Atom a, bool* ok) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  *ok = false;
  unsigned long v = 0;
  if (XGetWindowProperty(d, w, a, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success && data) {
    if (n == 1 && format == 32) {
      v = *reinterpret_cast<unsigned long*>(data);
      *ok = true;
    }
    XFree(data);
  }
  return v;
}

// _NET_WM_PID of w or of the first window below it that has one.
pid_t PidOf(Display* d, Window w, Atom pidAtom, int depth = 0) {
  bool ok = false;
  const unsigned long pid = CardinalProperty(d, w, pidAtom, &ok);
  if (ok) return static_cast<pid_t>(pid);
  if (depth > 3) return 0;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  pid_t found = 0;
  for (unsigned int i = n; i-- > 0 && !found;) found = PidOf(d, children[i], pidAtom, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

struct HotKey::Impl {
  Display* dpy = nullptr;
  KeyCode code = 0;
  unsigned int mods = 0;
  bool grabbed = false;
};

HotKey::HotKey() : impl_(std::make_unique<Impl>()) {}

HotKey::~HotKey() {
  Unregister();
  if (impl_->dpy) XCloseDisplay(impl_->dpy);
}

bool HotKey::Register(uint32_t vk, uint32_t modifiers) {
  Unregister();
  if (!impl_->dpy) impl_->dpy = XOpenDisplay(nullptr);
  Display* d = impl_->dpy;
  if (!d) return false;
  const KeySym sym = KeysymOf(vk);
  if (sym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  unsigned int mods = 0;
  if (modifiers & kHotShift) mods |= ShiftMask;
  if (modifiers & kHotControl) mods |= ControlMask;
  if (modifiers & kHotAlt) mods |= Mod1Mask;
  if (modifiers & kHotExt) mods |= Mod4Mask;
  const Window root = DefaultRootWindow(d);
  const unsigned int locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  const bool ok = Checked(d, [&] {
    for (unsigned int l : locks) XGrabKey(d, code, mods | l, root, True, GrabModeAsync, GrabModeAsync);
  });
  impl_->code = code;
  impl_->mods = mods;
  impl_->grabbed = true;
  if (!ok) {
    Unregister();
    return false;
  }
  XSelectInput(d, root, KeyPressMask);
  XFlush(d);
  return true;
}

void HotKey::Unregister() {
  if (!impl_->grabbed || !impl_->dpy) return;
  const unsigned int locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  (void)Checked(impl_->dpy, [&] {  // best effort: the grab ends with the connection anyway
    for (unsigned int l : locks) XUngrabKey(impl_->dpy, impl_->code, impl_->mods | l, DefaultRootWindow(impl_->dpy));
  });
  impl_->grabbed = false;
}

int HotKey::Fd() const { return impl_->dpy ? ConnectionNumber(impl_->dpy) : -1; }

bool HotKey::TakePress() {
  Display* d = impl_->dpy;
  if (!d) return false;
  bool pressed = false;
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == KeyPress && impl_->grabbed && e.xkey.keycode == impl_->code &&
        (e.xkey.state & ~(LockMask | Mod2Mask)) == impl_->mods)
      pressed = true;
  }
  return pressed;
}

pid_t ForegroundPid() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const Window root = DefaultRootWindow(d);
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  pid_t pid = 0;
  bool ok = false;
  const Window active = static_cast<Window>(CardinalProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), &ok));
  if (ok && active != None) pid = PidOf(d, active, pidAtom);
  if (!pid) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != root) pid = PidOf(d, focus, pidAtom);
  }
  if (!pid) {
    // No window manager: focus follows the pointer.
    Window r, child = None;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask) && child != None) pid = PidOf(d, child, pidAtom);
  }
  XCloseDisplay(d);
  return pid;
}

}  // namespace qx::input
