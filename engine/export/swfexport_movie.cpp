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

// A screen rectangle drawn by one display-list object. visible counts its pixels not yet drawn
// over by later coverages; when it reaches 0 the object is removed.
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
  // The number of frames in the MP3 mix.
  int32_t mp3Frames = 0;
  // blockAlign holds samples per MP3 frame for an MP3 mix, and bytes per sample frame for a wave
  // mix.
  int rate = 0, channels = 0, bits = 16, blockAlign = 0;
  int samplesPerFrame = 0;
  // The next MP3 frame to read, or the next wave sample frame.
  int64_t pos = 0;
  // The mix comes without the encoder's start delay: the first block's
  // sound starts with its frame, nothing to skip.
  int carried = 0;
  // Closes whichever reader was made.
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
    // The stage is the screen size in twips, e.g. 800x600 pixels gives 16000x12000.
    swf_ = std::make_unique<swf::Movie>(w_ * 20, h_ * 20, fps);
  }

  int32_t w_ = 0, h_ = 0;
  ZoPlayer& player_;
  ZoMovie& movie_;
  ZoFrameManager& frames_;
  int level_;
  std::unique_ptr<swf::Movie> swf_;
  // A copy of the composed screen, used to skip images that change nothing and as the source of
  // screen copies.
  gdi::Image32 screen_;
  // One entry per screen pixel: the coverage that drew it last, or null.
  std::vector<Coverage*> map_;
  // Owns the coverages; a list keeps the addresses held in map_ valid when others are erased.
  std::list<std::unique_ptr<Coverage>> cover_;
  // Indexed by action record: the object made for it, so that duplicates can be placed as
  // instances.
  std::vector<swf::ObjectPtr> objects_;
  std::vector<int32_t> sourceX_, sourceY_;
  gdi::Image32 lastCopy_;
  swf::ObjectPtr lastCopyObj_;
  int32_t lastCopyX_ = 0, lastCopyY_ = 0;
  // Placed text boxes with their ids, for RemoveText.
  std::vector<std::pair<swf::ObjectPtr, int32_t>> textBoxes_;
  swf::CursorImages cursors_;
  swf::ActionList actions_;
  CursorPicture cursor_;
  int32_t cx_ = 0, cy_ = 0;
  // Definitions made so far, reported to the progress callback.
  int defs_ = 0;

  // Must run before any record is exported, since it sizes the pixel map and the per-record
  // arrays; it fails on a non-positive screen size. The screen starts opaque black.
  [[nodiscard]] bool Setup() {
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
    // A repeat of a known picture counts no definition.
    if (isNew) ++defs_;
  }

  // The rectangle is clipped to the screen. Each pixel it takes lowers the visible count of that
  // pixel's previous owner; afterwards, every touched coverage left with nothing visible is
  // removed from frame f and freed. A 10x10 image wholly drawn over by a later 20x20 one leaves
  // this way.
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
    // The new coverage is never at 0 here, since its own count is not lowered in this call.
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
    // Only the RGB bits are compared, and pixels off the screen are ignored, so an image wholly
    // off the screen changes nothing.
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

  // Right and bottom are exclusive.
  void FillOnScreen(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t px) {
    for (int32_t y = std::max(t, 0); y < std::min(b, h_); ++y) {
      uint32_t* row = screen_.row(y);
      for (int32_t x = std::max(l, 0); x < std::min(r, w_); ++x) row[x] = px;
    }
  }

  void Pause(int f) {
    // The button may add definitions only on its first call, so they are counted by the
    // difference.
    const int before = pause.definitions;
    swf::ObjectPtr b = ZoPlayer::CreatePauseButton(pause);
    defs_ += pause.definitions - before;
    if (!b) return;  // no way to play on: the movie does not stop here
    // The button shows in frame f together with a Stop, and leaves in frame f + 1.
    swf_->Add(f, b);
    actions_.Add(f, swf::Action::Stop());
    swf_->Remove(f + 1, b);
  }

  SwfPauseButtons pause;
};

// The smallest colour value that none of the font, back and border colours uses, so it can mark
// transparent pixels; e.g. 0, 1 and 5 give 2.
uint32_t KeyColour(const ActionRecord& rec) {
  const uint32_t used[3] = {rec.Get(act::Text::FontColour) & 0xFFFFFFu, rec.Get(act::Text::BackColour) & 0xFFFFFFu,
                            rec.Get(act::Text::BorderColour) & 0xFFFFFFu};
  uint32_t k = 0;
  while (k == used[0] || k == used[1] || k == used[2]) ++k;
  return k;
}

}  // namespace

