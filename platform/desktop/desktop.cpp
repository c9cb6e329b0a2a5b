/*
 * Each call opens its own X connection through Conn, which takes a process-wide recursive lock and
 * installs an error handler that only sets a flag, so an X error does not end the process; the old
 * handler comes back when the Conn goes. The mode functions find the primary output's modes in the
 * XRandR screen resources through PrimaryOutput and ModeInfo. ModeWatch alone keeps a connection
 * open, for root screen-change events. WindowsOfProcess walks the window tree under the same lock,
 * with a handler that skips windows that vanished meanwhile.
 */
#include "platform/desktop/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/common/xconnection.h"


namespace qx::desktop {
namespace {

// A connection whose X errors are noted instead of ending the process
// (the default handler exits): a pixmap of another client may be gone.
std::recursive_mutex g_errorMu;
// Cleared by each Conn when it starts and set by NoteError; it is shared by every Conn.
bool g_failed = false;
int NoteError(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}

// d is opened first, then the lock is taken, then the constructor installs NoteError; the
// destructor closes d before it puts back the old handler. Because the mutex is recursive, a Conn
// may be made while another one is alive on the same thread, as EnumModes does through
// CurrentMode.
struct Conn {
  Display* d = XOpenDisplay(nullptr);
  std::unique_lock<std::recursive_mutex> lock{g_errorMu};
  int (*old)(Display*, XErrorEvent*) = nullptr;
  Conn() {
    g_failed = false;
    old = XSetErrorHandler(NoteError);
  }
  ~Conn() {
    if (d) XCloseDisplay(d);
    XSetErrorHandler(old);
  }
};

// Bits per pixel that the server lists for a depth, or the depth itself when no listed format
// matches. For example, a listed depth 24 with 32 bits per pixel gives 32, while an unlisted depth
// 24 gives 24.
int BitsOfDepth(Display* d, int depth) {
  int n = 0;
  XPixmapFormatValues* f = XListPixmapFormats(d, &n);
  int bits = depth;
  for (int i = 0; i < n; ++i)
    if (f[i].depth == depth) bits = f[i].bits_per_pixel;
  if (f) XFree(f);
  return bits;
}

// Refresh in Hz, rounded: the dot clock over the total pixels per frame, e.g. 148500000 / (2200 ×
// 1125) = 60. A mode with a zero total gives 0 rather than dividing by zero.
int RefreshOf(const XRRModeInfo& m) {
  if (m.hTotal == 0 || m.vTotal == 0) return 0;
  return static_cast<int>(std::lround(double(m.dotClock) / (double(m.hTotal) * double(m.vTotal))));
}

// The primary output (else the first connected) of the resources.
RROutput PrimaryOutput(Display* d, XRRScreenResources* res) {
  // XRRGetOutputPrimary gives 0 when no primary output is set. The search then takes the first
  // output reported connected, then outputs[0], and gives 0 when there are no outputs.
  RROutput primary = XRRGetOutputPrimary(d, DefaultRootWindow(d));
  if (primary) return primary;
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* oi = XRRGetOutputInfo(d, res, res->outputs[i]);
    const bool connected = oi && oi->connection == RR_Connected;
    if (oi) XRRFreeOutputInfo(oi);
    if (connected) return res->outputs[i];
  }
  return res->noutput > 0 ? res->outputs[0] : 0;
}

// The pointer points into res->modes and is valid only until res is freed; the result is null when
// the id is not listed.
const XRRModeInfo* ModeInfo(XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i)
    if (res->modes[i].id == id) return &res->modes[i];
  return nullptr;
}

bool HasRandr(Display* d) {
  int ev = 0, err = 0;
  return XRRQueryExtension(d, &ev, &err);
}

}  // namespace

