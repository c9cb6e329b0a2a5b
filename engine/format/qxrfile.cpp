#include "engine/format/qxrfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "engine/format/gzreader.h"
#include "engine/format/stream.h"
#include "platform/common/bytes.h"
#include "platform/common/files.h"
#include "platform/common/text.h"

namespace qx::engine {

using qx::PReadAll;
using qx::PWriteAll;
using qx::WriteAll;

namespace {
constexpr char kMDZO[4] = {'M', 'D', 'Z', 'O'};
constexpr char kBUSB[4] = {'B', 'U', 'S', 'B'};
constexpr char kELZO[4] = {'E', 'L', 'Z', 'O'};
constexpr size_t kCopyChunk = 1000000;
// Inflated data goes to the bdm file in pieces that stay in the cache.
constexpr size_t kInflateChunk = 256 * 1024;

// An open descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  bool ok() const { return fd >= 0; }
  [[nodiscard]] bool Close() {
    int r = fd >= 0 ? ::close(fd) : 0;
    fd = -1;
    return r == 0;
  }
};

int OpenFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[nodiscard]] int64_t FdSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The tail's action part lies inside the file, before the tail.
bool ActionPartFits(const QXRTail& t, int64_t fileSize) {
  if (fileSize < static_cast<int64_t>(kQXRTailSize)) return false;
  int64_t limit = fileSize - static_cast<int64_t>(kQXRTailSize);
  return t.ActionOffset() <= limit && t.ActionLength() <= limit - t.ActionOffset();
}

// Inflated pieces on their way to the bdm file: the reading thread fills
// one while a writer thread writes the ones before it, so the open takes
// about as long as the inflate alone. A few pieces only: the memory stays
// the same for any movie.
class PieceWriter {
 public:
  explicit PieceWriter(int fd) : fd_(fd) {
    for (auto& p : pieces_) p.data.reset(new uint8_t[kInflateChunk]);  // not zeroed: filled before use
    thread_ = std::thread([this] { Run(); });
  }
  ~PieceWriter() { (void)Finish(); }  // the answer was taken already: this only joins

  // A piece to fill, once the writer has given one back; null after a
  // failed write.
  uint8_t* Take() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return failed_ || queued_ < kPieces; });
    return failed_ ? nullptr : pieces_[(head_ + queued_) % kPieces].data.get();
  }
  // Hands the piece taken last to the writer with its first n bytes.
  void Put(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    pieces_[(head_ + queued_) % kPieces].size = n;
    ++queued_;
    cv_.notify_all();
  }
  // Waits until every piece is written; false when a write failed (errno
  // as the write left it).
  [[nodiscard]] bool Finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (failed_) errno = error_;
    return !failed_;
  }

 private:
  static constexpr int kPieces = 4;
  struct Piece {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return queued_ > 0 || done_; });
      if (queued_ == 0) return;
      Piece& p = pieces_[head_];
      lock.unlock();
      const bool ok = WriteAll(fd_, p.data.get(), p.size);
      const int e = errno;
      lock.lock();
      if (!ok) {
        failed_ = true;
        error_ = e;
        cv_.notify_all();
        return;
      }
      head_ = (head_ + 1) % kPieces;
      --queued_;
      cv_.notify_all();
    }
  }

  int fd_;
  std::thread thread_;
  // ---- under mu_
  std::mutex mu_;
  std::condition_variable cv_;
  Piece pieces_[kPieces];
  int head_ = 0;    // the next piece to write
  int queued_ = 0;  // pieces filled and not yet written
  bool done_ = false;
  bool failed_ = false;
  int error_ = 0;
};

// The gz reader's copy: every uncompressed byte (members one after the
// other, trailing bytes as they are) until a read gives 0 or less, in
// pieces small enough to stay in the processor's cache, so an open costs
// about the inflate, and its memory does not grow with the movie. With a
// limit only the data part is read, so a damaged one cannot run on into
// the action part. `inflated` counts the bytes written.
[[nodiscard]] bool StreamCopy(int mfd, int64_t limit, int dfd, int64_t& inflated) {
  inflated = 0;
  if (::lseek(mfd, 0, SEEK_SET) != 0) return true;  // nothing to copy
  ::posix_fadvise(mfd, 0, limit >= 0 ? limit : 0, POSIX_FADV_SEQUENTIAL);
  GzReader in(mfd, limit);
  PieceWriter out(dfd);
  for (;;) {
    uint8_t* piece = out.Take();
    if (!piece) break;  // the write failed: Finish says so
    int64_t n = in.Read(piece, static_cast<int64_t>(kInflateChunk));
    if (n <= 0) break;
    out.Put(static_cast<size_t>(n));
    inflated += n;
  }
  return out.Finish();
}

