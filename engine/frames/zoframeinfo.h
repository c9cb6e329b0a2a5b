#pragma once
// One frame of the frame sequence: a contiguous range of the movie's action
// list and a summary of what the frame shows, with bookkeeping for drawing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/frames/textboxes.h"
#include "engine/frames/zodrawitem.h"
#include "engine/movie/geometry.h"

namespace qx::engine {

// Content bits of ZOFRAME_INFO::nFlags.
constexpr uint8_t FRAME_IMAGE_CHANGE = 0x01;  // a large Screen Image or Rectangle
constexpr uint8_t FRAME_MARKER = 0x02;        // a Bookmark
constexpr uint8_t FRAME_TEXT = 0x04;          // a Text
constexpr uint8_t FRAME_REMOVE_TEXT = 0x08;   // a Remove Text
constexpr uint8_t FRAME_NEW_SOUND = 0x10;     // a Sound of a track not met before
constexpr uint8_t FRAME_KEY_PRESS = 0x20;     // a Key Press
constexpr uint8_t FRAME_ALL_FLAGS = 0x3F;

// The fields are those of the frame record; their order here packs the
// record into 64 bytes (the sequence file writes its fields one by one).
struct ZOFRAME_INFO {
  int32_t nEndAction = 0;    // one past the last action of the range
  int32_t nFirstAction = 0;  // first action; equal to nEndAction for an empty range
  TPoint ptCursor;           // cursor position at the end of the frame
  int32_t bCursorHidden = 0;
  int32_t nMarkerFrame = 0;  // frame whose marker is in effect; -1 none
  uint8_t bDummy = 0;        // repeats the picture of the real frame before it
  uint8_t bClick = 0;        // a Mouse Click lies in the frame
  uint8_t nFlags = 0;        // FRAME_* bits
  uint8_t bHasDrawing = 0;   // holds a Screen Image, Rectangle, Line, Point or Shift Image
  // Set and cleared by the frame cache's key-frame choice only; read by the
  // buffer thread meanwhile.
  std::atomic<uint8_t> bKeyFrame{0};
  int64_t nComplexity = 0;                    // estimated drawing cost
  std::unique_ptr<char[]> pszMarkerText;      // text of the frame's own marker
  // The text boxes visible in the frame, oldest first (shared with the
  // frames showing the same ones); null when none; always null on a dummy.
  ZoTextBoxes pTextBoxes;
  // The frame's prepared picture. Attached only by compare-and-exchange
  // against null (AttachDrawItem); owned as the item's owner field says.
  std::atomic<ZoDrawItem*> pDrawItem{nullptr};

  ZOFRAME_INFO() = default;
  ZOFRAME_INFO(ZOFRAME_INFO&& o) noexcept { *this = std::move(o); }
  ZOFRAME_INFO& operator=(ZOFRAME_INFO&& o) noexcept;
  ZOFRAME_INFO(const ZOFRAME_INFO&) = delete;
  ZOFRAME_INFO& operator=(const ZOFRAME_INFO&) = delete;

  bool IsDummy() const { return bDummy != 0; }
  bool HasFlag(uint8_t f) const { return (nFlags & f) != 0; }
  const char* MarkerText() const { return pszMarkerText.get(); }
  void SetMarkerText(const char* text, size_t len);
  int32_t NumActions() const { return nEndAction - nFirstAction; }

  // Sequentially consistent, as the player's hold on a picture and the
  // taking of a picture off its frame must see each other (ZoShownPictures).
  ZoDrawItem* DrawItem() const { return pDrawItem.load(std::memory_order_seq_cst); }
  // Attaches a picture only when the frame has none; false when another
  // component got there first.
  [[nodiscard]] bool AttachDrawItem(ZoDrawItem* item) {
    ZoDrawItem* expected = nullptr;
    return pDrawItem.compare_exchange_strong(expected, item, std::memory_order_seq_cst);
  }
  void ClearDrawItem() { pDrawItem.store(nullptr, std::memory_order_seq_cst); }

  // Clears every field (frees the marker text and the text-box list; the
  // draw item is only forgotten).
  void Clear() {
    nEndAction = nFirstAction = 0;
    ptCursor = {};
    bCursorHidden = nMarkerFrame = 0;
    bDummy = bClick = nFlags = bHasDrawing = 0;
    bKeyFrame.store(0, std::memory_order_relaxed);
    nComplexity = 0;
    pszMarkerText.reset();
    pTextBoxes.reset();
    pDrawItem.store(nullptr, std::memory_order_relaxed);
  }
};
static_assert(sizeof(void*) != 8 || sizeof(ZOFRAME_INFO) == 64, "one frame record per cache line");

}  // namespace qx::engine
