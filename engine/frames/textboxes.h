#pragma once
// The text-box list of a frame: shared and never changed once made, so that
// the many frames showing the same boxes hold one list (a building makes a
// new list only where a Text or Remove Text record changes what is shown).
// To change a frame's boxes, give it a new list (ZoTextBoxes::Make).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qx::engine {

class ActionRecord;
// The movie's own list type (zomovie.h), declared here so that a frame's
// boxes need no movie.
using TextBoxList = std::vector<ActionRecord*>;

class ZoTextBoxes {
 public:
  ZoTextBoxes() = default;
  ZoTextBoxes(std::nullptr_t) {}  // NOLINT: null converts as for a pointer
  // A list of the boxes; null when there are none.
  static ZoTextBoxes Make(TextBoxList boxes) {
    ZoTextBoxes r;
    if (!boxes.empty()) r.b_ = new Block{{1}, std::move(boxes)};
    return r;
  }
  ZoTextBoxes(const ZoTextBoxes& o) noexcept : b_(o.b_) {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ZoTextBoxes(ZoTextBoxes&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  ZoTextBoxes& operator=(ZoTextBoxes o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~ZoTextBoxes() { reset(); }

  void reset() {
    if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
    b_ = nullptr;
  }
  const TextBoxList* get() const { return b_ ? &b_->list : nullptr; }
  const TextBoxList& operator*() const { return b_->list; }
  const TextBoxList* operator->() const { return &b_->list; }
  explicit operator bool() const { return b_ != nullptr; }
  friend bool operator==(const ZoTextBoxes& a, std::nullptr_t) { return !a.b_; }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    TextBoxList list;
  };
  Block* b_ = nullptr;
};

}  // namespace qx::engine
