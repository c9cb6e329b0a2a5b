#include "engine/render/clipping.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "diagnostics/log.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/movie/zomovie.h"
#include "engine/render/callout.h"
#include "engine/render/zoframerenderer.h"
#include "platform/common/error.h"

namespace qx::engine {

namespace {

constexpr int64_t kCopyChunk = 1600000;

struct Box {
  int64_t l = 0, t = 0, r = 0, b = 0;
  bool Empty() const { return r <= l || b <= t; }
  Box Intersect(const Box& o) const {
    return {std::max(l, o.l), std::max(t, o.t), std::min(r, o.r), std::min(b, o.b)};
  }
  Box Moved(int64_t dx, int64_t dy) const { return {l + dx, t + dy, r + dx, b + dy}; }
  bool Inside(const Box& o) const { return l >= o.l && t >= o.t && r <= o.r && b <= o.b; }
};

// A rectangle from a corner and a size; a negative size spans the other way.
Box FromSize(int64_t x, int64_t y, int64_t w, int64_t h) {
  Box bx{x, y, x + w, y + h};
  if (bx.r < bx.l) std::swap(bx.l, bx.r);
  if (bx.b < bx.t) std::swap(bx.t, bx.b);
  return bx;
}

int32_t I32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Copies `size` bytes at `offset` of `in` to the end of `out`; the new
// offset goes into `newOffset`. False on any short read or write, or when
// the new data would pass 4 GiB.
[[nodiscard]] bool CopyPayload(TStream& in, uint64_t offset, uint64_t size, TStream& out, uint32_t& newOffset,
                 std::vector<uint8_t>& buf) {
  int64_t at = out.Seek(0, soFromEnd);
  if (at < 0 || uint64_t(at) + size > UINT32_MAX) return false;
  newOffset = static_cast<uint32_t>(at);
  if (size == 0) return true;
  if (!in.SetPosition(static_cast<int64_t>(offset))) return false;
  buf.resize(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
  for (uint64_t left = size; left > 0;) {
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, buf.size()));
    if (!in.ReadBuffer(buf.data(), n) || !out.WriteBuffer(buf.data(), n)) return false;
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

// The block (x, y, w, h) of the working screen as a bitmap of its own.
bool CutBlock(const gdi::Image32& screen, const Box& part, Dib32& out) {
  const int64_t w = part.r - part.l, h = part.b - part.t;
  if (!gdi::ValidImageSize(w, h) || !out.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h)))
    return false;
  for (int64_t y = 0; y < h; ++y) {
    const int64_t sy = part.t + y;
    uint32_t* dst = &out.At(0, static_cast<int32_t>(y));
    for (int64_t x = 0; x < w; ++x) {
      const int64_t sx = part.l + x;
      dst[x] = screen.contains(static_cast<int>(sx), static_cast<int>(sy))
                   ? screen.pixel(static_cast<int>(sx), static_cast<int>(sy))
                   : 0xFF000000u;
    }
  }
  return true;
}

// Writes `block` as a new screen-image payload at the end of `out` and makes
// the Screen Image record for it at (x, y): in place of the record at
// `index` (replace), or as a new record right after it.
[[nodiscard]] bool PlaceScreenImage(ZoMovie& movie, ActionList& work, size_t index, bool replace, bool code,
                      const Dib32& block, TPoint at, TStream& out) {
  if (index >= work.size() || out.Seek(0, soFromEnd) < 0) return false;
  int i = static_cast<int>(index);
  return movie.CreateScreenImageEvent(
      i, block, work, out, replace,
      {.width = block.width, .height = block.height, .x = at.x, .y = at.y, .code = code});
}

// What every step of the clipping works on.
struct ClipJob {
  ClipJob(ZoMovie& m, const TRect& clip)
      : movie(m), C{clip.left, clip.top, clip.right, clip.bottom}, newW(C.r - C.l), newH(C.b - C.t) {}

