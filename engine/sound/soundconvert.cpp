/*
 * Converts between PCM WAVE files and MP3 files. For encoding, ConvertWaveToMP3 sends codec 3 to a
 * LameEncoder that drives libmp3lame directly. Codecs 1 and 2 go to an AvEncoder built on FFmpeg;
 * when that encoder refuses the file's format, a private temporary copy is converted up the
 * RaiseFormat ladder until one opens. EncodeFile then feeds the WAVE data through the MP3Encoder
 * calls in a fixed order (Encode repeatedly, Flush once, HeaderFrame last) into an aside file that
 * is committed over the target. For decoding, a decoder's 16-bit output goes through
 * WaveFileWriter, whose header sizes start at zero and are patched by Finish.
 */
#include "engine/sound/soundconvert.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "diagnostics/log.h"
#include "engine/sound/pcmconvert.h"
#include "engine/sound/soundplayer.h"
#include "engine/sound/waveeditor.h"
#include "platform/audio/decoder.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/ffmpeg/lazy.h"
#include "platform/registry/registry.h"

namespace qx::sound {

namespace {

// A layer 3 decoder's own delay: its synthesis filter bank.
constexpr int64_t kDecoderDelay = 528 + 1;
// Shine's analysis filter bank, which FFmpeg's wrapper does not report.
constexpr int64_t kShineDelay = 528;

// Maps codec ids 1 and 2 to FFmpeg encoder names. Every other id, codec 3 included, gets null,
// which is how the FFmpeg paths refuse ids they do not serve.
const char* FfmpegEncoderName(int codecId) {
  switch (codecId) {
    case kCodecShine: return "libshine";
    case kCodecLameFilter: return "libmp3lame";
    default: return nullptr;
  }
}

// Null for codec 3 and unknown ids, so EncoderBitrateSetting reads 0 for them and
// SetEncoderBitrateSetting fails.
const char* SettingsKey(int codecId) {
  switch (codecId) {
    case kCodecShine: return "Software\\Corvane\\MP3 Encoders\\Shine";
    case kCodecLameFilter: return "Software\\Corvane\\MP3 Encoders\\LAME";
    default: return nullptr;
  }
}

// Interleaved samples of any supported width as 16-bit values.
void ToS16(const uint8_t* pcm, size_t samples, int bits, std::vector<int16_t>* out) {
  out->resize(samples);
  // 16-bit input already has the target layout and is copied as bytes; other widths are read one
  // sample at a time by ReadSample16.
  if (bits == 16) {
    std::memcpy(out->data(), pcm, samples * 2);
    return;
  }
  for (size_t k = 0; k < samples; ++k) (*out)[k] = ReadSample16(pcm, k, bits);
}

// Checking blockAlign against channels and bits keeps it nonzero and consistent, so the encoders
// can divide by it. For example, 16-bit stereo must have a blockAlign of 4.
bool SupportedInput(const WaveFormat& f) {
  return f.formatTag == kWaveFormatPcm && (f.channels == 1 || f.channels == 2) &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 ||
          f.bitsPerSample == 32) &&
         f.samplesPerSec > 0 && f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// ---- codec 3: libmp3lame directly ----

[[nodiscard]] bool ApplyLameConfig(lame_t gf, const LameConfig& c, int channels, bool bitReservoir = true) {
  // Every parameter is set before lame_init_params, which validates the whole combination; a
  // negative return there reports refusal, and the caller still owns and must close the handle.
  lame_set_num_channels(gf, channels);
  lame_set_in_samplerate(gf, static_cast<int>(c.sampleRate));
  // A reSampleRate of 0 means output at the input rate.
  lame_set_out_samplerate(gf, static_cast<int>(c.reSampleRate ? c.reSampleRate : c.sampleRate));
  lame_set_mode(gf, c.mode == 3 ? MONO : STEREO);
  lame_set_VBR(gf, vbr_off);
  lame_set_brate(gf, static_cast<int>(c.bitrate));
  lame_set_strict_ISO(gf, c.strictIso ? 1 : 0);
  // The low byte is the quality when the high byte holds its complement.
  int q = c.quality & 0xFF;
  // With the default 0xFC03, the low byte is 3 and the high byte 0xFC equals ~3 & 0xFF, so quality
  // 3 is set; any mismatched value leaves LAME's own default quality in place.
  if (((c.quality >> 8) & 0xFF) == (~q & 0xFF)) lame_set_quality(gf, q);
  // The tag frame written here is what HeaderFrame later reads back to overwrite the start of the
  // stream.
  lame_set_bWriteVbrTag(gf, 1);
  if (!bitReservoir) lame_set_disable_reservoir(gf, 1);
  return lame_init_params(gf) >= 0;
}

// Codec 3 encoder: owns one lame_t for its whole life and converts interleaved PCM of any
// supported width to 16-bit before handing it to LAME.
class LameEncoder : public MP3Encoder {
 public:
  // Returns null on an unsupported format, a failed init or a refused configuration; on refusal
  // the handle is closed here, because no object owns it yet.
  [[nodiscard]] static std::unique_ptr<MP3Encoder> Create(const WaveFormat& f, bool bitReservoir) {
    if (!SupportedInput(f)) return nullptr;
    lame_t gf = lame_init();
    if (!gf) return nullptr;
    if (!ApplyLameConfig(gf, LameConfigFor(f), f.channels, bitReservoir)) {
      lame_close(gf);
      return nullptr;
    }
    return std::unique_ptr<MP3Encoder>(new LameEncoder(gf, f));
  }
  ~LameEncoder() override { lame_close(gf_); }

