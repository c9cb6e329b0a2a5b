/*
 * Implements a move-only owner of a POSIX file descriptor with positioned reads and writes that
 * retry on EINTR, and helpers built on it. CopyRange lets copy_file_range move what it can, then
 * finishes any remainder through a bounded buffer with ReadExact and WriteAt. SoundDataReader adds
 * the subclass's DataStart to an offset in the audio data and clips the read to DataBytes;
 * OpenForRead must succeed before ReadData returns data.
 */
#include "engine/sound/soundfile.h"

#include "diagnostics/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace qx::sound {

SoundFile& SoundFile::operator=(SoundFile&& o) noexcept {
  if (this != &o) {
    // Closing first keeps this object's old descriptor from leaking; the source is set to -1 so
    // its destructor leaves the moved descriptor open.
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool SoundFile::OpenRead(const std::string& path) {
  // Any descriptor already held is closed first, so a failed open leaves the object closed (fd_
  // -1) rather than still on the old file.
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool SoundFile::OpenReadWrite(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  return fd_ >= 0;
}

void SoundFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t SoundFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t SoundFile::ReadAt(void* dst, size_t n, uint64_t off) const {
  if (fd_ < 0) return -1;
  auto* p = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked, so buffer and offset both advance by what was read:
    // n 100, a first read of 60, then 40 asked at off + 60.
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // 0 is end of file; the short count is returned, which makes ReadExact fail.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool SoundFile::WriteAt(const void* src, size_t n, uint64_t off) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes would loop forever, so it counts as failure.
    if (r == 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool SoundFile::Truncate(uint64_t size) {
  return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool SoundFile::Sync() { return fd_ >= 0 && ::fdatasync(fd_) == 0; }

[[nodiscard]] bool CopyRange(const SoundFile& in, uint64_t inOff, uint64_t len, SoundFile& out, uint64_t outOff) {
  if (!in.IsOpen() || !out.IsOpen()) return false;
  // The kernel copies without a round trip through user memory where it can.
  loff_t src = static_cast<loff_t>(inOff), dst = static_cast<loff_t>(outOff);
  uint64_t left = len;
  while (left > 0) {
    // copy_file_range advances src and dst itself, so after a short or failed copy they mark where
    // the buffered copy resumes.
    ssize_t r = ::copy_file_range(in.Fd(), &src, out.Fd(), &dst, left, 0);
    if (r < 0 && errno == EINTR) continue;
    // An error other than EINTR, or 0, hands the rest to the buffered copy rather than failing.
    if (r <= 0) break;
    left -= static_cast<uint64_t>(r);
  }
  if (left == 0) return true;
  // At most 1 MiB (1 << 20); a 300-byte remainder allocates only 300 bytes.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(left, 1 << 20)));
  uint64_t s = static_cast<uint64_t>(src), d = static_cast<uint64_t>(dst);
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    // ReadExact fails on a short read, so running out of input before len bytes makes the whole
    // copy false.
    if (!in.ReadExact(buf.data(), n, s)) return false;
    if (!out.WriteAt(buf.data(), n, d)) return false;
    s += n;
    d += n;
    left -= n;
  }
  return true;
}

bool FailWith(qx::Error* err, const char* fn, int sysErrno, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts a longer reason to 1023 characters plus the terminator.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  LogError("%s Exit, %s", fn, buf);
  return qx::SetErrorIfEmpty(err, buf, sysErrno);
}

bool SoundDataReader::GetDataSize(uint32_t* size) const {
  if (!loaded_ || !size) return false;
  *size = DataBytes();
  return true;
}

bool SoundDataReader::OpenForRead() {
  if (!loaded_) return false;
  readStream_.Close();
  return readStream_.OpenRead(fileName_);
}

void SoundDataReader::CloseRead() { readStream_.Close(); }

int32_t SoundDataReader::ReadData(void* buffer, int32_t offset, int32_t count) {
  if (!loaded_ || !readStream_.IsOpen() || offset < 0) return -1;
  const uint32_t size = DataBytes();
  if (static_cast<uint32_t>(offset) >= size || count <= 0) return 0;
  // Clipping keeps reads inside the data: size 1000, offset 900 and count 500 read 100 bytes at
  // DataStart() + 900.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), size - static_cast<uint32_t>(offset));
  return static_cast<int32_t>(readStream_.ReadAt(buffer, n, DataStart() + static_cast<uint32_t>(offset)));
}

std::string FileBaseName(const std::string& path) {
  // Both slash kinds separate; a path ending in a separator gives an empty name.
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace qx::sound