// The first call draws the graphic, clipped to the screen, onto a transparent screen-sized bitmap,
// defines it four times as the button states and keeps them in b.list. Later calls build a button
// from instances of those four states and add no definitions. A missing or empty graphic gives
// null.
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


namespace {

// One run of the export: the steps below in the order they happen, over the
// state they share.
class SwfRun {
 public:
  SwfRun(ZoPlayer& player, SwfExport& x, const ProgressCallback& progress, const SwfExportOptions& options,
         Error* err, const char* logName)
      : player_(player),
        movie_(x.movie_),
        frames_(x.frames_),
        x_(x),
        swf_(*x.swf_),
        progress_(progress),
        options_(options),
        duplicates_(options.duplicates),
        err_(err),
        logName_(logName),
        total_(x.movie_.Count()) {}

  bool Fail(const std::string& why) {
    LogError("%s Exit, %s", logName_, why.c_str());
    SetError(err_, why);
    return false;
  }

  // Order matters: the pause setup precedes any Pause, the data stream precedes any record read,
  // and the first cursor and start actions go into frame 0 before the record frames.
  bool Run(const std::string& fileName, int fps) {
    SetUpPauseButtons();
    data_ = std::make_unique<TFileStream>(movie_.GetDataFileName(), TFileStream::kRead);
    if (!data_->IsOpen()) return Fail("the movie's data cannot be read");
    count_ = frames_.GetNumFrames();
    // SWF frame 0 holds the start actions, movie frames go to 1 through count_, and count_ + 1
    // holds the final Stop; so 65533 movie frames is the most accepted.
    if (count_ + 2 > 0xFFFF) return Fail("the movie has more frames than SWF can hold (65535)");
    // Frames go to the file as soon as they are whole.
    if (!swf_.Begin(fileName, &why_)) return Fail(why_.Message());
    last_ = count_ + 1;
    PlaceFirstCursor();
    AddStartActions();
    OpenSound(fps);
    FindSources();
    const bool written = ExportFrames();
    // The sound readers close before the temporary mix file is deleted, and it is deleted on every
    // path.
    snd_.reset();
    if (!mixFile_.empty()) unlink(mixFile_.c_str());
    if (!written) return Fail(why_.Message());
    if (cancelled_) {
      // The unfinished file goes with the writer.
      LogInfo("%s Exit, cancelled", logName_);
      return true;
    }
    return FinishFile(fileName);
  }

 private:
  void SetUpPauseButtons() {
    x_.pause.graphic = options_.pauseGraphic;
    x_.pause.x = options_.pauseX;
    x_.pause.y = options_.pauseY;
    x_.pause.screenWidth = x_.w_;
    x_.pause.screenHeight = x_.h_;
    x_.pause.level = x_.level_;
  }

  // Attaches the actions of the frames before `frame` and writes them.
  bool WriteBefore(int frame, const swf::Movie::GoOn& goOn) {
    // Only frames not yet attached are attached; attached_ never goes back.
    x_.actions_.AttachToMovie(swf_, attached_, frame);
    attached_ = std::max(attached_, frame);
    return swf_.WriteFramesBefore(frame, &why_, goOn);
  }

  void PlaceFirstCursor() {
    bool found = false;
    int32_t cx = 0, cy = 0;
    x_.cursor_ = movie_.GetLatestCursor(0, cx, cy, false, found);
    if (count_ > 0) {
      // Frame 0's cursor position; with no frames the cursor stays at (0,0).
      x_.cx_ = frames_.GetFrame(0)->ptCursor.x;
      x_.cy_ = frames_.GetFrame(0)->ptCursor.y;
    }
    x_.PlaceCursor(0);
  }

  void AddStartActions() {
    // Frame 0 waits until the final frame has loaded, then plays _level0; SetTarget("") resets the
    // target.
    x_.actions_.Add(0, swf::Action::WaitForFrame(uint16_t(last_), 0));
    x_.actions_.Add(0, swf::Action::SetTarget("_level0"));
    x_.actions_.Add(0, swf::Action::Play());
    x_.actions_.Add(0, swf::Action::SetTarget(""));
  }

