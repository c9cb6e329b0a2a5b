/*
 * Opens a file for gzip reading, handed to GzReader, or for gzip writing through zlib's gzFile. A
 * write stream with a ring passes each Write to a worker thread: writers copy into a circular byte
 * buffer and advance head_, the worker compresses from tail_ and advances it, and the two signal
 * each other through signalLock_ with dataCv_ and spaceCv_. The first failure is recorded once in
 * failText_ and failed_. Close stops the worker after the ring drains, closes the gz file and
 * keeps its answer for later calls.
 */
#include "engine/format/gzstream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "diagnostics/log.h"
#include "engine/format/gzreader.h"
#include "platform/thread/thread.h"

namespace qx::engine {

namespace {
// The worker compresses at most this much between two index updates, so a
// writer waiting on a full ring gets room early.
constexpr size_t kDrainPiece = 1 << 20;
}  // namespace

TgzStream::TgzStream(const std::string& fileName, const std::string& mode, int32_t bufferCount)
    : fileName_(fileName) {
  // A mode containing 'r' reads; any other mode writes, truncating the file unless it contains
  // 'a'.
  bool read = mode.find('r') != std::string::npos;
  bool append = mode.find('a') != std::string::npos;
  writing_ = !read;
  int flags = O_CLOEXEC | (read ? O_RDONLY : O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  do {
    fd_ = ::open(fileName.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    LogWarning("%s cannot open %s: %s", QX_FUNC, fileName.c_str(), std::strerror(errno));
    return;
  }
  if (read) {
    reader_ = std::make_unique<GzReader>(fd_);
    open_ = true;
  } else {
    gz_ = gzdopen(fd_, mode.c_str());
    if (!gz_) {
      LogWarning("%s bad mode %s for %s", QX_FUNC, mode.c_str(), fileName.c_str());
      ::close(fd_);
      fd_ = -1;
      return;
    }
    gzbuffer(gz_, 256 * 1024);
    open_ = true;
  }
  // A ring exists only for writing and must fit int32 positions: bufferCount 1600000 gives
  // 16,000,000 bytes; 0 leaves writes on the caller's thread.
  int64_t ring = static_cast<int64_t>(bufferCount) * 10;
  if (ring > 1 && ring <= INT32_MAX && writing_) {
    ringSize_ = static_cast<int32_t>(ring);
    ring_.reset(new uint8_t[static_cast<size_t>(ringSize_)]);
    worker_ = std::thread([this] { Worker(); });
  }
}

// A writer that cares calls Close itself: here nobody is left to tell.
TgzStream::~TgzStream() { (void)Close(); }

bool TgzStream::GzWriteAll(const uint8_t* p, size_t n) {
  bool ok = true;
  while (n > 0) {
    // gzwrite takes an unsigned count, so large buffers go in pieces of at most 1 GiB; a write of
    // 0 or less ends the loop.
    unsigned piece = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    int w = gzwrite(gz_, p, piece);
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  if (!ok) NoteFailure("write");
  return ok;
}

void TgzStream::NoteFailure(const char* what) {
  // Only the first failure is recorded. errno is saved before gzerror can change it; with Z_ERRNO
  // that system error is the cause. failText_ is written before failed_ is released, so whoever
  // sees failed_ also sees the text.
  if (failed_.load(std::memory_order_acquire)) return;
  const int saved = errno;
  int errnum = 0;
  const char* msg = gzerror(gz_, &errnum);
  failText_ = errnum == Z_ERRNO ? std::strerror(saved) : (msg ? msg : "unknown error");
  failed_.store(true, std::memory_order_release);
  LogError("%s %s of %s failed: %s", QX_FUNC, what, fileName_.c_str(), failText_.c_str());
}

void TgzStream::Worker() {
  workerTid_.store(thread::CurrentThreadId(), std::memory_order_release);
  thread::SetThreadPriority(workerTid_.load(), thread::Priority::Lower);
  using Clock = std::chrono::steady_clock;
  bool dirty = false;  // compressed since the last sync point
  auto lastSync = Clock::now();
  // Flushes to a gzip sync point when bytes were compressed since the last one and the interval
  // has passed (or force is set); with no interval, or after a failure, it does nothing.
  auto syncIfDue = [&](bool force) {
    const int32_t ms = syncMs_.load(std::memory_order_acquire);
    if (!dirty || ms <= 0 || failed_.load(std::memory_order_acquire)) return;
    if (!force && Clock::now() - lastSync < std::chrono::milliseconds(ms)) return;
    if (gzflush(gz_, Z_SYNC_FLUSH) != Z_OK) NoteFailure("flush");
    dirty = false;
    lastSync = Clock::now();
  };
  for (;;) {
    int32_t t = tail_.load(std::memory_order_relaxed);
    int32_t a = head_.load(std::memory_order_acquire);
    // Empty ring: waits for data or closing. With unflushed data and an interval the wait ends at
    // the next sync time, so the flush happens even while writers are idle.
    if (a == t) {
      std::unique_lock lk(signalLock_);
      auto ready = [&] {
        return head_.load(std::memory_order_acquire) != t || closing_.load(std::memory_order_acquire);
      };
      const int32_t ms = syncMs_.load(std::memory_order_acquire);
      if (dirty && ms > 0) {
        if (!dataCv_.wait_until(lk, lastSync + std::chrono::milliseconds(ms), ready)) {
          lk.unlock();
          syncIfDue(true);
          continue;
        }
      } else {
        dataCv_.wait(lk, ready);
      }
      if (head_.load(std::memory_order_acquire) == t) break;  // closing and drained
      continue;
    }
    // One contiguous piece from tail; after a failed write keep draining
    // (the bytes are lost) so that writers never wait forever.
    int32_t end = t < a ? a : ringSize_;
    size_t n = std::min<size_t>(static_cast<size_t>(end - t), kDrainPiece);
    if (!failed_.load(std::memory_order_acquire)) (void)GzWriteAll(ring_.get() + t, n);  // a failure is noted for Close
    dirty = true;
    int32_t nt = t + static_cast<int32_t>(n);
    if (nt == ringSize_) nt = 0;
    {
      std::lock_guard lk(signalLock_);
      // Stored under signalLock_ so a writer testing its spaceCv_ predicate cannot miss this
      // notify.
      tail_.store(nt, std::memory_order_release);
    }
    spaceCv_.notify_all();
    syncIfDue(false);
  }
}

int64_t TgzStream::WriteRing(const uint8_t* p, int64_t count) {
  std::lock_guard wl(writeLock_);
  if (closing_.load(std::memory_order_acquire)) return 0;
  int64_t n = count;
  while (n > 0) {
    int32_t h = head_.load(std::memory_order_relaxed);
    int32_t t = tail_.load(std::memory_order_acquire);
    // Room in one piece at head; one byte always stays free so that a full
    // ring is not mistaken for an empty one.
    int32_t room = h >= t ? ringSize_ - h - (t == 0 ? 1 : 0) : t - h - 1;
    if (room > 0) {
      int32_t k = static_cast<int32_t>(std::min<int64_t>(room, n));
      std::memcpy(ring_.get() + h, p, static_cast<size_t>(k));
      int32_t nh = h + k;
      if (nh == ringSize_) nh = 0;
      {
        std::lock_guard lk(signalLock_);
        head_.store(nh, std::memory_order_release);
      }
      dataCv_.notify_one();
      p += k;
      n -= k;
      continue;
    }
    // Full: waits until the worker moves tail_ off the value read above; the worker keeps draining
    // after a failure, so this wait ends.
    std::unique_lock lk(signalLock_);
    spaceCv_.wait(lk, [&] { return tail_.load(std::memory_order_acquire) != t; });
  }
  // The accepted count that Seek(0, soFromCurrent) reports for a ring stream.
  total_.fetch_add(static_cast<uint64_t>(count), std::memory_order_acq_rel);
  return count;
}

int64_t TgzStream::Write(const void* buffer, int64_t count) {
  if (!open_ || !writing_ || count < 0) return 0;
  if (count == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (ringSize_) return WriteRing(p, count);
  std::lock_guard wl(writeLock_);
  if (closed_ || failed_.load(std::memory_order_acquire)) return 0;
  return GzWriteAll(p, static_cast<size_t>(count)) ? count : 0;
}

int64_t TgzStream::Read(void* buffer, int64_t count) {
  if (!open_ || !reader_ || closed_) return -1;
  return reader_->Read(static_cast<uint8_t*>(buffer), count);
}

int64_t TgzStream::Seek(int64_t offset, int origin) {
  if (!open_ || closed_) return -1;
  if (ringSize_) {
    // With a ring the gz position belongs to the worker, so only the accepted count can be given.
    if (offset == 0 && origin == soFromCurrent) return static_cast<int64_t>(total_.load());
    return -1;
  }
  if (origin == soFromEnd) return -1;  // as the gz seek
  if (reader_) {
    int64_t target = origin == soFromCurrent ? reader_->Tell() + offset : offset;
    return reader_->SeekTo(target);
  }
  std::lock_guard wl(writeLock_);
  z_off_t cur = gztell(gz_);
  int64_t target = origin == soFromCurrent ? cur + offset : offset;
  if (target < cur) return -1;  // a write stream cannot go back
  if (target == cur) return cur;
  z_off_t r = gzseek(gz_, static_cast<z_off_t>(target), SEEK_SET);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TgzStream::GetWrittenSize() const {
  if (!open_ || fd_ < 0 || closed_) return -1;
  // The descriptor's offset counts what zlib has passed to the file; bytes still in zlib's buffers
  // or in the ring are not included.
  off_t r = ::lseek(fd_, 0, SEEK_CUR);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TgzStream::Close() {
  // Waits for any writer inside Write to finish; closed_ makes later calls return the first
  // answer.
  std::unique_lock wl(writeLock_);
  if (closed_) return closeResult_;
  if (worker_.joinable()) {
    {
      std::lock_guard lk(signalLock_);
      // Set under signalLock_ so the worker's wait predicate sees it; the worker leaves only when
      // head_ equals tail_, so every queued byte is compressed before the join returns.
      closing_.store(true, std::memory_order_release);
    }
    dataCv_.notify_all();
    // Finish quickly.
    thread::SetThreadPriority(workerTid_.load(std::memory_order_acquire), thread::Priority::Normal);
    worker_.join();
  }
  closing_.store(true, std::memory_order_release);
  // A failure while draining makes Close false even when gzclose succeeds; a gzclose error is
  // logged only when nothing failed before it.
  bool ok = !failed_.load(std::memory_order_acquire);
  if (gz_) {
    int r = gzclose(gz_);  // flushes the compressor, writes the trailer, closes fd_
    gz_ = nullptr;
    fd_ = -1;
    if (r != Z_OK) {
      if (ok) {
        failText_ = r == Z_ERRNO ? std::strerror(errno) : "the gzip file could not be closed";
        LogError("%s close of %s failed (%d): %s", QX_FUNC, fileName_.c_str(), r, failText_.c_str());
      }
      ok = false;
    }
  } else if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  reader_.reset();
  ring_.reset();
  closed_ = true;
  closeResult_ = ok;
  // A failed close of a write stream also shows in Failed() and FailureText().
  if (writing_ && open_ && !ok) failed_.store(true, std::memory_order_release);
  return ok;
}

}  // namespace qx::engine
