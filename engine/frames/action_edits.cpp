// Edits that add or remove single action records inside frames: deleting
// and inserting a record, turning a dummy frame into a real one, markers,
// the ends of text boxes and the clipping rectangle record. Each leaves the
// frame array consistent without rebuilding it and keeps the movie's
// timing: an inserted record lands at its frame's time, a deleted record's
// delay passes to the record after it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/frames/edit_bracket.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"

namespace qx::engine {
namespace {

// The Text record with an id at or before an index; null when none.
const ActionRecord* FindTextBefore(const ZoMovie& movie, int32_t index, int32_t id) {
  for (int32_t i = std::min(index, movie.Count() - 1); i >= 0; --i) {
    const ActionRecord* r = movie.GetAction(i);
    if (r->Type() == kText && r->Get(act::Text::Id) == id) return r;
  }
  return nullptr;
}

bool HasRemoveText(const ZoMovie& movie, const ZOFRAME_INFO& f, int32_t id, int32_t* index) {
  for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
    const ActionRecord* r = movie.GetAction(a);
    if (r && r->Type() == kRemoveText && r->Get(act::RemoveText::Id) == id) {
      if (index) *index = a;
      return true;
    }
  }
  return false;
}

// Clears FRAME_REMOVE_TEXT unless the frame still ends another text box.
void ClearRemoveTextFlag(const ZoMovie& movie, ZOFRAME_INFO& f) {
  if (!f.bDummy)
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a)
      if (movie.GetAction(a)->Type() == kRemoveText) return;
  f.nFlags &= static_cast<uint8_t>(~FRAME_REMOVE_TEXT);
}

uint32_t FrameTime(int64_t frames, int32_t frameLength) {
  const int64_t ms = frames * frameLength;
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, kMaxDelay));
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t ZoFrameManager::MarkerBefore(int32_t frame) const {
  if (frame <= 0 || frame > nTotalFrames) return -1;
  const ZOFRAME_INFO& p = pFrames[frame - 1];
  return (p.nFlags & FRAME_MARKER) ? frame - 1 : p.nMarkerFrame;
}

int32_t ZoFrameManager::TextDurationOf(int32_t frame, int32_t id) const {
  const int64_t fps = std::clamp(nFramesPerSec, kMinFramesPerSec, kMaxFramesPerSec);
  for (int32_t i = frame + 1; i < nTotalFrames; ++i) {
    const ZOFRAME_INFO& f = pFrames[i];
    if (!f.bDummy && HasRemoveText(*pZoMovie, f, id, nullptr))
      return static_cast<int32_t>(static_cast<int64_t>(i - frame) * 1000 / fps);
  }
  return static_cast<int32_t>(static_cast<int64_t>(nTotalFrames - 1 - frame) * 1000 / fps);
}

void ZoFrameManager::RefreshMarker(int32_t frame) {
  if (!pZoMovie || frame < 0 || frame >= nTotalFrames) return;
  ZOFRAME_INFO& f = pFrames[frame];
  const ActionRecord* bookmark = nullptr;
  if (!f.bDummy)
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a)
      if (const ActionRecord* r = GetAction(a); r->Type() == kBookmark) bookmark = r;
  int32_t m;
  if (bookmark) {
    const std::string text = bookmark->GetString(act::Bookmark::Text);
    f.SetMarkerText(text.data(), text.size());
    f.nFlags |= FRAME_MARKER;
    m = frame;
  } else {
    f.pszMarkerText.reset();
    f.nFlags &= static_cast<uint8_t>(~FRAME_MARKER);
    m = MarkerBefore(frame);
  }
  f.nMarkerFrame = m;
  for (int32_t i = frame + 1; i < nTotalFrames && !(pFrames[i].nFlags & FRAME_MARKER); ++i)
    pFrames[i].nMarkerFrame = m;
}

// A text record entered the action list at `index` in `frame`: the lists
// of the frames it affects follow.
void ZoFrameManager::TextRecordInserted(const ActionRecord* rec, int32_t index, int32_t frame) {
  if (rec->Type() == kText) {
    UpdateFrameTextBox(rec, false, frame);
  } else if (rec->Type() == kRemoveText) {
    if (const ActionRecord* box = FindTextBefore(*pZoMovie, index - 1, rec->Get(act::RemoveText::Id)))
      UpdateFrameTextBox(box, true, frame);
  }
}

