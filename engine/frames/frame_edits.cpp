// Edits of whole frames: deleting a range of frames with their actions,
// inserting dummy frames as a pause, splitting a frame and merging frames.
// The delays of the action list follow, so that the movie's time follows
// the edit: deleting frames shortens it by their time, inserting lengthens
// it by one frame each, merging shortens it (frames deleted) or keeps it.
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

uint32_t FramesTime(int64_t frames, int32_t frameLength) {
  return static_cast<uint32_t>(std::clamp<int64_t>(frames * frameLength, 0, kMaxDelay));
}

void CopyRange(ZOFRAME_INFO& to, const ZOFRAME_INFO& from) {
  to.nFirstAction = from.nFirstAction;
  to.nEndAction = from.nEndAction;
}

}  // namespace

// ---------------------------------------------------------------- deleting

void ZoFrameManager::DeleteFrameActions(int32_t frame) {
  if (!pZoMovie || frame < 0 || frame >= nTotalFrames) return;
  if (pFrames[frame].bDummy) {
    LogInfo("%s Exit, frame is dummy", QX_FUNC);
    return;
  }
  ZoEditBracket bracket(*this);
  ReleaseDrawItems(frame, -1);
  // The ends of the frame's text boxes go first, while every range still
  // names its records; an end in this frame shortens it.
  std::vector<int32_t> ids;
  for (int32_t a = pFrames[frame].nFirstAction; a < pFrames[frame].nEndAction; ++a)
    if (const ActionRecord* r = GetAction(a); r->Type() == kText) ids.push_back(r->Get(act::Text::Id));
  for (int32_t id : ids) DeleteRemoveText(id);

  const int32_t first = pFrames[frame].nFirstAction;
  const int32_t end = pFrames[frame].nEndAction;
  int32_t kept = 0, removed = 0;
  bool lead = false;
  // The record examined is always the one after those kept so far.
  while (first + kept < end - removed) {
    ActionRecord* rec = GetAction(first + kept);
    const int32_t type = rec->Type();
    if (type == kMovieDescription) {
      // The description and the next Screen Image of the frame stay: the
      // frame that follows needs a first picture.
      lead = true;
      ++kept;
      continue;
    }
    if (type == kScreenImage && lead) {
      lead = false;
      ++kept;
      continue;
    }
    if (pZoMovie->DeleteAction(first + kept, false, false)) {
      ++removed;
      if (type == kText) UpdateFrameTextBox(rec, true, frame);
    } else {
      ++kept;
    }
  }
  // The frame names what is left of it: the kept records, which the next
  // frame takes over.
  pFrames[frame].nEndAction = first + kept;
  if (frame == nTotalFrames - 1) {
    LogInfo("%s Exit, last frame", QX_FUNC);
    return;
  }
  // The next frame takes the kept records; later frames move down.
  const int32_t count = pZoMovie->Count();
  ZOFRAME_INFO& next = pFrames[frame + 1];
  next.nFirstAction = first;
  next.nEndAction -= removed;
  for (int32_t i = frame + 2; i < nTotalFrames; ++i) {
    pFrames[i].nFirstAction -= removed;
    pFrames[i].nEndAction -= removed;
  }
  for (int32_t i = frame + 1; i < nTotalFrames; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    f.nEndAction = std::min(f.nEndAction, count);
    f.nFirstAction = std::min(f.nFirstAction, f.nEndAction);
  }
  LogInfo("%s Exit, %d removed, %d kept", QX_FUNC, removed, kept);
}

