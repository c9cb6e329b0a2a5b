#include "platform/common/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/common/unfinished.h"

namespace qx {

namespace {

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A link is followed to the file it names, so the link itself survives.
std::string ResolveLink(const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char buf[PATH_MAX];
  if (!::realpath(target.c_str(), buf)) return target;  // a dangling link is replaced itself
  return buf;
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char r[6];
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    for (auto& c : r) c = static_cast<unsigned char>(std::rand());
  }
  std::string s;
  for (unsigned char c : r) s += kChars[c % (sizeof kChars - 1)];
  return s;
}

}  // namespace

namespace {

// Moves all n bytes through call(p, len, done), at most 1 GiB a call,
// retrying EINTR; false with errno set, endErrno when a call moves nothing.
template <class Byte, class Call>
[[nodiscard]] bool MoveAll(Byte* p, size_t n, int endErrno, Call call) {
  size_t done = 0;
  while (done < n) {
    const size_t left = n - done;
    ssize_t m = call(p + done, left < (1u << 30) ? left : (1u << 30), done);
    if (m < 0 && errno == EINTR) continue;
    if (m < 0) return false;
    if (m == 0) {
      errno = endErrno;
      return false;
    }
    done += static_cast<size_t>(m);
  }
  return true;
}

off_t At(int64_t offset, size_t done) { return static_cast<off_t>(offset + static_cast<int64_t>(done)); }

}  // namespace

bool WriteAll(int fd, const void* data, size_t n) {
  return MoveAll(static_cast<const uint8_t*>(data), n, EIO,
                 [fd](const uint8_t* p, size_t len, size_t) { return ::write(fd, p, len); });
}

bool PWriteAll(int fd, const void* data, size_t n, int64_t offset) {
  return MoveAll(static_cast<const uint8_t*>(data), n, EIO,
                 [&](const uint8_t* p, size_t len, size_t done) { return ::pwrite(fd, p, len, At(offset, done)); });
}

bool PReadAll(int fd, void* data, size_t n, int64_t offset) {
  return MoveAll(static_cast<uint8_t*>(data), n, 0,
                 [&](uint8_t* p, size_t len, size_t done) { return ::pread(fd, p, len, At(offset, done)); });
}

bool SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

AtomicFile::AtomicFile(const std::string& target, FileMode mode, Error* err)
    : target_(ResolveLink(target)), mode_(mode) {
  // The kernel applies the umask to a new file's mode, so nothing here has
  // to read it (reading it means setting it, which races other threads).
  const mode_t createMode = mode == FileMode::kKeepOrUmask ? 0666 : 0600;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target_ + "." + RandomSuffix();
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd >= 0) {
      fd_ = fd;
      path_ = name;
      // Working copies go with the private folder they are in.
      if (mode_ != FileMode::kScratch) unfinished::Note(path_);
      return;
    }
    if (errno != EEXIST) break;
  }
  SetError(err, "cannot create a file beside " + target_, errno);
  done_ = true;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Write(const void* data, size_t n, Error* err) {
  if (fd_ < 0) return SetError(err, "cannot write " + target_, EBADF);
  if (!WriteAll(fd_, data, n)) return SetError(err, "cannot write " + path_, errno);
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!done_ && !path_.empty()) {
    ::unlink(path_.c_str());
    if (mode_ != FileMode::kScratch) unfinished::Forget(path_);
  }
  done_ = true;
}

bool AtomicFile::Commit(Error* err) {
  if (done_ || fd_ < 0) return SetError(err, "cannot replace " + target_, EBADF);
  auto fail = [&](const std::string& what) {
    int e = errno;
    Discard();
    return SetError(err, what, e);
  };
  struct stat old {};
  if (mode_ == FileMode::kKeepOrUmask && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Owner first: a change of owner clears the set-id bits that the mode
    // then puts back. Only root may give a file away, so another owner is
    // kept where the system allows it.
    struct stat cur {};
    if (::fstat(fd_, &cur) == 0 && (cur.st_uid != old.st_uid || cur.st_gid != old.st_gid) &&
        ::fchown(fd_, old.st_uid, old.st_gid) != 0 && errno != EPERM)
      return fail("cannot set the owner of " + path_);
    if (::fchmod(fd_, old.st_mode & 07777) != 0) return fail("cannot set the mode of " + path_);
  } else if (mode_ == FileMode::kPrivate && ::fchmod(fd_, 0600) != 0) {
    return fail("cannot set the mode of " + path_);
  }
  if (mode_ != FileMode::kScratch && ::fsync(fd_) != 0) return fail("cannot write " + target_);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("cannot write " + target_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail("cannot replace " + target_);
  done_ = true;
  if (mode_ != FileMode::kScratch) unfinished::Forget(path_);
  // The new name is in place; a failed flush of the folder only risks it
  // after a power cut, so it is not reported as a failed replacement.
  if (mode_ != FileMode::kScratch) (void)SyncDir(DirOf(target_));
  return true;
}

bool ReplaceFileContents(const std::string& target, const void* bytes, size_t n, FileMode mode, Error* err) {
  AtomicFile f(target, mode, err);
  return f.IsOpen() && f.Write(bytes, n, err) && f.Commit(err);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

bool CopyFileReplacing(const std::string& from, const std::string& to, Error* err) {
  struct stat src {}, dst {};
  if (::stat(from.c_str(), &src) != 0) return SetError(err, "cannot read " + from, errno);
  if (!S_ISREG(src.st_mode)) return SetError(err, "cannot read " + from, EINVAL);
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return true;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SetError(err, "cannot read " + from, errno);
  AtomicFile out(to, FileMode::kKeepOrUmask, err);
  bool ok = out.IsOpen();
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0 || SetError(err, "cannot read " + from, errno);
      break;
    }
    ok = out.Write(buf, static_cast<size_t>(n), err);
  }
  ::close(in);
  return ok && out.Commit(err);
}

MappedFile::~MappedFile() {
  if (data_) munmap(data_, mapped_);
  if (fd_ >= 0) close(fd_);
}

bool MappedFile::Refresh(const std::string& path) {
  if (fd_ < 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return false;
    }
    fd_ = fd;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) return false;
  const auto now = static_cast<uint64_t>(st.st_size);
  if (now <= mapped_) {
    size_ = static_cast<size_t>(now);
    return true;
  }
  // Mapped afresh: callers keep offsets, never pointers, across a refresh.
  void* p = mmap(nullptr, static_cast<size_t>(now), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  if (data_) munmap(data_, mapped_);
  data_ = static_cast<char*>(p);
  mapped_ = size_ = static_cast<size_t>(now);
  return true;
}

void MappedFile::CheckSize() {
  struct stat st {};
  if (fd_ >= 0 && fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < size_) size_ = static_cast<size_t>(st.st_size);
}

void MappedFile::Prefetch(uint64_t from, uint64_t to) {
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
  if (!data_) return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  from = from / page * page;
  to = std::min<uint64_t>(to, size_);
  // Older kernels refuse the advice; the pages then fault in one by one.
  if (to > from) madvise(data_ + from, static_cast<size_t>(to - from), MADV_POPULATE_READ);
}

void MappedFile::Release(uint64_t from, uint64_t to) {
  if (!data_) return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  from = from / page * page;
  to = std::min<uint64_t>(to, mapped_);
  if (to > from) madvise(data_ + from, static_cast<size_t>(to - from), MADV_DONTNEED);
}

}  // namespace qx