  // The mixed sound as a stream; without it when it cannot be made or read.
  void OpenSound(int fps) {
    if (!options_.withSound || movie_.sounds().empty() ||
        // Each stream block is decoded as it comes: no MP3 frame may need
        // bytes of the block before. Players start the stream's first sample
        // with frame 1: an MP3 mix comes without the encoder's delay.
        !MixMovieSound(player_,
                       {.soundFormat = options_.soundFormat,
                        .extendToLongest = false,
                        .useBestFormat = options_.bestFormat,
                        .codecId = options_.codecId,
                        .compression = options_.compression,
                        .bitReservoir = false,
                        .alignStart = true},
                       &mixFile_))
      return;
    snd_ = std::make_unique<SwfSound>();
    const bool usable = options_.compression == 2 ? OpenMp3Mix() : OpenWaveMix();
    // Whole ms per frame come first: at 44100 Hz and 15 fps, 1000 / 15 = 66, so 44100 * 66 / 1000
    // = 2910 samples per frame.
    snd_->samplesPerFrame = snd_->rate * (1000 / fps) / 1000;
    swf::StreamHead head{options_.compression == 2 ? 2 : 1, snd_->rate, snd_->bits, snd_->channels,
                         snd_->samplesPerFrame};
    if (usable && head.Valid()) {
      // The head goes on SWF frame 1, the frame of the first block.
      swf_.SetStreamHead(1, head);
    } else {
      LogWarning("%s the mixed sound cannot go into the SWF; it stays silent", logName_);
      snd_.reset();
    }
  }

  [[nodiscard]] bool OpenMp3Mix() {
    SwfSound& s = *snd_;
    s.mp3 = true;
    s.mp3ed = std::make_unique<sound::TMP3Editor>(mixFile_);
    if (!s.mp3ed->IsLoaded() || !s.mp3ed->GetFrameCount(&s.mp3Frames) || !s.mp3ed->OpenForRead()) return false;
    const sound::MP3FrameInfo& i = s.mp3ed->FrameInfo();
    s.rate = i.sampleRate;
    // Channel mode 3 is mono; every other mode is read as two channels.
    s.channels = i.channelMode == 3 ? 1 : 2;
    s.bits = 16;
    s.blockAlign = i.sampleRate > 32000 ? 1152 : 576;
    // An Info or Xing frame at the head states counts and holds no
    // sound: players would play it as a frame of silence.
    std::vector<uint8_t> head;
    // The tag sits after the frame header and side information: 36 or 21 bytes in for version 1
    // stereo or mono, 21 or 13 otherwise.
    const size_t tagAt = i.version == 1 ? (i.channelMode != 3 ? 36 : 21) : (i.channelMode != 3 ? 21 : 13);
    if (s.mp3ed->ReadFrames(&head, 0, 1) > 0 && head.size() >= tagAt + 4 &&
        (std::memcmp(&head[tagAt], "Info", 4) == 0 || std::memcmp(&head[tagAt], "Xing", 4) == 0))
      s.pos = 1;
    return true;
  }

  [[nodiscard]] bool OpenWaveMix() {
    SwfSound& s = *snd_;
    s.wave = std::make_unique<sound::TWaveEditor>(mixFile_);
    sound::WaveFormat f;
    // A block alignment of 0 would put every read at position 0.
    if (!s.wave->IsLoaded() || !s.wave->GetFormat(&f) || !s.wave->OpenForRead() || f.blockAlign == 0) return false;
    s.rate = int(f.samplesPerSec);
    s.channels = f.channels;
    s.bits = f.bitsPerSample;
    s.blockAlign = f.blockAlign;
    return f.formatTag == sound::kWaveFormatPcm;
  }

  // Screen images that a later duplicate names.
  void FindSources() {
    if (duplicates_)
      for (int32_t v : *duplicates_)
        if (v > 0) sources_.insert(v);
  }