// Without XRandR the result is one mode: the screen's size at frequency 0. With XRandR there is
// one entry for each mode the chosen output lists that is also found in the resources, each with
// the screen depth's bits per pixel.
std::vector<DisplayMode> EnumModes() {
  std::vector<DisplayMode> out;
  Conn c;
  if (!c.d) return out;
  const int bits = BitsOfDepth(c.d, DefaultDepth(c.d, DefaultScreen(c.d)));
  if (!HasRandr(c.d)) {
    out.push_back({DisplayWidth(c.d, DefaultScreen(c.d)), DisplayHeight(c.d, DefaultScreen(c.d)), bits, 0});
    return out;
  }
  // Null resources give an empty list, without the CurrentMode fallback.
  XRRScreenResources* res = XRRGetScreenResources(c.d, DefaultRootWindow(c.d));
  if (!res) return out;
  if (RROutput o = PrimaryOutput(c.d, res)) {
    if (XRROutputInfo* oi = XRRGetOutputInfo(c.d, res, o)) {
      for (int i = 0; i < oi->nmode; ++i)
        if (const XRRModeInfo* m = ModeInfo(res, oi->modes[i]))
          out.push_back({int32_t(m->width), int32_t(m->height), bits, RefreshOf(*m)});
      XRRFreeOutputInfo(oi);
    }
  }
  XRRFreeScreenResources(res);
  if (out.empty()) {
    DisplayMode m;
    // CurrentMode makes a second Conn while c is still alive; the recursive lock lets this thread
    // take the lock again.
    if (CurrentMode(&m)) out.push_back(m);
  }
  return out;
}

// The screen size and depth are filled first, so a server without XRandR or without resources
// still gives true with frequency 0. The frequency then comes from the mode shown on the primary
// output's CRTC, and stays 0 when the output has no CRTC.
bool CurrentMode(DisplayMode* out) {
  Conn c;
  if (!c.d) return false;
  const int screen = DefaultScreen(c.d);
  *out = {DisplayWidth(c.d, screen), DisplayHeight(c.d, screen), BitsOfDepth(c.d, DefaultDepth(c.d, screen)), 0};
  if (!HasRandr(c.d)) return true;
  XRRScreenResources* res = XRRGetScreenResources(c.d, DefaultRootWindow(c.d));
  if (!res) return true;
  if (RROutput o = PrimaryOutput(c.d, res)) {
    if (XRROutputInfo* oi = XRRGetOutputInfo(c.d, res, o)) {
      if (oi->crtc)
        if (XRRCrtcInfo* ci = XRRGetCrtcInfo(c.d, res, oi->crtc)) {
          if (const XRRModeInfo* m = ModeInfo(res, ci->mode)) out->frequency = RefreshOf(*m);
          XRRFreeCrtcInfo(ci);
        }
      XRRFreeOutputInfo(oi);
    }
  }
  XRRFreeScreenResources(res);
  return true;
}

// Takes the first listed mode with the wanted width and height, and with the wanted refresh unless
// that refresh is 0 or 1, which match any rate. Returns -1 when there is no display, no XRandR, no
// resources, no CRTC on the output or no matching mode.
int SetMode(const DisplayMode& want) {
  Conn c;
  if (!c.d || !HasRandr(c.d)) return -1;
  const int screen = DefaultScreen(c.d);
  const int bits = BitsOfDepth(c.d, DefaultDepth(c.d, screen));
  (void)bits;  // the depth stays; the caller says so
  const Window root = DefaultRootWindow(c.d);
  XRRScreenResources* res = XRRGetScreenResources(c.d, root);
  if (!res) return -1;
  int result = -1;
  RROutput o = PrimaryOutput(c.d, res);
  XRROutputInfo* oi = o ? XRRGetOutputInfo(c.d, res, o) : nullptr;
  if (oi && oi->crtc) {
    const XRRModeInfo* chosen = nullptr;
    for (int i = 0; i < oi->nmode && !chosen; ++i) {
      const XRRModeInfo* m = ModeInfo(res, oi->modes[i]);
      if (m && int32_t(m->width) == want.width && int32_t(m->height) == want.height &&
          (want.frequency <= 1 || RefreshOf(*m) == want.frequency))
        chosen = m;
    }
    XRRCrtcInfo* ci = XRRGetCrtcInfo(c.d, res, oi->crtc);
    if (chosen && ci) {
      // The screen must hold the CRTC: grow it first, shrink it after.
      const int oldW = DisplayWidth(c.d, screen), oldH = DisplayHeight(c.d, screen);
      const int mmW = DisplayWidthMM(c.d, screen), mmH = DisplayHeightMM(c.d, screen);
      const int w = int(chosen->width), h = int(chosen->height);
      // The grab keeps other clients from acting on the in-between screen size while the screen
      // and CRTC change.
      XGrabServer(c.d);
      if (w > oldW || h > oldH)
        XRRSetScreenSize(c.d, root, std::max(w, oldW), std::max(h, oldH), mmW, mmH);
      // The CRTC keeps its rotation, sits at 0,0 and drives only this output; its XRandR status
      // becomes the return value.
      result = XRRSetCrtcConfig(c.d, res, oi->crtc, CurrentTime, 0, 0, chosen->id, ci->rotation, &o, 1);
      // Only after success is the screen set to exactly the new size, with the millimetre size
      // scaled like the pixels: 520 mm at 1920 pixels becomes 520 × 1280 / 1920 = 346 mm at 1280.
      // max(1, …) keeps both the divisor and the result at least 1.
      if (result == RRSetConfigSuccess && (w != oldW || h != oldH))
        XRRSetScreenSize(c.d, root, w, h, std::max(1, mmW * w / std::max(1, oldW)),
                         std::max(1, mmH * h / std::max(1, oldH)));
      XUngrabServer(c.d);
      XSync(c.d, False);
    }
    if (ci) XRRFreeCrtcInfo(ci);
  }
  if (oi) XRRFreeOutputInfo(oi);
  XRRFreeScreenResources(res);
  return result;
}

