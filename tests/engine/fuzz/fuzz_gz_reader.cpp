// The gzip reader (members, trailing bytes, damage, seeks) on any file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "engine/format/gzreader.h"

using namespace qx::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  lseek(fd, 0, SEEK_SET);
  // The first byte picks an input limit (0: none), as for a movie's data part.
  GzReader r(fd, size > 0 && data[0] ? static_cast<int64_t>(data[0]) * 64 : -1);
  uint8_t buf[4096];
  int64_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    int64_t got = r.Read(buf, 1 + (i * 997) % sizeof buf);
    if (got <= 0) break;
    total += got;
    if (total > (64 << 20)) break;
  }
  if (r.SeekTo(total / 2) >= 0) (void)r.Read(buf, sizeof buf);  // only faults count here
  return 0;
}