  // False when a frame could not be written (the reason in why_); a cancel
  // ends the loop with true.
  [[nodiscard]] bool ExportFrames() {
    // Movie frame i becomes SWF frame i + 1, and every earlier frame is written before frame f
    // gets content, so the file grows as the export goes.
    for (int32_t i = 0; i < count_ && !cancelled_; ++i) {
      const int f = i + 1;
      // Every frame before this one is whole.
      if (!WriteBefore(f, {})) return false;
      // Dummy frames still get their sound block, which keeps the stream in time.
      if (snd_) AddSoundBlock(f);
      const ZOFRAME_INFO* fi = frames_.GetFrame(i);
      if (!fi || fi->IsDummy()) continue;
      for (int32_t a = fi->nFirstAction; a < fi->nEndAction; ++a) {
        const ActionRecord* rec = movie_.GetAction(a);
        if (!rec) continue;
        ExportRecord(f, a, *rec);
        if (progress_) {
          bool cancel = false;
          // Reports the record index out of all records, with the definitions and live coverages.
          progress_(total_, a, x_.defs_, int64_t(x_.cover_.size()), &cancel);
          if (cancel) {
            cancelled_ = true;
            break;
          }
        }
      }
    }
    return true;
  }

  void AddSoundBlock(int f) {
    SwfSound& s = *snd_;
    std::vector<uint8_t> block;
    if (s.mp3) {
      // carried counts samples due but not yet sent. With 2910 samples per frame and 1152 per MP3
      // frame: frame 1 is due 2910 and sends 2 frames, carrying 606; frame 2 is due 3516 and sends
      // 3, carrying 60.
      const int due = s.carried + s.samplesPerFrame;
      const int size = s.blockAlign;
      const int n = due / size;
      const int seek = s.carried;
      s.carried = due - n * size;
      if (n > 0 && s.pos < s.mp3Frames) {
        const int take = int(std::min<int64_t>(n, s.mp3Frames - s.pos));
        if (s.mp3ed->ReadFrames(&block, int32_t(s.pos), take) > 0)
          swf_.AddStreamBlock(f, std::move(block), 2, n * size, seek);
        // pos advances by n even when fewer frames were left, so once past the end no more blocks
        // are added.
        s.pos += n;
      }
      return;
    }
    const size_t bytes = size_t(s.samplesPerFrame) * size_t(s.blockAlign);
    block.resize(bytes);
    // A short read near the end sends what was read; past the data nothing is sent.
    const int32_t got = s.wave->ReadData(block.data(), int32_t(s.pos * s.blockAlign), int32_t(bytes));
    s.pos += s.samplesPerFrame;
    if (got > 0) {
      block.resize(size_t(got));
      swf_.AddStreamBlock(f, std::move(block), 1, s.samplesPerFrame, 0);
    }
  }

  void ExportRecord(int f, int32_t a, const ActionRecord& rec) {
    // Record types without a case add nothing.
    switch (rec.Type()) {
      case kCursorPosition:
        x_.cx_ = rec.Get(act::CursorPosition::X);
        x_.cy_ = rec.Get(act::CursorPosition::Y);
        x_.PlaceCursor(f);
        break;
      case kCursorShape: {
        CursorPicture pic;
        // A shape that fails to load keeps the previous cursor.
        if (LoadCursorPicture(*data_, rec, pic)) {
          x_.cursor_ = std::move(pic);
          x_.PlaceCursor(f);
        }
        break;
      }
      case kScreenImage:
        AddScreenImage(f, a, rec);
        break;
      case kBookmark:
        if (rec.Get(act::Bookmark::Pause)) x_.Pause(f);
        break;
      case kText:
        AddTextBox(f, rec);
        break;
      case kRemoveText:
        RemoveTextBoxes(f, rec.Get(act::RemoveText::Id));
        break;
      case kRectangle:
        AddRectangle(f, rec);
        break;
      case kLine:
        AddLine(f, rec);
        break;
      case kFlashControl:
        x_.actions_.AddFlashControl(f, rec);
        break;
      case kShiftImage:
        AddScreenCopy(f, a, rec);
        break;
      default:
        break;
    }
  }