  ZoMovie& movie;
  Box C;                    // the clipping rectangle
  int64_t newW = 0, newH = 0;
  ActionList work;          // the copy the steps edit; the movie's list stays until the commit
  int32_t codeNew = 0;      // coding of the first screen image, used for new pictures
  gdi::Image32 screen;      // the screen as drawn so far
  TStream* in = nullptr;    // the old data
  TStream* out = nullptr;   // the new data
  std::vector<uint8_t> buf;
};

// Where the walk goes on in the work list after a record's step: 0 when
// the record was dropped, 2 when a new record follows it.
struct Step {
  bool ok = true;
  size_t advance = 1;
};

// Indices of the side lists move with the edits of the work list; they
// are put back when the clipping fails.
struct SideLists {
  std::vector<int32_t> ext, sound;
  bool compact = false;

  explicit SideLists(ZoMovie& movie) : compact(movie.NeedsCompacting()) {
    for (auto& e : movie.externals()) ext.push_back(e->actionIndex);
    for (auto& s : movie.sounds()) sound.push_back(s->actionIndex);
  }
  void Restore(ZoMovie& movie) const {
    for (size_t k = 0; k < ext.size() && k < movie.externals().size(); ++k)
      movie.externals()[k]->actionIndex = ext[k];
    for (size_t k = 0; k < sound.size() && k < movie.sounds().size(); ++k)
      movie.sounds()[k]->actionIndex = sound[k];
    movie.SetNeedsCompacting(compact);
  }
};

// The movie's records copied into the work list; the coding of its first
// screen image becomes the coding of the pictures the clipping makes.
void CopyWorkList(ClipJob& job) {
  bool sawImage = false;
  for (auto& r : job.movie.actions()) {
    job.work.push_back(std::make_unique<ActionRecord>(*r));
    if (!sawImage && r->Type() == kScreenImage) {
      job.codeNew = r->Get(act::ScreenImage::Coded);
      sawImage = true;
    }
  }
}

Step Drop(ClipJob& job, size_t j) {
  (void)job.movie.DeleteActionFromList(job.work, static_cast<int>(j), false, false);  // kept types stay
  return {true, 0};
}

void MoveCursorPosition(ActionRecord& rec, const Box& C) {
  using P = act::CursorPosition;
  rec.Set(P::X, I32(rec.Get(P::X) - C.l));
  rec.Set(P::Y, I32(rec.Get(P::Y) - C.t));
}

void MoveLine(ActionRecord& rec, const Box& C) {
  using L = act::Line;
  rec.Set(L::X1, I32(rec.Get(L::X1) - C.l));
  rec.Set(L::Y1, I32(rec.Get(L::Y1) - C.t));
  rec.Set(L::X2, I32(rec.Get(L::X2) - C.l));
  rec.Set(L::Y2, I32(rec.Get(L::Y2) - C.t));
}

[[nodiscard]] bool CopyCursorShape(ClipJob& job, ActionRecord& rec) {
  using K = act::CursorShape;
  uint32_t at = 0;
  const bool ok = CopyPayload(*job.in, rec.Get(K::DataOffset), uint64_t(rec.Get(K::MaskSize)) + rec.Get(K::ImageSize),
                              *job.out, at, job.buf);
  rec.Set(K::DataOffset, at);
  return ok;
}

// An image outside the rectangle goes, one inside it moves with its data,
// one across its edge is replaced by the part inside, cut from the screen.
Step ClipScreenImage(ClipJob& job, size_t j) {
  using S = act::ScreenImage;
  ActionRecord& rec = *job.work[j];
  const Box& C = job.C;
  const Box img = FromSize(rec.Get(S::X), rec.Get(S::Y), rec.Get(S::Width), rec.Get(S::Height));
  const Box part = img.Intersect(C);
  if (part.Empty()) return Drop(job, j);
  if (img.Inside(C)) {
    uint32_t at = 0;
    const bool ok = CopyPayload(*job.in, rec.Get(S::DataOffset), rec.Get(S::DataSize), *job.out, at, job.buf);
    rec.Set(S::DataOffset, at);
    rec.Set(S::X, I32(rec.Get(S::X) - C.l));
    rec.Set(S::Y, I32(rec.Get(S::Y) - C.t));
    return {ok, 1};
  }
  Dib32 block;
  const bool ok = CutBlock(job.screen, part, block) &&
                  PlaceScreenImage(job.movie, job.work, j, true, rec.Get(S::Coded) == 1, block,
                                   {I32(part.l - C.l), I32(part.t - C.t)}, *job.out);
  return {ok, 1};
}

// The screen size of the description, of the editor information (which
// overrides the description's, so it must follow it) and the clipping
// rectangle itself: the whole new screen.
void SetNewScreen(ClipJob& job, ActionRecord& rec) {
  const int32_t w = I32(job.newW), h = I32(job.newH);
  switch (rec.Type()) {
    case kMovieDescription:
      rec.Set(act::MovieDescription::ScreenWidth, w);
      rec.Set(act::MovieDescription::ScreenHeight, h);
      break;
    case kEditorInformation:
      rec.Set(act::EditorInformation::ScreenWidth, w);
      rec.Set(act::EditorInformation::ScreenHeight, h);
      break;
    case kClippingRect:
      rec.Set(act::ClippingRect::Left, 0);
      rec.Set(act::ClippingRect::Top, 0);
      rec.Set(act::ClippingRect::Right, w);
      rec.Set(act::ClippingRect::Bottom, h);
      break;
    default:
      break;
  }
}

// A text box is moved, then pushed back onto the new screen (and shrunk
// when larger than it); a callout's tip is kept on the screen too.
void FitText(ClipJob& job, ActionRecord& rec) {
  using T = act::Text;
  const Box& C = job.C;
  int64_t l = int64_t(rec.Get(T::Left)) - C.l, t = int64_t(rec.Get(T::Top)) - C.t;
  int64_t w = rec.Get(T::Width), h = rec.Get(T::Height);
  auto fit = [](int64_t& pos, int64_t& len, int64_t limit) {
    if (pos < 0) pos = 0;
    if (pos + len > limit) {
      pos -= std::min(pos, pos + len - limit);
      if (pos + len > limit) len = limit;
    }
  };
  fit(l, w, job.newW);
  fit(t, h, job.newH);
  rec.Set(T::Left, I32(l));
  rec.Set(T::Top, I32(t));
  rec.Set(T::Width, I32(w));
  rec.Set(T::Height, I32(h));
  if (rec.Get(T::Callout)) {
    rec.Set(T::TipX, I32(std::clamp<int64_t>(int64_t(rec.Get(T::TipX)) - C.l, 0, job.newW)));
    rec.Set(T::TipY, I32(std::clamp<int64_t>(int64_t(rec.Get(T::TipY)) - C.t, 0, job.newH)));
    CalculateCallout(rec);
  }
}

Step ClipRectangle(ClipJob& job, size_t j) {
  using R = act::Rectangle;
  ActionRecord& rec = *job.work[j];
  const Box& C = job.C;
  const Box part = FromSize(rec.Get(R::Left), rec.Get(R::Top), rec.Get(R::Width), rec.Get(R::Height)).Intersect(C);
  if (part.Empty()) return Drop(job, j);
  rec.Set(R::Left, I32(part.l - C.l));
  rec.Set(R::Top, I32(part.t - C.t));
  rec.Set(R::Width, I32(part.r - part.l));
  rec.Set(R::Height, I32(part.b - part.t));
  return {};
}

// A point or a mouse click outside the rectangle goes.
Step ClipPoint(ClipJob& job, size_t j) {
  ActionRecord& rec = *job.work[j];
  const Box& C = job.C;
  const bool point = rec.Type() == kPoint;
  const auto fx = point ? act::Point::X : act::MouseClick::X;
  const auto fy = point ? act::Point::Y : act::MouseClick::Y;
  const int64_t x = rec.Get(fx), y = rec.Get(fy);
  if (!(x >= C.l && x < C.r && y >= C.t && y < C.b)) return Drop(job, j);
  rec.Set(fx, I32(x - C.l));
  rec.Set(fy, I32(y - C.t));
  return {};
}

// A copy whose destination is outside the rectangle goes. One whose source
// lies partly outside keeps the copy of the part inside; the copied pixels
// then become a picture of their own, cut from the screen as it was before
// this copy (in place of the record when nothing of the source is left).
Step ClipShiftImage(ClipJob& job, size_t j) {
  using S = act::ShiftImage;
  ActionRecord& rec = *job.work[j];
  const Box& C = job.C;
  const int64_t sx = rec.Get(S::SrcX), sy = rec.Get(S::SrcY);
  const Box D{rec.Get(S::Left), rec.Get(S::Top), rec.Get(S::Right), rec.Get(S::Bottom)};
  const Box Dc = D.Intersect(C);
  if (Dc.Empty()) return Drop(job, j);
  const Box Sc = Dc.Moved(sx - D.l, sy - D.t);  // where Dc's pixels come from
  const Box Scc = Sc.Intersect(C);
  bool replace = true;
  if (!Scc.Empty()) {
    const Box dest = Scc.Moved(D.l - sx, D.t - sy).Moved(-C.l, -C.t);
    rec.Set(S::SrcX, I32(Scc.l - C.l));
    rec.Set(S::SrcY, I32(Scc.t - C.t));
    rec.Set(S::Left, I32(dest.l));
    rec.Set(S::Top, I32(dest.t));
    rec.Set(S::Right, I32(dest.r));
    rec.Set(S::Bottom, I32(dest.b));
    replace = false;
  }
  // A source wholly inside the rectangle is copied by the kept record itself.
  if (!replace && Scc.l == Sc.l && Scc.t == Sc.t && Scc.r == Sc.r && Scc.b == Sc.b) return {};
  Dib32 block;
  const bool ok = CutBlock(job.screen, Sc, block) &&
                  PlaceScreenImage(job.movie, job.work, j, replace, job.codeNew == 1, block,
                                   {I32(Dc.l - C.l), I32(Dc.t - C.t)}, *job.out);
  return {ok, replace ? size_t(1) : size_t(2)};
}

// One record of the work list moved, cut or dropped for the new screen.
Step ClipRecord(ClipJob& job, size_t j) {
  ActionRecord& rec = *job.work[j];
  switch (rec.Type()) {
    case kCursorPosition:
      MoveCursorPosition(rec, job.C);
      return {};
    case kLine:
      MoveLine(rec, job.C);
      return {};
    case kCursorShape:
    case kRemovedCursorShape:
      return {CopyCursorShape(job, rec), 1};
    case kScreenImage:
      return ClipScreenImage(job, j);
    case kMovieDescription:
    case kEditorInformation:
    case kClippingRect:
      SetNewScreen(job, rec);
      return {};
    case kText:
      FitText(job, rec);
      return {};
    case kRectangle:
      return ClipRectangle(job, j);
    case kPoint:
    case kMouseClick:
      return ClipPoint(job, j);
    case kShiftImage:
      return ClipShiftImage(job, j);
    default:
      return {};
  }
}

// Walks the movie's records over the work list, drawing the screen as it
// goes: a shift copies the screen before it, every other record is cut from
// the screen it has drawn.
[[nodiscard]] bool ClipRecords(ClipJob& job, ZoFrameRenderer& renderer, const ProgressCallback& progress) {
  const int n = job.movie.Count();
  size_t j = 0;
  bool ok = true;
  bool ignoredCancel = false;
  auto draw = [&](int i) {
    renderer.DrawEvent(&job.screen, nullptr, nullptr, nullptr, nullptr, uint32_t(i), uint32_t(i), false);
  };
  for (int i = 0; i < n && ok; ++i) {
    if (j >= job.work.size()) return false;
    const bool shift = job.work[j]->Type() == kShiftImage;
    if (!shift) draw(i);
    const Step step = ClipRecord(job, j);
    ok = step.ok;
    if (shift) draw(i);
    j += step.advance;
    if (progress) progress(n, i + 1, 0, 0, &ignoredCancel);
  }
  return ok;
}

using MovedFiles = std::vector<std::pair<ExternalTempFile*, uint32_t>>;

// Sound files, each once, to the end of the new data; their records point
// there at once, the files themselves (`moved`) only after the commit.
[[nodiscard]] bool MoveSoundFiles(ClipJob& job, MovedFiles& moved) {
  auto usersOf = [&](ExternalTempFile* file, auto&& each) {
    for (auto& s : job.movie.sounds())
      if (s->file == file && s->actionIndex >= 0 && size_t(s->actionIndex) < job.work.size())
        each(*job.work[size_t(s->actionIndex)]);
  };
  for (auto& ext : job.movie.externals()) {
    if (ext->actionType != kSound) continue;
    ActionRecord* user = nullptr;
    usersOf(ext.get(), [&](ActionRecord& r) { user = &r; });
    if (!user) continue;
    uint32_t at = 0;
    const bool ok = CopyPayload(*job.in, ext->dataOffset, user->Get(act::Sound::Size), *job.out, at, job.buf);
    moved.emplace_back(ext.get(), at);
    usersOf(ext.get(), [&](ActionRecord& r) { r.Set(act::Sound::DataOffset, at); });
    if (!ok) return false;
  }
  return true;
}

// The edited list becomes the movie's, with a centred clipping rectangle of
// half the new screen, at least 10 pixels each way.
void TakeClippedList(ClipJob& job, const MovedFiles& moved) {
  ZoMovie& movie = job.movie;
  for (auto& [ext, at] : moved) ext->dataOffset = at;
  movie.actions() = std::move(job.work);
  movie.InvalidateTimeCache();
  const int32_t w2 = std::max<int32_t>(10, I32(job.newW) / 2), h2 = std::max<int32_t>(10, I32(job.newH) / 2);
  const int32_t left = (I32(job.newW) - w2) / 2, top = (I32(job.newH) - h2) / 2;
  movie.SetClippingRect(left, top, left + w2, top + h2);
  movie.SetImagesModified(true);
}

}  // namespace

