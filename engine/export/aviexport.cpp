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

namespace {

// One run of the export: the steps below in the order they happen, over the
// state they share.
class AviRun {
 public:
  AviRun(ZoPlayer& player, const ProgressCallback& progress, const AviExportOptions& options, const char* logName)
      : player_(player),
        progress_(progress),
        options_(options),
        logName_(logName),
        cv_(options.compressor),
        width_(options.width),
        height_(options.height),
        aviRate_(options.aviRate),
        hic_(cv_ ? cv_->hic.get() : nullptr),
        movie_(player.GetMovie()),
        frames_(player.GetFrameManager()),
        count_(frames_ ? frames_->GetNumFrames() : 0),
        fps_(frames_ ? frames_->GetFramesPerSec() : 0) {}

  bool Run(const std::string& fileName, Error* err) {
    if (!movie_ || count_ <= 0 || fps_ <= 0 || width_ <= 0 || height_ <= 0) {
      LogError("%s Exit, nothing to export", logName_);
      SetError(err, "the movie has no frames to export");
      FreeCompressor();
      return false;
    }
    player_.StopPlay(true);
    ChooseSizes();
    ReturnLargeBlocks(true);  // pictures made from here on go back when freed
    if (!CreatePictures()) {
      LogError("%s Exit, failed creating AddSurface", logName_);
      SetError(err, "not enough memory for a frame");
      FreeCompressor();
      ReturnLargeBlocks(false);
      return false;
    }
    unlink(fileName.c_str());
    MixSound();
    OpenFile(fileName);
    CreateFrameBuffer();
    const int32_t savedFrame = player_.GetCurrentFrame();
    // A frame is drawn, written and let go. The encoder's memory comes on
    // top of the player's pictures, so the export works with a short ring
    // (the buffer still draws ahead while a frame is encoded) and the frame
    // cache gives back its pictures and rests; both fill again afterwards.
    // Pictures and file buffers freed go back to the system at once.
    const ZoPlayer::ExportRest rest = player_.BeginExportRest(kExportRing);
    ReturnLargeBlocks(true);  // what the ring and the cache gave back
    WriteFrames();
    WriteTail();
    CloseFile();
    FreeCompressor();
    ReturnLargeBlocks(false);
    player_.EndExportRest(rest, savedFrame);
    player_.ShowAfterExport(savedFrame);
    if (failed_ || cancelled_) unlink(fileName.c_str());
    if (failed_) {
      LogError("%s Exit, %s", logName_, why_.c_str());
      return SetError(err, why_);
    }
    LogInfo("%s Exit, %d frames written%s", logName_, k_, cancelled_ ? ", cancelled" : "");
    return true;
  }

 private:
  // The export ends the compressor's use in every case.
  void FreeCompressor() {
    if (cv_) {
      cv_->lpbiOut.clear();
      vfw::ICCompressorFree(cv_);
    }
  }

  void ChooseSizes() {
    // 1-3 fps movies at a half or quarter rate give 0.
    if (aviRate_ < 1) aviRate_ = 1;
    step_ = std::max(fps_ / aviRate_, 1);
    clipped_ = player_.PlayClipped();
    clip_ = movie_->GetClippingRect();
    screen_ = movie_->GetScreenSize();
    srcW_ = clipped_ ? clip_.right - clip_.left : screen_.x;
    srcH_ = clipped_ ? clip_.bottom - clip_.top : screen_.y;
    resample_ = width_ != srcW_ || height_ != srcH_;
    // An encoder that takes the picture at its own size reads it where it
    // is drawn: the cursor and text boxes go straight onto the screen's
    // picture and what they covered is put back after the frame, so one
    // picture of the screen is all the export holds. Otherwise a frame is
    // composed apart.
    direct_ = hic_ && !resample_;
  }