// The watch's own long-lived connection, and the XRandR event base needed to recognise
// RRScreenChangeNotify.
struct ModeWatch::Impl {
  Display* d = nullptr;
  int event = 0;
};

// d stays null, and Fd gives -1, when the display cannot be opened or has no XRandR.
ModeWatch::ModeWatch() : impl_(std::make_unique<Impl>()) {
  impl_->d = XOpenDisplay(nullptr);
  if (!impl_->d) return;
  int err = 0;
  if (!XRRQueryExtension(impl_->d, &impl_->event, &err)) {
    XCloseDisplay(impl_->d);
    impl_->d = nullptr;
    return;
  }
  XRRSelectInput(impl_->d, DefaultRootWindow(impl_->d), RRScreenChangeNotifyMask);
  XFlush(impl_->d);
  // A broken connection on this display is noted in xconn instead of going through Xlib's exit
  // path; after that, TakeChange stops reading.
  XSetIOErrorExitHandler(impl_->d, [](Display*, void*) { xconn::NoteLoss(); }, nullptr);
}

ModeWatch::~ModeWatch() {
  if (impl_->d) XCloseDisplay(impl_->d);
}

int ModeWatch::Fd() const { return impl_->d ? ConnectionNumber(impl_->d) : -1; }

// Drains every queued event, so when several screen changes are queued, the last one's size is
// reported. XRRUpdateConfiguration lets Xlib's cached screen size follow each change.
bool ModeWatch::TakeChange(int32_t* width, int32_t* height) {
  if (xconn::Lost()) return false;
  if (!impl_->d) return false;
  bool changed = false;
  while (XPending(impl_->d)) {
    XEvent e;
    XNextEvent(impl_->d, &e);
    XRRUpdateConfiguration(&e);
    if (e.type == impl_->event + RRScreenChangeNotify) {
      auto* sc = reinterpret_cast<XRRScreenChangeNotifyEvent*>(&e);
      // At rotation 90 or 270 the width and height are swapped: an event of 1920 by 1080 at
      // rotation 90 gives width 1080 and height 1920.
      const bool swap = sc->rotation & (RR_Rotate_90 | RR_Rotate_270);
      *width = swap ? sc->height : sc->width;
      *height = swap ? sc->width : sc->height;
      changed = true;
    }
  }
  return changed;
}