bool ApplyClipping(ZoMovie& movie, ZoFrameRenderer& renderer, const ProgressCallback& progress, qx::Error* err) {
  LogInfo("%s", QX_FUNC);
  const std::string oldName = movie.GetDataFileName();
  const TRect clip = movie.GetClippingRect();
  ClipJob job(movie, clip);
  const TPoint screenSize = movie.GetScreenSize();
  if (job.newW <= 0 || job.newH <= 0 || !gdi::ValidImageSize(screenSize.x, screenSize.y)) {
    LogError("%s Exit, clipping rect %d,%d,%d,%d on a %dx%d screen", QX_FUNC, clip.left, clip.top,
             clip.right, clip.bottom, screenSize.x, screenSize.y);
    return qx::SetError(err, "the clipping rectangle does not fit the screen");
  }

  // The new data never goes over the user's own bdm file (see BeginNewData).
  std::unique_ptr<ZoMovie::NewDataFile> newData = movie.BeginNewData(err);
  if (!newData->IsOpen()) {
    LogError("%s Exit, cannot make a file for the new data", QX_FUNC);
    return false;
  }
  const std::string newName = newData->Path();
  bool ok = job.screen.Create(screenSize.x, screenSize.y, false, 0xFF000000u);
  if (!ok) qx::SetError(err, "not enough memory for the screen");
  auto out = std::make_unique<TFileStream>(newName, TFileStream::kCreate);
  TFileStream in(oldName, TFileStream::kRead);
  if (ok && !in.IsOpen()) qx::SetError(err, "cannot open " + oldName, errno);
  if (ok && !out->IsOpen()) qx::SetError(err, "cannot create " + newName, errno);
  ok = ok && out->IsOpen() && in.IsOpen();
  job.in = &in;
  job.out = out.get();

  const SideLists saved(movie);
  CopyWorkList(job);
  ok = ok && ClipRecords(job, renderer, progress);
  MovedFiles moved;
  ok = ok && MoveSoundFiles(job, moved);

  if (ok && !out->Close()) {
    ok = false;
    qx::SetError(err, "cannot write " + newName, errno);
  }
  job.out = nullptr;
  out.reset();
  if (ok) {
    renderer.Close();
    if (!movie.CommitNewData(*newData, err)) {
      LogError("%s Exit, cannot replace %s", QX_FUNC, oldName.c_str());
      ok = false;
    }
  }
  if (!ok) {
    qx::SetErrorIfEmpty(err, "cannot write the clipped movie data");
    newData->Discard();
    saved.Restore(movie);
    LogError("%s Exit, failed; the movie is unchanged", QX_FUNC);
    return false;
  }
  TakeClippedList(job, moved);
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

}  // namespace qx::engine