  void AddScreenImage(int f, int32_t a, const ActionRecord& rec) {
    const int32_t iw = rec.Get(act::ScreenImage::Width), ih = rec.Get(act::ScreenImage::Height);
    const int32_t ix = rec.Get(act::ScreenImage::X), iy = rec.Get(act::ScreenImage::Y);
    // With threshold 1000, a 30x30 image (900) is left out and a 40x25 one (1000) is kept.
    if (options_.preview && int64_t(iw) * ih < options_.previewThreshold) {
      // Not drawn: it covers nothing (a single column, so that
      // nothing under it leaves the stage).
      x_.AddCoverage(f, ix, iy, ix, iy + ih - 1, nullptr, !duplicates_);
      return;
    }
    Dib32 img;
    if (ReadScreenImage(*data_, rec, img) != ScreenImageStatus::kOk || img.Empty()) return;
    // dup is used only when it names an earlier record whose object was made; otherwise the image
    // becomes a bitmap of its own.
    const int32_t dup = duplicates_ && size_t(a) < duplicates_->size() ? (*duplicates_)[size_t(a)] : 0;
    swf::ObjectPtr obj;
    if (dup > 0 && dup < a && x_.objects_[size_t(dup)]) {
      // When the screen is unchanged nothing is placed and the record keeps no object, so later
      // duplicates of it become bitmaps of their own.
      if (!x_.ImageChangesScreen(img, ix, iy)) return;
      x_.DrawOnScreen(img, ix, iy);
      // The instance is moved in twips by the distance from where its source was placed.
      obj = swf::MakeInstance(*x_.objects_[size_t(dup)], (ix - x_.sourceX_[size_t(dup)]) * 20,
                              (iy - x_.sourceY_[size_t(dup)]) * 20, 1);
    } else {
      // A duplicate whose source was not made is exported as itself.
      if (!sources_.count(a) && !x_.ImageChangesScreen(img, ix, iy)) return;
      x_.DrawOnScreen(img, ix, iy);
      std::vector<uint32_t> px(size_t(img.width) * size_t(img.height));
      for (int32_t r = 0; r < img.height; ++r)
        for (int32_t c = 0; c < img.width; ++c)
          px[size_t(r) * size_t(img.width) + size_t(c)] = img.At(c, r) & 0x00FFFFFFu;
      obj = swf::MakeBitmap(ix, iy, img.width, img.height, std::move(px), false, options_.compressionLevel, 1);
      ++x_.defs_;
    }
    x_.objects_[size_t(a)] = obj;
    x_.sourceX_[size_t(a)] = ix;
    x_.sourceY_[size_t(a)] = iy;
    swf_.Add(f, obj);
    x_.AddCoverage(f, ix, iy, ix + img.width - 1, iy + img.height - 1, obj, !duplicates_);
  }