// Returns false for window 0 or when no display opens. A size of 0 or less deletes both strut
// properties but leaves the dock window type in place.
bool SetAppBar(unsigned long window, Edge edge, int32_t size, int32_t length) {
  Conn c;
  if (!c.d || !window) return false;
  const Atom strut = XInternAtom(c.d, "_NET_WM_STRUT_PARTIAL", False);
  const Atom strutOld = XInternAtom(c.d, "_NET_WM_STRUT", False);
  if (size <= 0) {
    XDeleteProperty(c.d, window, strut);
    XDeleteProperty(c.d, window, strutOld);
    XSync(c.d, False);
    return true;
  }
  // The twelve values are left, right, top and bottom, then the start and end pairs for left,
  // right, top and bottom. A top bar 30 high and 800 long sets top = 30, top_start_x = 0 and
  // top_end_x = 799. Left is the else branch.
  long partial[12] = {};
  if (edge == Edge::Top) {
    partial[2] = size;
    partial[9] = length > 0 ? length - 1 : 0;  // top_start_x .. top_end_x
  } else {
    partial[0] = size;
    partial[5] = length > 0 ? length - 1 : 0;  // left_start_y .. left_end_y
  }
  const Atom type = XInternAtom(c.d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(c.d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(c.d, window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(const_cast<Atom*>(&dock)), 1);
  XChangeProperty(c.d, window, strut, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(partial), 12);
  // The older _NET_WM_STRUT takes only the first four values: left, right, top and bottom.
  XChangeProperty(c.d, window, strutOld, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(partial), 4);
  XSync(c.d, False);
  return true;
}

namespace {

// The wallpaper pixmap published on the root, or 0 when the atom was never interned or the
// property is not a single 32-bit PIXMAP. Passing only-if-exists keeps the lookup from creating
// the atom.
unsigned long RootPixmap(Display* d, Window root) {
  const Atom a = XInternAtom(d, "_XROOTPMAP_ID", True);
  if (a == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long pixmap = 0;
  if (XGetWindowProperty(d, root, a, 0, 1, False, XA_PIXMAP, &type, &format, &n, &after, &data) == Success && data &&
      type == XA_PIXMAP && format == 32 && n == 1)
    pixmap = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return pixmap;
}

// A window of type _NET_WM_WINDOW_TYPE_DESKTOP covers the root.
bool HasDesktopWindow(Display* d, Window root) {
  // Only the root's direct children are checked, reading up to 16 type atoms each. If an atom was
  // never interned, no client has set it, so the answer is false without a query.
  const Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
  const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", True);
  if (typeAtom == None || desktop == None) return false;
  Window r = 0, p = 0, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &r, &p, &kids, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, kids[i], typeAtom, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < count; ++k) found = found || atoms[k] == desktop;
    }
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace

// Returns false when no display opens or a desktop window covers the root; saved then marks
// desktopWindow. With no published pixmap nothing is painted and changed stays false. Otherwise
// the root gets a solid background pixel and is cleared so it repaints, and saved keeps the
// pixmap.
bool SetPlainWallpaper(Wallpaper* saved) {
  Wallpaper w;
  Conn c;
  if (!c.d) return false;
  const Window root = DefaultRootWindow(c.d);
  if (HasDesktopWindow(c.d, root)) {
    w.desktopWindow = true;
    if (saved) *saved = w;
    return false;
  }
  w.pixmap = RootPixmap(c.d, root);
  if (w.pixmap == 0) {
    // A plain root stays as it is: there is no picture to take away.
    if (saved) *saved = w;
    return true;
  }
  XSetWindowBackground(c.d, root, 0x3A6EA5);  // the classic plain desktop colour
  XClearWindow(c.d, root);
  XSync(c.d, False);
  w.changed = true;
  if (saved) *saved = w;
  return true;
}

void RestoreWallpaper(const Wallpaper& saved) {
  // Only a wallpaper that SetPlainWallpaper actually replaced is put back. The pixmap belongs to
  // another client, so an error on it goes to Conn's NoteError.
  if (!saved.changed || !saved.pixmap) return;
  Conn c;
  if (!c.d) return;
  const Window root = DefaultRootWindow(c.d);
  XSetWindowBackgroundPixmap(c.d, root, saved.pixmap);
  XClearWindow(c.d, root);
  XSync(c.d, False);
}

}  // namespace qx::desktop

namespace qx::desktop {
// The owner of the tray selection of the default screen, named by the screen number:
// _NET_SYSTEM_TRAY_S0 on screen 0. Returns 0 when nobody owns it or no display opens.
unsigned long TrayOwner() {
  Conn c;
  if (!c.d) return 0;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(c.d));
  return XGetSelectionOwner(c.d, XInternAtom(c.d, name.c_str(), False));
}

namespace {

// While a walk runs on a connection of the caller's: a window gone under it
// (BadWindow, BadDrawable) is skipped; any other error goes to the handler
// that was there.
Display* g_walked = nullptr;
// The handler that was in force before the outermost walk; errors that are not about a vanished
// window go to it.
XErrorHandler g_before = nullptr;
// Errors about a vanished window are swallowed only on the display being walked; returning 0
// ignores them.
int SkipGoneWindows(Display* d, XErrorEvent* e) {
  if (d == g_walked && (e->error_code == BadWindow || e->error_code == BadDrawable)) return 0;
  return g_before ? g_before(d, e) : 0;
}

// True when w's _NET_WM_PID is a single 32-bit CARDINAL equal to pid. Xlib hands format-32 data
// back as long, hence the unsigned long read.
bool HasPid(Display* d, Window w, Atom pidAtom, pid_t pid) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool match = false;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data)
    match = format == 32 && n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
  if (data) XFree(data);
  return match;
}

// Walks w's children depth first. A child at minDepth or deeper that carries the pid is collected
// and not descended into; otherwise the walk continues while depth is below maxDepth. With the
// defaults 1 and 2, a top-level window of the process is taken; if it does not match, its children
// are checked, and nothing deeper.
void Walk(Display* d, Window w, int depth, Atom pidAtom, pid_t pid, const ProcessWindows& how,
          std::vector<unsigned long>& out) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  // A window destroyed after it was listed fails here and is skipped.
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    if (how.onlyMapped) {
      XWindowAttributes a;
      // An unmapped window has no viewable window below it either.
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    }
    if (depth >= how.minDepth && HasPid(d, kids[i], pidAtom, pid)) out.push_back(kids[i]);
    else if (depth < how.maxDepth) Walk(d, kids[i], depth + 1, pidAtom, pid, how, out);
  }
  if (kids) XFree(kids);
}

}  // namespace

