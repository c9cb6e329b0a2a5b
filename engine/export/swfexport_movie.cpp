// ExportSwf: the movie as a Flash movie built from its action
// records (not from rendered frames): screen images as bitmaps placed where
// they were drawn, rectangles and lines as shapes, screen copies, a moving
// cursor, text boxes, pause buttons, Flash control actions and the mixed
// sound as a streaming sound. Objects leave the display list as soon as
// later objects cover all their pixels.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <set>

#include "diagnostics/log.h"
#include "engine/export/soundmix.h"
#include "engine/export/swfexport.h"
#include "engine/export/swfwriter.h"
#include "engine/format/bitmap.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/waveeditor.h"

namespace qx::engine {

namespace {
// A record's colour (0x00BBGGRR), opaque.
swf::Rgba SwfColour(uint32_t c) { return {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}; }

struct Coverage {
  int32_t l, t, r, b;  // inclusive
  swf::ObjectPtr obj;
  int64_t visible = 0;
};

// The stream sound of the export.
struct SwfSound {
  bool mp3 = false;
  std::unique_ptr<sound::TMP3Editor> mp3ed;
  std::unique_ptr<sound::TWaveEditor> wave;
  int32_t mp3Frames = 0;
  int rate = 0, channels = 0, bits = 16, blockAlign = 0;
  int samplesPerFrame = 0;
  int64_t pos = 0;
  // The mix comes without the encoder's start delay: the first block's
  // sound starts with its frame, nothing to skip.
  int carried = 0;
  ~SwfSound() {
    if (mp3ed) mp3ed->CloseRead();
    if (wave) wave->CloseRead();
  }
};

class SwfExport {
 public:
  SwfExport(ZoPlayer& p, ZoMovie& movie, ZoFrameManager& frames, int fps, int level)
      : player_(p), movie_(movie), frames_(frames), level_(level) {
    const TPoint s = movie.GetScreenSize();
    w_ = s.x;
    h_ = s.y;
    swf_ = std::make_unique<swf::Movie>(w_ * 20, h_ * 20, fps);
  }

  int32_t w_ = 0, h_ = 0;
  ZoPlayer& player_;
  ZoMovie& movie_;
  ZoFrameManager& frames_;
  int level_;
  std::unique_ptr<swf::Movie> swf_;
  gdi::Image32 screen_;
  std::vector<Coverage*> map_;
  std::list<std::unique_ptr<Coverage>> cover_;
  std::vector<swf::ObjectPtr> objects_;
  std::vector<int32_t> sourceX_, sourceY_;
  gdi::Image32 lastCopy_;
  swf::ObjectPtr lastCopyObj_;
  int32_t lastCopyX_ = 0, lastCopyY_ = 0;
  std::vector<std::pair<swf::ObjectPtr, int32_t>> textBoxes_;
  swf::CursorImages cursors_;
  swf::ActionList actions_;
  CursorPicture cursor_;
  int32_t cx_ = 0, cy_ = 0;
  int defs_ = 0;

  bool Setup() {
    if (w_ <= 0 || h_ <= 0 || !screen_.Create(w_, h_, false, 0xFF000000u)) return false;
    map_.assign(size_t(w_) * size_t(h_), nullptr);
    objects_.assign(size_t(movie_.Count()), nullptr);
    sourceX_.assign(size_t(movie_.Count()), 0);
    sourceY_.assign(size_t(movie_.Count()), 0);
    return true;
  }

  void PlaceCursor(int f) {
    bool isNew = false;
    swf::ObjectPtr o = cursors_.Place(*swf_, cursor_, cx_, cy_, f, &isNew, level_);
    if (!o) return;
    swf_->Add(f, o);
    if (isNew) ++defs_;
  }

