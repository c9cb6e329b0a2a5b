#include "engine/format/stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace qx::engine {

int64_t TStream::Size() {
  int64_t pos = Seek(0, soFromCurrent);
  if (pos < 0) return -1;
  int64_t end = Seek(0, soFromEnd);
  // A stream left elsewhere than it was would mislead its next reader.
  if (Seek(pos, soFromBeginning) != pos) return -1;
  return end;
}

bool TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Read(p, count);
    if (n <= 0) return false;
    p += n;
    count -= n;
  }
  return true;
}

bool TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return count == 0;
  return Write(buffer, count) == count;
}

// ---------------------------------------------------------------- file

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case kRead: flags |= O_RDONLY; break;
    case kReadWrite: flags |= O_RDWR; break;
    case kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
}

// A writer that cares calls Close itself: here nobody is left to tell.
TFileStream::~TFileStream() { (void)Close(); }

bool TFileStream::Close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

namespace {

// Moves count bytes through call (::read or ::write), at most 1 GiB a call,
// until all are moved or the file ends; after an error what moved counts,
// -1 when nothing did.
template <class Byte, class Call>
[[nodiscard]] int64_t Transfer(int fd, Byte* p, int64_t count, Call call) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = call(fd, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  return Transfer(fd_, static_cast<uint8_t*>(buffer), count, ::read);
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (fd_ < 0 || count < 0) return -1;
  return Transfer(fd_, static_cast<const uint8_t*>(buffer), count, ::write);
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  if (fd_ < 0) return -1;
  int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileStream::Size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// ---------------------------------------------------------------- helpers

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  TFileStream f(path, TFileStream::kRead);
  if (!f.IsOpen()) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  return f.Read(out.data(), size) == size;
}

}  // namespace qx::engine
