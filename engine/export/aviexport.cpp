#include "engine/export/aviexport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "diagnostics/log.h"
#include "engine/export/resample.h"
#include "engine/export/soundmix.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "engine/render/zoframerenderer.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/waveeditor.h"
#include "platform/common/bulk_memory.h"
#include "platform/vfw/vfw.h"

namespace qx::engine {

namespace {
// Pictures the frame buffer keeps until the export's first frame is drawn.
constexpr int kExportRing = 2;

// The mixed sound, read as the video goes so that the file is interleaved.
// Every chunk holds at most kChunk bytes and is written at its position in
// the stream's own unit (PCM: sample frames; MP3: bytes), which is what the
// stream header's scale and rate count.
class AviSound {
 public:
  static constexpr uint32_t kChunk = 500000;

  // movieMs: where the MP3 is cut; the encoder's delay and padding make it
  // longer than the mix it was made from.
  bool Open(const std::string& file, bool mp3, int64_t movieMs) {
    mp3_ = mp3;
    if (mp3) {
      mp3ed_ = std::make_unique<sound::TMP3Editor>(file);
      if (!mp3ed_->IsLoaded() || !mp3ed_->GetFrameCount(&frames_) || !mp3ed_->OpenForRead()) return false;
      const sound::MP3FrameInfo& i = mp3ed_->FrameInfo();
      fmt_.formatTag = 0x55;
      fmt_.samplesPerSec = uint32_t(i.sampleRate);
      fmt_.channels = i.channelMode == 3 ? 1 : 2;
      fmt_.samplesPerFrame = i.version == 1 ? 1152 : 576;
      fmt_.avgBytesPerSec = uint32_t(std::max(i.bitRate, 0) * 125);
      fmt_.blockAlign = 1;
      if (fmt_.samplesPerSec == 0 || fmt_.avgBytesPerSec == 0) return false;
      endSample_ = movieMs * int64_t(fmt_.samplesPerSec) / 1000;
      // A leading tag frame (LAME's "Info", "Xing") is silence to a player
      // that reads the frames of an AVI: it would put the sound late.
      std::vector<uint8_t> first;
      if (frames_ > 0 && mp3ed_->ReadFrames(&first, 0, 1) > 0) {
        const std::string head(first.begin(), first.begin() + std::min<size_t>(first.size(), 64));
        if (head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos) skip_ = frame_ = 1;
      }
      return true;
    }
    wave_ = std::make_unique<sound::TWaveEditor>(file);
    sound::WaveFormat f;
    if (!wave_->IsLoaded() || !wave_->GetFormat(&f) || !wave_->GetDataSize(&size_) || !wave_->OpenForRead())
      return false;
    if (f.formatTag != sound::kWaveFormatPcm || f.blockAlign == 0 || f.samplesPerSec == 0) return false;
    fmt_.formatTag = 1;
    fmt_.channels = f.channels;
    fmt_.samplesPerSec = f.samplesPerSec;
    fmt_.avgBytesPerSec = f.avgBytesPerSec;
    fmt_.blockAlign = f.blockAlign;
    fmt_.bitsPerSample = f.bitsPerSample;
    return true;
  }
  const vfw::AudioFormat& Format() const { return fmt_; }

