#pragma once
// The pictures the player shows, painted straight from the buffer's or the
// cache's items rather than from a copy. At most two are held: the one
// being painted and the one about to replace it.
//
// The rule for everyone else: a picture is rendered into again or freed
// only after it has been taken off its frame record; after that, whoever
// wants to reuse it asks IsShown, and a shown picture is retired (freed
// once it is no longer shown) instead of reused. The player holds a picture
// first and then checks that it is still on its record, so one of the two
// always sees the other (both steps are sequentially consistent).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/frames/zodrawitem.h"
#include "engine/frames/zorenderpass.h"

namespace qx::engine {

class ZoShownPictures {
 public:
  ZoShownPictures() = default;
  ~ZoShownPictures();
  ZoShownPictures(const ZoShownPictures&) = delete;
  ZoShownPictures& operator=(const ZoShownPictures&) = delete;

  // The player: holds `item` as the next picture (null lets the previous
  // next one go).
  void HoldNext(ZoDrawItem* item) { slots_[kNext].store(item, std::memory_order_seq_cst); }
  ZoDrawItem* Next() const { return slots_[kNext].load(std::memory_order_seq_cst); }
  // The next picture becomes the painted one; the one painted before is
  // let go (Sweep then frees it if it was retired).
  void Promote();
  // Nothing is held any more (the player is closing).
  void Clear();

  bool IsShown(const ZoDrawItem* item) const {
    return item && (slots_[0].load(std::memory_order_seq_cst) == item ||
                    slots_[1].load(std::memory_order_seq_cst) == item);
  }

  // Frees `item` now, or once it is no longer shown and the peer's passes
  // under way at `mark` are over (no peer: no pass to wait for). The item
  // must already be off every record and out of its owner's hands.
  void Retire(ZoDrawItem* item, const ZoRenderPass* peer = nullptr, uint64_t mark = 0);
  // Frees the retired pictures that may go now.
  void Sweep();
  // Retired pictures not yet freed (tests).
  size_t RetiredCount() const;

 private:
  static constexpr int kPainted = 0;
  static constexpr int kNext = 1;
  struct Retired {
    ZoDrawItem* item;
    const ZoRenderPass* peer;
    uint64_t mark;
  };
  bool MayFree(const Retired& r) const {
    return !IsShown(r.item) && (!r.peer || r.peer->PassedSince(r.mark));
  }

  std::atomic<ZoDrawItem*> slots_[2] = {nullptr, nullptr};
  mutable std::mutex mu_;
  std::vector<Retired> retired_;
};

}  // namespace qx::engine