// What DeleteFrameActions does for each frame of from..to, in one pass over
// the action list: the same records go and stay, the same delays move, and
// the frames after `to` end up as the frame-by-frame deletion leaves them.
void ZoFrameManager::DeleteRangeActions(const char* fn, int32_t from, int32_t to) {
  // Text boxes of the range lose their ends first, wherever those lie
  // (frames still consistent here).
  std::vector<int32_t> ids;
  for (int32_t i = from; i <= to; ++i) {
    if (pFrames[i].bDummy) continue;
    for (int32_t a = pFrames[i].nFirstAction; a < pFrames[i].nEndAction; ++a)
      if (const ActionRecord* r = GetAction(a); r->Type() == kText) ids.push_back(r->Get(act::Text::Id));
  }
  for (int32_t id : ids) DeleteRemoveText(id);

  int32_t A = -1, B = -1;  // the records of the range's real frames
  for (int32_t i = from; i <= to; ++i) {
    if (pFrames[i].bDummy) continue;
    if (A < 0) A = pFrames[i].nFirstAction;
    B = pFrames[i].nEndAction;
  }
  if (A < 0) return;
  ActionList& acts = pZoMovie->actions();
  std::vector<int32_t> newIndex(static_cast<size_t>(B - A), -1);
  uint32_t carry = 0;  // delays of deleted records on their way to the next one
  bool lead = false;   // a description waits for its first picture
  bool broken = false;
  int32_t kept = 0;
  int32_t segmentStart = 0;  // records kept before the last run of real frames
  bool imagesGone = false;
  int32_t write = A;
  for (int32_t i = from; i <= to; ++i) {
    const ZOFRAME_INFO& f = pFrames[i];
    if (f.bDummy) {
      // Frame by frame, the frame after a dummy no longer sees the kept
      // records of the frames before it.
      lead = false;
      broken = true;
      continue;
    }
    if (broken) {
      segmentStart = kept;
      broken = false;
    }
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
      std::unique_ptr<ActionRecord>& slot = acts[static_cast<size_t>(a)];
      const int32_t type = slot->Type();
      const uint32_t delay = slot->Delay() + carry;
      bool keep = true;
      if (type == kMovieDescription) {
        lead = true;
      } else if (type == kScreenImage && lead) {
        lead = false;
      } else if (type == kCursorShape) {
        // Stays as a RemovedCursorShape; its delay moves on.
        slot->Set(act::Header::Type, static_cast<int32_t>(kRemovedCursorShape));
        slot->SetDelay(0);
        carry = delay;
        newIndex[static_cast<size_t>(a - A)] = write;
        if (write != a) acts[static_cast<size_t>(write)] = std::move(slot);
        ++write;
        ++kept;
        continue;
      } else if (!IsKeptOnDelete(type)) {
        keep = false;
      }
      if (keep) {
        slot->SetDelay(delay);
        carry = 0;
        newIndex[static_cast<size_t>(a - A)] = write;
        if (write != a) acts[static_cast<size_t>(write)] = std::move(slot);
        ++write;
        ++kept;
      } else {
        carry = delay;
        if (type == kScreenImage) imagesGone = true;
        slot.reset();
      }
    }
  }
  const int32_t deleted = B - write;
  acts.erase(acts.begin() + write, acts.begin() + B);
  if (carry && static_cast<size_t>(write) < acts.size()) {
    ActionRecord& next = *acts[static_cast<size_t>(write)];
    next.SetDelay(next.Delay() + carry);
  }
  pZoMovie->InvalidateTimeCache();
  if (imagesGone) pZoMovie->SetNeedsCompacting(true);
  auto renumber = [&](int32_t& index) {
    if (index < A) return;
    index = index >= B ? index - deleted : newIndex[static_cast<size_t>(index - A)];
  };
  for (auto& e : pZoMovie->externals()) renumber(e->actionIndex);
  for (auto& s : pZoMovie->sounds()) renumber(s->actionIndex);

  // Frames after the range move down. When the range ends in a run of real
  // frames and a real frame follows, that frame starts where the run's kept
  // records start (its time is taken from there).
  for (int32_t i = to + 1; i < nTotalFrames; ++i) {
    pFrames[i].nFirstAction -= deleted;
    pFrames[i].nEndAction -= deleted;
  }
  if (to + 1 < nTotalFrames && !pFrames[to].bDummy && !pFrames[to + 1].bDummy)
    pFrames[to + 1].nFirstAction = A + segmentStart;
  LogInfo("%s %d records deleted, %d kept", fn, deleted, kept);
}