  // Writes the sound up to `ms` (everything when ms < 0).
  bool WriteUntil(vfw::AviWriter& avi, int64_t ms) {
    if (mp3_) {
      // Whole MP3 frames: those starting before `ms`; at the end those
      // whose middle lies within the movie.
      const int64_t spf = fmt_.samplesPerFrame;
      auto due = [&](int32_t f) {
        const int64_t start = int64_t(f - skip_) * spf;
        if (ms >= 0) return start * 1000 < ms * int64_t(fmt_.samplesPerSec) && start + spf / 2 < endSample_;
        return start + spf / 2 < endSample_;
      };
      std::vector<uint8_t> buf;
      while (frame_ < frames_ && due(frame_)) {
        int32_t n = 0;
        if (mp3ed_->ReadFrames(&buf, frame_, 1) <= 0) return false;
        size_t bytes = buf.size();
        while (frame_ + n + 1 < frames_ && due(frame_ + n + 1)) {
          std::vector<uint8_t> next;
          if (mp3ed_->ReadFrames(&next, frame_ + n + 1, 1) <= 0) return false;
          if (bytes + next.size() > kChunk) break;
          buf.insert(buf.end(), next.begin(), next.end());
          bytes += next.size();
          ++n;
        }
        if (!avi.WriteAudio(buf.data(), buf.size(), int64_t(pos_), int64_t(buf.size()))) return false;
        ++chunks_;
        pos_ += buf.size();
        frame_ += n + 1;
      }
      return true;
    }
    const uint32_t align = fmt_.blockAlign;
    const uint32_t chunk = (kChunk / align) * align;
    uint64_t until = size_;
    if (ms >= 0) until = std::min<uint64_t>(size_, uint64_t(ms) * fmt_.samplesPerSec / 1000 * align);
    std::vector<uint8_t> buf;
    while (pos_ + align <= until) {
      const uint32_t n = uint32_t(std::min<uint64_t>(until - pos_, chunk)) / align * align;
      buf.resize(n);
      const int32_t got = wave_->ReadData(buf.data(), int32_t(pos_), int32_t(n));
      if (got <= 0) return false;
      const uint32_t whole = uint32_t(got) / align * align;
      if (whole == 0) return false;
      if (!avi.WriteAudio(buf.data(), whole, int64_t(pos_ / align), int64_t(whole / align))) return false;
      ++chunks_;
      pos_ += whole;
    }
    return true;
  }
  ~AviSound() {
    if (mp3ed_) mp3ed_->CloseRead();
    if (wave_) wave_->CloseRead();
  }

 private:
  bool mp3_ = false;
  std::unique_ptr<sound::TMP3Editor> mp3ed_;
  std::unique_ptr<sound::TWaveEditor> wave_;
  vfw::AudioFormat fmt_;
  int32_t frames_ = 0, frame_ = 0, skip_ = 0;
  int64_t endSample_ = 0;
  int64_t chunks_ = 0;
  uint32_t size_ = 0;
  uint64_t pos_ = 0;
};
}  // namespace

namespace {

// One frame's compression on a thread of its own, so that the progress
// window answers meanwhile: an encoder's first frame can take seconds (FFV1
// clears a worst-case packet buffer of 300 MB at 1080p). The thread works
// only with what the job owns; a cancelled export leaves the job, the
// compressor and the pixels included, to the thread, which frees them when
// the frame is done.
struct EncodeJob {
  std::unique_ptr<vfw::Compressor> left;  // the compressor, once the export has gone
  std::shared_ptr<const void> pixels;     // what the frame's pixels live in
  std::vector<vfw::Packet> packets;
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
};

// Threads of left jobs, joined before the program ends.
class LeftJobs {
 public:
  ~LeftJobs() {
    for (auto& t : threads_) t.join();
  }
  void Add(std::thread t) {
    std::lock_guard<std::mutex> lock(m_);
    threads_.push_back(std::move(t));
  }

 private:
  std::mutex m_;
  std::vector<std::thread> threads_;
};
LeftJobs& Left() {
  static LeftJobs jobs;
  return jobs;
}

// Runs `work` (which may use only what `job` owns) while `goOn` is asked
// about every 100 ms. When goOn says stop, the job is left to its thread
// with `hic` and false comes back at once, *leftBehind set.
bool EncodePolled(const std::shared_ptr<EncodeJob>& job, const std::function<bool(EncodeJob&)>& work,
                  std::unique_ptr<vfw::Compressor>& hic, const std::function<bool()>& goOn, bool* leftBehind) {
  *leftBehind = false;
  job->done = false;
  job->packets.clear();
  std::thread t([job, work] {
    const bool ok = work(*job);
    std::lock_guard<std::mutex> lock(job->m);
    job->ok = ok;
    job->done = true;
    job->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(job->m);
  while (!job->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return job->done; })) {
    lock.unlock();
    const bool on = !goOn || goOn();
    lock.lock();
    if (!on && !job->done) {
      job->left = std::move(hic);
      lock.unlock();
      Left().Add(std::move(t));
      *leftBehind = true;
      return false;
    }
  }
  lock.unlock();
  t.join();
  return job->ok;
}

// What overlays drawn onto a picture covered, to put back once the frame
// is encoded.
class SaveUnder {
 public:
  void Save(const gdi::Image32& img, TRect r) {
    r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
    r.right = std::min(r.right, img.width()), r.bottom = std::min(r.bottom, img.height());
    if (r.right <= r.left || r.bottom <= r.top) return;
    const size_t w = size_t(r.right - r.left);
    areas_.push_back({r, pixels_.size()});
    for (int y = r.top; y < r.bottom; ++y) pixels_.insert(pixels_.end(), img.row(y) + r.left, img.row(y) + r.left + w);
  }
  // Areas may overlap: each holds what lay there before any was drawn.
  void Restore(gdi::Image32& img) {
    for (auto a = areas_.rbegin(); a != areas_.rend(); ++a) {
      const size_t w = size_t(a->r.right - a->r.left);
      const uint32_t* p = pixels_.data() + a->at;
      for (int y = a->r.top; y < a->r.bottom; ++y, p += w) std::copy_n(p, w, img.row(y) + a->r.left);
    }
    areas_.clear();
    pixels_.clear();
  }

