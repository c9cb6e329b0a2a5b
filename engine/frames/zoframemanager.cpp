#include "engine/frames/zoframemanager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_set>

#include <sys/mman.h>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/movie/zomovie.h"

namespace qx::engine {

// ---------------------------------------------------------------- ZOFRAME_INFO

ZOFRAME_INFO& ZOFRAME_INFO::operator=(ZOFRAME_INFO&& o) noexcept {
  if (this == &o) return *this;
  nEndAction = o.nEndAction;
  nFirstAction = o.nFirstAction;
  ptCursor = o.ptCursor;
  bCursorHidden = o.bCursorHidden;
  nMarkerFrame = o.nMarkerFrame;
  bDummy = o.bDummy;
  bClick = o.bClick;
  nFlags = o.nFlags;
  bHasDrawing = o.bHasDrawing;
  bKeyFrame.store(o.bKeyFrame.load(std::memory_order_relaxed), std::memory_order_relaxed);
  nComplexity = o.nComplexity;
  pszMarkerText = std::move(o.pszMarkerText);
  pTextBoxes = std::move(o.pTextBoxes);
  // Records move only while the drawing threads are stopped.
  pDrawItem.store(o.pDrawItem.load(std::memory_order_relaxed), std::memory_order_relaxed);
  o.pDrawItem.store(nullptr, std::memory_order_relaxed);
  return *this;
}

void ZOFRAME_INFO::SetMarkerText(const char* text, size_t len) {
  if (!text) {
    pszMarkerText.reset();
    return;
  }
  auto p = std::make_unique<char[]>(len + 1);
  std::memcpy(p.get(), text, len);
  p[len] = '\0';
  pszMarkerText = std::move(p);
}

// ---------------------------------------------------------------- life cycle

ZoFrameManager::ZoFrameManager(ZoMovie* movie)
    : pZoMovie(movie),
      pBufferManager(std::make_unique<ZoIdleBufferThread>()),
      pCacheManager(std::make_unique<ZoIdleCacheThread>()) {
  Reset();
}

ZoFrameManager::~ZoFrameManager() {
  pBufferManager->StopBuffer();
  pCacheManager->StopCache();
  ReleaseDrawItems(0, -1);
  pBufferManager.reset();
  pCacheManager.reset();
  Reset();
}

void ZoFrameManager::SetDrawingThreads(std::unique_ptr<ZoFrameBufferThread> buffer,
                                       std::unique_ptr<ZoFrameCacheThread> cache) {
  if (buffer) pBufferManager = std::move(buffer);
  if (cache) pCacheManager = std::move(cache);
}

void ZoFrameManager::Reset() {
  pFrames.clear();
  pFrames.shrink_to_fit();
  nTotalFrames = 0;
  nLastTextId = 0;
}

// ---------------------------------------------------------------- settings

void ZoFrameManager::SetFramesPerSec(int32_t fps) {
  if (fps < kMinFramesPerSec || fps > kMaxFramesPerSec) {
    LogWarning("%s Exit, frame rate %d out of range", QX_FUNC, fps);
    return;
  }
  nFramesPerSec = fps;
  if (!pZoMovie || pZoMovie->Count() == 0) {
    LogInfo("%s Exit, actions count = 0", QX_FUNC);
    return;
  }
  PrepareSequence();
}

int32_t ZoFrameManager::FrameLimitFor(int32_t actions) const {
  // Idle time costs frames in proportion to the actions, not to the time
  // the records claim.
  const int64_t byActions = std::max<int64_t>(kIdleFrames, int64_t{kFramesPerAction} * actions);
  return static_cast<int32_t>(std::min<int64_t>(nFrameLimit, byActions));
}

int32_t ZoFrameManager::FrameLength() const {
  // The rate is kept in range everywhere it is set; this guards the division
  // for good.
  int32_t fps = std::clamp(nFramesPerSec, kMinFramesPerSec, kMaxFramesPerSec);
  return 1000 / fps;
}

int32_t ZoFrameManager::CurrentFrameClamped() const {
  int32_t f = GetCurrentFrame();
  if (f >= nTotalFrames) f = nTotalFrames - 1;
  return std::max(f, 0);
}

ZOFRAME_INFO& ZoFrameManager::FrameAt(int32_t index) {
  // A building takes frames in order; each is cleared when first taken, so
  // the old array is reused without a pass of its own.
  while (static_cast<size_t>(index) >= nFreshFrames) {
    if (nFreshFrames < pFrames.size()) {
      pFrames[nFreshFrames].Clear();
    } else {
      if (pFrames.size() == pFrames.capacity()) pFrames.reserve(std::max<size_t>(64, pFrames.capacity() * 2));
      pFrames.emplace_back();
    }
    ++nFreshFrames;
  }
  return pFrames[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------- building

struct ZoFrameManager::BuildCommon {
  int32_t n = 0;            // number of actions
  int64_t F = 40;           // frame length in ms
  int64_t leadIn = 0;       // C: negative when the time before the first image exceeds a frame
  int64_t total = 0;        // T: sum of all delays
  TPoint startCursor;
  int64_t areaThreshold = 0;
  int32_t limit = 0;        // frames the building may make (FrameLimitFor)
  // The walk over the actions, as both methods carry it from one to the next.
  int32_t j = 0;            // frames made so far
  int64_t A = 0;            // time not yet given to a frame
  int32_t firstAction = 0;  // the first action of the frame being collected
  int32_t marker = -1;
  bool hidden = false;
  bool shortened = false;
  TPoint cursor;
  std::unordered_set<int32_t> tracks;
};

namespace {

// Reading the action list is a walk through separately allocated records;
// fetching a few records ahead keeps the passes from waiting on memory.
inline void Prefetch(const ActionList& actions, size_t k) {
  if (k + 32 < actions.size()) __builtin_prefetch(actions[k + 32].get());
  if (k + 16 < actions.size()) __builtin_prefetch(actions[k + 16]->Bytes().data());
}

// A large frame array is filled in one sweep: large pages spare most of
// its page faults. Only a hint; nothing depends on it.
void AdviseHugePages(void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// What the first pass learns from a part of the action list.
struct FirstPass {
  int64_t total = 0;        // sum of the delays
  int64_t beforeImage = 0;  // of the delays up to and including the first Screen Image
  bool imageSeen = false, cursorSeen = false, editorInfo = false;
  TPoint cursor, editorSize;

  void Scan(const ActionList& actions, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      Prefetch(actions, k);
      const ActionRecord& rec = *actions[k];
      const int64_t d = rec.Delay();
      total += d;
      if (!imageSeen) beforeImage += d;
      switch (rec.Type()) {
        case kCursorPosition:
          if (!cursorSeen) {
            cursorSeen = true;
            cursor = {rec.Get(act::CursorPosition::X), rec.Get(act::CursorPosition::Y)};
          }
          break;
        case kScreenImage: imageSeen = true; break;
        case kEditorInformation:
          if (!editorInfo) {
            editorInfo = true;
            editorSize = {rec.Get(act::EditorInformation::ScreenWidth), rec.Get(act::EditorInformation::ScreenHeight)};
          }
          break;
        default: break;
      }
    }
  }
};

bool IsLargeImage(const ActionRecord& rec, int64_t threshold) {
  int64_t w = 0, h = 0;
  if (rec.Type() == kScreenImage) {
    w = rec.Get(act::ScreenImage::Width);
    h = rec.Get(act::ScreenImage::Height);
  } else {
    w = rec.Get(act::Rectangle::Width);
    h = rec.Get(act::Rectangle::Height);
  }
  return w * h > threshold;
}

// Frames that may still be spent on dummies when action k closes frames and
// j frames exist: every later action may need one real frame of its own.
int64_t DummyBudget(int32_t limit, int32_t j, int32_t k, int32_t n) {
  return static_cast<int64_t>(limit) - j - (static_cast<int64_t>(n) - 1 - k) - 1;
}

// What the proportional method collects for a frame before it is emitted.
struct HeldFrame {
  uint8_t flags = 0;
  uint8_t click = 0;
  TPoint cursor;
  int32_t hidden = 0;
  std::unique_ptr<char[]> text;

  void Clear() { *this = HeldFrame(); }
  // Or-s in what `h` held: flags, click and, when this has none, its text.
  void Merge(HeldFrame& h) {
    flags |= h.flags;
    click |= h.click;
    if (!text) text = std::move(h.text);
    h.text.reset();
  }
};

std::unique_ptr<char[]> CopyText(const std::string& s) {
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

// Steps common to both methods: the first pass over the actions and the
// frame array made ready. False when nothing is to be built.
bool ZoFrameManager::BeginBuilding(bool flow, BuildCommon& c, const char* fn) {
  ZoMovie* movie = pZoMovie;
  const int32_t fps = std::clamp(nFramesPerSec, kMinFramesPerSec, kMaxFramesPerSec);
  if (!movie) {
    LogError("%s Exit, pZoMovie=NULL", fn);
    return false;
  }
  const ActionList& actions = movie->actions();
  c.n = static_cast<int32_t>(actions.size());
  c.F = FrameLength();

  // The screen size is the movie's (GetScreenSize: the first Editor
  // Information record, else record 0), found here in the pass that reads
  // every record anyway. A long list is read in parts side by side.
  const size_t parts = actions.size() >= 200000 ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4) : 1;
  std::vector<FirstPass> scans(parts);
  {
    std::vector<std::thread> helpers;
    const size_t step = (actions.size() + parts - 1) / parts;
    for (size_t p = 1; p < parts; ++p)
      helpers.emplace_back([&, p] { scans[p].Scan(actions, p * step, std::min(actions.size(), (p + 1) * step)); });
    scans[0].Scan(actions, 0, std::min(actions.size(), step));
    for (auto& t : helpers) t.join();
  }
  TPoint size;
  bool editorInfo = false, cursorSeen = false, imageSeen = false;
  int64_t beforeImage = 0;
  for (const FirstPass& p : scans) {
    c.total += p.total;
    if (!imageSeen) beforeImage += p.beforeImage;
    imageSeen |= p.imageSeen;
    if (!cursorSeen && p.cursorSeen) {
      cursorSeen = true;
      c.startCursor = p.cursor;
    }
    if (!editorInfo && p.editorInfo) {
      editorInfo = true;
      size = p.editorSize;
    }
  }
  if (!editorInfo && c.n > 0)
    size = {actions[0]->Get(act::MovieDescription::ScreenWidth), actions[0]->Get(act::MovieDescription::ScreenHeight)};
  c.areaThreshold = static_cast<int64_t>(size.x) * size.y / 16;
  c.leadIn = std::min<int64_t>(c.F - beforeImage - 1, 0);
  c.A = c.leadIn;
  c.cursor = c.startCursor;

  int64_t estimate = 0;
  if (c.total > 0) {
    long double base = static_cast<long double>(c.total + c.leadIn) * 0.001L * fps;
    long double n = std::trunc(base + (flow ? 10.0L : 2.0L));
    if (flow) n = std::trunc(n + n * (1000 % fps) * 0.001L);
    estimate = static_cast<int64_t>(std::min<long double>(n, static_cast<long double>(INT64_MAX / 2)));
  }
  nTotalFrames = 0;
  nFreshFrames = 0;
  LogInfo("%s calculated frames count %d", fn, static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX)));
  if (estimate <= 0) {
    pFrames.clear();
    return false;
  }
  // The estimate only sizes the allocation (it can fall short, and for a
  // movie with absurd pauses be absurd); the array grows as needed.
  c.limit = FrameLimitFor(c.n);
  const size_t want = static_cast<size_t>(std::min<int64_t>(estimate, int64_t{c.limit} + c.n));
  if (want > pFrames.capacity()) {
    pFrames.clear();
    pFrames.reserve(want);
    AdviseHugePages(pFrames.data(), want * sizeof(ZOFRAME_INFO));
  }
  return true;
}

// Action k closes the frame being collected at action `end` and, while a
// frame's time is left over, dummies repeating it, as far as the limit allows.
void ZoFrameManager::CloseFrames(BuildCommon& c, int32_t k, int32_t end, TPoint cursor, bool hidden) {
  // The first frame closed is real; further ones repeat it as dummies.
  FrameAt(c.j).bDummy = 1;
  int64_t budget = DummyBudget(c.limit, c.j, k, c.n);
  while (c.A >= c.F) {
    ZOFRAME_INFO& g = FrameAt(c.j);
    g.bDummy = !g.bDummy;
    g.nEndAction = std::min(end, c.n);
    // A frame closed before a burst that starts its range is empty; it
    // must not reach back into the frame before it.
    g.nFirstAction = std::min(c.firstAction, g.nEndAction);
    g.ptCursor = cursor;
    g.bCursorHidden = hidden;
    g.nMarkerFrame = c.marker;
    c.A -= c.F;
    ++c.j;
    if (c.A >= c.F && budget-- <= 0) {
      c.A %= c.F;
      c.shortened = true;
    }
  }
  c.firstAction = end;
}

void ZoFrameManager::EndBuilding(const BuildCommon& c, const char* fn) {
  if (c.shortened) LogWarning("%s idle time shortened to stay within %d frames", fn, c.limit);
  pFrames.resize(static_cast<size_t>(c.j));  // frees what an earlier building left beyond
  nTotalFrames = c.j;
  LogInfo("%s real frames count %d", fn, c.j);
}

void ZoFrameManager::PrepareSequence1() {
  BuildCommon c;
  if (!BeginBuilding(true, c, QX_FUNC))
    return;
  const int32_t n = c.n;
  const int64_t F = c.F;
  const ActionList& actions = pZoMovie->actions();

  for (int32_t k = 0; k < n; ++k) {
    Prefetch(actions, k);
    const ActionRecord& rec = *actions[k];
    if (k + 1 < n) c.A += actions[k + 1]->Delay();
    ZOFRAME_INFO& f = FrameAt(c.j);
    switch (rec.Type()) {
      case kCursorPosition:
        c.cursor = {rec.Get(act::CursorPosition::X), rec.Get(act::CursorPosition::Y)};
        f.ptCursor = c.cursor;
        break;
      case kMouseClick:
        c.cursor = {rec.Get(act::MouseClick::X), rec.Get(act::MouseClick::Y)};
        f.ptCursor = c.cursor;
        f.bClick = 1;
        break;
      case kHideCursor: c.hidden = true; break;
      case kShowCursor: c.hidden = false; break;
      case kScreenImage:
      case kRectangle:
        if (IsLargeImage(rec, c.areaThreshold)) f.nFlags |= FRAME_IMAGE_CHANGE;
        break;
      case kBookmark: {
        f.nFlags |= FRAME_MARKER;
        std::string text = rec.GetString(act::Bookmark::Text);
        f.SetMarkerText(text.data(), text.size());
        c.marker = c.j;
        break;
      }
      case kText: f.nFlags |= FRAME_TEXT; break;
      case kRemoveText: f.nFlags |= FRAME_REMOVE_TEXT; break;
      case kSound:
        if (c.tracks.insert(rec.Get(act::Sound::Track)).second) f.nFlags |= FRAME_NEW_SOUND;
        break;
      case kKeyPress: f.nFlags |= FRAME_KEY_PRESS; break;
      default: f.nMarkerFrame = c.marker; break;
    }
    if (k == n - 1) c.A += F;
    if (c.A >= F) CloseFrames(c, k, k + 1, c.cursor, c.hidden);
  }
  EndBuilding(c, QX_FUNC);
}

void ZoFrameManager::PrepareSequence2() {
  BuildCommon c;
  if (!BeginBuilding(false, c, QX_FUNC))
    return;
  const int32_t n = c.n;
  const int64_t F = c.F;
  // Gaps up to a tenth of a frame keep actions together as a burst.
  const uint32_t G = static_cast<uint32_t>(std::max(1, static_cast<int32_t>(static_cast<float>(F) * 0.1f)));
  HeldFrame B;      // the frame being collected
  HeldFrame H;      // what B held when the current burst began
  int64_t S = 0;    // length of the burst so far
  int32_t Q = 0;    // first action of the burst
  const ActionList& actions = pZoMovie->actions();

  for (int32_t k = 0; k < n; ++k) {
    Prefetch(actions, k);
    const ActionRecord& rec = *actions[k];
    if (k + 1 < n) {
      uint32_t d = actions[k + 1]->Delay();
      c.A += d;
      if (d <= G) {
        if (S == 0) {
          H = std::move(B);
          // Cursor state before the burst, also when B was just emitted.
          H.cursor = c.cursor;
          H.hidden = c.hidden;
          B.Clear();
          Q = k;
        }
        S += d;
      } else {
        S = 0;
        B.Merge(H);
        H.Clear();
      }
    }
    switch (rec.Type()) {
      case kCursorPosition:
        c.cursor = {rec.Get(act::CursorPosition::X), rec.Get(act::CursorPosition::Y)};
        break;
      case kMouseClick:
        c.cursor = {rec.Get(act::MouseClick::X), rec.Get(act::MouseClick::Y)};
        B.click = 1;
        break;
      case kHideCursor: c.hidden = true; B.hidden = 1; break;
      case kShowCursor: c.hidden = false; B.hidden = 0; break;
      case kScreenImage:
      case kRectangle:
        if (IsLargeImage(rec, c.areaThreshold)) B.flags |= FRAME_IMAGE_CHANGE;
        break;
      case kBookmark:
        B.flags |= FRAME_MARKER;
        B.text = CopyText(rec.GetString(act::Bookmark::Text));
        break;
      case kText: B.flags |= FRAME_TEXT; break;
      case kRemoveText: B.flags |= FRAME_REMOVE_TEXT; break;
      case kSound:
        if (c.tracks.insert(rec.Get(act::Sound::Track)).second) B.flags |= FRAME_NEW_SOUND;
        break;
      case kKeyPress: B.flags |= FRAME_KEY_PRESS; break;
      default: break;
    }
    B.cursor = c.cursor;
    B.hidden = c.hidden;
    if (k == n - 1) c.A += F;
    if (c.A < F) continue;

    int32_t e = k + 1;
    HeldFrame emitted;
    if (k == n - 1) {
      B.Merge(H);
      emitted = std::move(B);
      B.Clear();
    } else if (S > 0) {
      if (2 * (c.A - F) > S) {
        // More than half of the burst lies past the boundary: close the
        // frame before it; B keeps the burst.
        e = Q;
        emitted = std::move(H);
        H.Clear();
      } else if (S >= F) {
        // A burst longer than a frame is cut here.
        S = 0;
        B.Merge(H);
        emitted = std::move(B);
        B.Clear();
        H.Clear();
      } else {
        continue;  // the boundary waits for the end of the burst
      }
    } else {
      emitted = std::move(B);
      B.Clear();
    }

    ZOFRAME_INFO& f = FrameAt(c.j);
    f.nFlags = emitted.flags;
    f.bClick = emitted.click;
    f.pszMarkerText = std::move(emitted.text);
    if (f.nFlags & FRAME_MARKER) c.marker = c.j;
    CloseFrames(c, k, e, emitted.cursor, emitted.hidden != 0);
  }
  EndBuilding(c, QX_FUNC);
}

void ZoFrameManager::PrepareSequence() {
  pBufferManager->StopBuffer();
  pCacheManager->StopCache();
  ReleaseDrawItems(0, -1);
  if (nPrepMetod == 1)
    PrepareSequence1();
  else if (nPrepMetod == 2)
    PrepareSequence2();
  FinalProcessing();
}

void ZoFrameManager::FinalProcessing() {
  // The frames always cover the whole action list here: a building ends at
  // the last action and a loaded sequence that does not is refused.
  if (nTotalFrames > 0 && pZoMovie && pFrames[nTotalFrames - 1].nEndAction != pZoMovie->Count())
    LogError("%s last frame ends at %d of %d actions", QX_FUNC, pFrames[nTotalFrames - 1].nEndAction,
             pZoMovie->Count());
  ClearOut();
  // The highest text id, every text-box list and every complexity, in one
  // pass (GetNewMessageId (true), UpdateFramesTextBoxes and
  // CalculateFramesComplexity over all frames).
  RefreshAllFrames();
  GetNewMessageId(false);
  pCurDrawItem = nullptr;
  nCurDrawFrame = -1;
  pBufferManager->StartBuffer(0);
  pCacheManager->StartCache(0);
}

void ZoFrameManager::RefreshAllFrames() {
  nLastTextId = 0;
  if (!pZoMovie) return;
  const ActionList& actions = pZoMovie->actions();
  const int32_t n = static_cast<int32_t>(actions.size());
  ZoTextBoxes shown;  // the list in effect after the last real frame
  TextBoxList boxes;
  for (int32_t i = 0; i < nTotalFrames; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    f.pTextBoxes.reset();
    f.nComplexity = 0;
    f.bHasDrawing = 0;
    if (f.bDummy) continue;
    bool changed = false;
    const int32_t end = std::min(f.nEndAction, n);
    for (int32_t a = std::max(f.nFirstAction, 0); a < end; ++a) {
      Prefetch(actions, static_cast<size_t>(a));
      ActionRecord& rec = *actions[a];
      switch (rec.Type()) {
        case kText:
          nLastTextId = std::max(nLastTextId, rec.Get(act::Text::Id));
          boxes.push_back(&rec);
          changed = true;
          break;
        case kRemoveText: {
          const int32_t id = rec.Get(act::RemoveText::Id);
          changed |= std::erase_if(boxes, [id](const ActionRecord* b) { return b->Get(act::Text::Id) == id; }) > 0;
          break;
        }
        default: AddComplexity(f, rec); break;
      }
    }
    if (changed) shown = ZoTextBoxes::Make(boxes);
    f.pTextBoxes = shown;
  }
}

void ZoFrameManager::ClearOut() {
  while (nTotalFrames > 0 && pFrames[nTotalFrames - 1].nFirstAction == pFrames[nTotalFrames - 1].nEndAction)
    --nTotalFrames;
}

// Adds what drawing one record costs to its frame's complexity.
void ZoFrameManager::AddComplexity(ZOFRAME_INFO& f, const ActionRecord& rec) {
  switch (rec.Type()) {
    case kCursorShape:
      f.nComplexity += static_cast<uint32_t>(
          (rec.Get(act::CursorShape::MaskSize) + rec.Get(act::CursorShape::ImageSize)) * 50u);
      break;
    case kScreenImage:
      f.nComplexity += static_cast<uint32_t>(rec.Get(act::ScreenImage::DataSize) * 50u);
      f.bHasDrawing = 1;
      break;
    case kRectangle:
      f.nComplexity += static_cast<int64_t>(rec.Get(act::Rectangle::Width)) * rec.Get(act::Rectangle::Height);
      f.bHasDrawing = 1;
      break;
    case kLine:
    case kPoint:
      f.bHasDrawing = 1;
      break;
    case kShiftImage: {
      const int64_t w = static_cast<int64_t>(rec.Get(act::ShiftImage::Right)) - rec.Get(act::ShiftImage::Left);
      const int64_t h = static_cast<int64_t>(rec.Get(act::ShiftImage::Bottom)) - rec.Get(act::ShiftImage::Top);
      f.nComplexity += w * h;
      f.bHasDrawing = 1;
      break;
    }
    default: break;
  }
}

void ZoFrameManager::CalculateFramesComplexity(int32_t fromFrame, int32_t toFrame) {
  if (nTotalFrames == 0) return;
  int32_t last = nTotalFrames - 1;
  if (toFrame < 0 || toFrame > last) toFrame = last;
  fromFrame = std::clamp(fromFrame, 0, last);
  for (int32_t i = fromFrame; i <= toFrame; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    f.nComplexity = 0;
    f.bHasDrawing = 0;
    if (f.bDummy) continue;
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a)
      if (const ActionRecord* rec = GetAction(a)) AddComplexity(f, *rec);
  }
}

void ZoFrameManager::CreateGroups() {
  if (!pZoMovie) return;
  pZoMovie->ClearGroups();
  int32_t lastCovered = -1;
  for (int32_t i = 0; i < nTotalFrames; ++i) {
    const ZOFRAME_INFO& f = pFrames[i];
    if (f.bDummy) continue;
    ActionRecord group(kGroup, act::Group::kSize);
    group.SetDelay(0);
    group.SetGroupId(i + 1);
    group.SetString(act::Group::Name, "Unnamed");
    pZoMovie->groups().push_back(std::make_unique<ActionRecord>(std::move(group)));
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
      if (ActionRecord* rec = GetAction(a)) rec->SetGroupId(i + 1);
    }
    if (f.nEndAction > f.nFirstAction) lastCovered = std::max(lastCovered, f.nEndAction - 1);
  }
  int32_t n = pZoMovie->Count();
  for (int32_t a = lastCovered + 1; a < n; ++a) GetAction(a)->SetGroupId(nTotalFrames + 1);
}

