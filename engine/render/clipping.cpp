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
bool CopyPayload(TStream& in, uint64_t offset, uint64_t size, TStream& out, uint32_t& newOffset,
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
bool PlaceScreenImage(ZoMovie& movie, ActionList& work, size_t index, bool replace, bool code,
                      const Dib32& block, TPoint at, TStream& out) {
  if (index >= work.size() || out.Seek(0, soFromEnd) < 0) return false;
  int i = static_cast<int>(index);
  return movie.CreateScreenImageEvent(
      i, block, work, out, replace,
      {.width = block.width, .height = block.height, .x = at.x, .y = at.y, .code = code});
}

}  // namespace

bool ApplyClipping(ZoMovie& movie, ZoFrameRenderer& renderer, const ProgressCallback& progress, qx::Error* err) {
  LogInfo("%s", QX_FUNC);
  const std::string oldName = movie.GetDataFileName();
  const TRect clip = movie.GetClippingRect();
  const Box C{clip.left, clip.top, clip.right, clip.bottom};
  const int64_t newW = C.r - C.l, newH = C.b - C.t;
  const TPoint screenSize = movie.GetScreenSize();
  if (newW <= 0 || newH <= 0 || !gdi::ValidImageSize(screenSize.x, screenSize.y)) {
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
  gdi::Image32 screen;
  std::vector<uint8_t> buf;
  bool ok = screen.Create(screenSize.x, screenSize.y, false, 0xFF000000u);
  if (!ok) qx::SetError(err, "not enough memory for the screen");
  auto out = std::make_unique<TFileStream>(newName, TFileStream::kCreate);
  TFileStream in(oldName, TFileStream::kRead);
  if (ok && !in.IsOpen()) qx::SetError(err, "cannot open " + oldName, errno);
  if (ok && !out->IsOpen()) qx::SetError(err, "cannot create " + newName, errno);
  ok = ok && out->IsOpen() && in.IsOpen();

  // Indices of the side lists move with the edits of the work list; they
  // are put back when the clipping fails.
  std::vector<int32_t> extIndex, soundIndex;
  for (auto& e : movie.externals()) extIndex.push_back(e->actionIndex);
  for (auto& s : movie.sounds()) soundIndex.push_back(s->actionIndex);
  const bool compactFlag = movie.NeedsCompacting();

  ActionList work;
  int32_t codeNew = 0;
  bool sawImage = false;
  for (auto& r : movie.actions()) {
    work.push_back(std::make_unique<ActionRecord>(*r));
    if (!sawImage && r->Type() == kScreenImage) {
      codeNew = r->Get(act::ScreenImage::Coded);
      sawImage = true;
    }
  }

  const int n = movie.Count();
  size_t j = 0;
  bool ignoredCancel = false;
  for (int i = 0; i < n && ok; ++i) {
    if (j >= work.size()) {
      ok = false;
      break;
    }
    ActionRecord& rec = *work[j];
    const int32_t type = rec.Type();
    if (type != kShiftImage)
      renderer.DrawEvent(&screen, nullptr, nullptr, nullptr, nullptr, uint32_t(i), uint32_t(i), false);
    size_t advance = 1;
    auto remove = [&] {
      (void)movie.DeleteActionFromList(work, static_cast<int>(j), false, false);  // kept types stay
      advance = 0;
    };
    switch (type) {
      case kCursorPosition: {
        using P = act::CursorPosition;
        rec.Set(P::X, I32(rec.Get(P::X) - C.l));
        rec.Set(P::Y, I32(rec.Get(P::Y) - C.t));
        break;
      }
      case kLine: {
        using L = act::Line;
        rec.Set(L::X1, I32(rec.Get(L::X1) - C.l));
        rec.Set(L::Y1, I32(rec.Get(L::Y1) - C.t));
        rec.Set(L::X2, I32(rec.Get(L::X2) - C.l));
        rec.Set(L::Y2, I32(rec.Get(L::Y2) - C.t));
        break;
      }
      case kCursorShape:
      case kRemovedCursorShape: {
        using K = act::CursorShape;
        uint32_t at = 0;
        ok = CopyPayload(in, rec.Get(K::DataOffset),
                         uint64_t(rec.Get(K::MaskSize)) + rec.Get(K::ImageSize), *out, at, buf);
        rec.Set(K::DataOffset, at);
        break;
      }
      case kScreenImage: {
        using S = act::ScreenImage;
        const Box img = FromSize(rec.Get(S::X), rec.Get(S::Y), rec.Get(S::Width), rec.Get(S::Height));
        const Box part = img.Intersect(C);
        if (part.Empty()) {
          remove();
        } else if (img.Inside(C)) {
          uint32_t at = 0;
          ok = CopyPayload(in, rec.Get(S::DataOffset), rec.Get(S::DataSize), *out, at, buf);
          rec.Set(S::DataOffset, at);
          rec.Set(S::X, I32(rec.Get(S::X) - C.l));
          rec.Set(S::Y, I32(rec.Get(S::Y) - C.t));
        } else {
          Dib32 block;
          ok = CutBlock(screen, part, block) &&
               PlaceScreenImage(movie, work, j, true, rec.Get(S::Coded) == 1, block,
                                {I32(part.l - C.l), I32(part.t - C.t)}, *out);
        }
        break;
      }
      case kMovieDescription:
        rec.Set(act::MovieDescription::ScreenWidth, I32(newW));
        rec.Set(act::MovieDescription::ScreenHeight, I32(newH));
        break;
      case kEditorInformation:
        // It overrides the description's screen size, so it must follow it.
        rec.Set(act::EditorInformation::ScreenWidth, I32(newW));
        rec.Set(act::EditorInformation::ScreenHeight, I32(newH));
        break;
      case kText: {
        using T = act::Text;
        int64_t l = int64_t(rec.Get(T::Left)) - C.l, t = int64_t(rec.Get(T::Top)) - C.t;
        int64_t w = rec.Get(T::Width), h = rec.Get(T::Height);
        auto fit = [](int64_t& pos, int64_t& len, int64_t limit) {
          if (pos < 0) pos = 0;
          if (pos + len > limit) {
            pos -= std::min(pos, pos + len - limit);
            if (pos + len > limit) len = limit;
          }
        };
        fit(l, w, newW);
        fit(t, h, newH);
        rec.Set(T::Left, I32(l));
        rec.Set(T::Top, I32(t));
        rec.Set(T::Width, I32(w));
        rec.Set(T::Height, I32(h));
        if (rec.Get(T::Callout)) {
          rec.Set(T::TipX, I32(std::clamp<int64_t>(int64_t(rec.Get(T::TipX)) - C.l, 0, newW)));
          rec.Set(T::TipY, I32(std::clamp<int64_t>(int64_t(rec.Get(T::TipY)) - C.t, 0, newH)));
          CalculateCallout(rec);
        }
        break;
      }
      case kRectangle: {
        using R = act::Rectangle;
        const Box part =
            FromSize(rec.Get(R::Left), rec.Get(R::Top), rec.Get(R::Width), rec.Get(R::Height))
                .Intersect(C);
        if (part.Empty()) {
          remove();
        } else {
          rec.Set(R::Left, I32(part.l - C.l));
          rec.Set(R::Top, I32(part.t - C.t));
          rec.Set(R::Width, I32(part.r - part.l));
          rec.Set(R::Height, I32(part.b - part.t));
        }
        break;
      }
      case kPoint:
      case kMouseClick: {
        const auto fx = type == kPoint ? act::Point::X : act::MouseClick::X;
        const auto fy = type == kPoint ? act::Point::Y : act::MouseClick::Y;
        const int64_t x = rec.Get(fx), y = rec.Get(fy);
        if (x >= C.l && x < C.r && y >= C.t && y < C.b) {
          rec.Set(fx, I32(x - C.l));
          rec.Set(fy, I32(y - C.t));
        } else {
          remove();
        }
        break;
      }
      case kShiftImage: {
        using S = act::ShiftImage;
        const int64_t sx = rec.Get(S::SrcX), sy = rec.Get(S::SrcY);
        const Box D{rec.Get(S::Left), rec.Get(S::Top), rec.Get(S::Right), rec.Get(S::Bottom)};
        const Box Dc = D.Intersect(C);
        if (Dc.Empty()) {
          remove();
          break;
        }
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
        // A source wholly inside the rectangle is copied by the kept record
        // itself. Otherwise the copied pixels become a picture of their own,
        // cut from the screen as it was before this copy.
        if (!replace && Scc.l == Sc.l && Scc.t == Sc.t && Scc.r == Sc.r && Scc.b == Sc.b) break;
        Dib32 block;
        ok = CutBlock(screen, Sc, block) &&
             PlaceScreenImage(movie, work, j, replace, codeNew == 1, block,
                              {I32(Dc.l - C.l), I32(Dc.t - C.t)}, *out);
        if (!replace) advance = 2;
        break;
      }
      case kClippingRect: {
        using K = act::ClippingRect;
        rec.Set(K::Left, 0);
        rec.Set(K::Top, 0);
        rec.Set(K::Right, I32(newW));
        rec.Set(K::Bottom, I32(newH));
        break;
      }
      default:
        break;
    }
    if (type == kShiftImage)
      renderer.DrawEvent(&screen, nullptr, nullptr, nullptr, nullptr, uint32_t(i), uint32_t(i), false);
    j += advance;
    if (progress) progress(n, i + 1, 0, 0, &ignoredCancel);
  }

  // Sound files, each once, to the end of the new data.
  std::vector<std::pair<ExternalTempFile*, uint32_t>> moved;
  for (auto& ext : movie.externals()) {
    if (!ok) break;
    if (ext->actionType != kSound) continue;
    ActionRecord* user = nullptr;
    for (auto& s : movie.sounds())
      if (s->file == ext.get() && s->actionIndex >= 0 && size_t(s->actionIndex) < work.size())
        user = work[size_t(s->actionIndex)].get();
    if (!user) continue;
    uint32_t at = 0;
    ok = CopyPayload(in, ext->dataOffset, user->Get(act::Sound::Size), *out, at, buf);
    moved.emplace_back(ext.get(), at);
    for (auto& s : movie.sounds())
      if (s->file == ext.get() && s->actionIndex >= 0 && size_t(s->actionIndex) < work.size())
        work[size_t(s->actionIndex)]->Set(act::Sound::DataOffset, at);
  }

  if (ok && !out->Close()) {
    ok = false;
    qx::SetError(err, "cannot write " + newName, errno);
  }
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
    for (size_t k = 0; k < extIndex.size() && k < movie.externals().size(); ++k)
      movie.externals()[k]->actionIndex = extIndex[k];
    for (size_t k = 0; k < soundIndex.size() && k < movie.sounds().size(); ++k)
      movie.sounds()[k]->actionIndex = soundIndex[k];
    movie.SetNeedsCompacting(compactFlag);
    LogError("%s Exit, failed; the movie is unchanged", QX_FUNC);
    return false;
  }

  for (auto& [ext, at] : moved) ext->dataOffset = at;
  movie.actions() = std::move(work);
  movie.InvalidateTimeCache();
  // A centred rectangle of half the new screen, at least 10 pixels each way.
  const int32_t w2 = std::max<int32_t>(10, I32(newW) / 2), h2 = std::max<int32_t>(10, I32(newH) / 2);
  const int32_t left = (I32(newW) - w2) / 2, top = (I32(newH) - h2) / 2;
  movie.SetClippingRect(left, top, left + w2, top + h2);
  movie.SetImagesModified(true);
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

}  // namespace qx::engine
