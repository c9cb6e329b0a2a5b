#include "engine/format/recordpool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/common/sanitizer.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and fault as usual
#endif

#if defined(QX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define QX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// Blocks are not heap memory: the leak checker is told to look into them
// for the heap buffers of records larger than the pooled sizes.
#define QX_ROOT(p, n) __lsan_register_root_region(p, n)
#define QX_UNROOT(p, n) __lsan_unregister_root_region(p, n)
#else
#define QX_POISON(p, n) ((void)(p), (void)(n))
#define QX_UNPOISON(p, n) ((void)(p), (void)(n))
#define QX_ROOT(p, n) ((void)(p), (void)(n))
#define QX_UNROOT(p, n) ((void)(p), (void)(n))
#endif

namespace qx::engine::recordpool {
namespace {

constexpr size_t kBlock = size_t{2} << 20;  // one large page where the kernel gives them
constexpr size_t kHeader = 64;
constexpr size_t kKeepBytes = size_t{256} << 20;
// The owning thread's share of a block's count while it still carves from
// it: frees elsewhere can never bring the count to zero before then.
constexpr int64_t kOwnerBias = int64_t{1} << 40;

struct Block {
  // Records carved and not yet freed, plus kOwnerBias while current.
  std::atomic<int64_t> live{0};
  Block* next = nullptr;
  bool fromHeap = false;  // the kernel refused a mapping: see NewBlock
};
static_assert(sizeof(Block) <= kHeader);

struct Cache {
  std::mutex lock;
  Block* free = nullptr;  // under lock
  size_t bytes = 0;       // under lock
  std::atomic<size_t> inUse{0};
};

// Never destroyed: records may be freed while statics are torn down.
Cache& TheCache() {
  static Cache* c = new Cache;
  return *c;
}

size_t Round(size_t n) { return n ? (n + 15) & ~size_t{15} : 16; }

[[nodiscard]] Block* NewBlock() {
  // Twice the size, then the unaligned ends back, so the block is aligned
  // to its size and a record finds its block by masking its address.
  void* m = ::mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    // The kernel refused a mapping (address space or map count at its
    // limit): an aligned block from the heap instead. Should that fail too,
    // the heap's own std::bad_alloc reaches the caller, as from any `new`.
    auto* b = new (::operator new(kBlock, std::align_val_t{kBlock})) Block;
    b->fromHeap = true;
    QX_POISON(reinterpret_cast<char*>(b) + kHeader, kBlock - kHeader);
    return b;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t a = (base + kBlock - 1) & ~(kBlock - 1);
  if (a > base) ::munmap(m, a - base);
  if (base + 2 * kBlock > a + kBlock) ::munmap(reinterpret_cast<void*>(a + kBlock), base + 2 * kBlock - (a + kBlock));
  ::madvise(reinterpret_cast<void*>(a), kBlock, MADV_HUGEPAGE);
  ::madvise(reinterpret_cast<void*>(a), kBlock, MADV_POPULATE_WRITE);  // only a hint
  auto* b = new (reinterpret_cast<void*>(a)) Block;
  QX_POISON(reinterpret_cast<char*>(a) + kHeader, kBlock - kHeader);
  QX_ROOT(reinterpret_cast<void*>(a), kBlock);
  return b;
}

[[nodiscard]] Block* TakeBlock(int64_t live) {
  Cache& c = TheCache();
  Block* b = nullptr;
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (c.free) {
      b = c.free;
      c.free = b->next;
      c.bytes -= kBlock;
    }
  }
  if (!b) b = NewBlock();
  b->next = nullptr;
  b->live.store(live, std::memory_order_relaxed);
  c.inUse.fetch_add(1, std::memory_order_relaxed);
  return b;
}

void ReleaseBlock(Block* b) {
  Cache& c = TheCache();
  c.inUse.fetch_sub(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> g(c.lock);
    if (c.bytes + kBlock <= kKeepBytes) {
      b->next = c.free;
      c.free = b;
      c.bytes += kBlock;
      return;
    }
  }
  QX_UNPOISON(b, kBlock);  // the range may come back as someone else's mapping
  if (b->fromHeap) {
    ::operator delete(b, std::align_val_t{kBlock});
    return;
  }
  QX_UNROOT(b, kBlock);
  ::munmap(b, kBlock);
}

struct Current {
  Block* block = nullptr;
  size_t used = 0;
  int64_t carved = 0;
  void Retire() {
    if (!block) return;
    const int64_t delta = carved - kOwnerBias;
    if (block->live.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) ReleaseBlock(block);
    block = nullptr;
  }
  ~Current();
};

thread_local Current current;
thread_local bool currentGone = false;  // trivially destroyed: readable to the very end

Current::~Current() {
  Retire();
  currentGone = true;
}

}  // namespace

void* Allocate(size_t n) {
  if (n > kMaxPooled) return ::operator new(n);
  n = Round(n);
  if (currentGone) {
    // A thread's last moments: a block of its own for this one record.
    Block* b = TakeBlock(1);
    void* p = reinterpret_cast<char*>(b) + kHeader;
    QX_UNPOISON(p, n);
    return p;
  }
  Current& c = current;
  if (!c.block || c.used + n > kBlock) {
    c.Retire();
    c.block = TakeBlock(kOwnerBias);
    c.used = kHeader;
    c.carved = 0;
  }
  void* p = reinterpret_cast<char*>(c.block) + c.used;
  c.used += n;
  ++c.carved;
  QX_UNPOISON(p, n);
  return p;
}

void Free(void* p, size_t n) noexcept {
  if (!p) return;
  if (n > kMaxPooled) {
    ::operator delete(p);
    return;
  }
  QX_POISON(p, Round(n));
  auto* b = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(p) & ~(kBlock - 1));
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) ReleaseBlock(b);
}

void AdviseLarge(void* p, size_t bytes) {
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kBlock - 1) & ~(kBlock - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kBlock - 1);
  if (p && to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void Prefault(void* p, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
  if (p && bytes && to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

size_t BlocksInUse() { return TheCache().inUse.load(std::memory_order_relaxed); }

}  // namespace qx::engine::recordpool
