#pragma once
// Passes of one rendering thread through the frame renderer. A thread that
// takes a picture away from a frame record (so that no new pass can find
// it) may render into it again, or free it, only once every pass of the
// other rendering thread that could have read it is over: a pass that was
// under way at the mark has ended.
#include <atomic>
#include <cstdint>
#include <thread>

namespace qx::engine {

class ZoRenderPass {
 public:
  void Enter() { seq_.fetch_add(1, std::memory_order_seq_cst); }  // odd while inside
  void Leave() { seq_.fetch_add(1, std::memory_order_seq_cst); }
  uint64_t Mark() const { return seq_.load(std::memory_order_seq_cst); }
  bool PassedSince(uint64_t mark) const {
    return (mark & 1) == 0 || seq_.load(std::memory_order_seq_cst) != mark;
  }
  void WaitPassed(uint64_t mark) const {
    while (!PassedSince(mark)) std::this_thread::yield();
  }

 private:
  std::atomic<uint64_t> seq_{0};
};

// Scope of one pass.
class ZoRenderPassScope {
 public:
  explicit ZoRenderPassScope(ZoRenderPass& p) : p_(p) { p_.Enter(); }
  ~ZoRenderPassScope() { p_.Leave(); }
  ZoRenderPassScope(const ZoRenderPassScope&) = delete;
  ZoRenderPassScope& operator=(const ZoRenderPassScope&) = delete;

 private:
  ZoRenderPass& p_;
};

}  // namespace qx::engine
