#include "platform/kernel/kernel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/common/paths.h"
#include "platform/common/sanitizer.h"
#include "platform/common/text.h"

// Each named object is a POSIX shared-memory object plus a lock file in the
// runtime folder. Every handle holds a shared flock on the lock file for its
// whole life, so "some live process holds it" is "an exclusive flock would
// fail", and the kernel drops the locks of a process that died. Decisions
// about an object's life (create fresh, open, last close) are made under one
// exclusive guard lock per runtime folder, because flock conversions are not
// atomic.

namespace qx::kernel {
namespace {

constexpr char kKinds[] = {'m', 'e', 's'};  // mutex, event, memory
constexpr uint32_t kMutexMagic = 0x5158'4d31;  // "QXM1"
constexpr uint32_t kEventMagic = 0x5158'4531;  // "QXE1"
constexpr size_t kMaxEncoded = 180;

std::string_view StripPrefix(std::string_view name) {
  for (std::string_view p : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.size() >= p.size() && EqualsNoCase(name.substr(0, p.size()), p))
      return name.substr(p.size());
  }
  return name;
}

// Safe for a file name and a shm name: letters, digits, '.', '-', '_'; all
// else as %XX (names are case-sensitive, as the Windows objects are).
std::string Encode(std::string_view name) {
  std::string out = PercentEncode(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
  });
  if (out.size() > kMaxEncoded) {
    out.resize(kMaxEncoded - 17);
    out += Format("~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  }
  return out;
}

struct Names {
  std::string name;       // without "Global\" / "Local\"
  std::string guardPath;  // one per runtime folder
  std::string lockPath;   // one per object name
  std::string shmBase;    // "/qx.<uid>.<runtime hash>." + kind + "." + encoded name
  std::string Shm(char kind) const { return shmBase + kind + "." + Encode(name); }
};

Names MakeNames(std::string_view given) {
  Names n;
  n.name = std::string(StripPrefix(given));
  std::string dir = paths::RuntimeDir();
  // No safe runtime folder: empty paths, so every open fails.
  if (!dir.empty()) {
    n.guardPath = paths::Join(dir, "kernel.guard");
    n.lockPath = paths::Join(dir, "kobj." + Encode(n.name) + ".lock");
  }
  n.shmBase = Format("/qx.%u.%016llx.", static_cast<unsigned>(::getuid()),
                     static_cast<unsigned long long>(Fnv1a(dir)));
  return n;
}

struct Refusal {
  std::mutex mu;
  std::string why;
};
Refusal& Refused() {
  static Refusal r;  // used before main by the programs' logging clients
  return r;
}

// After an open failed: a link or something else planted in place of an
// object's file is remembered with the reason, for the user to be told.
void NoteRefusedEntry(const std::string& path) {
  const int saved = errno;
  struct stat st {};
  std::string what;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      what = "is a link";
    else if (!S_ISREG(st.st_mode))
      what = "is not a file";
    else if (st.st_uid != ::getuid())
      what = "belongs to user " + std::to_string(st.st_uid);
  }
  if (!what.empty()) {
    Refusal& r = Refused();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.why.empty()) r.why = "The file " + path + " " + what + "; it is not used. Remove it and start again.";
  }
  errno = saved;
}