  bool Encode(const uint8_t* pcm, size_t bytes, std::vector<uint8_t>* out) override {
    // Trailing bytes short of a whole frame are ignored: 10 bytes at a blockAlign of 4 give 2
    // frames.
    const size_t frames = bytes / format_.blockAlign;
    if (frames == 0) return true;
    ToS16(pcm, frames * format_.channels, format_.bitsPerSample, &s16_);
    // A chunk at a time keeps the output buffer small.
    constexpr size_t kChunk = 1152 * 8;
    for (size_t done = 0; done < frames;) {
      const size_t n = std::min(kChunk, frames - done);
      // Sized at 1.25 bytes per sample plus 7200. For a full chunk of 9216 frames this is 11520 +
      // 7200 = 18720 bytes.
      buf_.resize(n * 5 / 4 + 7200);
      // The offset into s16_ counts samples, so the frames done are multiplied by the channel
      // count.
      short* p = s16_.data() + done * format_.channels;
      // Mono passes the single channel as both the left and the right pointer.
      int r = format_.channels == 2
                  ? lame_encode_buffer_interleaved(gf_, p, static_cast<int>(n), buf_.data(),
                                                   static_cast<int>(buf_.size()))
                  : lame_encode_buffer(gf_, p, p, static_cast<int>(n), buf_.data(),
                                       static_cast<int>(buf_.size()));
      // A negative result is a LAME error; otherwise r is the number of bytes written into buf_.
      if (r < 0) return false;
      out->insert(out->end(), buf_.begin(), buf_.begin() + r);
      done += n;
    }
    return true;
  }

  bool Flush(std::vector<uint8_t>* out) override {
    // The flush writes at most 7200 bytes.
    buf_.resize(7200);
    int r = lame_encode_flush(gf_, buf_.data(), static_cast<int>(buf_.size()));
    if (r < 0) return false;
    out->insert(out->end(), buf_.begin(), buf_.begin() + r);
    return true;
  }

  std::vector<uint8_t> HeaderFrame() override {
    std::vector<uint8_t> tag(2880);
    size_t n = lame_get_lametag_frame(gf_, tag.data(), tag.size());
    // A reported size larger than the 2880-byte buffer yields an empty tag, so EncodeFile writes
    // nothing over the start.
    tag.resize(n <= 2880 ? n : 0);
    return tag;
  }

  // LAME's own encoder delay plus the 529 samples of a decoder's synthesis filter bank.
  int64_t StartDelay() const override { return lame_get_encoder_delay(gf_) + kDecoderDelay; }