// Copies `length` bytes at `offset` of one file to the start of another,
// in the kernel where it can.
[[nodiscard]] bool CopyRange(int from, int64_t offset, int64_t length, int to) {
  loff_t in = offset, out = 0;
  while (length > 0) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not offered here: copy through a buffer
    length -= n;
  }
  std::vector<uint8_t> buf;
  while (length > 0) {
    if (buf.empty()) buf.resize(kCopyChunk);
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
    if (!PReadAll(from, buf.data(), want, in) || !PWriteAll(to, buf.data(), want, out)) return false;
    in += static_cast<loff_t>(want);
    out += static_cast<loff_t>(want);
    length -= static_cast<int64_t>(want);
  }
  return true;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  Fd src(OpenFile(from, O_RDONLY));
  if (!src.ok()) return true;  // a missing source is not an error here
  Fd dst(OpenFile(to, O_WRONLY | O_CREAT | O_TRUNC));
  if (!dst.ok()) return false;
  std::vector<uint8_t> buf(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(src.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(dst.fd, buf.data(), static_cast<size_t>(n))) return false;
  }
  return dst.Close();
}
}  // namespace

// ------------------------------------------------------------------ tail

QXRTail QXRTail::Make(uint64_t movieLengthMs, uint32_t bdmLength, uint32_t actionOffset,
                      uint32_t actionLength) {
  QXRTail t;
  StoreLE<uint64_t>(t.bytes_.data(), movieLengthMs);
  std::memcpy(t.bytes_.data() + 8, kMDZO, 4);
  StoreLE<uint32_t>(t.bytes_.data() + 12, bdmLength);
  std::memcpy(t.bytes_.data() + 16, kBUSB, 4);
  StoreLE<uint32_t>(t.bytes_.data() + 20, actionOffset);
  StoreLE<uint32_t>(t.bytes_.data() + 24, actionLength);
  std::memcpy(t.bytes_.data() + 28, kELZO, 4);
  return t;
}

uint64_t QXRTail::MovieLength() const { return LoadLE<uint64_t>(bytes_.data()); }
uint32_t QXRTail::BdmLength() const { return LoadLE<uint32_t>(bytes_.data() + 12); }
uint32_t QXRTail::ActionOffset() const { return LoadLE<uint32_t>(bytes_.data() + 20); }
uint32_t QXRTail::ActionLength() const { return LoadLE<uint32_t>(bytes_.data() + 24); }
bool QXRTail::HasMDZO() const { return std::memcmp(bytes_.data() + 8, kMDZO, 4) == 0; }
bool QXRTail::HasBUSB() const { return std::memcmp(bytes_.data() + 16, kBUSB, 4) == 0; }
bool QXRTail::HasELZO() const { return std::memcmp(bytes_.data() + 28, kELZO, 4) == 0; }
void QXRTail::SetMovieLength(uint64_t ms) { StoreLE<uint64_t>(bytes_.data(), ms); }
void QXRTail::SetMDZO() { std::memcpy(bytes_.data() + 8, kMDZO, 4); }
void QXRTail::SetActionLength(uint32_t n) { StoreLE<uint32_t>(bytes_.data() + 24, n); }

// ------------------------------------------------------------------ readers

bool IsGzipFile(const std::string& fileName, qx::Error* err) {
  Fd f(OpenFile(fileName, O_RDONLY));
  if (!f.ok()) return qx::SetError(err, "cannot open " + fileName, errno);
  uint8_t b[2];
  if (!PReadAll(f.fd, b, 1, 0) || b[0] != 0x1F) return false;
  return PReadAll(f.fd, b + 1, 1, 1) && b[1] == 0x8B;
}