int32_t ZoFrameManager::GetNewMessageId(bool rescan) {
  if (rescan) {
    int32_t highest = 0;
    for (int32_t i = 0; i < nTotalFrames; ++i) {
      const ZOFRAME_INFO& f = pFrames[i];
      if (f.bDummy) continue;
      for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
        const ActionRecord* rec = GetAction(a);
        if (rec && rec->Type() == kText) highest = std::max(highest, rec->Get(act::Text::Id));
      }
    }
    nLastTextId = highest;
  }
  // Ids come from the file: wrap rather than overflow.
  nLastTextId = static_cast<int32_t>(static_cast<uint32_t>(nLastTextId) + 1u);
  LogInfo("%s Exit with nLastTextId=%d", QX_FUNC, nLastTextId);
  return nLastTextId;
}

// ---------------------------------------------------------------- upkeep

void ZoFrameManager::UpdateFramesTextBoxes(int32_t fromFrame, int32_t toFrame) {
  if (nTotalFrames == 0 || !pZoMovie) return;
  int32_t last = nTotalFrames - 1;
  if (toFrame < 0 || toFrame > last) toFrame = last;
  fromFrame = std::clamp(fromFrame, 0, last);
  ZoTextBoxes start;
  if (fromFrame > 0) {
    int32_t r = FindRealFrame(fromFrame - 1, false);
    if (r >= 0) start = pFrames[r].pTextBoxes;
  }
  for (int32_t i = fromFrame; i <= toFrame; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    f.pTextBoxes.reset();
    if (f.bDummy) continue;
    // A range without Text and Remove Text records shows what the frame
    // before showed: the same list.
    bool touches = false;
    for (int32_t a = f.nFirstAction; a < f.nEndAction && !touches; ++a) {
      const ActionRecord* rec = GetAction(a);
      touches = rec && (rec->Type() == kText || rec->Type() == kRemoveText);
    }
    if (touches) {
      auto list = pZoMovie->CollectTextBoxes(f.nFirstAction, f.nEndAction - 1, start.get());
      start = list ? ZoTextBoxes::Make(std::move(*list)) : ZoTextBoxes();
    }
    f.pTextBoxes = start;
  }
}