  [[nodiscard]] bool CreatePictures() {
    surface_ = direct_ ? screenOwner_.get() : surfaceOwner_.get();
    const bool made = direct_ ? screenOwner_->Create(screen_.x, screen_.y, false, 0xFF000000u)
                              : surface_->Create(srcW_, srcH_, false, 0xFF000000u);
    return srcW_ > 0 && srcH_ > 0 && made;
  }

  // The sound is mixed first: the AVI's streams are all declared before
  // the first frame, so that video and sound interleave. AVI players skip
  // no encoder's delay: an MP3 mix comes without it.
  void MixSound() {
    if (!options_.withSound || movie_->sounds().empty() ||
        !MixMovieSound(player_,
                       {.soundFormat = options_.soundFormat,
                        .extendToLongest = true,
                        .useBestFormat = options_.bestFormat,
                        .codecId = options_.codecId,
                        .compression = options_.compression,
                        .bitReservoir = true,
                        .alignStart = true},
                       &mixFile_))
      return;
    snd_ = std::make_unique<AviSound>();
    if (!snd_->Open(mixFile_, options_.compression == 2, int64_t(count_) * player_.GetMsPerFrame())) {
      LogWarning("%s the mixed sound cannot be read; video only", logName_);
      snd_.reset();
    }
  }

  // Starts the compressor and declares the streams.
  void OpenFile(const std::string& fileName) {
    vfw::BitmapInfoHeader in;
    in.biWidth = width_;
    in.biHeight = height_;
    in.biSizeImage = uint32_t(vfw::Dib24RowSize(width_)) * uint32_t(height_);
    if (Error startErr; hic_ && !hic_->SeqStart(in, cv_->lQ, cv_->lKey, aviRate_, &startErr)) {
      failed_ = true;
      why_ = "the compressor does not start: " + startErr.Message();
      return;
    }
    if (!avi_.Open(fileName) || !avi_.AddVideoStream(hic_, width_, height_, aviRate_) ||
        (snd_ && !avi_.AddAudioStream(snd_->Format())) || !avi_.Begin()) {
      failed_ = true;
      why_ = avi_.Error().empty() ? "unable to create the AVI file" : avi_.Error();
    }
  }

  // The compressor reads the drawn frame itself; a 24-bit copy is made only
  // to resample or to store the frame uncompressed.
  void CreateFrameBuffer() {
    if (!direct_) (void)frameOwner_->Create(width_, height_);  // the size was checked at the start
    job_->pixels =
        direct_ ? std::shared_ptr<const void>(screenOwner_) : std::shared_ptr<const void>(frameOwner_);
  }

  // m_ is the movie's frame, k_ the AVI's.
  void WriteFrames() {
    while (!failed_ && m_ < count_) {
      DrawFrame();
      ComposeFrame();
      ConvertFrame();
      if (!EncodeFrame() || !WriteFrame()) break;
      if (progress_) {
        bool cancel = false;
        progress_(count_, m_, 0, 0, &cancel);
        if (cancel) {
          cancelled_ = true;
          break;
        }
      }
      NextSourceFrame();
    }
  }

