/*
 * Records sound from the capture device into a WAVE file or an MP3 file, either encoded on the fly
 * or cached as WAVE and converted at the stop. A start picks the format, opens the capture stream
 * or reuses it, creates a Sink for the file, measures the MP3 start delay and starts a worker
 * thread. The worker reads the device and places each read at the frame its capture time belongs
 * to, measured from time zero less pauses and the lead, padding with silence or dropping frames to
 * stay in place. The owner and the worker share requests, time zero, the pause spans, the stop
 * time and the worker's error under mu_. Stop sets the stop time, joins the worker, finishes the
 * file and converts the cache.
 */
#include "engine/sound/soundrecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "diagnostics/log.h"
#include "engine/sound/soundfile.h"
#include "engine/sound/soundplayer.h"
#include "platform/audio/capture/capture.h"
#include "platform/audio/decoder.h"
#include "platform/common/paths.h"
#include "platform/timer/clock.h"

namespace qx::sound {

namespace {

// Bound of every wait on the worker and the sound server.
constexpr int kStateWaitMs = 5000;
// Bound on finding and on opening the capture device.
constexpr int kDeviceWaitMs = 3000;
// How long the worker waits for sound before it looks at its requests.
constexpr int kReadWaitMs = 100;
// How long a stop waits for the sound captured up to its moment.
constexpr int kDrainMs = 500;
// Sound kept from before time zero while it is not given yet: time zero
// comes later than the moment it is asked for.
constexpr int64_t kEarlyKeptNs = 2'000'000'000;
// Placing: an error beyond kJumpMs (a gap in the device's sound, a late
// start) is mended at once; a smaller one is smoothed over about half a
// second of reads and mended once it passes kDriftMs (a device clock that
// runs apart), so that the jitter of the device's time stamps mends
// nothing.
constexpr int kJumpMs = 60;
constexpr int kDriftMs = 5;
// Each read moves drift_ a tenth of the way toward the current error.
constexpr double kSmoothing = 0.1;
// Marks a span with no end yet, or sound never kept again.
constexpr int64_t kNever = INT64_MAX;

// Capture time to frames at `rate`, for example 50 ms at 44100 Hz gives 2205 frames.
int64_t FramesOf(int64_t ns, uint32_t rate) { return timer::MulDiv64(ns, rate, 1000000000); }
// The inverse of FramesOf: 2205 frames at 44100 Hz give 50 ms.
int64_t NsOf(int64_t frames, uint32_t rate) { return timer::MulDiv64(frames, 1000000000, rate); }

// Function-local statics hold one settings-dialog handler for the whole process, shared by every
// recorder and guarded by this mutex.
std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
TSoundRecorder::CodecPagesHandler& Handler() {
  static TSoundRecorder::CodecPagesHandler h;
  return h;
}

// Puts `a` in place of the first %s and `b` in place of every later one, copying all other
// characters as they are; "pin \"%s\" on \"%s\"" with "out" and "mux" gives pin "out" on "mux".
std::string Fill(const char* fmt, const std::string& a, const std::string& b) {
  std::string out;
  int n = 0;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += n++ == 0 ? a : b;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// What a player hears of an MP3 file made from `pcm` with codec `codecId`
// (on the fly, or from a WAVE file at the stop) before the first sample put
// in: the encoder's start delay where the file does not tell the decoder to
// skip it (a tag too large for a small frame). Found by making such a file
// with a burst and finding the burst again with the player's decoder; in
// nanoseconds, 0 when unknown.
int64_t MP3StartDelayNs(int codecId, const WaveFormat& pcm, bool atStop) {
  const std::string wav = MakePrivateTempFile(".wav"), mp3 = MakePrivateTempFile(".mp3");
  const size_t bpf = pcm.blockAlign;
  // The test sound is a quarter second of silence followed by a quarter second of a 1 kHz sine; at
  // 44100 Hz the onset is frame 11025 and the sound ends at frame 22050.
  const int64_t onset = pcm.samplesPerSec / 4, frames = pcm.samplesPerSec / 2;
  // Unsigned 8-bit silence sits at 0x80, the middle of its range; 16-bit silence is 0.
  std::vector<uint8_t> sound(static_cast<size_t>(frames) * bpf, pcm.bitsPerSample == 8 ? 0x80 : 0);
  for (int64_t i = onset; i < frames; ++i)
    for (size_t c = 0; c < pcm.channels; ++c) {
      const double v = 0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(i - onset) / pcm.samplesPerSec);
      uint8_t* p = sound.data() + static_cast<size_t>(i) * bpf + c * (pcm.bitsPerSample / 8);
      if (pcm.bitsPerSample == 8) {
        *p = static_cast<uint8_t>(std::lround(128 + v * 127));
      } else {
        const auto s16 = static_cast<int16_t>(std::lround(v * 32767));
        // 16-bit samples go into the buffer low byte first.
        p[0] = static_cast<uint8_t>(s16 & 0xFF);
        p[1] = static_cast<uint8_t>((s16 >> 8) & 0xFF);
      }
    }
  bool made = false;
  if (!wav.empty() && !mp3.empty()) {
    // `atStop` follows the cache path (WAVE, then conversion by the player); otherwise the file is
    // made the way MP3Sink makes it, including the header frame written over the start.
    if (atStop) {
      WaveFileWriter w;
      made = w.Create(wav, pcm) && w.Append(sound.data(), sound.size()) && w.Finish() &&
             TSoundPlayer::ConvertWaveToMP3(wav, mp3, codecId);
    } else if (std::unique_ptr<MP3Encoder> enc = MP3Encoder::Open(codecId, pcm)) {
      std::vector<uint8_t> out;
      made = enc->Encode(sound.data(), sound.size(), &out) && enc->Flush(&out);
      std::vector<uint8_t> tag = enc->HeaderFrame();
      if (made && !tag.empty() && tag.size() <= out.size()) std::copy(tag.begin(), tag.end(), out.begin());
      SoundFile f;
      made = made && f.OpenReadWrite(mp3) && f.WriteAt(out.data(), out.size(), 0);
    }
  }
  int64_t delayNs = 0;
  if (made) {
    if (std::unique_ptr<audio::Decoder> dec = audio::OpenMp3Decoder(mp3, nullptr)) {
      std::vector<int16_t> buf(4096 * static_cast<size_t>(dec->Channels()));
      int64_t at = 0;
      // The decoder is read 4096 frames at a time, and `at` counts the frames already read.
      for (int64_t n; (n = dec->Read(buf.data(), 4096)) > 0; at += n) {
        int64_t hit = -1;
        for (int64_t i = 0; i < n && hit < 0; ++i)
          if (std::abs(buf[static_cast<size_t>(i * dec->Channels())]) > 8192) hit = i;
        if (hit >= 0) {
          // The delay is the burst's decoded time minus its time in the input, never below 0; a
          // burst found at frame 12130 of a 44100 Hz decode gives 275.06 ms − 250 ms = 25.06 ms.
          delayNs = std::max<int64_t>(0, NsOf(at + hit, static_cast<uint32_t>(dec->Rate())) - NsOf(onset, pcm.samplesPerSec));
          break;
        }
      }
    }
  }
  // Both temporary files are removed whether or not the measurement succeeded.
  if (!wav.empty()) ::unlink(wav.c_str());
  if (!mp3.empty()) ::unlink(mp3.c_str());
  return delayNs;
}

}  // namespace

// Where the worker puts the captured sound.
class TSoundRecorder::Sink {
 public:
  // Write takes whole frames in the recorder's pcm_ format and Finish completes and closes the
  // file; each returns false on failure, with errno telling why where the file system failed.
  virtual ~Sink() = default;
  [[nodiscard]] virtual bool Write(const uint8_t* pcm, size_t bytes) = 0;
  [[nodiscard]] virtual bool Finish() = 0;
};

// Passes the sound straight to a WaveFileWriter.
class TSoundRecorder::WaveSink : public Sink {
 public:
  bool Create(const std::string& path, const WaveFormat& f) { return w_.Create(path, f); }
  [[nodiscard]] bool Write(const uint8_t* pcm, size_t bytes) override { return w_.Append(pcm, bytes); }
  [[nodiscard]] bool Finish() override { return w_.Finish(); }