  void AddCoverage(int f, int32_t l, int32_t t, int32_t r, int32_t b, swf::ObjectPtr obj, bool freeObjects) {
    l = std::max(l, 0), t = std::max(t, 0);
    r = std::min(r, w_ - 1), b = std::min(b, h_ - 1);
    if (l > r || t > b) {
      // Off the screen: nothing of it is ever seen.
      if (obj) swf_->Remove(f, obj);
      return;
    }
    auto c = std::make_unique<Coverage>(Coverage{l, t, r, b, std::move(obj), 0});
    Coverage* nc = c.get();
    nc->visible = int64_t(r - l + 1) * int64_t(b - t + 1);
    std::set<Coverage*> touched;
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) {
        Coverage*& owner = map_[size_t(y) * size_t(w_) + size_t(x)];
        if (owner) {
          --owner->visible;
          touched.insert(owner);
        }
        owner = nc;
      }
    cover_.push_back(std::move(c));
    for (auto it = cover_.begin(); it != cover_.end();) {
      if ((*it)->visible == 0 && touched.count(it->get())) {
        if ((*it)->obj) swf_->Remove(f, (*it)->obj);
        (void)freeObjects;
        it = cover_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Whether drawing the image at (x, y) changes the composed screen.
  bool ImageChangesScreen(const Dib32& img, int32_t x, int32_t y) const {
    for (int32_t r = 0; r < img.height; ++r) {
      const int32_t sy = y + r;
      if (sy < 0 || sy >= h_) continue;
      const uint32_t* row = screen_.row(sy);
      for (int32_t c = 0; c < img.width; ++c) {
        const int32_t sx = x + c;
        if (sx < 0 || sx >= w_) continue;
        if ((row[sx] ^ img.At(c, r)) & 0x00FFFFFFu) return true;
      }
    }
    return false;
  }

  void DrawOnScreen(const Dib32& img, int32_t x, int32_t y) {
    for (int32_t r = 0; r < img.height; ++r) {
      const int32_t sy = y + r;
      if (sy < 0 || sy >= h_) continue;
      uint32_t* row = screen_.row(sy);
      for (int32_t c = 0; c < img.width; ++c) {
        const int32_t sx = x + c;
        if (sx >= 0 && sx < w_) row[sx] = 0xFF000000u | img.At(c, r);
      }
    }
  }

  void FillOnScreen(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t px) {
    for (int32_t y = std::max(t, 0); y < std::min(b, h_); ++y) {
      uint32_t* row = screen_.row(y);
      for (int32_t x = std::max(l, 0); x < std::min(r, w_); ++x) row[x] = px;
    }
  }

  void Pause(int f) {
    const int before = pause.definitions;
    swf::ObjectPtr b = ZoPlayer::CreatePauseButton(pause);
    defs_ += pause.definitions - before;
    if (!b) return;  // no way to play on: the movie does not stop here
    swf_->Add(f, b);
    actions_.Add(f, swf::Action::Stop());
    swf_->Remove(f + 1, b);
  }

  SwfPauseButtons pause;
};

uint32_t KeyColour(const ActionRecord& rec) {
  const uint32_t used[3] = {rec.Get(act::Text::FontColour) & 0xFFFFFFu, rec.Get(act::Text::BackColour) & 0xFFFFFFu,
                            rec.Get(act::Text::BorderColour) & 0xFFFFFFu};
  uint32_t k = 0;
  while (k == used[0] || k == used[1] || k == used[2]) ++k;
  return k;
}

}  // namespace

std::shared_ptr<swf::Object> ZoPlayer::CreatePauseButton(SwfPauseButtons& b) {
  if (!b.graphic || b.graphic->empty()) {
    LogInfo("%s Exit with NULL", QX_FUNC);
    return nullptr;
  }
  std::vector<swf::ObjectPtr> states;
  if (!b.list.empty()) {
    for (auto& s : b.list.front()) states.push_back(swf::MakeInstance(*s, 0, 0, 65534));
    LogInfo("%s Exit, button exists in list", QX_FUNC);
    return swf::MakeButton(std::move(states), 1);
  }
  const int32_t w = b.screenWidth, h = b.screenHeight;
  std::vector<uint32_t> px(size_t(w) * size_t(h), 0);
  for (int32_t y = 0; y < b.graphic->height(); ++y)
    for (int32_t x = 0; x < b.graphic->width(); ++x) {
      const int32_t sx = b.x + x, sy = b.y + y;
      if (sx >= 0 && sy >= 0 && sx < w && sy < h)
        px[size_t(sy) * size_t(w) + size_t(sx)] = 0xFF000000u | b.graphic->pixel(x, y);
    }
  std::array<swf::ObjectPtr, 4> four;
  for (int i = 0; i < 4; ++i) {
    four[size_t(i)] = swf::MakeBitmap(0, 0, w, h, px, true, b.level, 65534);
    states.push_back(four[size_t(i)]);
    ++b.definitions;
  }
  b.list.push_back(four);
  return swf::MakeButton(std::move(states), 65534);
}


bool ExportSwf(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress,
               const SwfExportOptions& options, Error* err, const char* logName) {
  ZoMovie* const movie = player.GetMovie();
  ZoFrameManager* const frames = player.GetFrameManager();
  LogInfo("%s Enter %s", logName, fileName.c_str());
  auto fail = [&](const std::string& why) {
    LogError("%s Exit, %s", logName, why.c_str());
    SetError(err, why);
    return false;
  };
  if (!movie || movie->Count() == 0) return fail("the movie has no records");
  player.StopPlay(true);
  // The export reads records, not pictures: the frame cache gives back its
  // pictures and rests meanwhile, the buffer keeps a short ring; both fill
  // again afterwards.
  struct CacheRest {
    ZoPlayer* player;
    ZoPlayer::ExportRest saved;
    ~CacheRest() { player->EndExportRest(saved, player->GetCurrentFrame()); }
  } rest{&player, player.BeginExportRest(3)};
  const int fps = options.frameRate > 0 ? options.frameRate : std::max(frames->GetFramesPerSec(), 1);
  const int32_t compressionLevel = options.compressionLevel;
  const std::vector<int32_t>* const duplicates = options.duplicates;
  SwfExport x(player, *movie, *frames, fps, compressionLevel);
  if (!x.Setup()) return fail("the movie has no screen size");
  x.pause.graphic = options.pauseGraphic;
  x.pause.x = options.pauseX;
  x.pause.y = options.pauseY;
  x.pause.screenWidth = x.w_;
  x.pause.screenHeight = x.h_;
  x.pause.level = x.level_;
  swf::Movie& swf = *x.swf_;
  TFileStream data(movie->GetDataFileName(), TFileStream::kRead);
  if (!data.IsOpen()) return fail("the movie's data cannot be read");

  const int32_t count = frames->GetNumFrames();
  if (count + 2 > 0xFFFF) return fail("the movie has more frames than SWF can hold (65535)");
  // Frames go to the file as soon as they are whole.
  Error why;
  if (!swf.Begin(fileName, &why)) return fail(why.Message());
  const int last = count + 1;
  int attached = 0;
  auto writeBefore = [&](int frame, const swf::Movie::GoOn& goOn) {
    x.actions_.AttachToMovie(swf, attached, frame);
    attached = std::max(attached, frame);
    return swf.WriteFramesBefore(frame, &why, goOn);
  };
  // First cursor.
  {
    bool found = false;
    int32_t cx = 0, cy = 0;
    x.cursor_ = movie->GetLatestCursor(0, cx, cy, false, found);
    if (count > 0) {
      x.cx_ = frames->GetFrame(0)->ptCursor.x;
      x.cy_ = frames->GetFrame(0)->ptCursor.y;
    }
    x.PlaceCursor(0);
  }
  x.actions_.Add(0, swf::Action::WaitForFrame(uint16_t(last), 0));
  x.actions_.Add(0, swf::Action::SetTarget("_level0"));
  x.actions_.Add(0, swf::Action::Play());
  x.actions_.Add(0, swf::Action::SetTarget(""));

  // Sound.
  std::string mixFile;
  std::unique_ptr<SwfSound> snd;
  if (options.withSound && !movie->sounds().empty() &&
      // Each stream block is decoded as it comes: no MP3 frame may need
      // bytes of the block before. Players start the stream's first sample
      // with frame 1: an MP3 mix comes without the encoder's delay.
      MixMovieSound(player,
                    {.soundFormat = options.soundFormat,
                     .extendToLongest = false,
                     .useBestFormat = options.bestFormat,
                     .codecId = options.codecId,
                     .compression = options.compression,
                     .bitReservoir = false,
                     .alignStart = true},
                    &mixFile)) {
    snd = std::make_unique<SwfSound>();
    bool usable = false;
    if (options.compression == 2) {
      snd->mp3 = true;
      snd->mp3ed = std::make_unique<sound::TMP3Editor>(mixFile);
      if (snd->mp3ed->IsLoaded() && snd->mp3ed->GetFrameCount(&snd->mp3Frames) && snd->mp3ed->OpenForRead()) {
        const sound::MP3FrameInfo& i = snd->mp3ed->FrameInfo();
        snd->rate = i.sampleRate;
        snd->channels = i.channelMode == 3 ? 1 : 2;
        snd->bits = 16;
        snd->blockAlign = i.sampleRate > 32000 ? 1152 : 576;
        usable = true;
        // An Info or Xing frame at the head states counts and holds no
        // sound: players would play it as a frame of silence.
        std::vector<uint8_t> head;
        const size_t tagAt = i.version == 1 ? (i.channelMode != 3 ? 36 : 21) : (i.channelMode != 3 ? 21 : 13);
        if (snd->mp3ed->ReadFrames(&head, 0, 1) > 0 && head.size() >= tagAt + 4 &&
            (std::memcmp(&head[tagAt], "Info", 4) == 0 || std::memcmp(&head[tagAt], "Xing", 4) == 0))
          snd->pos = 1;
      }
    } else {
      snd->wave = std::make_unique<sound::TWaveEditor>(mixFile);
      sound::WaveFormat f;
      if (snd->wave->IsLoaded() && snd->wave->GetFormat(&f) && snd->wave->OpenForRead() && f.blockAlign > 0) {
        snd->rate = int(f.samplesPerSec);
        snd->channels = f.channels;
        snd->bits = f.bitsPerSample;
        snd->blockAlign = f.blockAlign;
        usable = f.formatTag == sound::kWaveFormatPcm;
      }
    }
    snd->samplesPerFrame = snd->rate * (1000 / fps) / 1000;
    swf::StreamHead head{options.compression == 2 ? 2 : 1, snd->rate, snd->bits, snd->channels, snd->samplesPerFrame};
    if (usable && head.Valid()) {
      swf.SetStreamHead(1, head);
    } else {
      LogWarning("%s the mixed sound cannot go into the SWF; it stays silent", logName);
      snd.reset();
    }
  }

  std::set<int32_t> sources;
  if (duplicates)
    for (int32_t v : *duplicates)
      if (v > 0) sources.insert(v);
  const int32_t depthBits = [&] {
    const ActionRecord* d = movie->GetAction(0);
    return d ? d->Get(act::MovieDescription::ColourDepth) : 32;
  }();
  (void)depthBits;

  bool cancelled = false;
  int f = 1;
  const int32_t total = movie->Count();
  bool failed = false;
  for (int32_t i = 0; i < count && !cancelled; ++i) {
    f = i + 1;
    // Every frame before this one is whole.
    if (!writeBefore(f, {})) {
      failed = true;
      break;
    }
    if (snd) {
      std::vector<uint8_t> block;
      if (snd->mp3) {
        const int due = snd->carried + snd->samplesPerFrame;
        const int s = snd->blockAlign;
        const int n = due / s;
        const int seek = snd->carried;
        snd->carried = due - n * s;
        if (n > 0 && snd->pos < snd->mp3Frames) {
          const int take = int(std::min<int64_t>(n, snd->mp3Frames - snd->pos));
          if (snd->mp3ed->ReadFrames(&block, int32_t(snd->pos), take) > 0)
            swf.AddStreamBlock(f, std::move(block), 2, n * s, seek);
          snd->pos += n;
        }
      } else {
        const size_t bytes = size_t(snd->samplesPerFrame) * size_t(snd->blockAlign);
        block.resize(bytes);
        const int32_t got =
            snd->wave->ReadData(block.data(), int32_t(snd->pos * snd->blockAlign), int32_t(bytes));
        snd->pos += snd->samplesPerFrame;
        if (got > 0) {
          block.resize(size_t(got));
          swf.AddStreamBlock(f, std::move(block), 1, snd->samplesPerFrame, 0);
        }
      }
    }
    const ZOFRAME_INFO* fi = frames->GetFrame(i);
    if (!fi || fi->IsDummy()) continue;
    for (int32_t a = fi->nFirstAction; a < fi->nEndAction; ++a) {
      const ActionRecord* rec = movie->GetAction(a);
      if (!rec) continue;
      switch (rec->Type()) {
        case kCursorPosition:
          x.cx_ = rec->Get(act::CursorPosition::X);
          x.cy_ = rec->Get(act::CursorPosition::Y);
          x.PlaceCursor(f);
          break;
        case kCursorShape: {
          CursorPicture pic;
          if (LoadCursorPicture(data, *rec, pic)) {
            x.cursor_ = std::move(pic);
            x.PlaceCursor(f);
          }
          break;
        }
        case kScreenImage: {
          const int32_t iw = rec->Get(act::ScreenImage::Width), ih = rec->Get(act::ScreenImage::Height);
          const int32_t ix = rec->Get(act::ScreenImage::X), iy = rec->Get(act::ScreenImage::Y);
          if (options.preview && int64_t(iw) * ih < options.previewThreshold) {
            // Not drawn: it covers nothing (a single column, so that
            // nothing under it leaves the stage).
            x.AddCoverage(f, ix, iy, ix, iy + ih - 1, nullptr, !duplicates);
            break;
          }
          Dib32 img;
          if (ReadScreenImage(data, *rec, img) != ScreenImageStatus::kOk || img.Empty()) break;
          const int32_t dup = duplicates && size_t(a) < duplicates->size() ? (*duplicates)[size_t(a)] : 0;
          swf::ObjectPtr obj;
          if (dup > 0 && dup < a && x.objects_[size_t(dup)]) {
            if (!x.ImageChangesScreen(img, ix, iy)) break;
            x.DrawOnScreen(img, ix, iy);
            obj = swf::MakeInstance(*x.objects_[size_t(dup)], (ix - x.sourceX_[size_t(dup)]) * 20,
                                    (iy - x.sourceY_[size_t(dup)]) * 20, 1);
          } else {
            // A duplicate whose source was not made is exported as itself.
            if (!sources.count(a) && !x.ImageChangesScreen(img, ix, iy)) break;
            x.DrawOnScreen(img, ix, iy);
            std::vector<uint32_t> px(size_t(img.width) * size_t(img.height));
            for (int32_t r = 0; r < img.height; ++r)
              for (int32_t c = 0; c < img.width; ++c)
                px[size_t(r) * size_t(img.width) + size_t(c)] = img.At(c, r) & 0x00FFFFFFu;
            obj = swf::MakeBitmap(ix, iy, img.width, img.height, std::move(px), false, compressionLevel, 1);
            ++x.defs_;
          }
          x.objects_[size_t(a)] = obj;
          x.sourceX_[size_t(a)] = ix;
          x.sourceY_[size_t(a)] = iy;
          swf.Add(f, obj);
          x.AddCoverage(f, ix, iy, ix + img.width - 1, iy + img.height - 1, obj, !duplicates);
          break;
        }
        case kBookmark:
          if (rec->Get(act::Bookmark::Pause)) x.Pause(f);
          break;
        case kText: {
          const int32_t bl = rec->Get(act::Text::Left), bt = rec->Get(act::Text::Top);
          const int32_t bw = rec->Get(act::Text::Width), bh = rec->Get(act::Text::Height);
          int32_t left = bl, top = bt, w = bw, h = bh, ox = 0, oy = 0;
          const bool callout = rec->Get(act::Text::Callout) != 0;
          if (callout) {
            const int32_t tx = rec->Get(act::Text::TipX), ty = rec->Get(act::Text::TipY);
            if (tx < bl) left = tx, w = bl - tx + bw, ox = w - bw;
            else if (tx > bl + bw) w = tx - bl;
            if (ty < bt) top = ty, h = bt - ty + bh, oy = h - bh;
            else if (ty > bt + bh) h = ty - bt;
          }
          if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26)) break;
          const bool transparent = !rec->Get(act::Text::Solid) || callout || rec->Get(act::Text::Rounded);
          const uint32_t key = transparent ? gdi::PixelFromColorRef(KeyColour(*rec)) : 0xFF000000u;
          gdi::Image32 bmp;
          if (!bmp.Create(w, h, false, key)) break;
          player.DrawTextBox(bmp, *rec, false, false, oy, ox);
          std::vector<uint32_t> px(size_t(w) * size_t(h));
          for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
              const uint32_t p = bmp.pixel(c, r);
              px[size_t(r) * size_t(w) + size_t(c)] =
                  transparent && ((p ^ key) & 0xFFFFFFu) == 0 ? 0u : (0xFF000000u | p);
            }
          swf::ObjectPtr obj = swf::MakeBitmap(left, top, w, h, std::move(px), transparent, compressionLevel, 65534);
          swf.Add(f, obj);
          ++x.defs_;
          x.textBoxes_.push_back({obj, rec->Get(act::Text::Id)});
          if (rec->Get(act::Text::Pause)) x.Pause(f);
          break;
        }
        case kRemoveText: {
          const int32_t id = rec->Get(act::RemoveText::Id);
          std::erase_if(x.textBoxes_, [&](const auto& t) {
            if (t.second != id) return false;
            swf.Remove(f, t.first);
            return true;
          });
          break;
        }
        case kRectangle: {
          uint32_t c = rec->Get(act::Rectangle::Colour);
          if (c == act::Rectangle::kButtonFace) c = gdi::kButtonFaceColor;
          const int32_t l = rec->Get(act::Rectangle::Left), t = rec->Get(act::Rectangle::Top);
          const int32_t rw = rec->Get(act::Rectangle::Width), rh = rec->Get(act::Rectangle::Height);
          if (rw <= 0 || rh <= 0) break;
          x.FillOnScreen(l, t, l + rw, t + rh, gdi::PixelFromColorRef(c));
          swf::ObjectPtr obj = swf::MakeRectangle(l, t, l + rw, t + rh, SwfColour(c), 1);
          swf.Add(f, obj);
          ++x.defs_;
          x.AddCoverage(f, l, t, l + rw - 1, t + rh - 1, obj, !duplicates);
          break;
        }
        case kLine: {
          const uint32_t c = rec->Get(act::Line::Colour);
          int32_t x1 = rec->Get(act::Line::X1), y1 = rec->Get(act::Line::Y1);
          int32_t x2 = rec->Get(act::Line::X2), y2 = rec->Get(act::Line::Y2);
          swf::ObjectPtr obj;
          if (x1 == x2 || y1 == y2) {
            // As drawn: the end pixel is left out.
            if (x1 == x2 && y1 != y2) y2 += y2 > y1 ? -1 : 1;
            if (y1 == y2 && x1 != x2) x2 += x2 > x1 ? -1 : 1;
            const int32_t l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
            obj = swf::MakeRectangle(l, t, r + 1, b + 1, SwfColour(c), 1);
            swf.Add(f, obj);
            x.AddCoverage(f, l, t, r, b, obj, !duplicates);
          } else {
            obj = swf::MakeLine(x1, y1, x2, y2, SwfColour(c), 1);
            swf.Add(f, obj);
          }
          ++x.defs_;
          break;
        }
        case kFlashControl:
          x.actions_.AddFlashControl(f, *rec);
          break;
        case kShiftImage: {
          const int32_t sx = rec->Get(act::ShiftImage::SrcX), sy = rec->Get(act::ShiftImage::SrcY);
          const int32_t l = rec->Get(act::ShiftImage::Left), t = rec->Get(act::ShiftImage::Top);
          const int32_t r = rec->Get(act::ShiftImage::Right), b = rec->Get(act::ShiftImage::Bottom);
          const int32_t cw = r - l, ch = b - t;
          if (cw <= 0 || ch <= 0 || int64_t(cw) * ch > int64_t(x.w_) * x.h_) break;
          gdi::Image32 copy;
          if (!copy.Create(cw, ch, false, 0xFF000000u)) break;
          gdi::BitBlt(copy, {0, 0, cw, ch}, x.screen_, sx, sy);
          gdi::BitBlt(x.screen_, {l, t, cw, ch}, copy, 0, 0);
          swf::ObjectPtr obj;
          const bool same = !x.lastCopy_.empty() && x.lastCopy_.width() == cw && x.lastCopy_.height() == ch &&
                            std::memcmp(x.lastCopy_.bits(), copy.bits(), copy.byteSize()) == 0;
          if (same && x.lastCopyObj_) {
            obj = swf::MakeInstance(*x.lastCopyObj_, (l - x.lastCopyX_) * 20, (t - x.lastCopyY_) * 20, 1);
          } else {
            std::vector<uint32_t> px(size_t(cw) * size_t(ch));
            for (int32_t yy = 0; yy < ch; ++yy)
              for (int32_t xx = 0; xx < cw; ++xx) px[size_t(yy) * size_t(cw) + size_t(xx)] = copy.pixel(xx, yy) & 0xFFFFFFu;
            obj = swf::MakeBitmap(l, t, cw, ch, std::move(px), false, compressionLevel, 1);
            x.lastCopy_ = std::move(copy);
            x.lastCopyObj_ = obj;
            x.lastCopyX_ = l;
            x.lastCopyY_ = t;
            ++x.defs_;
          }
          x.objects_[size_t(a)] = obj;
          swf.Add(f, obj);
          x.AddCoverage(f, l, t, r - 1, b - 1, obj, !duplicates);
          break;
        }
        default:
          break;
      }
      if (progress) {
        bool cancel = false;
        progress(total, a, x.defs_, int64_t(x.cover_.size()), &cancel);
        if (cancel) {
          cancelled = true;
          break;
        }
      }
    }
  }
  snd.reset();
  if (!mixFile.empty()) unlink(mixFile.c_str());
  if (failed) return fail(why.Message());
  if (cancelled) {
    // The unfinished file goes with the writer.
    LogInfo("%s Exit, cancelled", logName);
    return true;
  }
  x.actions_.Add(last, swf::Action::Stop());
  // The rest of the file: the bar stays short of full until the file is
  // whole under its name, and the user may still cancel.
  auto report = [&](int64_t done) {
    if (!progress) return true;
    bool cancel = false;
    progress(total, done, x.defs_, int64_t(x.cover_.size()), &cancel);
    cancelled = cancel;
    return !cancel;
  };
  auto goOn = [&] { return report(total - 1); };
  x.actions_.AttachToMovie(swf, attached);
  if (!swf.Finish(&why, goOn)) {
    if (cancelled) {
      LogInfo("%s Exit, cancelled while writing", logName);
      return true;
    }
    return fail(why.Message());
  }
  if (!report(total)) {
    unlink(fileName.c_str());
    LogInfo("%s Exit, cancelled at the end", logName);
    return true;
  }
  LogInfo("%s Exit, %d definitions", logName, x.defs_);
  return true;
}

}  // namespace qx::engine