 private:
  LameEncoder(lame_t gf, const WaveFormat& f) : gf_(gf), format_(f) {}
  lame_t gf_;
  WaveFormat format_;
  std::vector<int16_t> s16_;
  std::vector<uint8_t> buf_;
};

// ---- codecs 1 and 2: FFmpeg's encoders ----

AVSampleFormat PickSampleFormat(const AVCodec* c) {
  // Sample formats in order of preference; the first one the codec lists is used.
  static const AVSampleFormat kWanted[] = {AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16,
                                           AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S32P};
  for (AVSampleFormat w : kWanted) {
    // A codec that lists no formats is taken to accept the first preference, S16P.
    if (!c->sample_fmts) return w;
    for (const AVSampleFormat* p = c->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
      if (*p == w) return w;
  }
  return AV_SAMPLE_FMT_NONE;
}

// Codecs 1 and 2 through FFmpeg, called via QX_FF after ffmpeg::Load. Samples collect in pending_
// until a whole codec frame is ready; Send converts that frame into the codec's sample format, and
// Drain collects the packets that come out.
class AvEncoder : public MP3Encoder {
 public:
  [[nodiscard]] static std::unique_ptr<MP3Encoder> Create(int codecId, const WaveFormat& f, bool bitReservoir) {
    const char* name = FfmpegEncoderName(codecId);
    // ffmpeg::Load must succeed before any QX_FF call is made.
    if (!name || !SupportedInput(f) || !ffmpeg::Load()) return nullptr;
    const AVCodec* codec = QX_FF(avcodec_find_encoder_by_name)(name);
    if (!codec) return nullptr;
    // Refuse a rate the encoder does not list before it complains itself.
    if (codec->supported_samplerates) {
      bool listed = false;
      // The list of supported rates ends with a zero.
      for (const int* r = codec->supported_samplerates; *r; ++r)
        listed = listed || *r == static_cast<int>(f.samplesPerSec);
      if (!listed) return nullptr;
    }
    AVSampleFormat fmt = PickSampleFormat(codec);
    if (fmt == AV_SAMPLE_FMT_NONE) return nullptr;
    // The object is owned from here on, so each early return frees, through the destructor,
    // whatever context, frame or packet was already allocated.
    std::unique_ptr<AvEncoder> e(new AvEncoder(f));
    e->ctx_ = QX_FF(avcodec_alloc_context3)(codec);
    if (!e->ctx_) return nullptr;
    e->ctx_->sample_rate = static_cast<int>(f.samplesPerSec);
    QX_FF(av_channel_layout_default)(&e->ctx_->ch_layout, f.channels);
    e->ctx_->sample_fmt = fmt;
    // Uses the user's stored rate when it is one the encoder offers, otherwise the format's
    // default; for example 22050 Hz mono gives 32 kbit/s.
    uint32_t kbits = EncoderBitrateSetting(codecId);
    if (kbits == 0) kbits = DefaultBitrate(f);
    e->ctx_->bit_rate = static_cast<int64_t>(kbits) * 1000;
    // LAME's option; Shine keeps no reservoir and has no such option.
    if (!bitReservoir) QX_FF(av_opt_set_int)(e->ctx_->priv_data, "reservoir", 0, 0);
    if (QX_FF(avcodec_open2)(e->ctx_, codec, nullptr) < 0) return nullptr;
    // A frame_size of 0 means the encoder takes any count; 1152, one layer 3 frame, is used then.
    e->frameSize_ = e->ctx_->frame_size > 0 ? e->ctx_->frame_size : 1152;
    // LAME's wrapper reports its delay with the decoder's.
    e->delay_ = e->ctx_->initial_padding > 0 ? e->ctx_->initial_padding
                                             : kDecoderDelay + (codecId == kCodecShine ? kShineDelay : 0);
    // Decides whether Flush may send a short final frame or must pad it to a full frame.
    e->smallLast_ = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    e->frame_ = QX_FF(av_frame_alloc)();
    e->pkt_ = QX_FF(av_packet_alloc)();
    if (!e->frame_ || !e->pkt_) return nullptr;
    e->frame_->format = fmt;
    e->frame_->sample_rate = e->ctx_->sample_rate;
    // The frame buffer is allocated once at full size; Send lowers nb_samples only for a short
    // last frame.
    e->frame_->nb_samples = e->frameSize_;
    if (QX_FF(av_channel_layout_copy)(&e->frame_->ch_layout, &e->ctx_->ch_layout) < 0 ||
        QX_FF(av_frame_get_buffer)(e->frame_, 0) < 0)
      return nullptr;
    return e;
  }

  ~AvEncoder() override {
    QX_FF(av_packet_free)(&pkt_);
    QX_FF(av_frame_free)(&frame_);
    QX_FF(avcodec_free_context)(&ctx_);
  }

  bool Encode(const uint8_t* pcm, size_t bytes, std::vector<uint8_t>* out) override {
    const size_t frames = bytes / format_.blockAlign;
    ToS16(pcm, frames * format_.channels, format_.bitsPerSample, &s16_);
    pending_.insert(pending_.end(), s16_.begin(), s16_.end());
    const size_t per = static_cast<size_t>(frameSize_) * format_.channels;
    size_t used = 0;
    // Each pass sends one codec frame, and any remainder waits for the next call. With stereo and
    // 1152-sample frames, per is 2304; 5000 pending samples give two sends and leave 392.
    while (pending_.size() - used >= per) {
      if (!Send(pending_.data() + used, frameSize_, out)) return false;
      used += per;
    }
    // Consumed samples are erased once, after the loop, rather than once per frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    return true;
  }

  bool Flush(std::vector<uint8_t>* out) override {
    if (!pending_.empty()) {
      // n counts frames, not samples.
      int n = static_cast<int>(pending_.size() / format_.channels);
      // Encoders without short last frames get the rest padded with silence.
      if (!smallLast_) pending_.resize(static_cast<size_t>(frameSize_) * format_.channels, 0);
      if (!Send(pending_.data(), smallLast_ ? n : frameSize_, out)) return false;
      pending_.clear();
    }
    // A null frame puts the encoder into draining mode; Drain then collects the rest until it
    // reports end of file.
    if (QX_FF(avcodec_send_frame)(ctx_, nullptr) < 0) return false;
    return Drain(out);
  }

  int64_t StartDelay() const override { return delay_; }

 private:
  explicit AvEncoder(const WaveFormat& f) : format_(f) {}

  bool Send(const int16_t* s, int n, std::vector<uint8_t>* out) {
    // The encoder may still reference the previous buffer; this gives a buffer that is safe to
    // overwrite.
    if (QX_FF(av_frame_make_writable)(frame_) < 0) return false;
    frame_->nb_samples = n;
    const int ch = format_.channels;
    // Deinterleaves the samples: planar formats put channel c in data[c], while packed S16 keeps
    // the interleaved order in data[0]. Float values are scaled into -1 up to just below 1, and
    // S32 values are shifted up by 16 bits.
    for (int c = 0; c < ch; ++c) {
      for (int i = 0; i < n; ++i) {
        int16_t v = s[i * ch + c];
        switch (ctx_->sample_fmt) {
          case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame_->data[c])[i] = v; break;
          case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(frame_->data[0])[i * ch + c] = v; break;
          case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame_->data[c])[i] = v / 32768.0f; break;
          case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(frame_->data[c])[i] = v * 65536; break;
          default: return false;
        }
      }
    }
    // Timestamps count samples, so they keep rising across calls and include the short last frame.
    frame_->pts = pts_;
    pts_ += n;
    if (QX_FF(avcodec_send_frame)(ctx_, frame_) < 0) return false;
    return Drain(out);
  }

