#pragma once
// A prepared frame picture, handed between the frame buffer thread, the
// frame cache thread and the player. Only the hand-over fields live here for
// now; the picture itself (surface, cursor bitmap, hot spot) joins with the
// renderer. Items are created zero-filled and freed only by their owner.
#include <atomic>

namespace qx::engine {

struct ZoDrawItem {
  // The component responsible for the item: the buffer, the cache, or null
  // once the buffer has handed the item over and the cache has not yet
  // adopted it. Changed by compare-and-exchange where two threads compete.
  std::atomic<const void*> owner{nullptr};

  // Takes the item from `from` to `to` only if `from` still owns it.
  bool ChangeOwner(const void* from, const void* to) {
    return owner.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }
};

}  // namespace qx::engine