  void AddTextBox(int f, const ActionRecord& rec) {
    const int32_t bl = rec.Get(act::Text::Left), bt = rec.Get(act::Text::Top);
    const int32_t bw = rec.Get(act::Text::Width), bh = rec.Get(act::Text::Height);
    int32_t left = bl, top = bt, w = bw, h = bh, ox = 0, oy = 0;
    const bool callout = rec.Get(act::Text::Callout) != 0;
    // A callout's box grows to reach its tip: box left 100 and width 50 with the tip at x 80 give
    // left 80, width 70 and offset 20; a tip at x 200 gives width 100.
    if (callout) {
      const int32_t tx = rec.Get(act::Text::TipX), ty = rec.Get(act::Text::TipY);
      if (tx < bl) left = tx, w = bl - tx + bw, ox = w - bw;
      else if (tx > bl + bw) w = tx - bl;
      if (ty < bt) top = ty, h = bt - ty + bh, oy = h - bh;
      else if (ty > bt + bh) h = ty - bt;
    }
    // Boxes over 2^26 pixels are skipped.
    if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26)) return;
    const bool transparent = !rec.Get(act::Text::Solid) || callout || rec.Get(act::Text::Rounded);
    // The key colour fills the background, and pixels still equal to it after drawing become
    // transparent.
    const uint32_t key = transparent ? gdi::PixelFromColorRef(KeyColour(rec)) : 0xFF000000u;
    gdi::Image32 bmp;
    if (!bmp.Create(w, h, false, key)) return;
    player_.DrawTextBox(bmp, rec, false, false, oy, ox);
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        const uint32_t p = bmp.pixel(c, r);
        px[size_t(r) * size_t(w) + size_t(c)] = transparent && ((p ^ key) & 0xFFFFFFu) == 0 ? 0u : (0xFF000000u | p);
      }
    swf::ObjectPtr obj = swf::MakeBitmap(left, top, w, h, std::move(px), transparent, options_.compressionLevel, 65534);
    swf_.Add(f, obj);
    ++x_.defs_;
    // Text boxes get no coverage, so only a RemoveText with their id takes them off.
    x_.textBoxes_.push_back({obj, rec.Get(act::Text::Id)});
    if (rec.Get(act::Text::Pause)) x_.Pause(f);
  }

  void RemoveTextBoxes(int f, int32_t id) {
    // Every box with the id leaves frame f.
    std::erase_if(x_.textBoxes_, [&](const auto& t) {
      if (t.second != id) return false;
      swf_.Remove(f, t.first);
      return true;
    });
  }

  void AddRectangle(int f, const ActionRecord& rec) {
    uint32_t c = rec.Get(act::Rectangle::Colour);
    if (c == act::Rectangle::kButtonFace) c = gdi::kButtonFaceColor;
    const int32_t l = rec.Get(act::Rectangle::Left), t = rec.Get(act::Rectangle::Top);
    const int32_t rw = rec.Get(act::Rectangle::Width), rh = rec.Get(act::Rectangle::Height);
    // Right and bottom are exclusive for the fill and the shape, so the coverage ends one pixel
    // short.
    if (rw <= 0 || rh <= 0) return;
    x_.FillOnScreen(l, t, l + rw, t + rh, gdi::PixelFromColorRef(c));
    swf::ObjectPtr obj = swf::MakeRectangle(l, t, l + rw, t + rh, SwfColour(c), 1);
    swf_.Add(f, obj);
    ++x_.defs_;
    x_.AddCoverage(f, l, t, l + rw - 1, t + rh - 1, obj, !duplicates_);
  }

  void AddLine(int f, const ActionRecord& rec) {
    const uint32_t c = rec.Get(act::Line::Colour);
    int32_t x1 = rec.Get(act::Line::X1), y1 = rec.Get(act::Line::Y1);
    int32_t x2 = rec.Get(act::Line::X2), y2 = rec.Get(act::Line::Y2);
    swf::ObjectPtr obj;
    // Horizontal and vertical lines become 1-pixel-wide rectangles that cover pixels; any other
    // line becomes a line shape that covers nothing.
    if (x1 == x2 || y1 == y2) {
      // As drawn: the end pixel is left out.
      if (x1 == x2 && y1 != y2) y2 += y2 > y1 ? -1 : 1;
      if (y1 == y2 && x1 != x2) x2 += x2 > x1 ? -1 : 1;
      const int32_t l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
      obj = swf::MakeRectangle(l, t, r + 1, b + 1, SwfColour(c), 1);
      swf_.Add(f, obj);
      x_.AddCoverage(f, l, t, r, b, obj, !duplicates_);
    } else {
      obj = swf::MakeLine(x1, y1, x2, y2, SwfColour(c), 1);
      swf_.Add(f, obj);
    }
    ++x_.defs_;
  }

  // A part of the screen copied elsewhere; the same copy again is placed
  // again instead of being defined anew.
  void AddScreenCopy(int f, int32_t a, const ActionRecord& rec) {
    const int32_t sx = rec.Get(act::ShiftImage::SrcX), sy = rec.Get(act::ShiftImage::SrcY);
    const int32_t l = rec.Get(act::ShiftImage::Left), t = rec.Get(act::ShiftImage::Top);
    const int32_t r = rec.Get(act::ShiftImage::Right), b = rec.Get(act::ShiftImage::Bottom);
    // Right and bottom are exclusive, so the copy is cw by ch pixels.
    const int32_t cw = r - l, ch = b - t;
    if (cw <= 0 || ch <= 0 || int64_t(cw) * ch > int64_t(x_.w_) * x_.h_) return;
    gdi::Image32 copy;
    if (!copy.Create(cw, ch, false, 0xFF000000u)) return;
    // Going through a separate image lets source and destination overlap.
    gdi::BitBlt(copy, {0, 0, cw, ch}, x_.screen_, sx, sy);
    gdi::BitBlt(x_.screen_, {l, t, cw, ch}, copy, 0, 0);
    swf::ObjectPtr obj;
    // Only the last copy is compared, so a copy matching an older one is defined again.
    const bool same = !x_.lastCopy_.empty() && x_.lastCopy_.width() == cw && x_.lastCopy_.height() == ch &&
                      std::memcmp(x_.lastCopy_.bits(), copy.bits(), copy.byteSize()) == 0;
    if (same && x_.lastCopyObj_) {
      obj = swf::MakeInstance(*x_.lastCopyObj_, (l - x_.lastCopyX_) * 20, (t - x_.lastCopyY_) * 20, 1);
    } else {
      std::vector<uint32_t> px(size_t(cw) * size_t(ch));
      for (int32_t yy = 0; yy < ch; ++yy)
        for (int32_t xx = 0; xx < cw; ++xx) px[size_t(yy) * size_t(cw) + size_t(xx)] = copy.pixel(xx, yy) & 0xFFFFFFu;
      obj = swf::MakeBitmap(l, t, cw, ch, std::move(px), false, options_.compressionLevel, 1);
      x_.lastCopy_ = std::move(copy);
      x_.lastCopyObj_ = obj;
      x_.lastCopyX_ = l;
      x_.lastCopyY_ = t;
      ++x_.defs_;
    }
    x_.objects_[size_t(a)] = obj;
    swf_.Add(f, obj);
    x_.AddCoverage(f, l, t, r - 1, b - 1, obj, !duplicates_);
  }

  // The final Stop and the rest of the file: the bar stays short of full
  // until the file is whole under its name, and the user may still cancel.
  bool FinishFile(const std::string& fileName) {
    // The final Stop goes on frame last_, then every frame not attached yet gets its actions.
    x_.actions_.Add(last_, swf::Action::Stop());
    auto report = [&](int64_t done) {
      if (!progress_) return true;
      bool cancel = false;
      progress_(total_, done, x_.defs_, int64_t(x_.cover_.size()), &cancel);
      // Each report sets cancelled_ from the callback's answer.
      cancelled_ = cancel;
      return !cancel;
    };
    // While the file is written the bar holds at one short of full.
    auto goOn = [&] { return report(total_ - 1); };
    x_.actions_.AttachToMovie(swf_, attached_);
    if (!swf_.Finish(&why_, goOn)) {
      if (cancelled_) {
        LogInfo("%s Exit, cancelled while writing", logName_);
        return true;
      }
      return Fail(why_.Message());
    }
    // A cancel at the last report deletes the whole file and still returns true.
    if (!report(total_)) {
      unlink(fileName.c_str());
      LogInfo("%s Exit, cancelled at the end", logName_);
      return true;
    }
    LogInfo("%s Exit, %d definitions", logName_, x_.defs_);
    return true;
  }

  ZoPlayer& player_;
  ZoMovie& movie_;
  ZoFrameManager& frames_;
  SwfExport& x_;
  swf::Movie& swf_;
  const ProgressCallback& progress_;
  const SwfExportOptions& options_;
  const std::vector<int32_t>* const duplicates_;
  Error* const err_;
  const char* const logName_;
  const int32_t total_;  // action records
  std::unique_ptr<TFileStream> data_;
  int32_t count_ = 0;  // movie frames
  int last_ = 0;       // the SWF frame of the final Stop
  int attached_ = 0;   // frames whose actions are attached
  std::string mixFile_;
  std::unique_ptr<SwfSound> snd_;
  std::set<int32_t> sources_;
  bool cancelled_ = false;
  Error why_;
};

}  // namespace

