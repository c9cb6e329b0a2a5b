#pragma once
// Memory for action records and their bytes. A movie loads a million small
// records at once and frees them together; taken one by one from malloc
// they cost more than inflating the stream, and each new load faults in the
// pages the last one gave back. Here each thread carves its records from
// 2 MB blocks of its own, a block goes back when the last record in it is
// freed (from any thread), and freed blocks are kept for the next load up
// to a bound. A few records left alive keep their whole block.
#include <cstddef>

namespace qx::engine::recordpool {

// Largest size served from blocks; larger requests go to the heap.
constexpr size_t kMaxPooled = 8192;

// At least `n` (<= kMaxPooled) bytes, 16-byte aligned; never null.
[[nodiscard]] void* Allocate(size_t n);
// Gives back memory from Allocate; `n` is the size that was asked for.
void Free(void* p, size_t n) noexcept;

// For large arrays: asks for large pages over the aligned middle of
// [p, p + bytes), and faults pages in ahead, a range in one call; a fresh
// page taken one fault at a time costs far more. Only hints.
void AdviseLarge(void* p, size_t bytes);
void Prefault(void* p, size_t bytes);

// Blocks in use (for tests and benchmarks).
size_t BlocksInUse();

}  // namespace qx::engine::recordpool
