#pragma once
// An allocator for large arrays filled from end to end right away (a list
// of a million rows): big blocks come straight from the kernel with their
// pages made present in one call, on huge pages where the system allows,
// instead of one page fault per 4 KB as the array fills.
#include <cstddef>
#include <memory>
#include <new>

namespace qx {

void* AllocateBulk(size_t bytes);
void FreeBulk(void* p, size_t bytes);
inline constexpr size_t kBulkMinimum = 2u << 20;

template <class T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) {}
  T* allocate(size_t n) {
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