bool ExportSwf(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress,
               const SwfExportOptions& options, Error* err, const char* logName) {
  ZoMovie* const movie = player.GetMovie();
  ZoFrameManager* const frames = player.GetFrameManager();
  LogInfo("%s Enter %s", logName, fileName.c_str());
  // A missing movie or one without records fails before playback is stopped.
  if (!movie || movie->Count() == 0) {
    LogError("%s Exit, %s", logName, "the movie has no records");
    return SetError(err, "the movie has no records");
  }
  player.StopPlay(true);
  // The export reads records, not pictures: the frame cache gives back its
  // pictures and rests meanwhile, the buffer keeps a short ring; both fill
  // again afterwards.
  struct CacheRest {
    ZoPlayer* player;
    ZoPlayer::ExportRest saved;
    // Ends the rest on every return path, at the player's current frame.
    ~CacheRest() { player->EndExportRest(saved, player->GetCurrentFrame()); }
  } rest{&player, player.BeginExportRest(3)};
  // The option's rate, or else the movie's, never below 1.
  const int fps = options.frameRate > 0 ? options.frameRate : std::max(frames->GetFramesPerSec(), 1);
  SwfExport x(player, *movie, *frames, fps, options.compressionLevel);
  SwfRun run(player, x, progress, options, err, logName);
  // Setup runs before Run, which needs the sized arrays.
  if (!x.Setup()) return run.Fail("the movie has no screen size");
  return run.Run(fileName, fps);
}

}  // namespace qx::engine