bool ReadQXRTail(const std::string& fileName, QXRTail& tail) {
  Fd f(OpenFile(fileName, O_RDONLY));
  if (!f.ok()) return false;
  int64_t size = FdSize(f.fd);
  if (size < static_cast<int64_t>(kQXRTailSize)) return false;
  if (!PReadAll(f.fd, tail.Bytes().data(), kQXRTailSize, size - static_cast<int64_t>(kQXRTailSize)))
    return false;
  return tail.HasELZO();
}

bool DecompressQXRFile(const std::string& movieFile, const std::string& bdmFile, qx::Error* err) {
  LogInfo("%s %s -> %s", QX_FUNC, movieFile.c_str(), bdmFile.c_str());
  qx::Error openErr;
  if (!IsGzipFile(movieFile, &openErr)) {
    if (!openErr.Empty()) {
      LogError("%s Exit, %s", QX_FUNC, openErr.Message().c_str());
      if (err) *err = openErr;
      return false;
    }
    LogInfo("%s Exit, not a gzip file", QX_FUNC);
    return qx::SetError(err, movieFile + " is not a compressed movie file");
  }
  ::unlink(bdmFile.c_str());
  Fd dst(OpenFile(bdmFile, O_WRONLY | O_CREAT | O_TRUNC));
  if (!dst.ok()) {
    int e = errno;
    LogError("%s Exit, cannot create %s: %s", QX_FUNC, bdmFile.c_str(), std::strerror(e));
    return qx::SetError(err, "cannot create " + bdmFile, e);
  }
  Fd src(OpenFile(movieFile, O_RDONLY));
  int64_t movieSize = src.ok() ? FdSize(src.fd) : -1;
  QXRTail tail;
  bool hasTail = ReadQXRTail(movieFile, tail);
  bool fits = hasTail && ActionPartFits(tail, movieSize);
  if (hasTail && !fits)
    LogWarning("%s tail of %s does not fit the file (offset %u, length %u, file %lld)", QX_FUNC, movieFile.c_str(),
               tail.ActionOffset(), tail.ActionLength(), static_cast<long long>(movieSize));

  // Only the data part is inflated when the tail says where it ends.
  const bool cut = fits && tail.HasBUSB();
  bool writeFailed = false;
  int64_t inflated = 0;
  if (src.ok() && !StreamCopy(src.fd, cut ? static_cast<int64_t>(tail.ActionOffset()) : -1, dst.fd, inflated))
    writeFailed = true;
  if (!writeFailed && cut && inflated < static_cast<int64_t>(tail.BdmLength()))
    LogWarning("%s data part of %s is damaged; kept the %lld bytes before the damage of %u", QX_FUNC, movieFile.c_str(),
               static_cast<long long>(inflated), tail.BdmLength());
  // Leaves exactly the bdm data; never lengthens a file that came out short.
  if (!writeFailed && hasTail && tail.HasBUSB() && inflated > static_cast<int64_t>(tail.BdmLength()) &&
      ::ftruncate(dst.fd, tail.BdmLength()) != 0)
    writeFailed = true;
  if (!dst.Close()) writeFailed = true;
  if (writeFailed) {
    int e = errno;
    LogError("%s Exit, writing %s failed: %s", QX_FUNC, bdmFile.c_str(), std::strerror(e));
    return qx::SetError(err, "cannot write " + bdmFile, e);
  }

  std::string movieTsc = movieFile + ".tsc";
  std::string bdmTsc = bdmFile + ".tsc";
  if (hasTail) {
    ::unlink(bdmTsc.c_str());
    if (fits && src.ok()) {
      Fd tsc(OpenFile(bdmTsc, O_WRONLY | O_CREAT | O_TRUNC));
      if (tsc.ok() && (!CopyRange(src.fd, tail.ActionOffset(), tail.ActionLength(), tsc.fd) || !tsc.Close())) {
        int e = errno;
        ::unlink(bdmTsc.c_str());
        LogError("%s Exit, writing %s failed", QX_FUNC, bdmTsc.c_str());
        return qx::SetError(err, "cannot write " + bdmTsc, e);
      }
    }
  } else if (!CopyFileOver(movieTsc, bdmTsc)) {
    int e = errno;
    LogError("%s Exit, copying %s failed", QX_FUNC, movieTsc.c_str());
    return qx::SetError(err, "cannot copy " + movieTsc + " to " + bdmTsc, e);
  }
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

// ------------------------------------------------------------------ writers

bool AppendActionsAndTail(const std::string& movieFile, const std::string& actionFile,
                          uint64_t movieLengthMs, uint32_t bdmLength) {
  std::vector<uint8_t> side;
  if (!ReadWholeFile(actionFile, side)) {
    LogError("%s Exit, cannot read %s", QX_FUNC, actionFile.c_str());
    return false;
  }
  Fd m(OpenFile(movieFile, O_RDWR));
  if (!m.ok()) {
    LogError("%s Exit, cannot open %s", QX_FUNC, movieFile.c_str());
    return false;
  }
  int64_t offset = FdSize(m.fd);
  if (offset < 0 || offset > UINT32_MAX || side.size() > UINT32_MAX - static_cast<uint64_t>(offset)) {
    LogError("%s Exit, %s is too large for the movie format", QX_FUNC, movieFile.c_str());
    return false;
  }
  QXRTail tail = QXRTail::Make(movieLengthMs, bdmLength, static_cast<uint32_t>(offset),
                               static_cast<uint32_t>(side.size()));
  bool ok = PWriteAll(m.fd, side.data(), side.size(), offset) &&
            PWriteAll(m.fd, tail.Bytes().data(), kQXRTailSize, offset + static_cast<int64_t>(side.size()));
  if (!ok) {
    // Leave the data part alone: without a tail, the side file serves.
    [[maybe_unused]] int r = ::ftruncate(m.fd, offset);
    LogError("%s Exit, writing %s failed: %s", QX_FUNC, movieFile.c_str(), std::strerror(errno));
    return false;
  }
  if (!m.Close()) {
    LogError("%s Exit, closing %s failed", QX_FUNC, movieFile.c_str());
    return false;
  }
  ::unlink(actionFile.c_str());
  return true;
}

bool RewriteActionPart(const std::string& movieFile, const std::string& actionFile, uint64_t movieLengthMs) {
  QXRTail tail;
  if (!ReadQXRTail(movieFile, tail)) {
    LogWarning("%s Exit, %s has no tail", QX_FUNC, movieFile.c_str());
    return false;
  }
  Fd m(OpenFile(movieFile, O_RDWR));
  if (!m.ok()) return false;
  int64_t size = FdSize(m.fd);
  int64_t offset = tail.ActionOffset();
  if (size < static_cast<int64_t>(kQXRTailSize) || offset > size - static_cast<int64_t>(kQXRTailSize)) {
    LogError("%s Exit, tail of %s does not fit the file", QX_FUNC, movieFile.c_str());
    return false;
  }
  std::vector<uint8_t> side;
  if (!ReadWholeFile(actionFile, side)) {
    LogError("%s Exit, cannot read %s", QX_FUNC, actionFile.c_str());
    return false;
  }
  if (side.size() > UINT32_MAX - static_cast<uint64_t>(offset)) return false;
  // What follows the data part now, put back if the rewrite fails half way.
  std::vector<uint8_t> old(static_cast<size_t>(size - offset));
  if (!PReadAll(m.fd, old.data(), old.size(), offset)) return false;

  tail.SetActionLength(static_cast<uint32_t>(side.size()));
  tail.SetMovieLength(movieLengthMs);
  tail.SetMDZO();
  int64_t end = offset + static_cast<int64_t>(side.size()) + static_cast<int64_t>(kQXRTailSize);
  bool ok = PWriteAll(m.fd, side.data(), side.size(), offset) &&
            PWriteAll(m.fd, tail.Bytes().data(), kQXRTailSize, offset + static_cast<int64_t>(side.size())) &&
            ::ftruncate(m.fd, end) == 0 && ::fsync(m.fd) == 0;
  if (!ok) {
    int err = errno;
    if (!PWriteAll(m.fd, old.data(), old.size(), offset) || ::ftruncate(m.fd, size) != 0)
      LogError("%s could not restore %s", QX_FUNC, movieFile.c_str());
    LogError("%s Exit, writing %s failed: %s", QX_FUNC, movieFile.c_str(), std::strerror(err));
    return false;
  }
  if (!m.Close()) return false;
  ::unlink(actionFile.c_str());
  return true;
}

}  // namespace qx::engine
