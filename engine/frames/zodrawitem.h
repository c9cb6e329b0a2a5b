#pragma once
// A prepared frame picture, handed between the frame buffer thread, the
// frame cache thread and the player. Items are created empty and freed only
// by their owner (a handed-over item, owner null, by the frame manager).
#include <atomic>

#include "platform/gdi/image32.h"

namespace qx::engine {

struct ZoDrawItem {
  gdi::Image32 surface;  // the frame picture, the recorded screen size
  gdi::Bitmap cursor;    // the cursor shape in effect at the frame
  int hotX = 0;          // its hot spot
  int hotY = 0;
  // The component responsible for the item: the buffer or the cache (as the
  // frame manager holds them: ZoFrameBufferThread* / ZoFrameCacheThread*),
  // or null once the buffer has handed the item over and the cache has not
  // yet adopted it. Changed by compare-and-exchange where threads compete.
  std::atomic<const void*> owner{nullptr};

  // Takes the item from `from` to `to` only if `from` still owns it.
  [[nodiscard]] bool ChangeOwner(const void* from, const void* to) {
    return owner.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }
};

}  // namespace qx::engine
