// Screen images and cursors of a loaded movie.
#include "diagnostics/log.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/movie/arrowcursor.h"
#include "engine/movie/zomovie.h"

namespace qx::engine {

bool ZoMovie::LoadScreenImage(int index, TStream& data, Dib32& bitmap, ScreenImageHeader* header,
                              ActionRecord* recordCopy) {
  const ActionRecord* r = GetAction(index);
  if (!r || r->Type() != kScreenImage) {
    LogError("%s Exit, (action = %d) is not a screen image", QX_FUNC, index);
    return false;
  }
  // The copy is made before loading, so the caller gets the record even when the image cannot be
  // read.
  if (recordCopy) *recordCopy = *r;
  return qx::engine::LoadScreenImage(data, *r, index, bitmap, header, QX_FUNC);
}

bool ZoMovie::CreateScreenImageEvent(int& index, const Dib32& source, ActionList& list, TStream& data, bool replace,
                                     const ScreenImageCut& cut) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    LogError("%s Exit, action %d outside the list", QX_FUNC, index);
    return false;
  }
  ActionRecord* target = nullptr;
  std::unique_ptr<ActionRecord> made;
  // A screen-image record is rewritten in place; any other record is replaced by a new one keeping
  // its delay, group, capture tag and time.
  if (replace) {
    ActionRecord& old = *list[static_cast<size_t>(index)];
    if (old.Type() == kScreenImage) {
      target = &old;
    } else {
      made = std::make_unique<ActionRecord>(kScreenImage, act::ScreenImage::kSize);
      made->SetDelay(old.Delay());
      made->SetGroupId(old.GroupId());
      made->Set(act::Header::CaptureTag, old.CaptureTag());
      made->SetTime(old.Time());
      target = made.get();
    }
  } else {
    // The inserted record goes after `index` and takes the group, capture tag and time of the
    // record there, but not its delay.
    const ActionRecord& before = *list[static_cast<size_t>(index)];
    made = std::make_unique<ActionRecord>(kScreenImage, act::ScreenImage::kSize);
    made->SetGroupId(before.GroupId());
    made->Set(act::Header::CaptureTag, before.CaptureTag());
    made->SetTime(before.Time());
    target = made.get();
  }

  // A new record enters the list only after its image is written; on failure it is dropped with
  // `made`.
  if (!WriteScreenImage(data, source, cut, *target)) {
    LogError("%s Exit, cannot write the image of action %d", QX_FUNC, index);
    return false;
  }
  if (made) {
    if (replace) {
      list[static_cast<size_t>(index)] = std::move(made);
    } else {
      (void)InsertActionToList(list, index + 1, 0, false, std::move(made));  // index + 1 lies within 0..count
      // `index` now names the inserted record, e.g. 5 becomes 6.
      index += 1;
    }
  }
  InvalidateTimeCache();
  return true;
}

CursorPicture ZoMovie::GetLatestCursor(int index, int32_t& x, int32_t& y, bool countRemoved, bool& found) const {
  CursorPicture result;
  found = true;
  x = y = 0;
  bool havePos = false, haveShape = false;
  // Walks back from `index`, clamped to the last action, to action 1 (action 0 is never looked
  // at), stopping once both a position and a shape are found; with index 100 and 50 actions it
  // starts at 49.
  for (int i = std::min(index, Count() - 1); i >= 1 && !(havePos && haveShape); --i) {
    const ActionRecord& r = *actions_[static_cast<size_t>(i)];
    const int32_t type = r.Type();
    if (!havePos && type == kCursorPosition) {
      x = r.Get(act::CursorPosition::X);
      y = r.Get(act::CursorPosition::Y);
      havePos = true;
    } else if (!haveShape && (type == kCursorShape || (countRemoved && type == kRemovedCursorShape))) {
      haveShape = true;
      TFileStream bdm(dataFileName_, TFileStream::kRead);
      if (!bdm.IsOpen() || !LoadCursorPicture(bdm, r, result)) {
        LogWarning("%s cannot read the cursor of action %d", QX_FUNC, i);
        // An unreadable shape still counts as found: the arrow is used and `found` stays true.
        result = StandardArrowCursor();
      }
    }
  }
  // `found` turns false only when neither a position nor a shape was seen; a position alone gives
  // the arrow with `found` true, and without a position x and y stay 0.
  if (!haveShape) {
    if (!havePos) found = false;
    result = StandardArrowCursor();
  }
  return result;
}

}  // namespace qx::engine