void ZoFrameManager::UpdateFrameTextBox(const ActionRecord* textRecord, bool removeOnly, int32_t fromFrame) {
  if (fromFrame < 0) fromFrame = 0;
  // Frames showing the same list get the same new list.
  const TextBoxList* oldList = nullptr;
  ZoTextBoxes newList;
  for (int32_t i = fromFrame; i < nTotalFrames; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    if (!f.pTextBoxes) continue;
    if (f.pTextBoxes.get() != oldList) {
      const TextBoxList& list = *f.pTextBoxes;
      if (std::find(list.begin(), list.end(), textRecord) == list.end()) break;
      TextBoxList without;
      without.reserve(list.size());
      for (ActionRecord* b : list)
        if (b != textRecord) without.push_back(b);
      oldList = f.pTextBoxes.get();
      newList = ZoTextBoxes::Make(std::move(without));
    }
    f.pTextBoxes = newList;
  }
  if (removeOnly) {
    LogInfo("%s Exit, remove_only=true", QX_FUNC);
    return;
  }
  const int32_t id = textRecord->Get(act::Text::Id);
  ActionRecord* box = const_cast<ActionRecord*>(textRecord);
  oldList = nullptr;
  newList.reset();
  bool first = true;
  for (int32_t i = fromFrame; i < nTotalFrames; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    if (f.bDummy) continue;
    if (f.nFlags & FRAME_REMOVE_TEXT) {
      bool ends = false;
      for (int32_t a = f.nFirstAction; a < f.nEndAction && !ends; ++a) {
        const ActionRecord* rec = GetAction(a);
        ends = rec && rec->Type() == kRemoveText && rec->Get(act::RemoveText::Id) == id;
      }
      if (ends) break;
    }
    if (first || f.pTextBoxes.get() != oldList) {
      TextBoxList with = f.pTextBoxes ? *f.pTextBoxes : TextBoxList();
      with.push_back(box);
      oldList = f.pTextBoxes.get();
      newList = ZoTextBoxes::Make(std::move(with));
      first = false;
    }
    f.pTextBoxes = newList;
  }
}

