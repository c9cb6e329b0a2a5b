#include "diagnostics/update/checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace qx::update {

uint64_t CheckSumBytes(uint64_t v, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Eight bytes rotate the value once round (64 bits) and leave their
  // big-endian word xored into it, so whole words need only an xor, which
  // runs many times faster than the byte loop.
  size_t i = 0;
  uint64_t words = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    words ^= w;
  }
  if constexpr (std::endian::native == std::endian::little) words = __builtin_bswap64(words);
  v ^= words;
  for (; i < n; ++i) v = std::rotl(v, 8) ^ p[i];
  return v;
}

bool FileCheckSum(const std::string& path, uint64_t* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t v = 0;
  // Larger blocks than the original 1024 bytes: the value does not depend
  // on the block size, and the call count does.
  unsigned char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    v = CheckSumBytes(v, buf, static_cast<size_t>(r));
  }
  ::close(fd);
  *out = v;
  return true;
}

}  // namespace qx::update