// A text record left the action list. `rec` is already freed and is only
// compared: the lists must not keep it.
void ZoFrameManager::TextRecordDeleted(const ActionRecord* rec, int32_t type, int32_t id, int32_t index,
                                       int32_t frame) {
  if (type == kText) {
    UpdateFrameTextBox(rec, true, frame);
  } else if (type == kRemoveText) {
    // The box now stays on from here up to a later end, if any.
    if (const ActionRecord* box = FindTextBefore(*pZoMovie, index - 1, id))
      UpdateFrameTextBox(box, false, frame);
  }
}

void ZoFrameManager::DropTrailingEmptyFrames() {
  int32_t keep = nTotalFrames;
  while (keep > 0 && pFrames[keep - 1].nFirstAction == pFrames[keep - 1].nEndAction) --keep;
  if (keep < nTotalFrames) ReleaseDrawItems(keep, -1);
  ClearOut();
}

// ---------------------------------------------------------------- actions

bool ZoFrameManager::DeleteAction(int32_t frame, int32_t action, bool force, bool* removed) {
  if (removed) *removed = false;
  LogInfo("%s frame=%d action=%d force=%d", QX_FUNC, frame, action, force ? 1 : 0);
  if (!pZoMovie || frame < 0 || frame >= nTotalFrames) {
    LogWarning("%s Exit, no frame %d", QX_FUNC, frame);
    return false;
  }
  // A dummy frame repeats the real frame before it, which owns the records.
  if (pFrames[frame].bDummy) frame = FindRealFrame(frame, false);
  if (frame < 0 || action < pFrames[frame].nFirstAction || action >= pFrames[frame].nEndAction) {
    LogWarning("%s Exit, action %d is not in frame %d", QX_FUNC, action, frame);
    return false;
  }

  ZoEditBracket bracket(*this);
  const int32_t n = pFrames[frame].NumActions();
  ActionRecord* rec = pZoMovie->GetAction(action);
  const int32_t type = rec->Type();
  const int32_t textId = type == kText         ? rec->Get(act::Text::Id)
                         : type == kRemoveText ? rec->Get(act::RemoveText::Id)
                                               : 0;
  if (!pZoMovie->DeleteAction(action, false, force)) {
    if (type == kCursorShape && rec->Type() == kRemovedCursorShape) {
      // The shape stays as a RemovedCursorShape: the movie did change, and
      // the pictures from here on show another cursor.
      CalculateFramesComplexity(frame, frame);
      ReleaseDrawItems(frame, -1);
      LogInfo("%s Exit with true, cursor shape kept as removed", QX_FUNC);
      return true;
    }
    LogInfo("%s Exit with false", QX_FUNC);
    return false;
  }
  if (removed) *removed = true;

  // Every picture from this frame on showed the record.
  ReleaseDrawItems(frame, -1);
  ZOFRAME_INFO& f = pFrames[frame];
  if (n == 1 && FindRealFrame(frame - 1, false) >= 0) {
    f.bDummy = 1;
    f.bHasDrawing = 0;
    f.nComplexity = 0;
    f.pTextBoxes.reset();
    const int32_t prev = std::max(0, frame - 1);
    AssignDummies(prev, prev);
    bracket.RestartBufferAtCurrentFrame();
  } else {
    // Frame 0 has no frame before it to repeat: it stays real, maybe empty.
    --f.nEndAction;
    CalculateFramesComplexity(frame, frame);
  }
  int32_t i = frame + 1;
  for (; i < nTotalFrames && pFrames[i].bDummy; ++i) {
    pFrames[i].nFirstAction = f.nFirstAction;
    pFrames[i].nEndAction = f.nEndAction;
  }
  for (; i < nTotalFrames; ++i) {
    --pFrames[i].nFirstAction;
    --pFrames[i].nEndAction;
  }
  if (type == kText || type == kRemoveText) TextRecordDeleted(rec, type, textId, action, frame);
  // The frame may still hold another Bookmark, or none.
  if (type == kBookmark) RefreshMarker(frame);
  LogInfo("%s Exit with true", QX_FUNC);
  return true;
}