class Guard {
 public:
  explicit Guard(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      if (!path.empty()) NoteRefusedEntry(path);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~Guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void UnlinkAll(const Names& n) {
  for (char k : kKinds) ::shm_unlink(n.Shm(k).c_str());
  ::unlink(n.lockPath.c_str());
}

// One handle's hold on a named object: the shared flock and the mapping.
struct Holder {
  Names names;
  int lockFd = -1;
  void* map = nullptr;
  size_t size = 0;

  Holder() = default;
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { Release(); }

  void Release() {
    if (map) ::munmap(map, size);
    map = nullptr;
    if (lockFd < 0) return;
    Guard g(names.guardPath);
    // The last holder takes the exclusive lock and removes the object.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) UnlinkAll(names);
    ::close(lockFd);
    lockFd = -1;
  }
};

enum class Mode { Create, Open };

// Creates or opens the object of `kind`. `size` is the size to create; an
// existing object must have at least `minSize` bytes. `init` runs on a fresh
// zero-filled mapping while the guard is held, so nobody sees it half made.
template <class Init>
[[nodiscard]] bool Acquire(Holder& h, std::string_view given, char kind, Mode mode, size_t size, size_t minSize,
             bool* existed, Init init) {
  if (existed) *existed = false;
  h.names = MakeNames(given);
  if (h.names.name.empty()) {
    // An unnamed object: private to this process and its children.
    if (mode == Mode::Open || size == 0) return false;
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    h.map = m;
    h.size = size;
    return init(m);
  }
  Guard g(h.names.guardPath);
  if (!g.ok()) return false;
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (mode == Mode::Create ? O_CREAT : 0);
  int fd = ::open(h.names.lockPath.c_str(), flags, 0600);
  if (fd < 0) {
    NoteRefusedEntry(h.names.lockPath);
    return false;
  }
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  std::string shm = h.names.Shm(kind);
  int sfd = -1;
  size_t mapSize = 0;
  bool fresh = false;
  if (!held) {
    // No live holder: whatever is left belongs to processes that died.
    UnlinkAll(h.names);
    if (mode == Mode::Open || size == 0) {
      ::close(fd);
      return false;
    }
    ::close(fd);
    fd = ::open(h.names.lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      NoteRefusedEntry(h.names.lockPath);
      return false;
    }
    sfd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (sfd >= 0 && ::ftruncate(sfd, static_cast<off_t>(size)) != 0) {
      ::close(sfd);
      ::shm_unlink(shm.c_str());
      sfd = -1;
    }
    mapSize = size;
    fresh = true;
  } else {
    sfd = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
    struct stat st {};
    if (sfd >= 0 && (::fstat(sfd, &st) != 0 || static_cast<size_t>(st.st_size) < minSize ||
                     st.st_size <= 0)) {
      ::close(sfd);
      sfd = -1;
    }
    mapSize = sfd >= 0 ? static_cast<size_t>(st.st_size) : 0;
    if (existed) *existed = true;
  }
  if (sfd < 0) {
    if (fresh) ::unlink(h.names.lockPath.c_str());
    ::close(fd);
    return false;
  }
  void* m = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, sfd, 0);
  ::close(sfd);
  if (m == MAP_FAILED || (fresh && !init(m))) {
    if (m != MAP_FAILED) ::munmap(m, mapSize);
    if (fresh) UnlinkAll(h.names);
    ::close(fd);
    return false;
  }
  // Only holders take the lock shared, and all of them do so under the guard.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::munmap(m, mapSize);
    if (fresh) UnlinkAll(h.names);
    ::close(fd);
    return false;
  }
  h.lockFd = fd;
  h.map = m;
  h.size = mapSize;
  return true;
}

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[maybe_unused]] timespec DeadlineIn(uint32_t ms) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// The thread id is asked for on every lock and unlock: cached per thread,
// and forgotten in a fork child, whose only thread has a new id.
thread_local pid_t t_threadId = 0;
[[maybe_unused]] const int kForgetThreadIdInChild =
    pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

pid_t ThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<pid_t>(::syscall(SYS_gettid));
  return t_threadId;
}

struct MutexBlock {
  uint32_t magic;
  uint32_t reserved;
  pthread_mutex_t mutex;
};

struct EventBlock {
  uint32_t magic;
  uint32_t manual;
  uint32_t state;  // 1 while set
  uint32_t seq;    // bumped by every Set; the futex word
};

}  // namespace

// ---------------------------------------------------------------- mutex