 private:
  WaveFileWriter w_;
};

// Encodes each write and appends the encoder's output to the file, then writes the encoder's
// header frame over the start at the end.
class TSoundRecorder::MP3Sink : public Sink {
 public:
  MP3Sink(std::unique_ptr<MP3Encoder> enc) : enc_(std::move(enc)) {}
  bool Create(const std::string& path) {
    // Creates the file, or empties one that already exists, before SoundFile opens it for writing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return file_.OpenReadWrite(path);
  }
  [[nodiscard]] bool Write(const uint8_t* pcm, size_t bytes) override {
    out_.clear();
    return enc_->Encode(pcm, bytes, &out_) && Put();
  }
  [[nodiscard]] bool Finish() override {
    out_.clear();
    bool ok = enc_->Flush(&out_) && Put();
    std::vector<uint8_t> tag = enc_->HeaderFrame();
    // The header frame goes over bytes already written and only when the file holds at least its
    // size, so it never makes the file longer.
    if (ok && !tag.empty() && tag.size() <= written_) ok = file_.WriteAt(tag.data(), tag.size(), 0);
    file_.Close();
    return ok;
  }

 private:
  // Writes out_ at offset written_ and advances only on success; an empty out_, when the encoder
  // kept all it got, writes nothing and succeeds.
  [[nodiscard]] bool Put() {
    if (out_.empty()) return true;
    if (!file_.WriteAt(out_.data(), out_.size(), written_)) return false;
    written_ += out_.size();
    return true;
  }
  std::unique_ptr<MP3Encoder> enc_;
  SoundFile file_;
  std::vector<uint8_t> out_;
  // Bytes in the file so far, which is also the offset of the next write.
  uint64_t written_ = 0;
};

// The device is looked for only here; when none is found error 1 stays set and every later start
// fails with it.
TSoundRecorder::TSoundRecorder() {
  LogInfo("%s", QX_FUNC);
  qx::Error err;
  deviceFound_ = audio::FindCaptureDevice(&err, kDeviceWaitMs);
  if (!deviceFound_) {
    SetError(1);
    LogError("%s No record device found! CanRecordMP3() must be called before to determine this!",
             QX_FUNC);
    LogError("%s %s", QX_FUNC, err.Message().c_str());
  }
}

// Ends any recording still running before the capture stream is dropped.
TSoundRecorder::~TSoundRecorder() {
  Stop();
  stream_.reset();
  LogInfo("%s", QX_FUNC);
}

// Clears the reason, so callers that have one set errorReason_ after this call.
void TSoundRecorder::SetError(int code, const std::string& a, const std::string& b) {
  errorCode_ = code;
  errorText_ = ErrorTextOf(code, a, b);
  errorReason_.clear();
}

// `a` and `b` fill the %s in the text whose index is `code`; a code outside the table gives an
// empty text.
std::string TSoundRecorder::ErrorTextOf(int code, const std::string& a, const std::string& b) {
  static const char* kTexts[] = {
      "",
      "No sound capture device found",
      "Failed creating pin \"%s\" on filter \"%s\"",
      "Failed creating IStreamConfig on pin \"%s\" of filter \"%s\"",
      "Unable to find MPEG Layer-3 Encoder",
      "Failed creating filter \"%s\"",
      "Failed creating file \"%s\"",
      "Failed creating DirectShow Filter Graph",
      "Failed connecting filters",
      "Failed converting wave to mp3",
      // The causes of a recording that failed while it ran: the file's
      // (the system's text, "No space left on device" for a full disk)
      // and the sound server's.
      "Failed writing file \"%s\": %s",
      "The sound capture stopped: %s",
  };
  if (code < 0 || code >= static_cast<int>(std::size(kTexts))) return {};
  return Fill(kTexts[code], a, b);
}

// Each single flag bit picks one rate, channel count and sample size; 0x40, 0 and any combination
// of bits fall to 22050 Hz mono 16-bit.
void TSoundRecorder::SetFormatToWFX(WaveFormat* wfx, int32_t flag) {
  uint32_t rate = 22050;
  uint16_t ch = 1, bits = 16;
  switch (flag) {
    case 0x1: rate = 11025; ch = 1; bits = 8; break;
    case 0x2: rate = 11025; ch = 2; bits = 8; break;
    case 0x4: rate = 11025; ch = 1; bits = 16; break;
    case 0x8: rate = 11025; ch = 2; bits = 16; break;
    case 0x10: rate = 22050; ch = 1; bits = 8; break;
    case 0x20: rate = 22050; ch = 2; bits = 8; break;
    case 0x80: rate = 22050; ch = 2; bits = 16; break;
    case 0x100: rate = 44100; ch = 1; bits = 8; break;
    case 0x200: rate = 44100; ch = 2; bits = 8; break;
    case 0x400: rate = 44100; ch = 1; bits = 16; break;
    case 0x800: rate = 44100; ch = 2; bits = 16; break;
    default: break;  // 0x40 and every other value
  }
  *wfx = WaveFormat::Pcm(ch, rate, bits);
}

// Tests the three codecs in a fixed order and lists the name and id of each available one when
// `list` is given.
bool TSoundRecorder::CanRecordMP3(std::vector<CodecEntry>* list) {
  if (list) list->clear();
  bool any = false;
  for (int id : {kCodecShine, kCodecLameFilter, kCodecLameLib}) {
    if (!EncoderAvailable(id)) continue;
    any = true;
    if (list) list->push_back({CodecName(id), id});
  }
  LogInfo("%s Exit with %d", QX_FUNC, any);
  return any;
}

void TSoundRecorder::SetCodecPagesHandler(CodecPagesHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  Handler() = std::move(handler);
}

// kCodecLameLib has no settings pages, and unknown or unavailable codecs are refused before the
// handler is used.
bool TSoundRecorder::ShowCodecPropertyPages(void* owner, int codecId) {
  if (codecId == kCodecLameLib) {
    LogInfo("%s Exit with 0", QX_FUNC);
    return false;
  }
  if (codecId != kCodecShine && codecId != kCodecLameFilter) {
    LogWarning("%s Exit with 0, undefined codecid = %d", QX_FUNC, codecId);
    return false;
  }
  if (!EncoderAvailable(codecId)) {
    LogError("%s Exit with 0, failed creating filter", QX_FUNC);
    return false;
  }
  CodecPagesHandler h;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    h = Handler();
  }
  if (!h) {
    LogWarning("%s Exit with 0, no settings dialog", QX_FUNC);
    return false;
  }
  bool shown = h(owner, codecId, CodecName(codecId));
  LogInfo("%s Exit with %d", QX_FUNC, shown);
  return shown;
}