void ZoFrameManager::AssignDummies(int32_t first, int32_t after) {
  if (nTotalFrames == 0) return;
  int32_t last = nTotalFrames - 1;
  first = std::clamp(first, 0, last);
  after = std::clamp(after, 0, last);
  const ZOFRAME_INFO& fa = pFrames[after];
  const ZOFRAME_INFO& ff = pFrames[first];
  int32_t m;
  if (fa.nFlags & FRAME_MARKER)
    m = after;
  else if (fa.nMarkerFrame >= 0 && fa.nMarkerFrame <= last && (pFrames[fa.nMarkerFrame].nFlags & FRAME_MARKER))
    m = fa.nMarkerFrame;
  else if (ff.nFlags & FRAME_MARKER)
    m = first;
  else
    m = ff.nMarkerFrame;
  bool copying = true, marking = true;
  for (int32_t i = after + 1; i <= last && (copying || marking); ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    if (copying) {
      if (f.bDummy) {
        f.nFirstAction = pFrames[after].nFirstAction;
        f.nEndAction = pFrames[after].nEndAction;
      } else {
        copying = false;
      }
    }
    if (marking) {
      if (f.nFlags & FRAME_MARKER)
        marking = false;
      else
        f.nMarkerFrame = m;
    }
  }
}

// ---------------------------------------------------------------- drawing support