struct NamedMutex::Impl {
  Holder h;
  MutexBlock* block = nullptr;
  std::atomic<pid_t> owner{0};  // thread of this handle that holds it
  int count = 0;                // recursion depth, touched by the owner only
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedMutex::~NamedMutex() {
  // Unmapping a robust mutex still on this thread's robust list would leave
  // the list pointing at freed memory: let go of it first.
  if (impl_->owner.load() == ThreadId()) {
    while (impl_->count > 0) {
      --impl_->count;
      pthread_mutex_unlock(&impl_->block->mutex);
    }
  }
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool initialOwner,
                                               bool* existed) {
  auto impl = std::make_unique<Impl>();
  auto init = [](void* m) {
    auto* b = static_cast<MutexBlock*>(m);
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(&b->mutex, &a);
    pthread_mutexattr_destroy(&a);
    b->magic = kMutexMagic;
    return r == 0;
  };
  bool ex = false;
  if (!Acquire(impl->h, name, 'm', Mode::Create, sizeof(MutexBlock), sizeof(MutexBlock), &ex,
               init))
    return nullptr;
  impl->block = static_cast<MutexBlock*>(impl->h.map);
  if (impl->block->magic != kMutexMagic) return nullptr;
  if (existed) *existed = ex;
  std::unique_ptr<NamedMutex> m(new NamedMutex(std::move(impl)));
  // As on Windows, the initial owner only applies to a new mutex.
  if (initialOwner && !ex) m->Lock(0);
  return m;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  if (!Acquire(impl->h, name, 'm', Mode::Open, 0, sizeof(MutexBlock), nullptr,
               [](void*) { return false; }))
    return nullptr;
  impl->block = static_cast<MutexBlock*>(impl->h.map);
  if (impl->block->magic != kMutexMagic) return nullptr;
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(impl)));
}

WaitResult NamedMutex::Lock(uint32_t timeoutMs) {
  pthread_mutex_t* mu = &impl_->block->mutex;
  int r;
  if (timeoutMs == kInfinite) {
    r = pthread_mutex_lock(mu);
  } else if (timeoutMs == 0) {
    r = pthread_mutex_trylock(mu);
  } else {
#if defined(QX_THREAD_SANITIZER)
    // ThreadSanitizer does not intercept clocklock: it would see the unlock
    // of a lock it never saw taken.
    timespec dl{};
    ::clock_gettime(CLOCK_REALTIME, &dl);
    dl.tv_sec += timeoutMs / 1000;
    dl.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (dl.tv_nsec >= 1000000000L) {
      dl.tv_sec += 1;
      dl.tv_nsec -= 1000000000L;
    }
    r = pthread_mutex_timedlock(mu, &dl);
#else
    timespec dl = DeadlineIn(timeoutMs);
    r = pthread_mutex_clocklock(mu, CLOCK_MONOTONIC, &dl);
#endif
  }
  WaitResult res;
  if (r == 0) {
    res = WaitResult::Signaled;
  } else if (r == EOWNERDEAD) {
    pthread_mutex_consistent(mu);
    res = WaitResult::Abandoned;
  } else if (r == EBUSY || r == ETIMEDOUT) {
    return WaitResult::Timeout;
  } else {
    return WaitResult::Failed;
  }
  pid_t self = ThreadId();
  if (impl_->owner.load() == self) {
    ++impl_->count;
  } else {
    impl_->owner.store(self);
    impl_->count = 1;
  }
  return res;
}

bool NamedMutex::Unlock() {
  // The bookkeeping changes while the mutex is still held: once it is
  // released another thread of this handle may take it and set them.
  const pid_t self = ThreadId();
  const bool mine = impl_->owner.load() == self && impl_->count > 0;
  if (mine && --impl_->count == 0) impl_->owner.store(0);
  if (pthread_mutex_unlock(&impl_->block->mutex) != 0) {
    if (mine && impl_->count++ == 0) impl_->owner.store(self);
    return false;
  }
  return true;
}

const std::string& NamedMutex::Name() const { return impl_->h.names.name; }

// ---------------------------------------------------------------- event

// Waiters sleep on the futex word `seq`, which every Set bumps and wakes in
// full; each waiter then checks for itself. Nothing is held while waiting, so
// a waiter that dies cannot swallow a wake-up meant for another.
struct NamedEvent::Impl {
  Holder h;
  EventBlock* block = nullptr;
};

