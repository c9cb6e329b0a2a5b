// The X11 source: damage on the root window (own connection and thread),
// pixels of the damaged rectangles through shared-memory images, compared
// with a shadow of the screen so that only what changed is sent; a
// rectangle of one colour is sent as a fill. The shadow is what the movie
// shows: it starts from the full picture the recorder stored (the last
// full-screen grab) and starts again, empty, when the screen's size
// changes. Pointer shapes come from XFixes; the pointer's position comes
// with the motion events that X RECORD copies to a connection of our own
// (every motion and warp, whoever the events go to, taking them from
// nobody). The thread sleeps until the server reports damage, motion or a
// pointer change, or a request comes: an idle screen asks nothing of the
// server. Without RECORD the pointer is asked for when XInput2 reports a
// device's motion, and every 50 ms besides. A full ring never blocks the
// thread:
// what could not be sent stays in the pending damage and merges with what
// comes next.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/record.h>
#include <X11/Xproto.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/common/xconnection.h"
#include "platform/desktop/desktop.h"
#include "platform/timer/clock.h"
#include "platform/zocap/source.h"

namespace qx::zocap {
namespace {

constexpr uint32_t kInvalid = 0xFF000000u;  // a shadow pixel no grab matches
constexpr int kFrameSlack = 160;             // a frame's title bar and borders together

struct Rect {
  int x, y, w, h;
};

// A record that copies the rows runA..runB of r from (srcX, srcY) on screen.
std::vector<uint8_t> CopyRecord(const Rect& r, int runA, int runB, int srcX, int srcY) {
  std::vector<uint8_t> rec(kRecordSize, 0);
  Put<int32_t>(rec.data(), rec::Left, r.x);
  Put<int32_t>(rec.data(), rec::Top, r.y + runA);
  Put<int32_t>(rec.data(), rec::Right, r.x + r.w);
  Put<int32_t>(rec.data(), rec::Bottom, r.y + runB);
  rec[rec::Copy] = 1;
  Put<int32_t>(rec.data(), rec::SrcX, srcX);
  Put<int32_t>(rec.data(), rec::SrcY, srcY);
  StampNow(rec.data());
  return rec;
}

class X11Source final : public Source {
 public:
  X11Source() {
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  }
  ~X11Source() override {
    Stop();
    if (ui_) XCloseDisplay(ui_);
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }

  bool Open(Error* err) override {
    ui_ = XOpenDisplay(nullptr);
    if (!ui_) return SetError(err, "No X display could be opened.");
    Survive(ui_);
    int screen = DefaultScreen(ui_);
    w_ = DisplayWidth(ui_, screen);
    h_ = DisplayHeight(ui_, screen);
    int depth = DefaultDepth(ui_, screen);
    bpp_ = depth >= 24 ? 32 : 16;
    int ev = 0, errBase = 0;
    if (!XDamageQueryExtension(ui_, &ev, &errBase)) return SetError(err, "The X server has no DAMAGE extension.");
    if (!XFixesQueryExtension(ui_, &ev, &errBase)) return SetError(err, "The X server has no XFIXES extension.");
    return true;
  }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int BitsPerPixel() const override { return bpp_; }

  void Start(RingWriter* ring, bool removeDuplicates, bool leaveOutOwn) override {
    Stop();
    ring_ = ring;
    dedupe_ = removeDuplicates;
    leaveOutOwn_ = leaveOutOwn;
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = false;
      flush_ = false;
      paused_ = false;
      resumed_ = false;
      full_ = false;
      restart_ = false;
    }
    std::mutex readyMu;
    std::condition_variable readyCv;
    bool ready = false;
    thread_ = std::thread([&, this] {
      bool ok = Setup();
      {
        // Notified under the lock: the waiter's locals go once it returns.
        std::lock_guard<std::mutex> l(readyMu);
        ready = true;
        readyCv.notify_all();
      }
      if (ok) Loop();
      Teardown();
    });
    // Damage is watched from here on: nothing drawn after the start escape
    // is missed.
    std::unique_lock<std::mutex> l(readyMu);
    readyCv.wait(l, [&] { return ready; });
  }