// Reads the size through the read-only descriptor opened at the start, so it works while the
// worker writes; 0 when not recording or when fstat fails.
int64_t TSoundRecorder::GetCurrentSize() const {
  struct stat st {};
  if (!recording_ || outputFd_ < 0 || ::fstat(outputFd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// Also clears waveCache_ and derives pcm_ from Format, so every start begins from the chosen
// format.
bool TSoundRecorder::ReadyToStart(const char* fn) {
  waveCache_ = false;
  SetFormatToWFX(&pcm_, Format);
  if (!deviceFound_) {
    SetError(1);
    LogError("%s Exit with 0, error %s", fn, errorText_.c_str());
    return false;
  }
  errorCode_ = 0;
  errorText_.clear();
  errorReason_.clear();
  return true;
}

bool TSoundRecorder::StartRecordingAsWaveFile(const std::string& fileName) {
  LogInfo("%s %s", QX_FUNC, fileName.c_str());
  // Ends a running recording but keeps the device, which the new start reuses when the format is
  // the same.
  Stop(-1, true);
  const bool ok = ReadyToStart(QX_FUNC) && StartCaptureToFile(std::make_unique<WaveSink>(), fileName);
  if (!ok) stream_.reset();
  return ok;
}

bool TSoundRecorder::StartRecordingAsMP3File(const std::string& fileName, int codecId,
                                             bool cacheToWave, const std::string& cacheFile) {
  LogInfo("%s %s, codec %d, cache %d", QX_FUNC, fileName.c_str(), codecId, cacheToWave);
  // A bad codec id is refused before Stop, so a recording in progress goes on untouched.
  if (codecId < kCodecShine || codecId > kCodecLameLib) {
    LogError("%s Undefined codec Id: %d", QX_FUNC, codecId);
    return false;
  }
  Stop(-1, true);
  const bool ok = StartMP3(fileName, codecId, cacheToWave, cacheFile);
  if (!ok) stream_.reset();
  return ok;
}

bool TSoundRecorder::StartMP3(const std::string& fileName, int codecId, bool cacheToWave,
                              const std::string& cacheFile) {
  codecId_ = codecId;
  if (!ReadyToStart(QX_FUNC)) return false;

  // kCodecLameLib, or a cache on request, records to a WAVE file that Stop converts to `fileName`.
  if (codecId == kCodecLameLib || cacheToWave) {
    // The LAME encoders take 16-bit samples.
    if (codecId != kCodecShine) pcm_ = WaveFormat::Pcm(pcm_.channels, pcm_.samplesPerSec, 16);
    qx::Error tempErr;
    // A given cache file is used as is; otherwise a private temporary one is made.
    std::string temp = cacheFile.empty() ? MakePrivateTempFile(".wav", &tempErr) : cacheFile;
    if (temp.empty()) {
      SetError(6, paths::PrivateTempDir());
      errorReason_ = tempErr.Message();
      LogError("%s Exit with 0, error %s (%s)", QX_FUNC, errorText_.c_str(), errorReason_.c_str());
      return false;
    }
    waveCache_ = true;
    tempWave_ = temp;
    targetMP3_ = fileName;
    if (!StartCaptureToFile(std::make_unique<WaveSink>(), temp)) {
      ::unlink(temp.c_str());
      tempWave_.clear();
      waveCache_ = false;
      return false;
    }
    return true;
  }

  if (!EncoderAvailable(codecId)) {
    SetError(4);
    LogError("%s Exit with 0, error %s", QX_FUNC, errorText_.c_str());
    return false;
  }
  // Formats the encoder refuses are raised until it takes one; the device
  // records in whatever format is asked of it.
  std::unique_ptr<MP3Encoder> enc = MP3Encoder::Open(codecId, pcm_);
  // Each refused format is raised by RaiseFormat and offered again; when it cannot be raised
  // further the start fails with error 8.
  while (!enc) {
    if (!RaiseFormat(&pcm_)) {
      LogError("%s No format satisfied codec", QX_FUNC);
      SetError(8);
      LogError("%s Exit with 0, error %s", QX_FUNC, errorText_.c_str());
      return false;
    }
    enc = MP3Encoder::Open(codecId, pcm_);
  }
  LogInfo("%s Format accepted: %ux%ux%u", QX_FUNC, pcm_.samplesPerSec, pcm_.bitsPerSample,
          pcm_.channels);
  return StartCaptureToFile(std::make_unique<MP3Sink>(std::move(enc)), fileName);
}

// Reuses the open stream when its rate, channels and bits equal pcm_, resuming it if the last stop
// left it paused; otherwise a new stream is opened in pcm_.
bool TSoundRecorder::StartCaptureToFile(std::unique_ptr<Sink> sink, const std::string& fileName) {
  audio::PcmFormat f;
  f.rate = pcm_.samplesPerSec;
  f.channels = pcm_.channels;
  f.bits = pcm_.bitsPerSample;
  const int64_t startNs = timer::GetClock().NowNs();
  qx::Error err;
  const bool same = stream_ && streamFormat_.samplesPerSec == pcm_.samplesPerSec &&
                    streamFormat_.channels == pcm_.channels && streamFormat_.bitsPerSample == pcm_.bitsPerSample;
  if (same && streamPaused_ && !stream_->SetPaused(false, kStateWaitMs))
    LogWarning("%s the device did not resume in time", QX_FUNC);
  if (!same) {
    stream_.reset();
    stream_ = audio::OpenCapture(f, &err, kDeviceWaitMs);
    streamFormat_ = pcm_;
  }
  streamPaused_ = false;
  if (!stream_) {
    // The device was there at construction and has gone since.
    SetError(1);
    LogError("%s Exit with 0, error %s (%s)", QX_FUNC, errorText_.c_str(), err.Message().c_str());
    return false;
  }
  bool created = false;
  // Cleared so that a failed create reports its own cause; with no errno the reason stays empty.
  errno = 0;
  if (auto* w = dynamic_cast<WaveSink*>(sink.get())) created = w->Create(fileName, pcm_);
  else if (auto* m = dynamic_cast<MP3Sink*>(sink.get())) created = m->Create(fileName);
  // A second, read-only descriptor is kept for GetCurrentSize only.
  if (created) outputFd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (!created || outputFd_ < 0) {
    const int why = errno;  // before the stream's end can change it
    stream_.reset();
    SetError(6, fileName);
    if (why != 0) errorReason_ = std::strerror(why);
    LogError("%s Exit with 0, error %s (%s)", QX_FUNC, errorText_.c_str(), errorReason_.c_str());
    return false;
  }
  sink_ = std::move(sink);
  sinkFile_ = fileName;
  leadNs_ = 0;
  // Only a plain WAVE recording has no lead; the cache path gets the delay its later conversion
  // will add.
  if (!dynamic_cast<WaveSink*>(sink_.get()) || waveCache_) {
    // A player hears the encoder's start delay first: the sound starts
    // that much later in the file, so that it is heard in its place.
    leadNs_ = MP3StartDelayNs(codecId_, pcm_, waveCache_);
    LogInfo("%s the MP3 file's start delay is %lld us", QX_FUNC, static_cast<long long>(leadNs_ / 1000));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The shared state is reset before the worker thread is created, so the worker never sees
    // values left by the last recording.
    stopRequested_ = pauseRequested_ = workerPaused_ = workerDone_ = false;
    workerError_.clear();
    soundArrived_ = false;
    timeZeroKnown_ = false;
    timeZeroDeferred_ = DeferTimeZero;
    // Start time is the provisional time zero, replaced by SetTimeZero or, when not deferred, by
    // the first read's capture time.
    timeZero_ = resyncAt_ = startNs;
    stopAt_ = -1;
    pauses_.clear();
    workerCode_ = 0;
  }
  early_.clear();
  written_ = 0;
  lastPlacedNs_ = -1;
  drift_ = 0;
  // About 100 ms of silence in whole frames and never less than one frame; 44100 Hz stereo 16-bit
  // gives 17640 bytes, 4410 frames.
  silence_.assign(std::max<size_t>(pcm_.blockAlign, pcm_.avgBytesPerSec / 10 / pcm_.blockAlign * pcm_.blockAlign),
                  pcm_.bitsPerSample == 8 ? 0x80 : 0);
  worker_ = std::thread(&TSoundRecorder::Worker, this);
  recording_ = true;
  paused_ = false;
  LogInfo("%s Exit with 1", QX_FUNC);
  return true;
}

// Also the resync point, so the first sound placed after it is set exactly at frame 0 plus the
// lead; the worker then places the sound it kept.
void TSoundRecorder::SetTimeZero(int64_t ns) {
  std::lock_guard<std::mutex> lock(mu_);
  timeZero_ = resyncAt_ = ns;
  timeZeroKnown_ = true;
  cv_.notify_all();
}

// True only when sound arrived in time; false when the worker ended first, on timeout, or when not
// recording.
bool TSoundRecorder::WaitForSound(int timeoutMs) {
  if (!recording_) return false;
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return soundArrived_ || workerDone_; }) &&
         soundArrived_;
}

void TSoundRecorder::EndAt(int64_t ns) {
  if (!recording_) return;
  std::lock_guard<std::mutex> lock(mu_);
  // The stop is never before time zero; a later Stop without a time keeps it.
  stopAt_ = std::max(ns, timeZero_);
}

// Callers hold mu_. Gives the capture time from which sound at `ns` is kept again: time zero
// before it, the end of a pause `ns` falls in (spans run from `from` up to but not including
// `to`), kNever after the stop, and -1 when `ns` is kept.
int64_t TSoundRecorder::LeftOutUntil(int64_t ns) const {
  if (ns < timeZero_) return timeZero_;
  if (stopAt_ >= 0 && ns >= stopAt_) return kNever;
  for (const Span& p : pauses_)
    if (ns >= p.from && ns < p.to) return p.to;
  return -1;
}

// Subtracts time zero, every pause that ended by `ns` and the lead; with time zero 0, a pause from
// 1 s to 3 s and a 25 ms lead, 4 s at 44100 Hz gives 1.975 s, about 87097 frames. A negative
// result means the time falls within the lead.
int64_t TSoundRecorder::FrameAt(int64_t ns) const {
  if (LeftOutUntil(ns) >= 0) return -1;
  int64_t paused = 0;
  for (const Span& p : pauses_)
    if (p.to <= ns) paused += p.to - p.from;
  return FramesOf(ns - timeZero_ - paused - leadNs_, pcm_.samplesPerSec);
}

// Writes in chunks of at most silence_'s size, counting each into written_; zero or fewer frames
// write nothing.
bool TSoundRecorder::PutSilence(int64_t frames) {
  const size_t bpf = pcm_.blockAlign;
  while (frames > 0) {
    const size_t n = std::min<size_t>(static_cast<size_t>(frames), silence_.size() / bpf);
    if (!sink_->Write(silence_.data(), n * bpf)) return false;
    written_ += static_cast<int64_t>(n);
    frames -= static_cast<int64_t>(n);
  }
  return true;
}

// Places `k` frames captured from `firstNs` on, one stretch at a time: frames that are left out
// are skipped, and a kept stretch runs up to the next pause or the stop, with silence added or
// frames dropped so that it lands at its frame.
bool TSoundRecorder::Place(const uint8_t* pcm, int64_t k, int64_t firstNs) {
  const uint32_t rate = pcm_.samplesPerSec;
  const size_t bpf = pcm_.blockAlign;
  int64_t i = 0;
  while (i < k) {
    const int64_t t = firstNs + NsOf(i, rate);
    int64_t until, pos = -1, resync, next = kNever;
    {
      std::lock_guard<std::mutex> lock(mu_);
      until = LeftOutUntil(t);
      if (until < 0) pos = FrameAt(t);
      resync = resyncAt_;
      // Where the stretch that is kept ends.
      for (const Span& p : pauses_)
        if (p.from > t) next = std::min(next, p.from);
      if (stopAt_ > t) next = std::min(next, stopAt_);
    }
    // Sound within the lead is skipped up to the capture time of frame 0.
    if (until < 0 && pos < 0) until = t + NsOf(-pos, rate);  // heard during the encoder's lead
    if (until >= 0) {
      // Taken before time zero (or its lead), while paused or after the stop.
      if (until == kNever) return true;
      // Rounds up so the next frame tried is at or after `until`; the i + 1 floor makes sure the
      // loop always advances.
      i = std::max(i + 1, FramesOf(until - firstNs + NsOf(1, rate) - 1, rate));
      continue;
    }
    // The stretch ends at the first frame at or after the next pause or the stop, at least one
    // frame on and never past `k`.
    const int64_t end = next == kNever ? k : std::clamp(FramesOf(next - firstNs + NsOf(1, rate) - 1, rate), i + 1, k);
    // > 0: the sound is ahead of its place; < 0: behind it.
    const int64_t error = written_ - pos;
    int64_t mend = 0;
    // The first stretch at or after resyncAt_ (time zero or a resume) is put in place at once, as
    // is any error over 60 ms (2646 frames at 44100 Hz); written_ 1000 against pos 4000 gives mend
    // −3000, 3000 frames of silence.
    if ((lastPlacedNs_ < resync && t >= resync) || std::llabs(error) > FramesOf(kJumpMs * 1000000LL, rate)) {
      mend = error;
      drift_ = 0;
    } else {
      drift_ += (static_cast<double>(error) - drift_) * kSmoothing;
      // A small error only adds to the smoothed drift; once it passes 5 ms (220 frames at 44100
      // Hz) its whole frames are mended and the rest is kept.
      if (std::fabs(drift_) > static_cast<double>(FramesOf(kDriftMs * 1000000LL, rate))) {
        mend = std::llround(drift_);
        drift_ -= static_cast<double>(mend);
      }
    }
    if (mend != 0) {
      LogInfo("%s the sound is %lld ms %s its place", QX_FUNC,
              static_cast<long long>(std::llabs(NsOf(mend, rate)) / 1000000), mend > 0 ? "ahead of" : "behind");
    }
    errno = 0;  // a failed write says why
    if (mend < 0 && !PutSilence(-mend)) return false;
    // A positive mend drops that many frames from the start of the stretch, never past its end.
    const int64_t from = std::min(end, i + std::max<int64_t>(mend, 0));
    if (end > from) {
      if (!sink_->Write(pcm + static_cast<size_t>(from) * bpf, static_cast<size_t>(end - from) * bpf)) return false;
      written_ += end - from;
    }
    // The capture time of the last frame handled, checked against the next resync point.
    lastPlacedNs_ = firstNs + NsOf(end - 1, rate);
    i = end;
  }
  return true;
}

// The loop holds mu_ except while it reads the device, writes the file or changes the device's
// pause state, and leaves on a stop.
void TSoundRecorder::Worker() {
  LogThreadName("SoundRecorder");
  const size_t bpf = pcm_.blockAlign;
  // About 50 ms a read.
  std::vector<uint8_t> buf(std::max<size_t>(bpf, pcm_.avgBytesPerSec / 20 / bpf * bpf));
  bool failed = false;
  int64_t readUpTo = -1;  // capture time of the end of the last read
  std::chrono::steady_clock::time_point drainEnd{};
  std::unique_lock<std::mutex> lock(mu_);
  // Keeps what was recorded; the owner learns of the failure at Stop.
  auto fail = [&](int code, const std::string& error) {
    failed = true;
    workerError_ = error;
    workerCode_ = code;
    LogError("%s %s", QX_FUNC, error.c_str());
  };
  auto writeError = [](int e) { return e != 0 ? std::string(std::strerror(e)) : "the sound could not be encoded"; };
  for (;;) {
    if (stopRequested_ && !timeZeroKnown_) timeZeroKnown_ = true;  // never given: the start
    // Until time zero is given the sound is only kept; then it goes first.
    const bool early = timeZeroDeferred_ && !timeZeroKnown_;
    // Kept early reads are placed first once time zero is known; they are swapped out so the lock
    // is free while they are written.
    if (!early && !early_.empty() && !failed) {
      std::vector<Early> kept;
      kept.swap(early_);
      lock.unlock();
      errno = 0;
      bool ok = true;
      for (const Early& e : kept)
        if (ok) ok = Place(e.pcm.data(), static_cast<int64_t>(e.pcm.size() / bpf), e.firstNs);
      // errno is read before the lock is taken again, so it still holds the write's cause.
      const int e = errno;
      lock.lock();
      if (!ok) fail(kErrorWriteFailed, writeError(e));
      continue;
    }
    int waitMs = kReadWaitMs;
    // After a stop it keeps reading for at most kDrainMs to get sound captured up to stopAt_, and
    // leaves at once on failure, while paused, or when its reads already reach the stop.
    if (stopRequested_) {
      const auto now = std::chrono::steady_clock::now();
      if (drainEnd == std::chrono::steady_clock::time_point{}) drainEnd = now + std::chrono::milliseconds(kDrainMs);
      if (failed || workerPaused_ || readUpTo >= stopAt_ || now >= drainEnd) break;
      // Short reads while draining let the deadline be checked often.
      waitMs = 20;
    } else if (pauseRequested_ != workerPaused_) {
      const bool want = pauseRequested_;
      lock.unlock();
      if (!stream_->SetPaused(want, kStateWaitMs))
        LogWarning("%s the device did not %s in time", QX_FUNC,
                   want ? "pause" : "resume");
      lock.lock();
      workerPaused_ = want;
      cv_.notify_all();
      continue;
    } else if (workerPaused_ || failed) {
      // While paused or after a failure nothing is read; the wait ends early on any request.
      cv_.wait_for(lock, std::chrono::milliseconds(kReadWaitMs));
      continue;
    }
    lock.unlock();
    int64_t firstNs = 0;
    // A negative count is a lost capture and zero brings nothing; `firstNs` is the capture time of
    // the read's first frame.
    int64_t n = stream_->Read(buf.data(), buf.size(), waitMs, &firstNs);
    std::string error;
    int code = 0;
    if (n < 0) {
      error = stream_->ErrorText();
      if (error.empty()) error = "the sound server gave no reason";
      code = kErrorCaptureLost;
    } else if (n > 0) {
      const int64_t frames = n / static_cast<int64_t>(bpf);
      readUpTo = firstNs + NsOf(frames, pcm_.samplesPerSec);
      {
        std::lock_guard<std::mutex> l(mu_);
        soundArrived_ = true;
        cv_.notify_all();
        // Without deferral, the first read's capture time becomes time zero.
        if (!timeZeroDeferred_ && !timeZeroKnown_) {
          timeZero_ = resyncAt_ = firstNs;
          timeZeroKnown_ = true;
        }
      }
      errno = 0;
      if (early) {
        // Early reads are kept in arrival order; the oldest is dropped while the next one still
        // starts more than 2 s before the newest read ends, so at least one read stays.
        early_.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + n), firstNs});
        while (early_.size() > 1 && early_[1].firstNs < readUpTo - kEarlyKeptNs) early_.erase(early_.begin());
      } else if (!Place(buf.data(), frames, firstNs)) {
        error = writeError(errno);
        code = kErrorWriteFailed;
      }
    }
    lock.lock();
    // A failure is recorded under the lock; the loop then waits until the stop.
    if (!error.empty()) fail(code, error);
  }
  if (!failed) {
    // The sound lasts until the stop, also when the device sent less.
    int64_t end = stopAt_;
    for (const Span& p : pauses_)
      if (end >= p.from && end < p.to) end = p.from;
    int64_t paused = 0;
    for (const Span& p : pauses_)
      if (p.to <= end) paused += p.to - p.from;
    // The length the file should have at the stop; silence makes up what the device did not send,
    // and a file already that long gets nothing.
    const int64_t frames = FramesOf(end - timeZero_ - paused - leadNs_, pcm_.samplesPerSec);
    lock.unlock();
    errno = 0;
    const bool ok = frames <= written_ || PutSilence(frames - written_);
    const int e = errno;
    lock.lock();
    if (!ok) {
      workerError_ = e != 0 ? std::strerror(e) : "the sound could not be encoded";
      workerCode_ = kErrorWriteFailed;
      LogError("%s %s", QX_FUNC, workerError_.c_str());
    }
  }
  // Wakes Stop, Command and WaitForSound, which all wait on this flag.
  workerDone_ = true;
  cv_.notify_all();
}