NamedEvent::NamedEvent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, bool manualReset,
                                               bool initialState, bool* existed) {
  auto impl = std::make_unique<Impl>();
  auto init = [&](void* m) {
    auto* b = static_cast<EventBlock*>(m);
    b->manual = manualReset ? 1 : 0;
    b->state = initialState ? 1 : 0;
    b->seq = 0;
    b->magic = kEventMagic;
    return true;
  };
  bool ex = false;
  if (!Acquire(impl->h, name, 'e', Mode::Create, sizeof(EventBlock), sizeof(EventBlock), &ex,
               init))
    return nullptr;
  impl->block = static_cast<EventBlock*>(impl->h.map);
  if (impl->block->magic != kEventMagic) return nullptr;
  if (existed) *existed = ex;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  if (!Acquire(impl->h, name, 'e', Mode::Open, 0, sizeof(EventBlock), nullptr,
               [](void*) { return false; }))
    return nullptr;
  impl->block = static_cast<EventBlock*>(impl->h.map);
  if (impl->block->magic != kEventMagic) return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(impl)));
}

void NamedEvent::Set() {
  EventBlock* b = impl_->block;
  std::atomic_ref<uint32_t>(b->state).store(1);
  std::atomic_ref<uint32_t>(b->seq).fetch_add(1);
  ::syscall(SYS_futex, &b->seq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void NamedEvent::Reset() {
  std::atomic_ref<uint32_t>(impl_->block->state).store(0);
}

WaitResult NamedEvent::Wait(uint32_t timeoutMs) {
  EventBlock* b = impl_->block;
  std::atomic_ref<uint32_t> state(b->state), seq(b->seq);
  bool manual = std::atomic_ref<uint32_t>(b->manual).load() != 0;
  int64_t deadline = timeoutMs == kInfinite ? 0 : NowMs() + timeoutMs;
  // A manual event set at any moment after the wait began releases it, even
  // if it is reset again before this waiter runs (as Windows does).
  uint32_t first = seq.load();
  for (;;) {
    uint32_t s = seq.load();
    if (manual) {
      if (state.load() == 1 || s != first) return WaitResult::Signaled;
    } else {
      uint32_t one = 1;
      if (state.compare_exchange_strong(one, 0)) return WaitResult::Signaled;
    }
    timespec rel{};
    timespec* prel = nullptr;
    if (timeoutMs != kInfinite) {
      int64_t left = deadline - NowMs();
      if (left <= 0) return WaitResult::Timeout;
      rel.tv_sec = left / 1000;
      rel.tv_nsec = (left % 1000) * 1000000L;
      prel = &rel;
    }
    long r = ::syscall(SYS_futex, &b->seq, FUTEX_WAIT, s, prel, nullptr, 0);
    if (r != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
      return WaitResult::Failed;
  }
}

// ---------------------------------------------------------------- memory

struct SharedMemory::Impl {
  Holder h;
};

SharedMemory::SharedMemory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SharedMemory::~SharedMemory() = default;

std::unique_ptr<SharedMemory> SharedMemory::Create(std::string_view name, size_t size,
                                                   bool* existed) {
  if (size == 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  bool ex = false;
  // ftruncate gives a zero-filled object.
  if (!Acquire(impl->h, name, 's', Mode::Create, size, size, &ex, [](void*) { return true; }))
    return nullptr;
  if (existed) *existed = ex;
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(impl)));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  if (!Acquire(impl->h, name, 's', Mode::Open, 0, 1, nullptr, [](void*) { return false; }))
    return nullptr;
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(impl)));
}

uint8_t* SharedMemory::Data() const { return static_cast<uint8_t*>(impl_->h.map); }
size_t SharedMemory::Size() const { return impl_->h.size; }

// ---------------------------------------------------------------- existence

std::string ObjectsProblem() {
  if (std::string why = paths::RuntimeDirProblem(); !why.empty()) return why;
  Refusal& r = Refused();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.why;
}

bool NamedObjectExists(std::string_view name) {
  Names n = MakeNames(name);
  if (n.name.empty()) return false;
  Guard g(n.guardPath);
  if (!g.ok()) return false;
  int fd = ::open(n.lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) UnlinkAll(n);  // every holder died: clear what they left
  ::close(fd);
  return held;
}

}  // namespace qx::kernel