void ZoFrameManager::DeleteFrames(int32_t from, int32_t to) {
  LogInfo("%s from=%d to=%d", QX_FUNC, from, to);
  if (!pZoMovie || nTotalFrames == 0) return;
  if (nTotalFrames == 1) {
    LogInfo("%s Exit, nTotalFrames=1", QX_FUNC);
    return;
  }
  const int32_t last = nTotalFrames - 1;
  from = std::max(from, 0);
  // The last frame always stays: it takes the records the movie keeps.
  to = std::min(to, last - 1);
  if (from > to) {
    LogInfo("%s Exit, nothing to delete", QX_FUNC);
    return;
  }
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  ReleaseDrawItems(from, -1);
  DeleteRangeActions(QX_FUNC, from, to);
  RemoveFrames(from, to);

  // The frame now at `from` holds the kept records.
  ZOFRAME_INFO& g = pFrames[from];
  g.nFirstAction = 0;
  g.bDummy = 0;
  if (from > 0) {
    const ZOFRAME_INFO& p = pFrames[from - 1];
    if (g.nEndAction == p.nEndAction) {
      g.bDummy = 1;
      g.nFirstAction = p.nFirstAction;
    } else {
      g.nFirstAction = p.nEndAction;
    }
  }
  for (int32_t i = from + 1; i < nTotalFrames && pFrames[i].bDummy; ++i) CopyRange(pFrames[i], g);
  if (g.bDummy) g.pTextBoxes.reset();

  const int32_t prev = std::max(0, std::min(from, nTotalFrames - 1) - 1);
  AssignDummies(prev, prev);
  if (from == 0) RefreshFrameInfo(0);
  CalculateFramesComplexity(from, from);
  // The deleted Text records leave the lists before anything reads them.
  UpdateFramesTextBoxes(from, -1);
  ResetTextsTime(false);
  UpdateFramesTextBoxes(from, -1);
  LogInfo("%s Exit, %d frames", QX_FUNC, nTotalFrames);
}

void ZoFrameManager::RemoveFrames(int32_t from, int32_t to) {
  from = std::max(from, 0);
  to = std::min(to, nTotalFrames - 1);
  if (!pZoMovie || from > to) return;
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  ReleaseDrawItems(from, -1);
  const int32_t count = to - from + 1;

  // The first real frame after the range gives up the range's time, from
  // its first record that is not a RemovedCursorShape. When that record
  // follows records kept from deleted frames closer than that, the rest
  // comes from the records after it: the movie gets shorter by the whole
  // time as far as it has time left.
  if (int32_t r = FindRealFrame(to, true); r >= 0) {
    const int32_t n = pZoMovie->Count();
    int32_t a = pFrames[r].nFirstAction;
    while (a < n && GetAction(a)->Type() == kRemovedCursorShape) ++a;
    for (uint32_t rest = FramesTime(count, FrameLength()); rest > 0 && a < n; ++a) {
      const uint32_t d = GetAction(a)->Delay();
      if (d == 0) continue;
      const uint32_t cut = std::min(d, rest);
      pZoMovie->SetActionDelay(a, d - cut);
      rest -= cut;
    }
  }

  const int32_t before = MarkerBefore(from);
  std::move(pFrames.begin() + to + 1, pFrames.begin() + nTotalFrames, pFrames.begin() + from);
  nTotalFrames -= count;
  pFrames.resize(static_cast<size_t>(nTotalFrames));
  // Markers are frame indices: those behind the range move down with their
  // frames, those inside it are gone.
  for (int32_t i = from; i < nTotalFrames; ++i) {
    int32_t& m = pFrames[i].nMarkerFrame;
    if (m > to)
      m -= count;
    else if (m >= from)
      m = before;
  }
  LogInfo("%s Exit, %d frames removed", QX_FUNC, count);
}