ActionRecord* ZoFrameManager::GetAction(int32_t index) const {
  return pZoMovie ? pZoMovie->GetAction(index) : nullptr;
}

void ZoFrameManager::ReleaseDrawItems(int32_t fromFrame, int32_t toFrame) {
  int32_t last = nTotalFrames - 1;
  if (toFrame < 0 || toFrame > last) toFrame = last;
  fromFrame = std::max(fromFrame, 0);
  for (int32_t i = fromFrame; i <= toFrame; ++i) {
    ZOFRAME_INFO& f = pFrames[i];
    ZoDrawItem* item = f.DrawItem();
    // The picture last handed out must not outlive its release: a dummy
    // after the released range shows the picture of a real frame inside it.
    if (i == nCurDrawFrame || (item && item == pCurDrawItem)) {
      nCurDrawFrame = -1;
      pCurDrawItem = nullptr;
    }
    // The cache keeps its key frames' pictures off the records.
    if (f.bKeyFrame.load(std::memory_order_acquire)) pCacheManager->ReleaseFrame(i);
    if (!item) continue;
    const void* owner = item->owner.load(std::memory_order_acquire);
    if (owner == pBufferManager.get()) {
      pBufferManager->ReleaseFrame(i);
    } else if (owner == pCacheManager.get()) {
      pCacheManager->ReleaseFrame(i);
    } else if (!owner) {
      f.ClearDrawItem();
      shown_.Retire(item);
    }
  }
}