// True once the worker reached the asked state or ended within kStateWaitMs.
bool TSoundRecorder::Command(bool pause) {
  std::unique_lock<std::mutex> lock(mu_);
  pauseRequested_ = pause;
  cv_.notify_all();
  return cv_.wait_for(lock, std::chrono::milliseconds(kStateWaitMs),
                      [&] { return workerPaused_ == pause || workerDone_; });
}

void TSoundRecorder::Pause(int64_t atNs) {
  if (!recording_ || paused_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The pause starts at `atNs`, or now, and stays open until Resume gives it an end, so all
    // sound after its start is left out meanwhile.
    pauses_.push_back({atNs < 0 ? timer::GetClock().NowNs() : atNs, kNever});
  }
  if (!Command(true)) LogWarning("%s the recording did not pause in time", QX_FUNC);
  paused_ = true;
}

void TSoundRecorder::Resume(int64_t atNs) {
  if (!recording_ || !paused_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t at = atNs < 0 ? timer::GetClock().NowNs() : atNs;
    // The end is never before the start; the resume is also the resync point, so the sound after
    // it is aligned at once.
    if (!pauses_.empty()) pauses_.back().to = std::max(at, pauses_.back().from);
    resyncAt_ = at;
  }
  if (!Command(false)) LogWarning("%s the recording did not resume in time", QX_FUNC);
  paused_ = false;
}