// Holds g_errorMu so a Conn's handler swap cannot interleave with the walk. The lock is recursive
// because the pid-only overload calls this while its own Conn holds it. The previous handler and
// walked display are restored at the end, so nested walks keep working.
std::vector<unsigned long> WindowsOfProcess(Display* d, pid_t pid, const ProcessWindows& how) {
  std::vector<unsigned long> out;
  if (!d || pid <= 0) return out;
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return out;  // no client has ever set one
  std::lock_guard<std::recursive_mutex> lock(g_errorMu);
  // A display never opened, a pid of 0 or less, or a _NET_WM_PID atom never interned gives an
  // empty list before the lock or handler is touched.
  XSync(d, False);  // errors of earlier requests still go to the caller's handler
  Display* walkedBefore = g_walked;
  g_walked = d;
  XErrorHandler before = XSetErrorHandler(SkipGoneWindows);
  // In a nested walk the previous handler is SkipGoneWindows itself; leaving g_before unchanged
  // keeps it from calling itself.
  if (before != SkipGoneWindows) g_before = before;
  for (int s = 0; s < ScreenCount(d); ++s) Walk(d, RootWindow(d, s), 1, pidAtom, pid, how, out);
  // Collects the errors of the walk's requests while SkipGoneWindows is still installed.
  XSync(d, False);
  XSetErrorHandler(before);
  g_walked = walkedBefore;
  return out;
}

std::vector<unsigned long> WindowsOfProcess(pid_t pid, const ProcessWindows& how) {
  Conn c;
  return WindowsOfProcess(c.d, pid, how);
}
}  // namespace qx::desktop

namespace qx::desktop {
// True only after the display named by DISPLAY actually opens; that connection is closed at once.
// When DISPLAY is empty, WAYLAND_DISPLAY decides which message is given.
bool CheckXDisplay(Error* err) {
  const char* name = getenv("DISPLAY");
  if (!name || !*name) {
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
      return SetError(err, "This is a Wayland session without an X server. Recording needs an X11 session "
                           "(or XWayland, which records only X programs).");
    return SetError(err, "No X display could be opened: DISPLAY is not set.");
  }
  Display* d = XOpenDisplay(name);
  if (!d) return SetError(err, std::string("No X display could be opened: \"") + name + "\".");
  XCloseDisplay(d);
  return true;
}

bool CanShowWindows(Error* err) {
  const char* qpa = getenv("QT_QPA_PLATFORM");
  // A QT_QPA_PLATFORM that is set and does not begin with "xcb" means Qt will not use X, so no
  // display is needed.
  if (qpa && *qpa && std::string(qpa).rfind("xcb", 0) != 0) return true;
  const char* name = getenv("DISPLAY");
  if (!name || !*name) return SetError(err, "No X display could be opened: DISPLAY is not set.");
  return CheckXDisplay(err);
}

// Process-wide: the handler applies to every Xlib connection and only notes the loss in xconn.
void WatchXConnectionLoss() {
  XSetIOErrorHandler([](Display*) -> int {
    xconn::NoteLoss();
    return 0;
  });
}

}  // namespace qx::desktop