  // The frames go in order, so each is drawn here on the one before, into
  // one picture of the screen: the frame buffer would keep two (the frame
  // drawn from and the next). The first comes from the buffer, which finds
  // the picture it starts from; then the buffer lets its pictures go.
  void DrawFrame() {
    if (drawnTo_ < 0) {
      {
        ZoDrawPicture pic = player_.SelectForExport(m_);
        if (pic.item && !pic.item->surface.empty() && screenOwner_->Create(screen_.x, screen_.y, false)) {
          gdi::BitBlt(*screenOwner_, {0, 0, screen_.x, screen_.y}, pic.item->surface, 0, 0, gdi::Rop::CopyOpaque);
          std::lock_guard<std::mutex> canvas(cursor_.canvas);
          if (!cursor_.Assign(pic.item->cursor))
            LogWarning("%s no memory for the pointer of frame %d", logName_, m_);
          hotX_ = pic.item->hotX;
          hotY_ = pic.item->hotY;
          drawn_ = true;
        }
      }
      const ZOFRAME_INFO* real = frames_->GetFrame(frames_->FindRealFrame(m_, false));
      drawnTo_ = real ? real->nEndAction : 0;
      // Nor is a picture shown meanwhile: the window shows the movie again
      // when the export is over.
      player_.ReleasePicturesForExport();
      ReturnLargeBlocks(true);
    } else if (drawn_) {
      const ZOFRAME_INFO* real = frames_->GetFrame(frames_->FindRealFrame(m_, false));
      if (real && real->nEndAction > drawnTo_) {
        bool cursorLoaded = false;
        player_.GetRenderer()->DrawEvent(screenOwner_.get(), &cursor_, &hotX_, &hotY_, &cursorLoaded,
                                         uint32_t(drawnTo_), uint32_t(real->nEndAction - 1), false);
        drawnTo_ = real->nEndAction;
      }
    }
  }

  // The cursor and the text boxes; a frame without a picture repeats the
  // one before.
  void ComposeFrame() {
    gdi::Image32& screenPicture = *screenOwner_;
    if (drawn_ && direct_) {
      player_.OverlayAreas(cursor_, m_, hotX_, hotY_, &areas_);
      for (const TRect& a : areas_) under_.Save(screenPicture, a);
      player_.DrawCursor(screenPicture, cursor_, false, false, m_, hotX_, hotY_);
      player_.DrawTextBoxes(screenPicture, m_, false, false);
    } else if (drawn_) {
      gdi::BitBlt(*surface_, {0, 0, srcW_, srcH_}, screenPicture, clipped_ ? clip_.left : 0,
                  clipped_ ? clip_.top : 0, gdi::Rop::CopyOpaque);
      player_.DrawCursor(*surface_, cursor_, true, false, m_, hotX_, hotY_);
      player_.DrawTextBoxes(*surface_, m_, true, false);
    }
  }

  void ConvertFrame() {
    if (resample_)
      (void)ResampleBitmapToDib(width_, height_, *surface_, *frameOwner_, source_, intermediate_);  // sizes checked at the start
    else if (!direct_)
      ImageToDib24(*surface_, *frameOwner_);
  }

  // The frame's packets; false when the compressor failed or was left to
  // its thread by a cancel.
  [[nodiscard]] bool EncodeFrame() {
    packets_.clear();
    bool ok = true;
    if (hic_) {
      const int32_t stride = int32_t(surface_->stride());
      const uint8_t* px =
          direct_ ? reinterpret_cast<const uint8_t*>(surface_->bits()) +
                        (clipped_ ? size_t(clip_.top) * size_t(stride) + size_t(clip_.left) * 4 : 0)
                  : frameOwner_->bits.data();
      bool leftBehind = false;
      ok = EncodePolled(
          job_,
          [hic = hic_, px, stride, direct = direct_](EncodeJob& j) {
            return direct ? hic->Compress32(px, stride, &j.packets) : hic->Compress(px, &j.packets);
          },
          cv_->hic,
          [&] {
            bool cancel = false;
            if (progress_) progress_(count_, m_, 0, 0, &cancel);
            return !cancel;
          },
          &leftBehind);
      if (leftBehind) {
        hic_ = nullptr;
        cancelled_ = true;
        return false;
      }
      packets_ = std::move(job_->packets);
      under_.Restore(*screenOwner_);
    } else {
      packets_.push_back({vfw::Dib24TopDown(frameOwner_->bits.data(), width_, height_), true, k_});
    }
    if (!ok) {
      failed_ = true;
      why_ = "the compressor failed on frame " + std::to_string(m_);
    }
    return ok;
  }

