/*
 * Two TStream implementations over bytes held in memory, sharing one seek rule. TMemoryStream owns
 * a vector that grows when written past its end, and its reads return what was given or written;
 * TSpanStream reads a buffer it does not own and refuses writes. Each keeps its own position that
 * Read, Write and Seek advance, and reports the byte count as both Size and KnownSize.
 */
#pragma once
// Streams over bytes in memory, for feeding the engine's readers and
// catching what its writers write without a file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/format/stream.h"

namespace qx::engine {

namespace memory_stream_detail {
// Origins other than soFromCurrent and soFromEnd count from the start. A target before 0 returns
// -1 and leaves pos unchanged; one past the end is allowed, e.g. Seek(10, soFromEnd) on 4 bytes
// gives 14.
inline int64_t SeekIn(size_t& pos, size_t size, int64_t offset, int origin) {
  int64_t base = origin == soFromCurrent ? static_cast<int64_t>(pos)
                 : origin == soFromEnd   ? static_cast<int64_t>(size)
                                         : 0;
  int64_t target = base + offset;
  if (target < 0) return -1;
  pos = static_cast<size_t>(target);
  return target;
}
}  // namespace memory_stream_detail

// A growable stream in memory (reads from what was written or given).
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  [[nodiscard]] int64_t Read(void* buffer, int64_t count) override {
    if (count < 0) return -1;
    // Reads at or beyond the end return 0 rather than failing; a shorter tail returns only what is
    // left.
    if (pos_ >= data_.size()) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  [[nodiscard]] int64_t Write(const void* buffer, int64_t count) override {
    if (count < 0) return -1;
    size_t n = static_cast<size_t>(count);
    // Writing past the end grows the vector, zero-filling any gap left by an earlier seek beyond
    // it.
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    if (n) std::memcpy(data_.data() + pos_, buffer, n);
    pos_ += n;
    return count;
  }
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override {
    return memory_stream_detail::SeekIn(pos_, data_.size(), offset, origin);
  }
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  [[nodiscard]] int64_t KnownSize() override { return Size(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  // Lets a test edit the bytes in place; the position is not adjusted if the size changes.
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// A read-only stream over bytes owned by someone else.
class TSpanStream : public TStream {
 public:
  TSpanStream(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}
  [[nodiscard]] int64_t Read(void* buffer, int64_t count) override {
    if (count < 0) return -1;
    if (pos_ >= size_) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), size_ - pos_);
    std::memcpy(buffer, p_ + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  [[nodiscard]] int64_t Write(const void*, int64_t) override { return -1; }
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override { return memory_stream_detail::SeekIn(pos_, size_, offset, origin); }
  int64_t Size() override { return static_cast<int64_t>(size_); }
  [[nodiscard]] int64_t KnownSize() override { return Size(); }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace qx::engine