ActionRecord* ZoFrameManager::InsertAction(int32_t frame, std::unique_ptr<ActionRecord> record,
                                           int32_t position) {
  LogInfo("%s frame=%d position=%d", QX_FUNC, frame, position);
  if (!pZoMovie || !record || record->BufferSize() < static_cast<size_t>(kActionHeaderSize) ||
      frame < 0 || frame >= nTotalFrames) {
    LogWarning("%s Exit, nothing to insert into frame %d", QX_FUNC, frame);
    return nullptr;
  }
  if (pFrames[frame].bDummy) {
    LogWarning("%s Exit, frame %d is dummy", QX_FUNC, frame);
    return nullptr;
  }
  const int32_t first = pFrames[frame].nFirstAction, end = pFrames[frame].nEndAction;
  const int32_t pos = std::clamp(position, first, end);
  if (pos != position) LogWarning("%s position %d held to %d, the range of frame %d", QX_FUNC, position, pos, frame);

  ZoEditBracket bracket(*this);
  const int32_t F = FrameLength();
  const int32_t h = FindActionFrame(pos, frame);
  ActionRecord* inserted = nullptr;
  if (h >= 0) {
    // Before the action now at the position, as long before it as the
    // frame lies before that action's frame, but never more than that
    // action's own delay: later records keep their times.
    const ActionRecord* at = pZoMovie->GetAction(pos);
    const uint32_t d = std::min(FrameTime(int64_t{h} - frame, F), at->Delay());
    inserted = pZoMovie->InsertAction(pos, std::move(record), d, true);
  } else {
    // At the end of the list: after the frame's last action, by the frames
    // between that action's frame and this one.
    uint32_t d = 0;
    if (const ActionRecord* last = pZoMovie->GetAction(end - 1)) {
      const int32_t c = FindActionFrame(end - 1, frame);
      d = FrameTime(c >= 0 ? int64_t{frame} - c : 0, F);
      record->SetGroupId(last->GroupId());
      record->Set(act::Header::CaptureTag, last->CaptureTag());
      auto src = last->Bytes();
      auto dst = record->Bytes();
      if (src.size() >= 40 && dst.size() >= 40) std::memcpy(dst.data() + 32, src.data() + 32, 8);
      record->SetTime(static_cast<int64_t>(static_cast<uint64_t>(last->Time()) + uint64_t{d} * 1000));
    }
    record->SetDelay(d);
    inserted = pZoMovie->InsertAction(pos, std::move(record), 0, false);
  }
  if (!inserted) {
    LogError("%s Exit, the movie refused position %d", QX_FUNC, pos);
    return nullptr;
  }

  ZOFRAME_INFO& f = pFrames[frame];
  ++f.nEndAction;
  int32_t i = frame + 1;
  for (; i < nTotalFrames && pFrames[i].bDummy; ++i) {
    pFrames[i].nFirstAction = f.nFirstAction;
    pFrames[i].nEndAction = f.nEndAction;
  }
  for (; i < nTotalFrames; ++i) {
    ++pFrames[i].nFirstAction;
    ++pFrames[i].nEndAction;
  }
  ReleaseDrawItems(frame, -1);
  CalculateFramesComplexity(frame, frame);
  TextRecordInserted(inserted, pos, frame);
  LogInfo("%s Exit, inserted at %d", QX_FUNC, pos);
  return inserted;
}

void ZoFrameManager::InsertKeyframe(int32_t frame) {
  if (frame < 0 || frame >= nTotalFrames) {
    LogWarning("%s Exit, no frame %d", QX_FUNC, frame);
    return;
  }
  if (!pFrames[frame].bDummy) {
    LogInfo("%s Exit, frame isn't dummy", QX_FUNC);
    return;
  }
  ZoEditBracket bracket(*this);
  ZOFRAME_INFO& f = pFrames[frame];
  f.bDummy = 0;
  // An empty range at the end of the copied one: records inserted into it
  // land between the real frame before it and the next.
  f.nFirstAction = f.nEndAction;
  f.bClick = 0;
  f.nFlags = 0;
  const int32_t prev = FindRealFrame(frame - 1, false);
  if (prev >= 0 && pFrames[prev].pTextBoxes) {
    if (!f.pTextBoxes) {
      f.pTextBoxes = pFrames[prev].pTextBoxes;  // lists are shared, never changed
    } else {
      TextBoxList both = *f.pTextBoxes;
      both.insert(both.end(), pFrames[prev].pTextBoxes->begin(), pFrames[prev].pTextBoxes->end());
      f.pTextBoxes = ZoTextBoxes::Make(std::move(both));
    }
  }
  AssignDummies(frame, frame);
  LogInfo("%s Exit", QX_FUNC);
}