  void Restart() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      restart_ = true;
    }
    Wake();
  }
  void SetPaused(bool paused) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (paused_ && !paused) resumed_ = true;
      paused_ = paused;
    }
    Wake();
  }
  void FullScreen() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      full_ = true;
    }
    Wake();
  }
  void Stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      flush_ = true;
    }
    Wake();
    thread_.join();
    ring_ = nullptr;
  }

  void LeaveOutOwn(bool on) override { grabLeavesOutOwn_ = on; }
  bool Grab(int x, int y, int w, int h, std::vector<uint32_t>& px) override {
    std::lock_guard<std::mutex> l(uiMu_);
    // A full picture is what the recorder stores as the movie's picture
    // at a start or continue: the shadow starts from it.
    const bool full = x == 0 && y == 0 && w == w_ && h == h_;
    XImage* img = XGetImage(ui_, DefaultRootWindow(ui_), x, y, w, h, AllPlanes, ZPixmap);
    if (!img) {
      if (full) {
        std::lock_guard<std::mutex> s(mu_);
        seed_.clear();
      }
      return false;
    }
    std::vector<uint32_t> top(size_t(w) * h);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) top[size_t(row) * w + col] = XGetPixel(img, col, row) & 0xFFFFFFu;
    XDestroyImage(img);
    if (grabLeavesOutOwn_) {
      std::vector<Window> nested;
      FindNestedOwn(ui_, nested);
      std::vector<Rect> cover;
      OwnAreas(ui_, nested, nullptr, &cover);
      PaintOver(ui_, cover, {x, y, w, h}, top);
    }
    px.resize(top.size());
    for (int row = 0; row < h; ++row) std::copy_n(&top[size_t(row) * w], w, &px[size_t(h - 1 - row) * w]);
    if (full) {
      std::lock_guard<std::mutex> s(mu_);
      seed_ = std::move(top);
      seedW_ = w, seedH_ = h;
    }
    return true;
  }
  bool Cursor(CursorImage& out) override {
    std::lock_guard<std::mutex> l(uiMu_);
    return ReadCursor(ui_, out);
  }
  bool CursorPos(int& x, int& y) override {
    std::lock_guard<std::mutex> l(uiMu_);
    Window r, c;
    int wx, wy;
    unsigned mask;
    return XQueryPointer(ui_, DefaultRootWindow(ui_), &r, &c, &x, &y, &wx, &wy, &mask);
  }
  void SetCursorPos(int x, int y) override {
    std::lock_guard<std::mutex> l(uiMu_);
    XWarpPointer(ui_, None, DefaultRootWindow(ui_), 0, 0, 0, 0, x, y);
    XFlush(ui_);
  }

 private:
  static bool ReadCursor(Display* d, CursorImage& out) {
    XFixesCursorImage* c = XFixesGetCursorImage(d);
    if (!c) return false;
    out.width = c->width;
    out.height = c->height;
    out.hotX = c->xhot;
    out.hotY = c->yhot;
    out.argb.resize(size_t(c->width) * c->height);
    for (size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = static_cast<uint32_t>(c->pixels[i]);
    XFree(c);
    return out.width > 0 && out.height > 0;
  }

  bool Setup() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    Survive(dpy_);
    root_ = DefaultRootWindow(dpy_);
    int err = 0;
    XDamageQueryExtension(dpy_, &damageEvent_, &err);
    XFixesQueryExtension(dpy_, &fixesEvent_, &err);
    damage_ = XDamageCreate(dpy_, root_, XDamageReportNonEmpty);
    XFixesSelectCursorInput(dpy_, root_, XFixesDisplayCursorNotifyMask);
    // Where the pointer goes; else, at least that a device moved it
    // (whoever holds a grab).
    recorded_ = WatchMotion();
    int xiEvent = 0, xiError = 0, major = 2, minor = 2;
    xi2_ = !recorded_ && XQueryExtension(dpy_, "XInputExtension", &xiOpcode_, &xiEvent, &xiError) &&
           XIQueryVersion(dpy_, &major, &minor) == Success;
    if (xi2_) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawMotion);
      XIEventMask m{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
      xi2_ = XISelectEvents(dpy_, root_, &m, 1) == Success;
    }
    damaged_ = askPointer_ = pendingLeft_ = false;
    // Top-level windows that move: their picture goes out as a copy. The
    // root's own size changes with the screen's mode.
    XSelectInput(dpy_, root_, SubstructureNotifyMask | StructureNotifyMask);
    sw_ = w_, sh_ = h_;
    {
      Window rootRet, parent, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(dpy_, root_, &rootRet, &parent, &children, &n))
        for (unsigned i = 0; i < n; ++i) {
          XWindowAttributes a;
          if (XGetWindowAttributes(dpy_, children[i], &a))
            tops_[children[i]] = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
        }
      if (children) XFree(children);
    }
    pending_ = XFixesCreateRegion(dpy_, nullptr, 0);
    scratch_ = XFixesCreateRegion(dpy_, nullptr, 0);
    pidAtom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    nested_.clear();
    if (leaveOutOwn_) FindNestedOwn();
    ownCover_.clear();
    if (leaveOutOwn_) OwnAreas(dpy_, nested_, nullptr, &ownCover_);
    shm_.shmid = -1;
    shmBytes_ = size_t(w_) * h_ * 4;
    if (XShmQueryExtension(dpy_)) {
      shm_.shmid = shmget(IPC_PRIVATE, shmBytes_, IPC_CREAT | 0600);
      if (shm_.shmid >= 0) {
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        if (shm_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(dpy_, &shm_)) {
          shmctl(shm_.shmid, IPC_RMID, nullptr);
          shm_.shmid = -1;
        }
        XSync(dpy_, False);
        if (shm_.shmid >= 0) shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both detach
      }
    }
    XSync(dpy_, False);
    // Damage is watched from here on; what differs from the stored picture
    // is sent.
    StartFromSeed();
    Window r, c;
    int wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, root_, &r, &c, &px_, &py_, &wx, &wy, &mask);
    wantX_ = px_, wantY_ = py_;
    return true;
  }

  // Motion events (with their place) through X RECORD on a second
  // connection; false when the server has no RECORD.
  bool WatchMotion() {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(dpy_, &major, &minor)) return false;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return false;
    range->device_events.first = range->device_events.last = MotionNotify;
    XRecordClientSpec all = XRecordAllClients;
    record_ = XRecordCreateContext(dpy_, 0, &all, 1, &range, 1);
    XFree(range);
    XSync(dpy_, False);
    if (record_ && (motion_ = XOpenDisplay(DisplayString(dpy_))) && (Survive(motion_), true) &&
        XRecordEnableContextAsync(motion_, record_, &X11Source::OnMotion, reinterpret_cast<XPointer>(this)))
      return true;
    StopWatchingMotion();
    return false;
  }
  void StopWatchingMotion() {
    if (record_) {
      XRecordDisableContext(dpy_, record_);
      XSync(dpy_, False);
      if (motion_) XRecordProcessReplies(motion_);
      XRecordFreeContext(dpy_, record_);
      XSync(dpy_, False);
    }
    if (motion_) XCloseDisplay(motion_);
    record_ = 0;
    motion_ = nullptr;
  }
  static void OnMotion(XPointer self, XRecordInterceptData* d) {
    if (d->category == XRecordFromServer && d->data_len * 4 >= sizeof(xEvent)) {
      const auto* e = reinterpret_cast<const xEvent*>(d->data);
      auto* s = reinterpret_cast<X11Source*>(self);
      if ((e->u.u.type & 0x7F) == MotionNotify)
        s->wantX_ = e->u.keyButtonPointer.rootX, s->wantY_ = e->u.keyButtonPointer.rootY;
    }
    XRecordFreeData(d);
  }

  void Teardown() {
    if (!dpy_) return;
    StopWatchingMotion();
    if (shm_.shmid >= 0) {
      XShmDetach(dpy_, &shm_);
      XSync(dpy_, False);
      shmdt(shm_.shmaddr);
    }
    if (damage_) XDamageDestroy(dpy_, damage_);
    if (pending_) XFixesDestroyRegion(dpy_, pending_);
    if (scratch_) XFixesDestroyRegion(dpy_, scratch_);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    damage_ = 0;
    pending_ = scratch_ = 0;
  }

  // The whole screen is pending against a shadow that matches nothing.
  void Invalidate() {
    shadow_.assign(size_t(sw_) * sh_, kInvalid);
    XRectangle all{0, 0, static_cast<unsigned short>(sw_), static_cast<unsigned short>(sh_)};
    XFixesSetRegion(dpy_, pending_, &all, 1);
    moves_.clear();
  }

  // The shadow becomes the full picture the recorder stored, and what the
  // screen shows now apart from it is pending; without such a picture
  // (or one of another size) the whole screen is.
  void StartFromSeed() {
    std::vector<uint32_t> seed;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (seedW_ == sw_ && seedH_ == sh_) seed.swap(seed_);
      seed_.clear();
    }
    std::vector<uint32_t> px;
    if (seed.size() != size_t(sw_) * sh_ || !Read({0, 0, sw_, sh_}, px)) {
      Invalidate();
      return;
    }
    shadow_ = std::move(seed);
    moves_.clear();
    int top = sh_, bottom = -1, lft = sw_, rgt = -1;
    for (int y = 0; y < sh_; ++y) {
      const uint32_t* p = &px[size_t(y) * sw_];
      const uint32_t* s = &shadow_[size_t(y) * sw_];
      if (std::equal(p, p + sw_, s)) continue;
      top = std::min(top, y), bottom = y;
      for (int x = 0; x < sw_; ++x)
        if (p[x] != s[x]) {
          lft = std::min(lft, x);
          break;
        }
      for (int x = sw_ - 1; x >= 0; --x)
        if (p[x] != s[x]) {
          rgt = std::max(rgt, x);
          break;
        }
    }
    if (bottom < 0) {
      XFixesSetRegion(dpy_, pending_, nullptr, 0);
      return;
    }
    XRectangle r{static_cast<short>(lft), static_cast<short>(top), static_cast<unsigned short>(rgt - lft + 1),
                 static_cast<unsigned short>(bottom - top + 1)};
    XFixesSetRegion(dpy_, pending_, &r, 1);
  }

  void Loop() {
    const int fd = ConnectionNumber(dpy_);
    bool first = true;
    for (;;) {
      bool flush, paused, resumed, full, restart;
      {
        std::lock_guard<std::mutex> l(mu_);
        flush = flush_;
        paused = paused_;
        resumed = resumed_ && !paused_;
        full = full_;
        restart = restart_;
        if (!paused_) resumed_ = restart_ = false;
        full_ = false;
      }
      DrainWake();
      DrainEvents();
      const bool take = damaged_ || first || flush || resumed || restart || resized_;
      // The pointer may have been put elsewhere while nothing reported it.
      // A stop takes it as it is at the stop; without RECORD every pass asks.
      if (first || resumed || restart || flush || !recorded_) askPointer_ = true;
      first = false;
      if (take) {
        // Damage is taken from the server whenever it reports some, so that
        // it never grows there; the next drawing reports again.
        damaged_ = false;
        XDamageSubtract(dpy_, damage_, None, scratch_);
        // The round trip brings in every event sent before that damage was
        // taken (and lets a stop take what is drawn up to now): a window
        // move whose damage is taken is then known as a move, and goes out
        // as a copy before the damage repaints both places.
        XSync(dpy_, False);
        DrainEvents();
      }
      if (paused) {
        if (flush) break;
        Wait(fd, 1000);
        continue;
      }
      const bool work = take || pendingLeft_;
      if (resumed) {
        StartFromSeed();  // of another size than the screen's, the whole screen
        resized_ = false;
      } else if (resized_ || restart) {
        Invalidate();
        resized_ = false;
      } else if (take) {
        XFixesUnionRegion(dpy_, pending_, pending_, scratch_);
      }
      if (leaveOutOwn_ && (work || full)) LeaveOutOwnWindows();
      if (full) SendFull();
      if (cursorChanged_) {
        CursorImage c;
        if (!ReadCursor(dpy_, c) || PutCursorShape(*ring_, c)) cursorChanged_ = false;
      }
      if (dedupe_) SendMoves();
      if (work) SendPending();
      Pointer();
      if (flush) {
        // Nothing may stay behind: wait (bounded) for room for the rest.
        const int64_t deadline = timer::GetClock().NowNs() + 10'000'000'000LL;
        int n = 0;
        while (Pending() && timer::GetClock().NowNs() < deadline) {
          ring_->WaitSpace(50);
          SendPending();
          ++n;
        }
        break;
      }
      // Motion, damage and requests wake the thread; what found no room in
      // the ring is tried again soon. Damage reported after the last take
      // reports nothing more until it is taken: it is taken at once.
      if (damaged_) continue;
      const bool left = pendingLeft_ || wantX_ != px_ || wantY_ != py_;
      Wait(fd, left ? 10 : recorded_ ? -1 : 50);
    }
  }

  // The X server going away ends nothing from the capture thread: it waits
  // for the stop with a dead connection.
  static void Survive(Display* d) {
    XSetIOErrorExitHandler(d, [](Display*, void*) { xconn::NoteLoss(); }, nullptr);
  }

  void Wait(int fd, int ms) {
    if (xconn::Lost()) {
      pollfd w{wake_[0], POLLIN, 0};
      poll(&w, 1, ms < 0 ? 1000 : ms);
      return;
    }
    if (XPending(dpy_)) return;
    pollfd p[3] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {motion_ ? ConnectionNumber(motion_) : -1, POLLIN, 0}};
    poll(p, 3, ms);
  }
  void Wake() {
    if (wake_[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
    }
  }
  void DrainWake() {
    char b[64];
    while (wake_[0] >= 0 && read(wake_[0], b, sizeof b) > 0) {
    }
  }

  void DrainEvents() {
    if (xconn::Lost()) return;
    if (motion_) XRecordProcessReplies(motion_);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == fixesEvent_ + XFixesCursorNotify) cursorChanged_ = true;
      if (e.type == damageEvent_ + XDamageNotify) damaged_ = true;
      if (e.type == GenericEvent && e.xcookie.extension == xiOpcode_ && e.xcookie.evtype == XI_RawMotion)
        askPointer_ = true;
      if (e.type == ConfigureNotify && e.xconfigure.window == root_) {
        // A new screen mode: nothing of the shadow holds any more.
        if (e.xconfigure.width != sw_ || e.xconfigure.height != sh_) {
          sw_ = e.xconfigure.width, sh_ = e.xconfigure.height;
          resized_ = true;
          moves_.clear();
        }
      } else if (e.type == CreateNotify && e.xcreatewindow.parent == root_) {
        const XCreateWindowEvent& c = e.xcreatewindow;
        tops_[c.window] = {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
      } else if (e.type == DestroyNotify) {
        tops_.erase(e.xdestroywindow.window);
        ForgetNested(e.xdestroywindow.window);
      } else if (e.type == ReparentNotify) {
        // Into another window (a tray icon docking) or back to the root.
        const XReparentEvent& r = e.xreparent;
        if (r.parent == root_) {
          ForgetNested(r.window);
        } else {
          tops_.erase(r.window);
          if (leaveOutOwn_ && OwnWindow(r.window)) FollowNested(r.window);
        }
      } else if (e.type == ConfigureNotify && e.xconfigure.event == root_) {
        const XConfigureEvent& c = e.xconfigure;
        const Rect now{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
        auto it = tops_.find(c.window);
        if (it != tops_.end() && it->second.w == now.w && it->second.h == now.h &&
            (it->second.x != now.x || it->second.y != now.y))
          moves_.push_back({it->second, now});
        tops_[c.window] = now;
      }
    }
  }

  bool Pending() {
    int n = 0;
    XRectangle bounds;
    XRectangle* r = XFixesFetchRegionAndBounds(dpy_, pending_, &n, &bounds);
    if (r) XFree(r);
    return n > 0;
  }

  void LeaveOutOwnWindows() {
    std::vector<Rect> cut;
    ownCover_.clear();
    OwnAreas(dpy_, nested_, &cut, &ownCover_);
    if (cut.empty()) return;
    std::vector<XRectangle> own;
    for (const Rect& a : cut)
      own.push_back({static_cast<short>(a.x), static_cast<short>(a.y), static_cast<unsigned short>(a.w),
                     static_cast<unsigned short>(a.h)});
    XserverRegion r = XFixesCreateRegion(dpy_, own.data(), static_cast<int>(own.size()));
    XFixesSubtractRegion(dpy_, pending_, pending_, r);
    XFixesDestroyRegion(dpy_, r);
  }

  // Where this program's windows show. `cut` (may be null) gets those
  // that stand on the screen by themselves: top-level windows (menus, the
  // controls window on a bare server) and the frame a window manager put
  // around one, title bar and all; their damage is never sent. `cover`
  // gets those and the own windows inside another program's window (the
  // tray icon in the tray host); all are painted over in what is read, so
  // that no full picture holds them either.
  void OwnAreas(Display* d, const std::vector<Window>& nested, std::vector<Rect>* cut, std::vector<Rect>* cover) {
    auto add = [&](const Rect& a, bool alone) {
      if (a.w <= 0 || a.h <= 0) return;
      if (alone && cut) cut->push_back(a);
      cover->push_back(a);
    };
    const Window root = DefaultRootWindow(d);
    for (Window w : desktop::WindowsOfProcess(d, getpid(), {.onlyMapped = true, .minDepth = 1, .maxDepth = 1})) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.root == root)
        add({a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width}, true);
    }
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    for (Window w : nested) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
      Window child;
      int x = 0, y = 0;
      if (!XTranslateCoordinates(d, w, root, -a.border_width, -a.border_width, &x, &y, &child)) continue;
      const Rect own{x, y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
      // A window manager's client (it set WM_STATE): the frame it sits in,
      // unless that is far larger than a frame (a virtual root).
      const bool managed = wmState != None && HasProperty(d, w, wmState);
      const Window frame = managed ? TopLevelOf(d, w) : None;
      XWindowAttributes f;
      if (frame != None && XGetWindowAttributes(d, frame, &f) && f.map_state == IsViewable &&
          f.width <= own.w + kFrameSlack && f.height <= own.h + kFrameSlack) {
        add({f.x, f.y, f.width + 2 * f.border_width, f.height + 2 * f.border_width}, true);
        continue;
      }
      add(own, managed);
    }
  }
  static bool HasProperty(Display* d, Window w, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(d, w, name, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                                        &data) == Success &&
                     type != None;
    if (data) XFree(data);
    return has;
  }
  // The root's child that holds w (None when w is gone).
  static Window TopLevelOf(Display* d, Window w) {
    for (int depth = 0; depth < 16; ++depth) {
      Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return None;
      if (kids) XFree(kids);
      if (parent == root || parent == None) return w;
      w = parent;
    }
    return None;
  }

  // Own windows that live inside another program's window (the tray
  // icon inside the tray host): found once here, then followed by their
  // reparent and destroy notices.
  void FindNestedOwn() {
    std::vector<Window> found;
    FindNestedOwn(dpy_, found);
    for (Window w : found) FollowNested(w);
  }
  void FindNestedOwn(Display* d, std::vector<Window>& found) {
    for (unsigned long w : desktop::WindowsOfProcess(d, getpid(), {.onlyMapped = false, .minDepth = 2, .maxDepth = 4}))
      found.push_back(w);
  }
  // Paints those areas within the pixels `px` of `r` (top-down rows) with
  // what surrounds them: each row with the pixel just left of the area (or
  // right, at the screen's edge), as the host's window shows it there.
  void PaintOver(Display* d, const std::vector<Rect>& areas, const Rect& r, std::vector<uint32_t>& px) {
    for (const Rect& a : areas) {
      const int x0 = std::max(a.x, r.x), x1 = std::min(a.x + a.w, r.x + r.w);
      const int y0 = std::max(a.y, r.y), y1 = std::min(a.y + a.h, r.y + r.h);
      if (x0 >= x1 || y0 >= y1) continue;
      const int side = a.x > 0 ? a.x - 1 : a.x + a.w;
      if (side < 0 || side >= DisplayWidth(d, DefaultScreen(d))) continue;
      XImage* col = XGetImage(d, DefaultRootWindow(d), side, y0, 1, y1 - y0, AllPlanes, ZPixmap);
      if (!col) continue;
      for (int y = y0; y < y1; ++y) {
        const uint32_t c = XGetPixel(col, 0, y - y0) & 0xFFFFFFu;
        std::fill_n(&px[size_t(y - r.y) * r.w + (x0 - r.x)], x1 - x0, c);
      }
      XDestroyImage(col);
    }
  }
  void FollowNested(Window w) {
    if (std::find(nested_.begin(), nested_.end(), w) != nested_.end()) return;
    XSelectInput(dpy_, w, StructureNotifyMask);
    nested_.push_back(w);
  }
  void ForgetNested(Window w) { nested_.erase(std::remove(nested_.begin(), nested_.end(), w), nested_.end()); }

  bool OwnWindow(Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    bool own = false;
    if (XGetWindowProperty(dpy_, w, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
      own = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
    if (data) XFree(data);
    return own;
  }

  // Reads a rectangle of the screen into `out` (top-down rows of w).
  bool Read(const Rect& r, std::vector<uint32_t>& out) {
    if (!ReadScreen(r, out)) return false;
    if (leaveOutOwn_ && !ownCover_.empty()) PaintOver(dpy_, ownCover_, r, out);
    return true;
  }
  bool ReadScreen(const Rect& r, std::vector<uint32_t>& out) {
    out.resize(size_t(r.w) * r.h);
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > sw_ || r.y + r.h > sh_) return false;
    if (shm_.shmid >= 0 && size_t(r.w) * r.h * 4 <= shmBytes_) {
      XImage* img = XShmCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), DefaultDepth(dpy_, DefaultScreen(dpy_)),
                                    ZPixmap, shm_.shmaddr, &shm_, r.w, r.h);
      if (img) {
        bool ok = XShmGetImage(dpy_, root_, img, r.x, r.y, AllPlanes) && img->bits_per_pixel == 32;
        if (ok)
          for (int y = 0; y < r.h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(img->data + size_t(y) * img->bytes_per_line);
            for (int x = 0; x < r.w; ++x) out[size_t(y) * r.w + x] = row[x] & 0xFFFFFFu;
          }
        img->data = nullptr;
        XDestroyImage(img);
        if (ok) return true;
      }
    }
    XImage* img = XGetImage(dpy_, root_, r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
    if (!img) return false;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) out[size_t(y) * r.w + x] = XGetPixel(img, x, y) & 0xFFFFFFu;
    XDestroyImage(img);
    return true;
  }

  void SendFull() {
    std::vector<uint32_t> px;
    Rect all{0, 0, sw_, sh_};
    if (!Read(all, px)) return;
    std::vector<uint32_t> up(px.size());
    for (int y = 0; y < sh_; ++y) std::copy_n(&px[size_t(y) * sw_], sw_, &up[size_t(sh_ - 1 - y) * sw_]);
    // No room in the ring: this picture is skipped, the timer asks for the next.
    (void)PutImage(*ring_, {.kind = kFullScreen, .w = sw_, .h = sh_}, std::move(up));
  }

  // Sends the pending damage; what finds no room stays pending.
  void SendPending() {
    int n = 0;
    XRectangle bounds;
    pendingLeft_ = false;
    XRectangle* rects = XFixesFetchRegionAndBounds(dpy_, pending_, &n, &bounds);
    if (!rects) return;
    std::vector<XRectangle> left;
    for (int i = 0; i < n; ++i) {
      Rect r{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
      r.w = std::min(r.w, sw_ - r.x);
      r.h = std::min(r.h, sh_ - r.y);
      if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0) continue;
      if (!left.empty() || !SendRect(r)) left.push_back(rects[i]);
    }
    XFree(rects);
    XFixesSetRegion(dpy_, pending_, left.data(), static_cast<int>(left.size()));
    pendingLeft_ = !left.empty();
  }

  bool SendRect(Rect r) {
    std::vector<uint32_t> px;
    if (!Read(r, px)) return true;  // the screen went away under us: nothing to send
    if (dedupe_ && !SendScroll(r, px)) return false;
    // The part that differs from the shadow.
    int top = r.h, bottom = -1, lft = r.w, rgt = -1;
    for (int y = 0; y < r.h; ++y) {
      const uint32_t* s = &shadow_[size_t(r.y + y) * sw_ + r.x];
      const uint32_t* p = &px[size_t(y) * r.w];
      if (std::equal(p, p + r.w, s)) continue;
      top = std::min(top, y);
      bottom = y;
      for (int x = 0; x < r.w; ++x)
        if (p[x] != s[x]) {
          lft = std::min(lft, x);
          break;
        }
      for (int x = r.w - 1; x >= 0; --x)
        if (p[x] != s[x]) {
          rgt = std::max(rgt, x);
          break;
        }
    }
    if (bottom < 0) {
      if (dedupe_) return true;
      top = 0, bottom = r.h - 1, lft = 0, rgt = r.w - 1;
    }
    if (!dedupe_) top = 0, bottom = r.h - 1, lft = 0, rgt = r.w - 1;
    const int w = rgt - lft + 1, h = bottom - top + 1;
    std::vector<uint32_t> up(size_t(w) * h);
    bool uniform = true;
    const uint32_t first = px[size_t(top) * r.w + lft];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = px[size_t(top + y) * r.w + lft + x];
        uniform = uniform && v == first;
        up[size_t(h - 1 - y) * w + x] = v;
      }
    const int X = r.x + lft, Y = r.y + top;
    bool sent;
    if (uniform && w * h > 1) {
      std::vector<uint8_t> rec(kRecordSize, 0);
      Put<int32_t>(rec.data(), rec::Left, X);
      Put<int32_t>(rec.data(), rec::Top, Y);
      Put<int32_t>(rec.data(), rec::Right, X + w);
      Put<int32_t>(rec.data(), rec::Bottom, Y + h);
      rec[rec::Fill] = 1;
      Put<uint32_t>(rec.data(), rec::FillColour, (first & 0xFF) << 16 | (first & 0xFF00) | (first >> 16 & 0xFF));
      StampNow(rec.data());
      sent = ring_->Put(rec.data(), nullptr, 0);
    } else {
      sent = PutImage(*ring_, {.kind = kDrawing, .left = X, .top = Y, .w = w, .h = h}, std::move(up));
    }
    if (!sent) return false;
    for (int y = 0; y < h; ++y)
      std::copy_n(&px[size_t(top + y) * r.w + lft], w, &shadow_[size_t(Y + y) * sw_ + X]);
    return true;
  }

  // A moved window: the longest run of rows of its new place that are
  // exactly the shadow's rows at its old place goes out as a copy (and is
  // copied in the shadow), so the damage of the move sends only what the
  // window uncovered. A copy that finds no room is left to the damage.
  void SendMoves() {
    std::vector<Move> moves;
    moves.swap(moves_);
    for (const Move& m : moves) {
      const int dx = m.to.x - m.from.x, dy = m.to.y - m.from.y;
      // Columns and rows where both the new place and the old are on the
      // screen as it is now: a copy never takes from outside it.
      const int x0 = std::max({m.to.x, 0, dx}), x1 = std::min({m.to.x + m.to.w, sw_, sw_ + dx});
      const int y0 = std::max({m.to.y, 0, dy}), y1 = std::min({m.to.y + m.to.h, sh_, sh_ + dy});
      if (x1 - x0 < 16 || y1 - y0 < 8) continue;
      const Rect r{x0, y0, x1 - x0, y1 - y0};
      std::vector<uint32_t> px;
      if (!Read(r, px)) continue;
      auto same = [&](int y) {
        const uint32_t* p = &px[size_t(y) * r.w];
        return std::equal(p, p + r.w, &shadow_[size_t(r.y + y - dy) * sw_ + r.x - dx]);
      };
      int runA = 0, runB = 0;
      for (int y = 0; y < r.h;) {
        if (!same(y)) {
          ++y;
          continue;
        }
        const int a = y;
        while (y < r.h && same(y)) ++y;
        if (y - a > runB - runA) runA = a, runB = y;
      }
      if (runB - runA < 8) continue;
      std::vector<uint8_t> rec = CopyRecord(r, runA, runB, r.x - dx, r.y + runA - dy);
      if (!ring_->Put(rec.data(), nullptr, 0)) continue;
      for (int y = runA; y < runB; ++y)
        std::copy_n(&px[size_t(y) * r.w], r.w, &shadow_[size_t(r.y + y) * sw_ + r.x]);
    }
  }

  static uint64_t RowHash(const uint32_t* p, int n) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
  }

  // A scroll inside the rectangle: a run of rows of the new picture that
  // are rows of the shadow moved up or down, found by row hashes and
  // checked pixel by pixel, goes out as a screen-to-screen copy and is
  // copied in the shadow too; the diff then sends only what is left. False
  // when the copy found no room in the ring.
  bool SendScroll(const Rect& r, const std::vector<uint32_t>& px) {
    if (r.w < 16 || r.h < 24) return true;
    std::vector<uint64_t> hn(r.h), hs(r.h);
    std::unordered_map<uint64_t, int> rowOf;  // shadow rows whose hash is unique
    for (int y = 0; y < r.h; ++y) {
      hn[y] = RowHash(&px[size_t(y) * r.w], r.w);
      hs[y] = RowHash(&shadow_[size_t(r.y + y) * sw_ + r.x], r.w);
      auto [it, fresh] = rowOf.emplace(hs[y], y);
      if (!fresh) it->second = -1;
    }
    std::unordered_map<int, int> votes;
    for (int y = 0; y < r.h; ++y) {
      if (hn[y] == hs[y]) continue;
      auto it = rowOf.find(hn[y]);
      if (it != rowOf.end() && it->second >= 0) ++votes[it->second - y];
    }
    int dy = 0, best = 0;
    for (auto [d, n] : votes)
      if (n > best) best = n, dy = d;
    if (best < 4 || dy == 0) return true;
    // The longest run of rows that are exactly the shadow's rows y + dy.
    int runA = 0, runB = 0;
    for (int y = 0; y < r.h;) {
      auto same = [&](int row) {
        int src = row + dy;
        return src >= 0 && src < r.h &&
               std::equal(&px[size_t(row) * r.w], &px[size_t(row) * r.w] + r.w, &shadow_[size_t(r.y + src) * sw_ + r.x]);
      };
      if (!same(y)) {
        ++y;
        continue;
      }
      int a = y;
      while (y < r.h && same(y)) ++y;
      if (y - a > runB - runA) runA = a, runB = y;
    }
    if (runB - runA < 8) return true;
    std::vector<uint8_t> rec = CopyRecord(r, runA, runB, r.x, r.y + runA + dy);
    if (!ring_->Put(rec.data(), nullptr, 0)) return false;
    std::vector<uint32_t> moved(size_t(r.w) * (runB - runA));
    for (int y = runA; y < runB; ++y)
      std::copy_n(&shadow_[size_t(r.y + y + dy) * sw_ + r.x], r.w, &moved[size_t(y - runA) * r.w]);
    for (int y = runA; y < runB; ++y)
      std::copy_n(&moved[size_t(y - runA) * r.w], r.w, &shadow_[size_t(r.y + y) * sw_ + r.x]);
    return true;
  }

  // Sends where the pointer is now, when it moved since the last record;
  // a record that finds no room is sent again on the next pass.
  void Pointer() {
    if (askPointer_) {
      Window r, c;
      int x, y, wx, wy;
      unsigned mask;
      if (XQueryPointer(dpy_, root_, &r, &c, &x, &y, &wx, &wy, &mask)) wantX_ = x, wantY_ = y;
      askPointer_ = false;
    }
    if (wantX_ == px_ && wantY_ == py_) return;
    std::vector<uint8_t> rec(kRecordSize, 0);
    rec[rec::Kind] = kCursorMoved;
    Put<int32_t>(rec.data(), rec::CursorX, wantX_);
    Put<int32_t>(rec.data(), rec::CursorY, wantY_);
    StampNow(rec.data());
    if (ring_->Put(rec.data(), nullptr, 0)) px_ = wantX_, py_ = wantY_;
  }

  // user-interface thread (under uiMu_)
  std::mutex uiMu_;
  Display* ui_ = nullptr;
  int w_ = 0, h_ = 0, bpp_ = 32;

  // capture thread
  Display* dpy_ = nullptr;
  Window root_ = 0;
  Damage damage_ = 0;
  XserverRegion pending_ = 0, scratch_ = 0;
  int damageEvent_ = 0, fixesEvent_ = 0;
  Atom pidAtom_ = 0;
  XShmSegmentInfo shm_{};
  size_t shmBytes_ = 0;
  int sw_ = 0, sh_ = 0;           // the screen's size now
  bool resized_ = false;
  std::vector<uint32_t> shadow_;  // top-down 0x00RRGGBB, sw_ by sh_
  bool cursorChanged_ = false;
  struct Move {
    Rect from, to;
  };
  std::unordered_map<Window, Rect> tops_;  // top-level windows where they are
  std::vector<Window> nested_;
  std::vector<Rect> ownCover_;  // where own windows show, painted over in what is read
  std::atomic<bool> grabLeavesOutOwn_{false};  // full pictures leave out own windows
  bool damaged_ = false;                   // the server reported damage
  bool askPointer_ = false;                // moved, but where to is not known
  bool pendingLeft_ = false;               // damage that found no room
  bool xi2_ = false;
  bool recorded_ = false;                  // motion comes through RECORD
  XRecordContext record_ = 0;
  Display* motion_ = nullptr;              // RECORD's data connection
  int xiOpcode_ = -1;
  int wake_[2] = {-1, -1};                 // requests wake the thread
  std::vector<Move> moves_;                // since the last pass
  int px_ = -1, py_ = -1;                  // the pointer as last sent
  int wantX_ = -1, wantY_ = -1;            // and as last known
  RingWriter* ring_ = nullptr;
  bool dedupe_ = true, leaveOutOwn_ = false;
  std::thread thread_;

  std::mutex mu_;  // requests from the escapes, and the seed
  bool stop_ = false, flush_ = false, paused_ = false, resumed_ = false, full_ = false, restart_ = false;
  std::vector<uint32_t> seed_;  // the last full picture grabbed, top-down
  int seedW_ = 0, seedH_ = 0;
};

}  // namespace

std::unique_ptr<Source> MakeX11Source() { return std::make_unique<X11Source>(); }

}  // namespace qx::zocap