void TSoundRecorder::Stop(int64_t atNs, bool keepDevice) {
  // Without a recording only the stream is dropped, unless it is to be kept.
  if (!recording_) {
    if (!keepDevice) stream_.reset();
    return;
  }
  LogInfo("%s", QX_FUNC);
  std::string workerError;
  int workerCode = 0;
  bool pausedAtEnd = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // A given time replaces one set by EndAt; without either, the stop is now; it is never before
    // time zero.
    if (atNs >= 0 || stopAt_ < 0) stopAt_ = std::max(atNs < 0 ? timer::GetClock().NowNs() : atNs, timeZero_);
    stopRequested_ = true;
    cv_.notify_all();
    // Every step of the worker is bounded; this only reports a slow one.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kStateWaitMs), [&] { return workerDone_; }))
      LogWarning("%s the recording thread is late", QX_FUNC);
  }
  worker_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    workerError = workerError_;
    workerCode = workerCode_;
    pausedAtEnd = workerPaused_;
  }
  // Sound the device took after the stop is left out by the next start.
  if (keepDevice && workerCode != kErrorCaptureLost) streamPaused_ = pausedAtEnd;
  else stream_.reset();
  // The sink is finished only after the worker has been joined, so nothing else writes to it.
  const bool written = sink_->Finish();
  sink_.reset();
  if (outputFd_ >= 0) ::close(outputFd_);
  outputFd_ = -1;
  recording_ = false;
  paused_ = false;
  if (!written) LogError("%s finishing the file failed", QX_FUNC);
  // A write failure names the file and the system's reason; other worker failures fill the first
  // %s with their reason.
  if (workerCode == kErrorWriteFailed) SetError(workerCode, sinkFile_, workerError);
  else if (workerCode != 0) SetError(workerCode, workerError);
  if (workerCode != 0) errorReason_ = workerError;

  if (waveCache_) {
    waveCache_ = false;
    // A good conversion clears the error only if the recording itself had none; the WAVE cache is
    // removed either way.
    if (TSoundPlayer::ConvertWaveToMP3(tempWave_, targetMP3_, codecId_)) {
      if (workerError.empty()) {
        errorCode_ = 0;
        errorText_.clear();
        errorReason_.clear();
      }
      ::unlink(tempWave_.c_str());
    } else {
      // A failure while recording is the cause: the conversion of what
      // it left fails after it.
      if (workerCode == 0) SetError(9);
      LogError("%s Exit, error %s", QX_FUNC, errorText_.c_str());
      // The recording is the only copy: keep it where the user looks.
      if (WaveStandsInForMP3 && ::rename(tempWave_.c_str(), targetMP3_.c_str()) == 0)
        LogWarning("%s the recording is kept as a WAVE file in %s", QX_FUNC, targetMP3_.c_str());
      else
        KeepRecordingBeside(QX_FUNC, targetMP3_);
    }
    tempWave_.clear();
  }
  LogInfo("%s Exit", QX_FUNC);
}

