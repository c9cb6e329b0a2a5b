/*
 * Holds the two shown pictures in atomic slots and keeps, under a mutex, the retired pictures that
 * could not be freed yet. Retire frees at once when MayFree allows and queues the picture
 * otherwise; Sweep later frees those whose conditions now hold. Promote and Clear only change the
 * slots, so a picture let go there is freed by the next Sweep.
 */
#include "engine/frames/zoshownpictures.h"

namespace qx::engine {

ZoShownPictures::~ZoShownPictures() {
  // Nobody paints any more, and the threads that could read a picture have
  // ended with their owners.
  std::lock_guard<std::mutex> lock(mu_);
  for (const Retired& r : retired_) delete r.item;
  retired_.clear();
}

void ZoShownPictures::Promote() {
  // Between these two stores the same picture sits in both slots, so IsShown keeps seeing it
  // throughout.
  slots_[kPainted].store(slots_[kNext].load(std::memory_order_seq_cst), std::memory_order_seq_cst);
  slots_[kNext].store(nullptr, std::memory_order_seq_cst);
}

void ZoShownPictures::Clear() {
  slots_[kNext].store(nullptr, std::memory_order_seq_cst);
  slots_[kPainted].store(nullptr, std::memory_order_seq_cst);
}

void ZoShownPictures::Retire(ZoDrawItem* item, const ZoRenderPass* peer, uint64_t mark) {
  if (!item) return;
  Retired r{item, peer, mark};
  if (MayFree(r)) {
    delete item;
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  retired_.push_back(r);
}

void ZoShownPictures::Sweep() {
  std::vector<ZoDrawItem*> freed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < retired_.size();) {
      if (MayFree(retired_[i])) {
        freed.push_back(retired_[i].item);
        // The last entry moves into slot i and i stays, so it is checked next; order is not kept.
        retired_[i] = retired_.back();
        retired_.pop_back();
      } else {
        ++i;
      }
    }
  }
  // Deleting after the lock is released keeps Retire and RetiredCount from waiting on destructors.
  for (ZoDrawItem* item : freed) delete item;
}

size_t ZoShownPictures::RetiredCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return retired_.size();
}

}  // namespace qx::engine