void ZoFrameManager::DeleteMarker(int32_t frame) {
  if (frame < 0 || frame >= nTotalFrames || !(pFrames[frame].nFlags & FRAME_MARKER)) {
    LogInfo("%s Exit, no marker in frame %d", QX_FUNC, frame);
    return;
  }
  ZoEditBracket bracket(*this);
  // Every Bookmark of the frame goes, also two in a row. A frame that
  // becomes a dummy owns no records any more.
  for (int32_t a = pFrames[frame].nFirstAction; !pFrames[frame].bDummy && a < pFrames[frame].nEndAction;) {
    bool removed = false;
    if (GetAction(a)->Type() == kBookmark && DeleteAction(frame, a, false, &removed) && removed) continue;
    ++a;
  }
  ZOFRAME_INFO& f = pFrames[frame];
  f.pszMarkerText.reset();
  f.nFlags &= static_cast<uint8_t>(~FRAME_MARKER);
  // The frame and those after it show the marker in effect before it.
  const int32_t m = MarkerBefore(frame);
  for (int32_t i = frame; i < nTotalFrames; ++i) {
    if (i != frame && (pFrames[i].nFlags & FRAME_MARKER)) break;
    pFrames[i].nMarkerFrame = m;
  }
  LogInfo("%s Exit", QX_FUNC);
}

// ---------------------------------------------------------------- text boxes

void ZoFrameManager::RemoveText(int32_t frame, int32_t duration, int32_t id) {
  LogInfo("%s frame=%d duration=%d id=%d", QX_FUNC, frame, duration, id);
  const ActionRecord* box = nullptr;
  int32_t boxIndex = -1;
  if (pZoMovie && frame >= 0 && frame < nTotalFrames && !pFrames[frame].bDummy) {
    const ZOFRAME_INFO& f = pFrames[frame];
    for (int32_t a = f.nFirstAction; a < f.nEndAction && !box; ++a) {
      const ActionRecord* r = GetAction(a);
      if (r->Type() == kText && (id == 0 || r->Get(act::Text::Id) == id)) {
        box = r;
        boxIndex = a;
      }
    }
  }
  if (!box) {
    LogWarning("%s Exit, messageid=%d", QX_FUNC, id);
    return;
  }
  id = box->Get(act::Text::Id);
  ZoEditBracket bracket(*this);

  // The old end goes: the first Remove Text of the box from its frame on.
  for (int32_t i = frame; i < nTotalFrames; ++i) {
    int32_t at = -1;
    if (pFrames[i].bDummy || !HasRemoveText(*pZoMovie, pFrames[i], id, &at)) continue;
    (void)DeleteAction(i, at, false);  // found just above; a refusal is logged there
    ClearRemoveTextFlag(*pZoMovie, pFrames[i]);
    break;
  }
  boxIndex = pZoMovie->FindActionBackwards(boxIndex, box);

  // The end frame: as far on as the display time reaches, then on to a
  // frame that neither starts nor ends a text box.
  const int32_t last = nTotalFrames - 1;
  const int64_t reach = std::max(duration, 0) / FrameLength();
  int32_t t = static_cast<int32_t>(std::min<int64_t>(frame + reach, last));
  auto busy = [this](int32_t i) { return (pFrames[i].nFlags & (FRAME_TEXT | FRAME_REMOVE_TEXT)) != 0; };
  while (t < last && busy(t)) ++t;
  if (busy(t))
    while (t > frame && busy(t)) --t;

  if (pFrames[t].bDummy) InsertKeyframe(t);
  // In the box's own frame the end goes right after the box, which then
  // shows in no frame; elsewhere it opens the frame.
  const int32_t position = t == frame && boxIndex >= 0 ? boxIndex + 1 : pFrames[t].nFirstAction;
  auto rec = std::make_unique<ActionRecord>(kRemoveText, act::RemoveText::kSize);
  rec->Set(act::RemoveText::Id, id);
  if (InsertAction(t, std::move(rec), position)) pFrames[t].nFlags |= FRAME_REMOVE_TEXT;

  DropTrailingEmptyFrames();
  UpdateFrameTextBox(box, false, frame);
  LogInfo("%s Exit, ends in frame %d", QX_FUNC, t);
}

