/*
 * Emulates window messaging between processes with Unix-domain sockets. Each Window listens on a
 * socket file in a per-user runtime folder, named by process id and a serial. A listener thread
 * reads fixed 32-byte requests and answers info requests at once. Posted and sent messages go to
 * one process-wide queue, or to a dispatcher set by SetDispatcher, and run when some thread calls
 * PumpMessages; a sent message's result goes back over its still-open connection. Messages to a
 * window of the same process skip the socket. Handler state is held through a shared_ptr, so a
 * queued delivery finds a destroyed window dead rather than dangling.
 */
#include "platform/winmsg/winmsg.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/common/bytes.h"
#include "platform/common/paths.h"

namespace qx::winmsg {
namespace {

constexpr uint32_t kMagic = 0x4D575851;  // "QXWM"
enum Kind : uint32_t { kSend = 1, kPost = 2, kInfo = 3 };
// Request layout, all little-endian: magic at 0, kind at 4, message at 8, four unused bytes at 12,
// wParam at 16, lParam at 24.
constexpr size_t kRequestSize = 32;
// Caps class name and title both in Create and when reading an info reply, so a reply cannot make
// Query allocate more than this.
constexpr size_t kMaxName = 1024;

// The process's message queue, shared by all its windows.
struct Loop {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool quit = false;
  int quitCode = 0;
  // When set, Deliver hands every item to it instead of queueing.
  std::function<void(std::function<void()>)> dispatcher;
  // The last thread that called PumpMessages; SendMessage uses it to run a same-process send
  // directly rather than wait on itself.
  std::atomic<std::thread::id> pumpThread{};
};
Loop& TheLoop() {
  static Loop* loop = new Loop;  // handlers may still be queued at exit
  return *loop;
}

// The dispatcher is copied under the lock and called outside it, so a dispatcher that locks the
// loop again does not deadlock on the non-recursive mutex.
void Deliver(std::function<void()> fn) {
  Loop& l = TheLoop();
  std::function<void(std::function<void()>)> d;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    d = l.dispatcher;
    if (!d) {
      l.queue.push_back(std::move(fn));
      l.cv.notify_all();
      return;
    }
  }
  d(std::move(fn));
}

// Empty when there is no runtime folder; Create reports that as EACCES, EnumWindows as no windows.
std::string WindowDir() {
  const std::string run = paths::RuntimeDir();
  if (run.empty()) return {};  // no safe runtime folder
  std::string d = paths::Join(run, "winmsg");
  (void)paths::MakeDirs(d, 0700);  // a folder that is not there fails the bind, which says why
  return d;
}

[[nodiscard]] bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL: with the usual 108-byte sun_path, a 107-character
  // path fits and a 108-character one fails.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

[[nodiscard]] bool WriteAll(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that would end
    // the process; a zero return is treated as failure so the loop cannot spin.
    ssize_t k = send(fd, b, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Reads exactly n bytes before the deadline.
[[nodiscard]] bool ReadAll(int fd, void* p, size_t n, std::chrono::steady_clock::time_point deadline) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    // Recomputed each pass so partial reads share one deadline; with under 1 ms left the poll
    // timeout is 0 and returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = recv(fd, b, n, 0);
    if (k < 0 && errno == EINTR) continue;
    // recv returning 0 means the peer closed before n bytes came.
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

Peer PeerOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  Peer p;
  p.pid = -1;
  p.uid = static_cast<uid_t>(-1);  // unknown: obeyed by nobody
  // SO_PEERCRED gives the peer's credentials as of connect or listen; the socket need not send
  // anything.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    p.pid = cred.pid;
    p.uid = cred.uid;
  }
  return p;
}

// Makes endpoint names unique among one process's windows.
std::atomic<uint32_t> g_serial{0};

}  // namespace

// ---------------------------------------------------------------------------

struct Window::Impl {
  std::string className, title, endpoint;
  pid_t owner = 0;  // a fork child must not take the parent's windows for its own
  // Shared with queued deliveries, which may outlive the window.
  struct State {
    std::mutex mu;
    // Cleared by the window's destructor under mu; Call checks it under the same mutex.
    bool alive = true;
    Handler handler;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  int listenFd = -1;
  // Writing to wakePipe[1] makes Listen return.
  int wakePipe[2] = {-1, -1};
  std::thread listener;