void ZoFrameManager::RefreshFrameInfo(int32_t frame) {
  if (!pZoMovie || frame < 0 || frame >= nTotalFrames) return;
  ZOFRAME_INFO& f = pFrames[frame];
  const TPoint size = pZoMovie->GetScreenSize();
  const int64_t threshold = int64_t{size.x} * size.y / 16;
  for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
    const ActionRecord& r = *GetAction(a);
    switch (r.Type()) {
      case kCursorPosition:
        f.ptCursor = {r.Get(act::CursorPosition::X), r.Get(act::CursorPosition::Y)};
        break;
      case kMouseClick:
        f.ptCursor = {r.Get(act::MouseClick::X), r.Get(act::MouseClick::Y)};
        f.bClick = 1;
        break;
      case kScreenImage:
        if (int64_t{r.Get(act::ScreenImage::Width)} * r.Get(act::ScreenImage::Height) > threshold)
          f.nFlags |= FRAME_IMAGE_CHANGE;
        break;
      case kRectangle:
        if (int64_t{r.Get(act::Rectangle::Width)} * r.Get(act::Rectangle::Height) > threshold)
          f.nFlags |= FRAME_IMAGE_CHANGE;
        break;
      case kBookmark: f.nFlags |= FRAME_MARKER; break;
      case kText: f.nFlags |= FRAME_TEXT; break;
      case kRemoveText: f.nFlags |= FRAME_REMOVE_TEXT; break;
      case kSound: f.nFlags |= FRAME_NEW_SOUND; break;
      case kKeyPress: f.nFlags |= FRAME_KEY_PRESS; break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- inserting

void ZoFrameManager::InsertDummyFrames(int32_t after, int32_t count) {
  ReleaseDrawItems(after + 1, -1);
  pFrames.resize(static_cast<size_t>(nTotalFrames));
  const ZOFRAME_INFO& a = pFrames[after];
  const int32_t marker = (a.nFlags & FRAME_MARKER) ? after : a.nMarkerFrame;
  const TPoint cursor = a.ptCursor;
  const int32_t hidden = a.bCursorHidden;
  const int32_t first = a.nFirstAction, end = a.nEndAction;

  pFrames.resize(static_cast<size_t>(nTotalFrames) + count);
  std::move_backward(pFrames.begin() + after + 1, pFrames.begin() + nTotalFrames, pFrames.end());
  for (int32_t i = after + 1; i <= after + count; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    f.Clear();
    f.bDummy = 1;
    f.nFirstAction = first;
    f.nEndAction = end;
    f.ptCursor = cursor;
    f.bCursorHidden = hidden;
    f.nMarkerFrame = marker;
  }
  nTotalFrames += count;
  // Markers behind the new frames moved with their frames.
  for (int32_t i = after + count + 1; i < nTotalFrames; ++i)
    if (pFrames[i].nMarkerFrame > after) pFrames[i].nMarkerFrame += count;

  // The next real frame comes that much later.
  if (int32_t r = FindRealFrame(after + count, true); r >= 0 && pFrames[r].nFirstAction < pZoMovie->Count()) {
    const int32_t a0 = pFrames[r].nFirstAction;
    const uint64_t d = uint64_t{GetAction(a0)->Delay()} + FramesTime(count, FrameLength());
    pZoMovie->SetActionDelay(a0, static_cast<uint32_t>(std::min<uint64_t>(d, kMaxDelay)));
  }
}

bool ZoFrameManager::InsertFrames(int32_t after, int32_t count) {
  LogInfo("%s after=%d count=%d", QX_FUNC, after, count);
  if (!pZoMovie || after < 0 || after >= nTotalFrames || count < 1 ||
      int64_t{nTotalFrames} + count > GetFrameLimit()) {
    LogWarning("%s Exit, cannot insert %d frames after frame %d of %d", QX_FUNC, count, after, nTotalFrames);
    return false;
  }
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  InsertDummyFrames(after, count);
  LogInfo("%s Exit, %d frames", QX_FUNC, nTotalFrames);
  return true;
}

bool ZoFrameManager::InsertFrame(int32_t after) {
  LogInfo("%s after=%d", QX_FUNC, after);
  if (!pZoMovie || after < 0 || after >= nTotalFrames || nTotalFrames >= GetFrameLimit()) {
    LogWarning("%s Exit, cannot insert a frame after frame %d of %d", QX_FUNC, after, nTotalFrames);
    return false;
  }
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  InsertDummyFrames(after, 1);
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

// ---------------------------------------------------------------- splitting

bool ZoFrameManager::SplitFrame(int32_t frame, int32_t splitPosition) {
  LogInfo("%s frame=%d position=%d", QX_FUNC, frame, splitPosition);
  if (!pZoMovie || frame < 0 || frame >= nTotalFrames || nTotalFrames >= GetFrameLimit()) {
    LogWarning("%s Exit, no frame %d", QX_FUNC, frame);
    return false;
  }
  if (pFrames[frame].bDummy) {
    LogInfo("%s Exit, frame is dummy", QX_FUNC);
    return false;
  }
  const int32_t first = pFrames[frame].nFirstAction, end = pFrames[frame].nEndAction;
  if (end - first < 2) {
    LogInfo("%s Exit, cannot split frame with 1 action", QX_FUNC);
    return false;
  }
  if (splitPosition != -1 && (splitPosition < first || splitPosition > end)) {
    LogWarning("%s Exit, position %d outside the frame's actions %d..%d", QX_FUNC, splitPosition, first, end);
    return false;
  }
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  ReleaseDrawItems(frame, -1);
  InsertDummyFrames(frame, 1);
  // Half way, the first half taking the odd action.
  const int32_t at = splitPosition != -1 ? splitPosition : first + (end - first + 1) / 2;
  ZOFRAME_INFO& a = pFrames[frame];
  ZOFRAME_INFO& b = pFrames[frame + 1];
  b.bDummy = a.bDummy;
  a.nEndAction = at;
  b.nFirstAction = at;
  AssignDummies(frame, frame + 1);
  // A Bookmark may have gone to the second half: each half shows the
  // markers of its own records.
  RefreshMarker(frame);
  RefreshMarker(frame + 1);
  UpdateFramesTextBoxes(frame, frame + 1);
  CalculateFramesComplexity(frame, frame + 1);
  LogInfo("%s Exit with true, split at %d", QX_FUNC, at);
  return true;
}

// ---------------------------------------------------------------- merging

void ZoFrameManager::MergeInto(int32_t target, int32_t source) {
  ZOFRAME_INFO& t = pFrames[target];
  ZOFRAME_INFO& s = pFrames[source];
  const int32_t first = s.nFirstAction, end = s.nEndAction;
  const bool targetWasDummy = t.bDummy != 0;
  if (targetWasDummy) {
    t.nFirstAction = first;
    t.bDummy = 0;
  }
  t.nEndAction = end;
  t.ptCursor = {static_cast<int32_t>((int64_t{t.ptCursor.x} + s.ptCursor.x) / 2),
                static_cast<int32_t>((int64_t{t.ptCursor.y} + s.ptCursor.y) / 2)};
  t.bClick |= s.bClick;
  t.bCursorHidden = s.bCursorHidden;

  s.bDummy = 1;
  s.bClick = 0;
  s.pTextBoxes.reset();
  CopyRange(s, t);
  for (int32_t i = source + 1; i < nTotalFrames && pFrames[i].bDummy; ++i) CopyRange(pFrames[i], t);

  // The source's records happen at the target's time; what follows them
  // keeps its time.
  uint64_t moved = 0;
  int32_t a = first;
  if (targetWasDummy && a < end) {
    const uint32_t d = GetAction(a)->Delay();
    const uint32_t by = FramesTime(int64_t{source} - target, FrameLength());
    const uint32_t cut = d > by ? by : d;
    pZoMovie->SetActionDelay(a, d - cut);
    moved = cut;
    ++a;
  }
  for (; a < end; ++a) {
    moved += GetAction(a)->Delay();
    pZoMovie->SetActionDelay(a, 0);
  }
  if (moved && end < pZoMovie->Count()) {
    const uint64_t d = GetAction(end)->Delay() + moved;
    pZoMovie->SetActionDelay(end, static_cast<uint32_t>(std::min<uint64_t>(d, kMaxDelay)));
  }

  if (!t.pszMarkerText && s.pszMarkerText) {
    const char* text = s.pszMarkerText.get();
    t.SetMarkerText(text, std::strlen(text));
  }
  t.nFlags |= s.nFlags;
}

bool ZoFrameManager::Merge(int32_t target, int32_t source) {
  LogInfo("%s target=%d source=%d", QX_FUNC, target, source);
  if (!pZoMovie || target < 0 || source <= target || source >= nTotalFrames || pFrames[source].bDummy) {
    LogWarning("%s Exit, cannot merge frame %d into frame %d", QX_FUNC, source, target);
    return false;
  }
  for (int32_t i = target + 1; i < source; ++i)
    if (!pFrames[i].bDummy) {
      LogWarning("%s Exit, real frame %d lies between", QX_FUNC, i);
      return false;
    }
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  ReleaseDrawItems(target, -1);
  MergeInto(target, source);
  // The source is a dummy of the target now, without marker of its own.
  pFrames[source].nFlags = 0;
  pFrames[source].pszMarkerText.reset();
  AssignDummies(target, target);
  UpdateFramesTextBoxes(target, source);
  CalculateFramesComplexity(target, source);
  LogInfo("%s Exit with true", QX_FUNC);
  return true;
}

void ZoFrameManager::MergeFrames(int32_t from, int32_t to, bool keepFrames) {
  LogInfo("%s from=%d to=%d keep=%d", QX_FUNC, from, to, keepFrames ? 1 : 0);
  from = std::max(from, 0);
  to = std::min(to, nTotalFrames - 1);
  if (!pZoMovie || from >= to) {
    LogInfo("%s Exit, nothing to merge", QX_FUNC);
    return;
  }
  ZoEditBracket bracket(*this);
  bracket.RestartAtCurrentFrame();
  ReleaseDrawItems(from, -1);
  if (!keepFrames) {
    for (int32_t i = from + 1; i <= to; ++i)
      if (!pFrames[i].bDummy) MergeInto(from, i);
    RemoveFrames(from + 1, to);
    AssignDummies(from, from);
  } else {
    for (int32_t i = from + 1; i <= to; ++i) {
      bool moved = false;
      if (!pFrames[i].bDummy) {
        moved = pFrames[i].NumActions() > 0;
        MergeInto(from, i);
      }
      ZOFRAME_INFO& f = pFrames[i];
      f.nFlags = 0;
      const bool freed = f.pszMarkerText != nullptr;
      f.pszMarkerText.reset();
      if (moved || freed) AssignDummies(from, i);
    }
  }
  AssignDummies(from, from);
  // The merged frame's list is stale: ResetTextsTime reads and moves the
  // boxes' ends through the lists, so they are brought up to date first,
  // and again after the ends it moved.
  UpdateFramesTextBoxes(from, -1);
  ResetTextsTime(false);
  UpdateFramesTextBoxes(from, -1);
  CalculateFramesComplexity(from, keepFrames ? to : from);
  LogInfo("%s Exit, %d frames", QX_FUNC, nTotalFrames);
}

}  // namespace qx::engine