  // The packets and the sound up to the frame's end.
  [[nodiscard]] bool WriteFrame() {
    for (const vfw::Packet& p : packets_)
      if (!avi_.WriteVideo(p)) {
        failed_ = true;
        why_ = avi_.Error();
        break;
      }
    if (!failed_ && snd_ && !snd_->WriteUntil(avi_, int64_t(k_ + 1) * 1000 / aviRate_)) {
      failed_ = true;
      why_ = avi_.Error().empty() ? "unable to read the mixed sound" : avi_.Error();
    }
    return !failed_;
  }

  // Frames are skipped by the step; once per AVI second the movie's frame
  // is brought forward to its next whole second.
  void NextSourceFrame() {
    if (k_ % aviRate_ == 0 && m_ % fps_ != 0)
      m_ += fps_ - m_ % fps_;
    else
      m_ += step_;
    ++k_;
  }

  // What the compressor still holds, and the rest of the sound.
  void WriteTail() {
    if (!failed_ && !cancelled_ && hic_) {
      packets_.clear();
      if (!hic_->Flush(&packets_)) failed_ = true, why_ = "the compressor failed at the end";
      for (const vfw::Packet& p : packets_)
        if (!failed_ && !avi_.WriteVideo(p)) failed_ = true, why_ = avi_.Error();
    }
    if (!failed_ && !cancelled_ && snd_ && !snd_->WriteUntil(avi_, -1)) {
      failed_ = true;
      why_ = avi_.Error().empty() ? "unable to read the mixed sound" : avi_.Error();
    }
  }

  void CloseFile() {
    snd_.reset();
    if (!mixFile_.empty()) unlink(mixFile_.c_str());
    if (failed_ || cancelled_) {
      avi_.Discard();
    } else if (!avi_.Close()) {
      failed_ = true;
      why_ = avi_.Error();
    }
  }

  ZoPlayer& player_;
  const ProgressCallback& progress_;
  const AviExportOptions& options_;
  const char* const logName_;
  vfw::COMPVARS* const cv_;
  const int32_t width_, height_;
  int32_t aviRate_;
  vfw::Compressor* hic_;  // null once left to a cancelled frame's thread
  ZoMovie* const movie_;
  ZoFrameManager* const frames_;
  const int32_t count_, fps_;
  int32_t step_ = 1;
  bool clipped_ = false, resample_ = false, direct_ = false;
  TRect clip_{};
  TPoint screen_{};
  int32_t srcW_ = 0, srcH_ = 0;
  // The screen's picture; frames are composed apart on surface_ unless
  // direct_, when surface_ is the screen's picture.
  std::shared_ptr<gdi::Image32> screenOwner_ = std::make_shared<gdi::Image32>();
  std::shared_ptr<gdi::Image32> surfaceOwner_ = std::make_shared<gdi::Image32>();
  gdi::Image32* surface_ = nullptr;
  std::string mixFile_;
  std::unique_ptr<AviSound> snd_;
  vfw::AviWriter avi_;
  std::shared_ptr<Dib24> frameOwner_ = std::make_shared<Dib24>();
  Dib24 source_, intermediate_;
  std::shared_ptr<EncodeJob> job_ = std::make_shared<EncodeJob>();
  std::vector<vfw::Packet> packets_;
  int32_t m_ = 0, k_ = 0;
  gdi::Bitmap cursor_;
  SaveUnder under_;
  std::vector<TRect> areas_;
  int hotX_ = 0, hotY_ = 0;
  int32_t drawnTo_ = -1;  // one past the last record drawn on the screen's picture
  bool drawn_ = false;
  bool failed_ = false, cancelled_ = false;
  std::string why_;
};

}  // namespace

bool ExportAvi(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress,
               const AviExportOptions& options, Error* err, const char* logName) {
  LogInfo("%s Enter %s %dx%d at %d fps", logName, fileName.c_str(), options.width, options.height,
          options.aviRate);
  AviRun run(player, progress, options, logName);
  return run.Run(fileName, err);
}

}  // namespace qx::engine