// Tries target.wav, target.1.wav up to target.99.wav, moving tempWave_ by a hard link when it can
// and by an exclusive create and copy otherwise; a failed copy removes its partial file and ends
// the search, and tempWave_ then stays where it is.
void TSoundRecorder::KeepRecordingBeside(const char* fn, const std::string& target) {
  for (int i = 0; i < 100; ++i) {
    std::string dest = target + (i == 0 ? std::string() : "." + std::to_string(i)) + ".wav";
    if (::link(tempWave_.c_str(), dest.c_str()) == 0) {
      ::unlink(tempWave_.c_str());
      LogWarning("%s the recording is kept in %s", fn, dest.c_str());
      return;
    }
    if (errno == EEXIST) continue;
    // Another file system: copy into a name nobody else has.
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    ::close(fd);
    SoundFile in, out;
    bool ok = in.OpenRead(tempWave_) && out.OpenReadWrite(dest) && in.Size() >= 0 &&
              CopyRange(in, 0, static_cast<uint64_t>(in.Size()), out, 0) && out.Sync();
    if (ok) {
      ::unlink(tempWave_.c_str());
      LogWarning("%s the recording is kept in %s", fn, dest.c_str());
      return;
    }
    out.Close();
    ::unlink(dest.c_str());
    break;
  }
  LogError("%s the recording could not be kept beside %s; it stays in %s", fn, target.c_str(),
           tempWave_.c_str());
}

}  // namespace qx::sound