ZoSelectedFrame ZoFrameManager::SelectFrame(int32_t frame, bool playing) {
  // A frame handed out without a picture (the ring was held by an edit, say)
  // is asked for again: it must not stay blank once it can be drawn.
  if (frame == nCurDrawFrame && pCurDrawItem) return {pCurDrawItem, nCurDrawFrame, false};
  auto realAtOrBefore = [this](int32_t f) {
    if (f < 0) return -1;
    if (f >= nTotalFrames) f = nTotalFrames - 1;
    return f < 0 ? -1 : FindRealFrame(f, false);
  };
  int32_t oldReal = nCurDrawFrame != -1 ? realAtOrBefore(nCurDrawFrame) : -1;
  int32_t newReal = realAtOrBefore(frame);
  nCurDrawFrame = frame;
  if (oldReal == newReal && (pCurDrawItem || newReal < 0)) return {pCurDrawItem, nCurDrawFrame, false};
  pCurDrawItem = nullptr;
  if (newReal >= 0) {
    ZOFRAME_INFO& f = pFrames[newReal];
    for (;;) {
      ZoDrawItem* item = f.DrawItem();
      if (!item || item->owner.load(std::memory_order_acquire) == pBufferManager.get())
        pBufferManager->GetFrameDrawItem(frame, playing);
      item = f.DrawItem();
      // Held first, then seen still on its frame: nobody reuses it now.
      shown_.HoldNext(item);
      if (!item || f.DrawItem() == item) {
        pCurDrawItem = item;
        break;
      }
    }
  }
  return {pCurDrawItem, nCurDrawFrame, true};
}

void ZoFrameManager::StopAllOperations(bool release) {
  pBufferManager->StopBuffer();
  pCacheManager->StopCache();
  if (release) ReleaseDrawItems(0, -1);
}

void ZoFrameManager::StartAllOperations(bool rebuild) {
  if (rebuild) {
    if (nPrepMetod == 1)
      PrepareSequence1();
    else if (nPrepMetod == 2)
      PrepareSequence2();
    FinalProcessing();
  } else {
    pBufferManager->StartBuffer(-1);
    pCacheManager->StartCache(-1);
  }
}

}  // namespace qx::engine