  bool Drain(std::vector<uint8_t>* out) {
    for (;;) {
      int r = QX_FF(avcodec_receive_packet)(ctx_, pkt_);
      // EAGAIN (more input needed) and EOF (fully drained) both end the loop as success.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      out->insert(out->end(), pkt_->data, pkt_->data + pkt_->size);
      // Each packet is released before the next one is received.
      QX_FF(av_packet_unref)(pkt_);
    }
  }

  WaveFormat format_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  int frameSize_ = 1152;
  // Replaced by Create; these values only hold until it runs.
  int64_t delay_ = kDecoderDelay;
  bool smallLast_ = false;
  int64_t pts_ = 0;
  std::vector<int16_t> s16_, pending_;
};

// Encodes every sample of a WAVE file into `out` (written aside, renamed
// over its target when complete); with `alignStart` the encoder's start
// delay is taken off the front and made up with silence at the end.
bool EncodeFile(const char* fn, const std::string& wavefile, MP3Encoder& enc,
                const std::string& mp3file, bool alignStart) {
  TWaveEditor editor(wavefile);
  if (!editor.IsLoaded()) {
    LogError("%s Exit with false, failed loading wave file in TWaveEditor(wavefile)", fn);
    return false;
  }
  WaveFormat f;
  editor.GetFormat(&f);
  TempFile out(mp3file);
  if (!out.IsOpen()) {
    LogError("%s Exit with false, failed creating TFileStream(mp3file)", fn);
    return false;
  }
  if (!editor.OpenForRead()) {
    LogError("%s Exit with false, failed opening %s", fn, wavefile.c_str());
    return false;
  }
  // Sixteen layer 3 frames per read. For 16-bit stereo that is 4 × 1152 × 16 = 73728 bytes.
  const int32_t chunk = static_cast<int32_t>(f.blockAlign) * 1152 * 16;
  std::vector<uint8_t> in(static_cast<size_t>(chunk));
  std::vector<uint8_t> mp3;
  uint64_t written = 0;
  uint32_t dataSize = 0;
  editor.GetDataSize(&dataSize);
  // The delay is clamped to between 0 and 2^20 frames, then turned into bytes. For example, a
  // 1105-frame delay at a blockAlign of 4 gives 4420 bytes.
  const int64_t delayBytes =
      alignStart ? std::clamp<int64_t>(enc.StartDelay(), 0, 1 << 20) * f.blockAlign : 0;
  // Reading starts past the delay but never beyond the last whole frame, so a shorter file reads
  // nothing and its whole length becomes padding.
  int32_t offset = static_cast<int32_t>(std::min<int64_t>(delayBytes, dataSize / f.blockAlign * f.blockAlign));
  // The same number of bytes of silence is appended at the end, so the decoded length matches the
  // input.
  int64_t silence = delayBytes;
  for (;;) {
    int32_t n = editor.ReadData(in.data(), offset, chunk);
    if (n < 0) {
      LogError("%s Exit with false, error reading %s", fn, wavefile.c_str());
      return false;
    }
    mp3.clear();
    // Padding only begins once the file returns 0 bytes, and each pass fills at most one chunk.
    const bool padding = n == 0 && silence > 0;
    if (padding) {
      // 8-bit samples are unsigned: their silence is 128.
      n = static_cast<int32_t>(std::min<int64_t>(silence, chunk));
      std::fill_n(in.begin(), n, f.bitsPerSample == 8 ? 0x80 : 0);
      silence -= n;
    }
    // A zero count after the padding is used up marks the end: the encoder is flushed once, its
    // output written, and the loop left.
    if (n == 0) {
      if (!enc.Flush(&mp3)) {
        LogError("%s Exit with false, error flushing the encoder", fn);
        return false;
      }
    } else if (!enc.Encode(in.data(), static_cast<size_t>(n), &mp3)) {
      LogError("%s Exit with false, error encoding", fn);
      return false;
    }
    // Writing at the running offset keeps the MP3 bytes contiguous in the aside file.
    if (!mp3.empty() && !out.File().WriteAt(mp3.data(), mp3.size(), written)) {
      LogError("%s Exit with false, error writing %s", fn, mp3file.c_str());
      return false;
    }
    written += mp3.size();
    if (n == 0) break;
    // The read offset is a 32-bit value, so a step that would overflow it stops the encode.
    if (n > std::numeric_limits<int32_t>::max() - offset) {
      LogError("%s Exit with false, %s too large", fn, wavefile.c_str());
      return false;
    }
    // Padding passes leave the offset where it is, so the next read returns 0 again and the
    // padding continues.
    if (!padding) offset += n;
  }
  editor.CloseRead();
  std::vector<uint8_t> tag = enc.HeaderFrame();
  // The information frame overwrites the first bytes of the stream, and only when that many bytes
  // were written.
  if (!tag.empty() && tag.size() <= written && !out.File().WriteAt(tag.data(), tag.size(), 0)) {
    LogError("%s Exit with false, error writing the information tag", fn);
    return false;
  }
  // Only here does the finished file replace mp3file.
  if (qx::Error why; !out.Commit(&why)) {
    LogError("%s Exit with false, unable to write %s: %s", fn, mp3file.c_str(), why.Message().c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string CodecName(int codecId) {
  switch (codecId) {
    case kCodecShine: return "Shine MP3 Encoder (fixed-point)";
    case kCodecLameFilter: return "LAME MP3 Encoder";
    case kCodecLameLib: return "LAME MP3 Encoder (DLL)";
    default: return {};
  }
}

bool EncoderAvailable(int codecId) {
  // Codec 3 counts as present when the linked libmp3lame reports a version string.
  if (codecId == kCodecLameLib) return get_lame_version() != nullptr;
  const char* name = FfmpegEncoderName(codecId);
  return name && ffmpeg::Load() && QX_FF(avcodec_find_encoder_by_name)(name) != nullptr;
}

LameConfig LameConfigFor(const WaveFormat& f) {
  LameConfig c;
  c.sampleRate = f.samplesPerSec;
  c.mode = f.channels == 1 ? 3 : 0;
  c.bitrate = DefaultBitrate(f);
  // Rates above 11025 get 1 (MPEG-1), and lower rates get 0.
  c.mpegVersion = f.samplesPerSec > 11025 ? 1 : 0;
  return c;
}

uint32_t DefaultBitrate(const WaveFormat& f) {
  const bool mono = f.channels == 1;
  // Rate bands: for example 44100 Hz stereo gives 128 kbit/s, and 8000 Hz mono gives 24.
  if (f.samplesPerSec <= 11025) return mono ? 24 : 32;
  if (f.samplesPerSec <= 22050) return mono ? 32 : 64;
  return mono ? 64 : 128;
}

// Configures a throwaway LAME handle and reads back what LAME settled on; *out is left untouched
// when LAME refuses the configuration.
bool DescribeLameEncoder(const LameConfig& config, int channels, LameSettings* out) {
  lame_t gf = lame_init();
  if (!gf) return false;
  bool ok = ApplyLameConfig(gf, config, channels);
  if (ok) {
    out->inRate = lame_get_in_samplerate(gf);
    out->outRate = lame_get_out_samplerate(gf);
    out->channels = lame_get_num_channels(gf);
    out->mode = lame_get_mode(gf);
    out->bitrate = lame_get_brate(gf);
    out->quality = lame_get_quality(gf);
    out->vbr = lame_get_VBR(gf);
    out->version = lame_get_version(gf);
    out->strictIso = lame_get_strict_ISO(gf);
  }
  lame_close(gf);
  return ok;
}

uint32_t EncoderBitrateSetting(int codecId) {
  const char* path = SettingsKey(codecId);
  reg::Key k;
  uint32_t v = 0;
  if (!path || reg::Key::Open(reg::Hive::CurrentUser, path, k) != reg::Status::Ok ||
      k.GetDword("Bitrate", v) != reg::Status::Ok)
    return 0;
  std::vector<uint32_t> offered = EncoderBitrates(codecId);
  // A stored rate the encoder does not offer reads as 0, the default; for example 112 for Shine.
  return std::find(offered.begin(), offered.end(), v) != offered.end() ? v : 0;
}

bool SetEncoderBitrateSetting(int codecId, uint32_t kbits) {
  const char* path = SettingsKey(codecId);
  reg::Key k;
  if (!path || reg::Key::Open(reg::Hive::CurrentUser, path, k, true) != reg::Status::Ok)
    return false;
  // The value is stored without checking it against EncoderBitrates; EncoderBitrateSetting does
  // that check when reading it back.
  return k.SetDword("Bitrate", kbits) == reg::Status::Ok;
}

std::vector<uint32_t> EncoderBitrates(int codecId) {
  // Shine writes MPEG-1 streams only; LAME also the lower rates of MPEG-2.
  if (codecId == kCodecShine) return {32, 48, 64, 96, 128, 160, 192, 256, 320};
  if (codecId == kCodecLameFilter) return {24, 32, 48, 64, 96, 128, 160, 192, 256, 320};
  return {};
}

bool RaiseFormat(WaveFormat* f) {
  // One step per call. 8000 Hz 8-bit mono climbs through 11025, 22050 and 44100 Hz, then to 16
  // bits, then to stereo, and the next call returns false. Rates above 44100 are left alone.
  if (f->samplesPerSec < 11025) f->samplesPerSec = 11025;
  else if (f->samplesPerSec < 22050) f->samplesPerSec = 22050;
  else if (f->samplesPerSec < 44100) f->samplesPerSec = 44100;
  else if (f->bitsPerSample == 8) f->bitsPerSample = 16;
  else if (f->channels == 1) f->channels = 2;
  else return false;
  // The derived fields are recomputed after every step so that the format stays consistent.
  f->blockAlign = static_cast<uint16_t>(f->channels * f->bitsPerSample / 8);
  f->avgBytesPerSec = f->blockAlign * f->samplesPerSec;
  return true;
}

std::unique_ptr<MP3Encoder> MP3Encoder::Open(int codecId, const WaveFormat& format, bool bitReservoir) {
  // Codec 3 goes to LAME; every other id goes to AvEncoder, which returns null unless the id is 1
  // or 2.
  if (codecId == kCodecLameLib) return LameEncoder::Create(format, bitReservoir);
  return AvEncoder::Create(codecId, format, bitReservoir);
}

bool WaveFileWriter::Create(const std::string& path, const WaveFormat& format) {
  // All state is reset, so a writer can be reused for another file.
  file_.Close();
  data_ = 0;
  failed_ = false;
  // Kept at least 1 so that Finish's rounding never divides by zero.
  blockAlign_ = std::max<uint16_t>(1, format.blockAlign);
  // Opening with O_TRUNC and closing again creates or empties the file before SoundFile opens it
  // read-write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  if (!file_.OpenReadWrite(path)) return false;
  // A 44-byte header whose RIFF size is 36 and data size is 0; Finish later patches the sizes at
  // offsets 4 and 40.
  uint8_t h[44];
  StoreLE<uint32_t>(h + 0, FourCC("RIFF"));
  StoreLE<uint32_t>(h + 4, 36);
  StoreLE<uint32_t>(h + 8, FourCC("WAVE"));
  StoreLE<uint32_t>(h + 12, FourCC("fmt "));
  StoreLE<uint32_t>(h + 16, 16);
  std::vector<uint8_t> f16 = format.Bytes16();
  std::memcpy(h + 20, f16.data(), 16);
  StoreLE<uint32_t>(h + 36, FourCC("data"));
  StoreLE<uint32_t>(h + 40, 0);
  if (!file_.WriteAt(h, sizeof h, 0)) {
    file_.Close();
    return false;
  }
  return true;
}

bool WaveFileWriter::Append(const void* data, size_t bytes) {
  if (!file_.IsOpen() || failed_) return false;
  // Sizes are 32-bit: stop taking samples before they overflow.
  if (data_ + bytes > 0xFFFFFFFFull - 36) {
    // failed_ is sticky: later Appends are refused and Finish reports false.
    failed_ = true;
    return false;
  }
  // Data always follows the 44-byte header.
  if (!file_.WriteAt(data, bytes, 44 + data_)) {
    failed_ = true;
    return false;
  }
  data_ += bytes;
  return true;
}

bool WaveFileWriter::Finish() {
  if (!file_.IsOpen()) return false;
  // After a failed write (a full disk) the file holds the whole frames that
  // reached it, and its sizes say so.
  if (failed_) {
    const int64_t size = file_.Size();
    // The file's actual size is trusted, capped at the 32-bit limit and rounded down to whole
    // frames; for example, 1003 bytes past the header at a blockAlign of 4 give 1000.
    if (size > int64_t(44 + data_)) data_ = std::min<uint64_t>(uint64_t(size) - 44, 0xFFFFFFFFull - 36) / blockAlign_ * blockAlign_;
    (void)file_.Truncate(44 + data_);  // a part frame left is bounded by the sizes below
  }
  uint8_t b[4];
  StoreLE<uint32_t>(b, static_cast<uint32_t>(data_));
  // Both size fields are attempted even if the first write fails; ok is false if either write or
  // any earlier Append failed.
  bool ok = file_.WriteAt(b, 4, 40);
  StoreLE<uint32_t>(b, static_cast<uint32_t>(36 + data_));
  ok = file_.WriteAt(b, 4, 4) && ok && !failed_;
  file_.Close();
  return ok;
}

std::string MakePrivateTempFile(const std::string& suffix, qx::Error* err) {
  const std::string dir = paths::PrivateTempDir(err);
  if (dir.empty()) return {};
  std::string pattern = paths::Join(dir, "snd-XXXXXX") + suffix;
  // mkstemps replaces the XXXXXX while keeping the suffix, and creates the file exclusively;
  // closing it leaves the name reserved.
  int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    qx::SetError(err, "cannot create a temporary file in " + dir, errno);
    return {};
  }
  ::close(fd);
  return pattern;
}

namespace {

// Writes what the decoder gives as a 16-bit WAVE file; logged under `fn`.
bool DecodeToWave(const char* fn, audio::Decoder& dec, const std::string& source, const std::string& wavefile) {
  // The output is always 16-bit PCM at the decoder's rate and channel count.
  const WaveFormat f = WaveFormat::Pcm(static_cast<uint16_t>(dec.Channels()),
                                       static_cast<uint32_t>(dec.Rate()), 16);
  TempFile aside(wavefile);
  WaveFileWriter w;
  if (!aside.IsOpen() || !w.Create(aside.Path(), f)) {
    LogError("%s Exit with 0, failed pSink->SetFileName", fn);
    return false;
  }
  std::vector<int16_t> buf(32768);
  // Frames per read; with stereo this is 32768 / 2 = 16384.
  const int64_t frames = static_cast<int64_t>(buf.size()) / dec.Channels();
  for (;;) {
    // Read returns frames: 0 at the end, negative on an error.
    int64_t n = dec.Read(buf.data(), frames);
    if (n == 0) break;
    if (n < 0) {
      LogError("%s Exit with 0, decoding %s failed", fn, source.c_str());
      return false;
    }
    // Bytes equal frames × channels × 2, since the samples are 16-bit.
    if (!w.Append(buf.data(), static_cast<size_t>(n) * dec.Channels() * 2)) {
      LogError("%s Exit with 0, failed writing %s", fn, wavefile.c_str());
      return false;
    }
  }
  // A decode that yields no samples fails, so an empty WAVE file is never committed.
  if (w.DataBytes() == 0) {
    LogError("%s Exit with 0, no sound decoded from %s", fn, source.c_str());
    return false;
  }
  // The file was made in the sink's name; keep its contents under the target.
  if (!w.Finish()) {
    LogError("%s Exit with 0, failed writing %s", fn, wavefile.c_str());
    return false;
  }
  if (qx::Error why; !aside.Commit(&why)) {
    LogError("%s Exit with 0, failed writing %s: %s", fn, wavefile.c_str(), why.Message().c_str());
    return false;
  }
  LogInfo("%s Exit with 1", fn);
  return true;
}

bool Decodable(const audio::Decoder* dec) {
  // Refuses a null decoder, a zero rate and any channel count other than 1 or 2.
  return dec && dec->Rate() > 0 && dec->Channels() >= 1 && dec->Channels() <= 2;
}

}  // namespace

bool TSoundPlayer::ConvertMP3ToWave(const std::string& mp3file, const std::string& wavefile) {
  LogInfo("%s %s -> %s", QX_FUNC, mp3file.c_str(), wavefile.c_str());
  qx::Error err;
  // Any error the open reports lands in err and is logged with the failure.
  std::unique_ptr<audio::Decoder> dec = audio::OpenMp3Decoder(mp3file, &err);
  if (!Decodable(dec.get())) {
    LogError("%s Exit with 0, failed PrepareMP3ToWaveFilterGraph(mp3file): %s", QX_FUNC, err.Message().c_str());
    return false;
  }
  return DecodeToWave(QX_FUNC, *dec, mp3file, wavefile);
}

bool TSoundPlayer::ConvertAnyToWave(const std::string& soundfile, const std::string& wavefile) {
  LogInfo("%s %s -> %s", QX_FUNC, soundfile.c_str(), wavefile.c_str());
  qx::Error err;
  // Unlike the call above, this decoder is not limited to MP3 input.
  std::unique_ptr<audio::Decoder> dec = audio::OpenAnyDecoder(soundfile, &err);
  if (!Decodable(dec.get())) {
    LogError("%s Exit with 0, no decoder takes %s: %s", QX_FUNC, soundfile.c_str(), err.Message().c_str());
    return false;
  }
  return DecodeToWave(QX_FUNC, *dec, soundfile, wavefile);
}

bool TSoundPlayer::ConvertWaveToMP3UsingLAMEDLL(const std::string& wavefile, const std::string& mp3file,
                                               bool bitReservoir, bool alignStart) {
  WaveFormat f;
  if (!TWaveEditor::GetFormat(wavefile, &f)) {
    LogError("%s Exit with false, failed loading wave file in TWaveEditor(wavefile)", QX_FUNC);
    return false;
  }
  // The library is fed 16-bit mono or stereo; the callers record so.
  if (f.bitsPerSample != 16 || f.channels < 1 || f.channels > 2) {
    LogError("%s Exit with false, error beInitStream", QX_FUNC);
    return false;
  }
  auto enc = MP3Encoder::Open(kCodecLameLib, f, bitReservoir);
  if (!enc) {
    LogError("%s Exit with false, error beInitStream", QX_FUNC);
    return false;
  }
  bool ok = EncodeFile(QX_FUNC, wavefile, *enc, mp3file, alignStart);
  if (ok) LogInfo("%s Exit with true", QX_FUNC);
  return ok;
}

std::unique_ptr<MP3Encoder> TSoundPlayer::PrepareWaveToMP3FilterGraph(const std::string& wavefile, int codecid,
                                                                      bool bitReservoir, std::string& copy,
                                                                      std::string& source) {
  // Only codecs 1 and 2 are prepared here.
  if (codecid != kCodecShine && codecid != kCodecLameFilter) {
    LogError("%s Exit with 0, unsupported codecid", QX_FUNC);
    return nullptr;
  }
  if (!EncoderAvailable(codecid)) {
    LogError("%s Exit, failed creating pWaveToMP3EncoderFilter", QX_FUNC);
    return nullptr;
  }
  WaveFormat f;
  if (!TWaveEditor::GetFormat(wavefile, &f)) {
    LogError("%s Exit, failed pWaveToMP3Graph->AddSourceFilter", QX_FUNC);
    return nullptr;
  }
  std::unique_ptr<MP3Encoder> enc = MP3Encoder::Open(codecid, f, bitReservoir);
  // source names the caller's file until a raised format opens the encoder.
  source = wavefile;
  if (enc) return enc;
  LogWarning("%s failed connecting pParserOutPin and pEncoderInPin", QX_FUNC);
  LogWarning("%s Trying to change sound format", QX_FUNC);
  qx::Error tempErr;
  // copy reaches the caller even if the later steps fail, so the caller's cleanup deletes it.
  copy = MakePrivateTempFile(".wav", &tempErr);
  if (copy.empty()) {
    LogError("%s Exit with 0, failed creating a temporary file: %s", QX_FUNC, tempErr.Message().c_str());
    return nullptr;
  }
  WaveFormat t = f;
  // Ends when an encoder opens or the ladder is exhausted; a conversion that fails skips the open
  // but keeps climbing.
  while (!enc) {
    if (!RaiseFormat(&t)) {
      LogError("%s No format satisfied codec", QX_FUNC);
      return nullptr;
    }
    LogInfo("%s Trying format: %dx%dx%d", QX_FUNC, t.samplesPerSec, t.bitsPerSample, t.channels);
    // Always from the caller's file, so no step adds to the loss of another.
    if (qx::Error convErr; !TWaveEditor::ConvertToFormat(wavefile, copy, t, &convErr)) {
      LogWarning("%s Failed TWaveEditor::ConvertToFormat: %s", QX_FUNC, convErr.Message().c_str());
      continue;
    }
    enc = MP3Encoder::Open(codecid, t, bitReservoir);
  }
  LogInfo("%s Format accepted", QX_FUNC);
  source = copy;
  return enc;
}

bool TSoundPlayer::ConvertWaveToMP3(const std::string& wavefile, const std::string& mp3file, int codecid,
                                    bool bitReservoir, bool alignStart) {
  LogInfo("%s %s -> %s, codec %d", QX_FUNC, wavefile.c_str(), mp3file.c_str(), codecid);
  // Codec 3 never makes a copy, so it leaves before the cleanup is set up.
  if (codecid == kCodecLameLib) return ConvertWaveToMP3UsingLAMEDLL(wavefile, mp3file, bitReservoir, alignStart);
  std::string source;
  std::string copy;  // the caller's file stays as it is; formats are tried in a copy
  struct Remover {
    std::string* p;
    // Runs on every return, and so deletes the converted copy even after a successful encode from
    // it.
    ~Remover() {
      if (!p->empty()) ::unlink(p->c_str());
    }
  } remover{&copy};
  // Fills copy and source as side effects; the encode then reads source.
  std::unique_ptr<MP3Encoder> enc = PrepareWaveToMP3FilterGraph(wavefile, codecid, bitReservoir, copy, source);
  if (!enc) {
    LogError("%s Exit with 0, failed PrepareWaveToMP3FilterGraph(wavefile, codecid)", QX_FUNC);
    return false;
  }
  bool ok = EncodeFile(QX_FUNC, source, *enc, mp3file, alignStart);
  LogInfo("%s Exit with %d", QX_FUNC, ok);
  return ok;
}

}  // namespace qx::sound
