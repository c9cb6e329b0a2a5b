#pragma once
// An allocator for large arrays filled from end to end right away (a list
// of a million rows): big blocks come straight from the kernel with their
// pages made present in one call, on huge pages where the system allows,
// instead of one page fault per 4 KB as the array fills.
#include <cstddef>
#include <memory>
#include <new>

namespace qx {

[[nodiscard]] void* AllocateBulk(size_t bytes);

// On: blocks of 1 MB and more come straight from the kernel and go back to
// it when freed, the free top of a heap goes back too, and the free memory
// the heaps hold now is given back (again at each call). For
// work whose peak memory counts (an export beside an encoder's buffer of
// hundreds of MB): the C library otherwise raises that size to the largest
// block freed so far and keeps freed pictures and file buffers for reuse.
// Off: blocks under 32 MB come from the heaps again, reused warm.
void ReturnLargeBlocks(bool on);
void FreeBulk(void* p, size_t bytes);
inline constexpr size_t kBulkMinimum = 2u << 20;

template <class T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) {}
  [[nodiscard]] T* allocate(size_t n) {
    if (n * sizeof(T) < kBulkMinimum) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateBulk(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kBulkMinimum) return std::allocator<T>().deallocate(p, n);
    FreeBulk(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const BulkAllocator<U>&) const { return true; }
};

}  // namespace qx