void ZoFrameManager::ResetTextsTime(bool keep) {
  LogInfo("%s keep=%d", QX_FUNC, keep ? 1 : 0);
  if (!pZoMovie) return;
  ZoEditBracket bracket(*this);
  std::vector<ActionRecord*> boxes;
  for (int32_t i = 0; i < nTotalFrames; ++i) {
    if (pFrames[i].bDummy) continue;
    // Moving an end changes ranges: take the frame's boxes first.
    boxes.clear();
    for (int32_t a = pFrames[i].nFirstAction; a < pFrames[i].nEndAction; ++a)
      if (ActionRecord* r = GetAction(a); r->Type() == kText) boxes.push_back(r);
    for (ActionRecord* box : boxes) {
      const int32_t id = box->Get(act::Text::Id);
      const int32_t shown = TextDurationOf(i, id);
      const int32_t stored = box->Get(act::Text::DisplayTime);
      if (stored == 0)
        box->Set(act::Text::DisplayTime, shown);
      else if (!keep && shown != stored)
        RemoveText(i, stored, id);
    }
  }
  LogInfo("%s Exit", QX_FUNC);
}

void ZoFrameManager::DeleteText(int32_t frame) {
  if (!pZoMovie || frame < 0 || frame >= nTotalFrames || !(pFrames[frame].nFlags & FRAME_TEXT)) {
    LogWarning("%s Exit, no text in frame", QX_FUNC);
    return;
  }
  ZoEditBracket bracket(*this);
  for (;;) {
    if (pFrames[frame].bDummy) break;
    int32_t at = -1;
    const ActionRecord* box = FindFrameAction(frame, kText, &at);
    if (!box) break;
    DeleteRemoveText(box->Get(act::Text::Id));
    at = pZoMovie->FindActionBackwards(at, box);
    bool removed = false;
    // Deleting the Text also takes it out of the frames' lists.
    if (at < 0 || !DeleteAction(frame, at, false, &removed) || !removed) break;
  }
  pFrames[frame].nFlags &= static_cast<uint8_t>(~FRAME_TEXT);
  LogInfo("%s Exit", QX_FUNC);
}

void ZoFrameManager::DeleteRemoveText(int32_t id) {
  if (!pZoMovie) return;
  ZoEditBracket bracket(*this);
  for (int32_t i = 0; i < nTotalFrames; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    int32_t at = -1;
    if (f.bDummy || !(f.nFlags & FRAME_REMOVE_TEXT) || !HasRemoveText(*pZoMovie, f, id, &at)) continue;
    (void)DeleteAction(i, at, false);  // found just above; a refusal is logged there
    ClearRemoveTextFlag(*pZoMovie, pFrames[i]);
    LogInfo("%s Exit, id=%d removed from frame %d", QX_FUNC, id, i);
    return;
  }
  LogInfo("%s Exit, id=%d not found", QX_FUNC, id);
}

// ---------------------------------------------------------------- clipping

void ZoFrameManager::SetClippingRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  LogInfo("%s %d,%d,%d,%d", QX_FUNC, left, top, right, bottom);
  if (!pZoMovie) return;
  const auto& actions = pZoMovie->actions();
  const bool present = std::any_of(actions.begin(), actions.end(),
                                   [](const auto& r) { return r->Type() == kClippingRect; });
  if (!present) {
    // The third record of the movie, inside frame 0.
    auto rec = std::make_unique<ActionRecord>(kClippingRect, act::ClippingRect::kSize);
    if (nTotalFrames > 0) {
      (void)InsertAction(0, std::move(rec), 2);  // logs its own refusal
    } else {
      (void)pZoMovie->InsertAction(std::min(2, pZoMovie->Count()), std::move(rec), 0, false);  // index within 0..count
    }
  }
  pZoMovie->SetClippingRect(left, top, right, bottom);
  LogInfo("%s Exit", QX_FUNC);
}

}  // namespace qx::engine
