#include "platform/common/bulk_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {

void* AllocateBulk(size_t bytes) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    // The allocator may not answer null, and the arrays it serves have no
    // smaller form to fall back on: out of address space, the program ends
    // here, and the crash handler records it.
    std::fprintf(stderr, "Cannot map %zu bytes: %s\n", bytes, std::strerror(errno));
    std::abort();
  }
  madvise(p, bytes, MADV_HUGEPAGE);
  // Older kernels refuse the advice: the pages then come one fault at a time.
  madvise(p, bytes, MADV_POPULATE_WRITE);
  return p;
}

void FreeBulk(void* p, size_t bytes) { munmap(p, bytes); }

void ReturnLargeBlocks(bool on) {
#ifdef __GLIBC__
  // The C library's own limits once it has raised them: 32 MB, and twice
  // that for the free top of a heap.
  (void)mallopt(M_MMAP_THRESHOLD, on ? 1 << 20 : 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, on ? 1 << 20 : 64 << 20);
  if (on) (void)malloc_trim(0);
#else
  (void)on;
#endif
}

}  // namespace qx