  void Listen();
  void Serve(int fd);
};

namespace {
std::mutex g_ownMu;
std::vector<Window::Impl*> g_own;  // this process's windows, for in-process delivery

// Matches the owner pid too, so a fork child that inherited g_own sends over the socket. The state
// pointer is copied under the lock so it stays valid after the window is destroyed.
Window::Impl* OwnWindow(const std::string& endpoint, std::shared_ptr<Window::Impl::State>* state) {
  std::lock_guard<std::mutex> lock(g_ownMu);
  for (auto* w : g_own)
    if (w->endpoint == endpoint && w->owner == getpid()) {
      *state = w->state;
      return w;
    }
  return nullptr;
}

// Runs the handler unless the window was destroyed meanwhile.
std::optional<intptr_t> Call(const std::shared_ptr<Window::Impl::State>& st, uint32_t msg, uintptr_t w, intptr_t l,
                             const Peer& from) {
  Handler h;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    if (!st->alive) return std::nullopt;
    h = st->handler;
  }
  // The handler runs without the lock, so it may send messages or destroy its own window; no
  // handler yields 0.
  return h ? h(msg, w, l, from) : 0;
}
}  // namespace

// Connections are served one at a time; a client that is slow to send its request holds the others
// back up to Serve's 2 seconds. Any event on the wake pipe, or a poll error, ends the thread.
void Window::Impl::Listen() {
  for (;;) {
    pollfd pfd[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    int r = poll(pfd, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || pfd[1].revents) return;
    if (!(pfd[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
  }
}

void Window::Impl::Serve(int fd) {
  uint8_t req[kRequestSize];
  // The full request and the magic must arrive within 2 seconds, or the connection is dropped
  // unanswered.
  if (!ReadAll(fd, req, sizeof req, std::chrono::steady_clock::now() + std::chrono::seconds(2)) ||
      LoadLE<uint32_t>(req) != kMagic) {
    close(fd);
    return;
  }
  const uint32_t kind = LoadLE<uint32_t>(req + 4);
  const uint32_t msg = LoadLE<uint32_t>(req + 8);
  const uintptr_t w = static_cast<uintptr_t>(LoadLE<uint64_t>(req + 16));
  const intptr_t l = static_cast<intptr_t>(LoadLE<int64_t>(req + 24));
  const Peer from = PeerOf(fd);
  if (kind == kInfo) {
    // Reply: magic, pid, class name length and title length, then both strings without
    // terminators.
    std::string reply(16, '\0');
    auto* p = reinterpret_cast<uint8_t*>(reply.data());
    StoreLE<uint32_t>(p, kMagic);
    StoreLE<uint32_t>(p + 4, static_cast<uint32_t>(getpid()));
    StoreLE<uint32_t>(p + 8, static_cast<uint32_t>(className.size()));
    StoreLE<uint32_t>(p + 12, static_cast<uint32_t>(title.size()));
    reply += className;
    reply += title;
    (void)WriteAll(fd, reply.data(), reply.size());  // an asker that left needs no reply
    close(fd);
    return;
  }
  auto st = state;
  if (kind == kPost) {
    // The acknowledgement precedes delivery: it means received, not handled.
    uint8_t ack = 1;
    (void)WriteAll(fd, &ack, 1);  // a sender that left needs no acknowledgement
    close(fd);
    Deliver([st, msg, w, l, from] { Call(st, msg, w, l, from); });
    return;
  }
  if (kind != kSend) {
    close(fd);
    return;
  }
  // The connection stays open and belongs to the queued item, which closes it. If the window died
  // meanwhile nothing is written, and the sender reads end of stream and fails at once.
  Deliver([st, fd, msg, w, l, from] {
    auto r = Call(st, msg, w, l, from);
    if (r) {
      uint8_t out[8];
      StoreLE<int64_t>(out, static_cast<int64_t>(*r));
      (void)WriteAll(fd, out, sizeof out);  // a sender that timed out reports that itself
    }
    close(fd);
  });
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Steps run in order: check lengths, find the folder, pick the endpoint, bind, restrict the file
// to its owner with 0600, listen, make the wake pipe. On a failure after bind, errno is kept
// across the cleanup.
std::unique_ptr<Window> Window::Create(const std::string& className, const std::string& title, Handler handler) {
  if (className.size() > kMaxName || title.size() > kMaxName) {
    errno = EINVAL;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->className = className;
  impl->title = title;
  impl->owner = getpid();
  impl->state->handler = std::move(handler);
  const std::string dir = WindowDir();
  if (dir.empty()) {
    errno = EACCES;
    return nullptr;
  }
  impl->endpoint = paths::Join(dir, std::to_string(getpid()) + "-" + std::to_string(++g_serial) + ".sock");
  sockaddr_un addr;
  if (!MakeAddress(impl->endpoint, addr)) return nullptr;
  unlink(impl->endpoint.c_str());  // a crashed process of the same pid left it
  impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return nullptr;
  if (bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(impl->endpoint.c_str(), 0600) != 0 || listen(impl->listenFd, 64) != 0 ||
      pipe2(impl->wakePipe, O_CLOEXEC) != 0) {
    int e = errno;
    close(impl->listenFd);
    unlink(impl->endpoint.c_str());
    errno = e;
    return nullptr;
  }
  Impl* raw = impl.get();
  // The raw pointer stays valid because the destructor joins this thread before the Impl is freed.
  impl->listener = std::thread([raw] { raw->Listen(); });
  {
    std::lock_guard<std::mutex> lock(g_ownMu);
    g_own.push_back(raw);
  }
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

// Order matters: unregister first so new same-process sends go over the socket, mark dead so
// queued deliveries skip the handler, join the listener before closing the descriptors it polls,
// then remove the file so EnumWindows stops listing it.
Window::~Window() {
  {
    std::lock_guard<std::mutex> lock(g_ownMu);
    std::erase(g_own, impl_.get());
  }
  {
    std::lock_guard<std::mutex> lock(impl_->state->mu);
    impl_->state->alive = false;
  }
  char c = 1;
  ssize_t ignored = write(impl_->wakePipe[1], &c, 1);
  (void)ignored;
  if (impl_->listener.joinable()) impl_->listener.join();
  close(impl_->listenFd);
  close(impl_->wakePipe[0]);
  close(impl_->wakePipe[1]);
  unlink(impl_->endpoint.c_str());
}

// Filled from this process directly, without a socket query.
WindowRef Window::Ref() const {
  WindowRef r;
  r.endpoint = impl_->endpoint;
  r.pid = getpid();
  r.uid = getuid();
  r.className = impl_->className;
  r.title = impl_->title;
  return r;
}

const std::string& Window::Endpoint() const { return impl_->endpoint; }

// ---------------------------------------------------------------------------

namespace {

// Connects and sends one request; -1 when the window is not there.
int Request(const std::string& endpoint, uint32_t kind, uint32_t msg, uintptr_t w, intptr_t l) {
  sockaddr_un addr;
  if (!MakeAddress(endpoint, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  uint8_t req[kRequestSize] = {};
  StoreLE<uint32_t>(req, kMagic);
  StoreLE<uint32_t>(req + 4, kind);
  StoreLE<uint32_t>(req + 8, msg);
  StoreLE<uint64_t>(req + 16, static_cast<uint64_t>(w));
  StoreLE<int64_t>(req + 24, static_cast<int64_t>(l));
  if (!WriteAll(fd, req, sizeof req)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The pid and uid come from the socket's credentials; the pid field in the reply is not read. The
// whole reply must arrive within 2 seconds.
[[nodiscard]] std::optional<WindowRef> Query(const std::string& endpoint) {
  int fd = Request(endpoint, kInfo, 0, 0, 0);
  if (fd < 0) return std::nullopt;
  WindowRef r;
  r.endpoint = endpoint;
  const Peer p = PeerOf(fd);
  r.pid = p.pid;
  r.uid = p.uid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  uint8_t head[16];
  bool ok = ReadAll(fd, head, sizeof head, deadline) && LoadLE<uint32_t>(head) == kMagic;
  const uint32_t cl = ok ? LoadLE<uint32_t>(head + 8) : 0, tl = ok ? LoadLE<uint32_t>(head + 12) : 0;
  ok = ok && cl <= kMaxName && tl <= kMaxName;
  if (ok) {
    r.className.resize(cl);
    r.title.resize(tl);
    ok = ReadAll(fd, r.className.data(), cl, deadline) && ReadAll(fd, r.title.data(), tl, deadline);
  }
  close(fd);
  if (!ok) return std::nullopt;
  return r;
}

// atol reads the leading digits, e.g. "123-4.sock" gives 123; a name without them gives 0 and is
// never stale. EPERM, a live process of another user, is not stale either.
bool StaleSocket(const std::string& name) {
  // "<pid>-<serial>.sock" of a process that is gone
  const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// Names are sorted as text, so "1000-1.sock" comes before "999-1.sock". lstat skips anything that
// is not a socket, symlinks included. Each socket is queried, up to 2 seconds each; one that does
// not answer is removed only if its process is gone. An empty className or title matches any.
std::vector<WindowRef> EnumWindows(const std::string& className, const std::string& title) {
  std::vector<WindowRef> out;
  const std::string dir = WindowDir();
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".sock") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const std::string path = paths::Join(dir, n);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    auto r = Query(path);
    if (!r) {
      if (StaleSocket(n)) unlink(path.c_str());
      continue;
    }
    if ((className.empty() || r->className == className) && (title.empty() || r->title == title))
      out.push_back(std::move(*r));
  }
  return out;
}

// The first match in EnumWindows' name order.
std::optional<WindowRef> FindWindow(const std::string& className, const std::string& title) {
  auto all = EnumWindows(className, title);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<intptr_t> SendMessage(const WindowRef& to, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                    uint32_t timeoutMs, Peer* receiver) {
  std::shared_ptr<Window::Impl::State> st;
  if (OwnWindow(to.endpoint, &st)) {
    if (receiver) *receiver = {getpid(), getuid()};
    const Peer self{getpid(), getuid()};
    Loop& l = TheLoop();
    bool direct;
    {
      std::lock_guard<std::mutex> lock(l.mu);
      // Run directly only when no dispatcher is set and the caller is the pumping thread: queueing
      // then waiting would block the only thread that runs the queue.
      direct = !l.dispatcher && l.pumpThread.load() == std::this_thread::get_id();
    }
    if (direct) return Call(st, msg, wParam, lParam, self);
    struct Result {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::optional<intptr_t> value;
    };
    // Shared with the queued item, so a handler finishing after the timeout writes into a live
    // result.
    auto res = std::make_shared<Result>();
    Deliver([res, st, msg, wParam, lParam, self] {
      auto v = Call(st, msg, wParam, lParam, self);
      std::lock_guard<std::mutex> lock(res->mu);
      res->value = v;
      res->done = true;
      res->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(res->mu);
    // On timeout the handler may still run later; timeoutMs 0 only checks once.
    if (!res->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return res->done; })) return std::nullopt;
    return res->value;
  }
  int fd = Request(to.endpoint, kSend, msg, wParam, lParam);
  if (fd < 0) return std::nullopt;
  // The receiver's credentials come from the socket, before any reply.
  if (receiver) *receiver = PeerOf(fd);
  uint8_t out[8];
  bool ok = ReadAll(fd, out, sizeof out, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  close(fd);
  if (!ok) return std::nullopt;
  return static_cast<intptr_t>(LoadLE<int64_t>(out));
}

// A same-process post is queued and reports true at once; a remote one waits up to 5 seconds for
// the acknowledgement byte 1.
bool PostMessage(const WindowRef& to, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<Window::Impl::State> st;
  if (OwnWindow(to.endpoint, &st)) {
    const Peer self{getpid(), getuid()};
    Deliver([st, msg, wParam, lParam, self] { Call(st, msg, wParam, lParam, self); });
    return true;
  }
  int fd = Request(to.endpoint, kPost, msg, wParam, lParam);
  if (fd < 0) return false;
  uint8_t ack = 0;
  bool ok = ReadAll(fd, &ack, 1, std::chrono::steady_clock::now() + std::chrono::seconds(5)) && ack == 1;
  close(fd);
  return ok;
}

// ---------------------------------------------------------------------------

bool PumpMessages(int timeoutMs) {
  Loop& l = TheLoop();
  // Recorded before waiting, so SendMessage can tell the pumping thread.
  l.pumpThread = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(l.mu);
  // A negative timeout waits until there is work or quit; 0 does not wait.
  if (!l.quit && l.queue.empty() && timeoutMs != 0) {
    if (timeoutMs < 0)
      l.cv.wait(lock, [&] { return l.quit || !l.queue.empty(); });
    else
      l.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return l.quit || !l.queue.empty(); });
  }
  // The lock is released around each item so handlers can queue more; items queued meanwhile run
  // in this same call. Quit stops the loop and leaves the rest queued.
  while (!l.quit && !l.queue.empty()) {
    auto fn = std::move(l.queue.front());
    l.queue.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  return !l.quit;
}

int RunMessageLoop() {
  while (PumpMessages(-1)) {
  }
  Loop& l = TheLoop();
  std::lock_guard<std::mutex> lock(l.mu);
  // Items left in the queue stay for the next pump.
  l.quit = false;  // a later loop runs again
  return l.quitCode;
}

void PostQuitMessage(int code) {
  Loop& l = TheLoop();
  std::lock_guard<std::mutex> lock(l.mu);
  l.quit = true;
  l.quitCode = code;
  // Wakes every waiting pump, which then returns false.
  l.cv.notify_all();
}

// An empty function restores queueing; items already queued are not handed to a new dispatcher.
void SetDispatcher(std::function<void(std::function<void()>)> post) {
  Loop& l = TheLoop();
  std::lock_guard<std::mutex> lock(l.mu);
  l.dispatcher = std::move(post);
}

}  // namespace qx::winmsg
