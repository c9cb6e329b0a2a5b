/*
 * Checks a frame manager's frames against the movie's action list by replaying the actions itself.
 * The walk goes frame by frame and keeps running state that carries over between frames: cursor
 * position, hidden cursor, sound tracks seen, the latest marker frame and the open text boxes.
 * Structural rules hold for every frame, while derived fields are compared only when check.built
 * is set. The first broken rule returns a failure naming the frame index.
 */
#include "tests/support/engine/frames/frame_invariants.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "engine/format/actions.h"
#include "engine/movie/zomovie.h"

namespace qx::test {
using namespace qx::engine;

namespace {

// Formats records by their Text Id for failure messages, e.g. two boxes with ids 3 and 7 give
// "[id3 id7]".
std::string ListText(const std::vector<const ActionRecord*>& l) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < l.size(); ++i) s << (i ? " " : "") << "id" << l[i]->Get(act::Text::Id);
  s << "]";
  return s.str();
}

}  // namespace

::testing::AssertionResult FramesValid(const ZoFrameManager& fm, FrameCheck check) {
  const int32_t frames = fm.GetNumFrames();
  if (frames < 0) return ::testing::AssertionFailure() << "negative frame count " << frames;
  if (frames == 0) return ::testing::AssertionSuccess();
  ZoMovie* movie = fm.GetMovie();
  if (!movie) return ::testing::AssertionFailure() << frames << " frames without a movie";
  const int32_t n = movie->Count();
  auto fail = [](int32_t i) { return ::testing::AssertionFailure() << "frame " << i << ": "; };

  // Screen area threshold and start cursor as a building sees them.
  const auto size = movie->GetScreenSize();
  // One sixteenth of the screen area, in 64 bits so large sizes cannot overflow: 640x400 gives
  // 16000, and a Screen Image or Rectangle larger than that sets FRAME_IMAGE_CHANGE.
  const int64_t threshold = int64_t{size.x} * size.y / 16;
  TPoint cursor;
  // The starting cursor is the first Cursor Position anywhere in the movie, even one in a later
  // frame; with none it stays default-constructed.
  for (int32_t a = 0; a < n; ++a) {
    const ActionRecord* r = movie->GetAction(a);
    if (r->Type() == kCursorPosition) {
      cursor = {r->Get(act::CursorPosition::X), r->Get(act::CursorPosition::Y)};
      break;
    }
  }
  // These persist across frames; a sound track number sets FRAME_NEW_SOUND only on the first frame
  // that uses it.
  bool hidden = false;
  std::set<int32_t> tracks;

  // realFirst stays -1 until a real frame is seen, so a leading dummy fails; realEnd starting at 0
  // forces the first real range to begin at action 0.
  int32_t realFirst = -1, realEnd = 0, lastMarker = -1;
  std::vector<const ActionRecord*> boxes;  // recomputed list of the last real frame
  for (int32_t i = 0; i < frames; ++i) {
    const ZOFRAME_INFO& f = *fm.GetFrame(i);
    if (f.nFirstAction < 0 || f.nFirstAction > f.nEndAction || f.nEndAction > n)
      return fail(i) << "range " << f.nFirstAction << ".." << f.nEndAction << " outside 0.." << n;
    if (f.bDummy) {
      if (realFirst < 0) return fail(i) << "dummy without a real frame before it";
      if (f.nFirstAction != realFirst || f.nEndAction != realEnd)
        return fail(i) << "dummy range " << f.nFirstAction << ".." << f.nEndAction << ", real frame has "
                       << realFirst << ".." << realEnd;
      if (f.pTextBoxes) return fail(i) << "dummy with a text-box list";
    } else {
      // Real ranges must chain: e.g. after 0..5 the next real frame must start at 5.
      if (f.nFirstAction != realEnd)
        return fail(i) << "range starts at " << f.nFirstAction << ", previous real range ends at " << realEnd;
      realFirst = f.nFirstAction;
      realEnd = f.nEndAction;
    }

    // Markers.
    if (f.pszMarkerText && !(f.nFlags & FRAME_MARKER)) return fail(i) << "marker text without FRAME_MARKER";
    if (f.nFlags & FRAME_MARKER) {
      if (check.built && f.nMarkerFrame != i) return fail(i) << "own marker, nMarkerFrame " << f.nMarkerFrame;
    } else if (f.nMarkerFrame != lastMarker) {
      return fail(i) << "nMarkerFrame " << f.nMarkerFrame << ", marker in effect " << lastMarker;
    }
    if (f.nFlags & FRAME_MARKER) lastMarker = i;

    // Text boxes and what a building derives.
    uint8_t flags = 0;
    bool click = false;
    const char* marker = nullptr;
    std::string markerText;
    int64_t complexity = 0;
    bool drawing = false;
    // Dummies are not replayed, so a built dummy must have zero flags, no click, zero complexity,
    // no drawing and no marker text, with cursor and hidden state carried from before.
    if (!f.bDummy) {
      for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
        const ActionRecord& r = *movie->GetAction(a);
        switch (r.Type()) {
          case kCursorPosition:
            cursor = {r.Get(act::CursorPosition::X), r.Get(act::CursorPosition::Y)};
            break;
          case kMouseClick:
            cursor = {r.Get(act::MouseClick::X), r.Get(act::MouseClick::Y)};
            click = true;
            break;
          case kHideCursor: hidden = true; break;
          case kShowCursor: hidden = false; break;
          case kCursorShape:
            // The sum times 50 is truncated to 32 bits before it is added, e.g. mask 128 plus
            // image 256 adds 19200.
            complexity += static_cast<uint32_t>(
                (r.Get(act::CursorShape::MaskSize) + r.Get(act::CursorShape::ImageSize)) * 50u);
            break;
          case kScreenImage:
            if (int64_t{r.Get(act::ScreenImage::Width)} * r.Get(act::ScreenImage::Height) > threshold)
              flags |= FRAME_IMAGE_CHANGE;
            complexity += static_cast<uint32_t>(r.Get(act::ScreenImage::DataSize) * 50u);
            drawing = true;
            break;
          case kRectangle:
            if (int64_t{r.Get(act::Rectangle::Width)} * r.Get(act::Rectangle::Height) > threshold)
              flags |= FRAME_IMAGE_CHANGE;
            // A rectangle adds its area, e.g. 10x20 adds 200.
            complexity += int64_t{r.Get(act::Rectangle::Width)} * r.Get(act::Rectangle::Height);
            drawing = true;
            break;
          case kLine:
          case kPoint: drawing = true; break;
          case kShiftImage:
            // Adds (Right - Left) times (Bottom - Top), e.g. 0..8 by 0..4 adds 32.
            complexity += (int64_t{r.Get(act::ShiftImage::Right)} - r.Get(act::ShiftImage::Left)) *
                          (int64_t{r.Get(act::ShiftImage::Bottom)} - r.Get(act::ShiftImage::Top));
            drawing = true;
            break;
          // The last Bookmark in a frame wins; markerText owns the copy that marker points into.
          case kBookmark:
            flags |= FRAME_MARKER;
            markerText = r.GetString(act::Bookmark::Text);
            marker = markerText.c_str();
            break;
          case kText:
            flags |= FRAME_TEXT;
            boxes.push_back(&r);
            break;
          case kRemoveText: {
            flags |= FRAME_REMOVE_TEXT;
            const int32_t id = r.Get(act::RemoveText::Id);
            // Removes every open box with that id, including one added earlier in the same frame;
            // an unknown id removes nothing.
            boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                                       [id](const ActionRecord* b) { return b->Get(act::Text::Id) == id; }),
                        boxes.end());
            break;
          }
          case kSound:
            if (tracks.insert(r.Get(act::Sound::Track)).second) flags |= FRAME_NEW_SOUND;
            break;
          case kKeyPress: flags |= FRAME_KEY_PRESS; break;
          default: break;
        }
      }
      std::vector<const ActionRecord*> have;
      if (f.pTextBoxes) {
        // A frame with no open boxes must have a null list, never an empty one.
        if (f.pTextBoxes->empty()) return fail(i) << "empty text-box list instead of none";
        have.assign(f.pTextBoxes->begin(), f.pTextBoxes->end());
      }
      // Compares record pointers, so the frame's list must hold the movie's own records, not
      // copies.
      bool same = have == boxes;
      // Without textOrder the lists are compared as sorted multisets of pointers, so a repeated
      // entry still counts.
      if (!same && !check.textOrder) {
        auto a = have, b = boxes;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        same = a == b;
      }
      if (!same) return fail(i) << "text boxes " << ListText(have) << ", expected " << ListText(boxes);
    }

    if (!check.built) continue;
    if (f.nFlags != flags) return fail(i) << "flags 0x" << std::hex << int{f.nFlags} << ", expected 0x" << int{flags};
    if (bool(f.bClick) != click) return fail(i) << "bClick " << int{f.bClick};
    if (!(f.ptCursor == cursor))
      return fail(i) << "cursor " << f.ptCursor.x << "," << f.ptCursor.y << ", expected " << cursor.x << ","
                     << cursor.y;
    if (bool(f.bCursorHidden) != hidden) return fail(i) << "bCursorHidden " << f.bCursorHidden;
    if ((marker == nullptr) != (f.pszMarkerText == nullptr) ||
        (marker && std::strcmp(marker, f.pszMarkerText.get()) != 0))
      return fail(i) << "marker text \"" << (f.pszMarkerText ? f.pszMarkerText.get() : "(none)")
                     << "\", expected \"" << (marker ? marker : "(none)") << "\"";
    if (f.nComplexity != complexity) return fail(i) << "complexity " << f.nComplexity << ", expected " << complexity;
    if (bool(f.bHasDrawing) != drawing) return fail(i) << "bHasDrawing " << int{f.bHasDrawing};
  }
  // Dummies copy their real range, so checking the last real end covers the final frame too.
  if (realEnd != n) return ::testing::AssertionFailure() << "frames end at action " << realEnd << " of " << n;
  return ::testing::AssertionSuccess();
}

}  // namespace qx::test