 private:
  struct Area {
    TRect r;
    size_t at;
  };
  std::vector<Area> areas_;
  std::vector<uint32_t> pixels_;
};

}  // namespace

bool ExportAvi(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress,
               const AviExportOptions& options, Error* err, const char* logName) {
  vfw::COMPVARS* const cv = options.compressor;
  const int32_t width = options.width, height = options.height;
  int32_t aviRate = options.aviRate;
  LogInfo("%s Enter %s %dx%d at %d fps", logName, fileName.c_str(), width, height, aviRate);
  vfw::Compressor* hic = cv ? cv->hic.get() : nullptr;
  auto freeCompressor = [&] {
    if (cv) {
      cv->lpbiOut.clear();
      vfw::ICCompressorFree(cv);
    }
  };
  ZoMovie* const movie = player.GetMovie();
  ZoFrameManager* const frames = player.GetFrameManager();
  const int32_t count = frames ? frames->GetNumFrames() : 0;
  const int32_t fps = frames ? frames->GetFramesPerSec() : 0;
  if (!movie || count <= 0 || fps <= 0 || width <= 0 || height <= 0) {
    LogError("%s Exit, nothing to export", logName);
    SetError(err, "the movie has no frames to export");
    freeCompressor();
    return false;
  }
  player.StopPlay(true);
  // 1-3 fps movies at a half or quarter rate give 0.
  if (aviRate < 1) aviRate = 1;
  const int32_t step = std::max(fps / aviRate, 1);
  const bool clipped = player.PlayClipped();
  const TRect clip = movie->GetClippingRect();
  const TPoint screen = movie->GetScreenSize();
  const int32_t srcW = clipped ? clip.right - clip.left : screen.x;
  const int32_t srcH = clipped ? clip.bottom - clip.top : screen.y;
  const bool resample = width != srcW || height != srcH;
  // An encoder that takes the picture at its own size reads it where it is
  // drawn: the cursor and text boxes go straight onto the screen's picture
  // and what they covered is put back after the frame, so one picture of
  // the screen is all the export holds. Otherwise a frame is composed apart.
  const bool direct = hic && !resample;
  ReturnLargeBlocks(true);  // pictures made from here on go back when freed
  auto screenOwner = std::make_shared<gdi::Image32>();
  gdi::Image32& screenPicture = *screenOwner;
  auto surfaceOwner = std::make_shared<gdi::Image32>();
  gdi::Image32& surface = direct ? screenPicture : *surfaceOwner;
  const bool made = direct ? screenPicture.Create(screen.x, screen.y, false, 0xFF000000u)
                           : surface.Create(srcW, srcH, false, 0xFF000000u);
  if (srcW <= 0 || srcH <= 0 || !made) {
    LogError("%s Exit, failed creating AddSurface", logName);
    SetError(err, "not enough memory for a frame");
    freeCompressor();
    ReturnLargeBlocks(false);
    return false;
  }

  unlink(fileName.c_str());
  bool failed = false, cancelled = false;
  std::string why;

  // The sound is mixed first: the AVI's streams are all declared before
  // the first frame, so that video and sound interleave. AVI players skip
  // no encoder's delay: an MP3 mix comes without it.
  std::string mixFile;
  std::unique_ptr<AviSound> snd;
  if (options.withSound && !movie->sounds().empty() &&
      MixMovieSound(player,
                    {.soundFormat = options.soundFormat,
                     .extendToLongest = true,
                     .useBestFormat = options.bestFormat,
                     .codecId = options.codecId,
                     .compression = options.compression,
                     .bitReservoir = true,
                     .alignStart = true},
                    &mixFile)) {
    snd = std::make_unique<AviSound>();
    if (!snd->Open(mixFile, options.compression == 2, int64_t(count) * player.GetMsPerFrame())) {
      LogWarning("%s the mixed sound cannot be read; video only", logName);
      snd.reset();
    }
  }

  vfw::BitmapInfoHeader in;
  in.biWidth = width;
  in.biHeight = height;
  in.biSizeImage = uint32_t(vfw::Dib24RowSize(width)) * uint32_t(height);
  if (Error startErr; hic && !hic->SeqStart(in, cv->lQ, cv->lKey, aviRate, &startErr)) {
    failed = true;
    why = "the compressor does not start: " + startErr.Message();
  }
  vfw::AviWriter avi;
  if (!failed) {
    if (!avi.Open(fileName) || !avi.AddVideoStream(hic, width, height, aviRate) ||
        (snd && !avi.AddAudioStream(snd->Format())) || !avi.Begin()) {
      failed = true;
      why = avi.Error().empty() ? "unable to create the AVI file" : avi.Error();
    }
  }

  // The compressor reads the drawn frame itself; a 24-bit copy is made only
  // to resample or to store the frame uncompressed.
  auto frameOwner = std::make_shared<Dib24>();
  Dib24& frame = *frameOwner;
  Dib24 source, intermediate;
  if (!direct) (void)frame.Create(width, height);  // the size was checked at the start
  auto job = std::make_shared<EncodeJob>();
  job->pixels = direct ? std::shared_ptr<const void>(screenOwner) : std::shared_ptr<const void>(frameOwner);
  std::vector<vfw::Packet> packets;
  int32_t m = 0, k = 0;
  const int32_t savedFrame = player.GetCurrentFrame();
  // A frame is drawn, written and let go. The encoder's memory comes on top
  // of the player's pictures, so the export works with a short ring (the
  // buffer still draws ahead while a frame is encoded) and the frame cache
  // gives back its pictures and rests; both fill again afterwards. Pictures
  // and file buffers freed go back to the system at once.
  const ZoPlayer::ExportRest rest = player.BeginExportRest(kExportRing);
  ReturnLargeBlocks(true);  // what the ring and the cache gave back
  // The frames go in order, so each is drawn here on the one before, into
  // one picture of the screen: the frame buffer would keep two (the frame
  // drawn from and the next). The first comes from the buffer, which finds
  // the picture it starts from; then the buffer lets its pictures go.
  gdi::Bitmap cursor;
  SaveUnder under;
  std::vector<TRect> areas;
  int hotX = 0, hotY = 0;
  int32_t drawnTo = -1;  // one past the last record drawn on screenPicture
  bool drawn = false;
  while (!failed && m < count) {
    if (drawnTo < 0) {
      {
        ZoDrawPicture pic = player.SelectForExport(m);
        if (pic.item && !pic.item->surface.empty() && screenPicture.Create(screen.x, screen.y, false)) {
          gdi::BitBlt(screenPicture, {0, 0, screen.x, screen.y}, pic.item->surface, 0, 0,
                      gdi::Rop::CopyOpaque);
          std::lock_guard<std::mutex> canvas(cursor.canvas);
          cursor.Assign(pic.item->cursor);
          hotX = pic.item->hotX;
          hotY = pic.item->hotY;
          drawn = true;
        }
      }
      const ZOFRAME_INFO* real = frames->GetFrame(frames->FindRealFrame(m, false));
      drawnTo = real ? real->nEndAction : 0;
      // Nor is a picture shown meanwhile: the window shows the movie again
      // when the export is over.
      player.ReleasePicturesForExport();
      ReturnLargeBlocks(true);
    } else if (drawn) {
      const ZOFRAME_INFO* real = frames->GetFrame(frames->FindRealFrame(m, false));
      if (real && real->nEndAction > drawnTo) {
        bool cursorLoaded = false;
        player.GetRenderer()->DrawEvent(&screenPicture, &cursor, &hotX, &hotY, &cursorLoaded, uint32_t(drawnTo),
                             uint32_t(real->nEndAction - 1), false);
        drawnTo = real->nEndAction;
      }
    }
    // A frame without a picture repeats the one before.
    if (drawn && direct) {
      player.OverlayAreas(cursor, m, hotX, hotY, &areas);
      for (const TRect& a : areas) under.Save(screenPicture, a);
      player.DrawCursor(screenPicture, cursor, false, false, m, hotX, hotY);
      player.DrawTextBoxes(screenPicture, m, false, false);
    } else if (drawn) {
      gdi::BitBlt(surface, {0, 0, srcW, srcH}, screenPicture, clipped ? clip.left : 0,
                  clipped ? clip.top : 0, gdi::Rop::CopyOpaque);
      player.DrawCursor(surface, cursor, true, false, m, hotX, hotY);
      player.DrawTextBoxes(surface, m, true, false);
    }
    if (resample)
      (void)ResampleBitmapToDib(width, height, surface, frame, source, intermediate);  // sizes checked at the start
    else if (!direct)
      ImageToDib24(surface, frame);
    packets.clear();
    bool ok = true;
    if (hic) {
      const int32_t stride = int32_t(surface.stride());
      const uint8_t* px = direct ? reinterpret_cast<const uint8_t*>(surface.bits()) +
                                       (clipped ? size_t(clip.top) * size_t(stride) + size_t(clip.left) * 4 : 0)
                                 : frame.bits.data();
      bool leftBehind = false;
      ok = EncodePolled(
          job,
          [hic, px, stride, direct](EncodeJob& j) {
            return direct ? hic->Compress32(px, stride, &j.packets) : hic->Compress(px, &j.packets);
          },
          cv->hic,
          [&] {
            bool cancel = false;
            if (progress) progress(count, m, 0, 0, &cancel);
            return !cancel;
          },
          &leftBehind);
      if (leftBehind) {
        hic = nullptr;
        cancelled = true;
        break;
      }
      packets = std::move(job->packets);
      under.Restore(screenPicture);
    } else {
      packets.push_back({vfw::Dib24TopDown(frame.bits.data(), width, height), true, k});
    }
    if (!ok) {
      failed = true;
      why = "the compressor failed on frame " + std::to_string(m);
      break;
    }
    for (const vfw::Packet& p : packets)
      if (!avi.WriteVideo(p)) {
        failed = true;
        why = avi.Error();
        break;
      }
    if (!failed && snd && !snd->WriteUntil(avi, int64_t(k + 1) * 1000 / aviRate)) {
      failed = true;
      why = avi.Error().empty() ? "unable to read the mixed sound" : avi.Error();
    }
    if (failed) break;
    if (progress) {
      bool cancel = false;
      progress(count, m, 0, 0, &cancel);
      if (cancel) {
        cancelled = true;
        break;
      }
    }
    if (k % aviRate == 0 && m % fps != 0)
      m += fps - m % fps;
    else
      m += step;
    ++k;
  }
  if (!failed && !cancelled && hic) {
    packets.clear();
    if (!hic->Flush(&packets)) failed = true, why = "the compressor failed at the end";
    for (const vfw::Packet& p : packets)
      if (!failed && !avi.WriteVideo(p)) failed = true, why = avi.Error();
  }
  if (!failed && !cancelled && snd && !snd->WriteUntil(avi, -1)) {
    failed = true;
    why = avi.Error().empty() ? "unable to read the mixed sound" : avi.Error();
  }
  snd.reset();
  if (!mixFile.empty()) unlink(mixFile.c_str());
  if (failed || cancelled) {
    avi.Discard();
  } else if (!avi.Close()) {
    failed = true;
    why = avi.Error();
  }
  freeCompressor();
  ReturnLargeBlocks(false);
  player.EndExportRest(rest, savedFrame);
  player.ShowAfterExport(savedFrame);
  if (failed || cancelled) unlink(fileName.c_str());
  if (failed) {
    LogError("%s Exit, %s", logName, why.c_str());
    return SetError(err, why);
  }
  LogInfo("%s Exit, %d frames written%s", logName, k, cancelled ? ", cancelled" : "");
  return true;
}

}  // namespace qx::engine
