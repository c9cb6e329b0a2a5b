extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/decoder.h"
#include "platform/ffmpeg/lazy.h"

namespace qx::audio {

namespace {

// FFmpeg polls this during blocking input; a nonzero result aborts the wait. A null flag never
// interrupts.
int Interrupt(void* opaque) {
  auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
  return cancel && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// Decodes one audio stream into pending_, a buffer of interleaved int16 samples that Read drains
// and Fill refills one decoded frame at a time. Seek sets skipTo_ so that Convert trims the sound
// before the target frame.
class AnyDecoder final : public Decoder {
 public:
  explicit AnyDecoder(const std::atomic<bool>* cancel) : cancel_(cancel) {}
  ~AnyDecoder() override {
    if (!qx::ffmpeg::Load()) return;  // nothing was made
    QX_FF(av_frame_free)(&frame_);
    QX_FF(av_packet_free)(&packet_);
    QX_FF(swr_free)(&swr_);
    QX_FF(avcodec_free_context)(&codec_);
    QX_FF(avformat_close_input)(&fmt_);
  }

  bool Open(const std::string& path, Error* err) {
    if (!qx::ffmpeg::Load()) return Fail(err, "FFmpeg's libraries cannot be opened");
    static std::once_flag once;
    // The log level is process-wide, so it is set once for all decoders.
    std::call_once(once, [] { QX_FF(av_log_set_level)(AV_LOG_QUIET); });
    fmt_ = QX_FF(avformat_alloc_context)();
    if (!fmt_) return Fail(err, "out of memory");
    // Installed before avformat_open_input so that even a slow open can be cancelled.
    fmt_->interrupt_callback.callback = Interrupt;
    fmt_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(cancel_);
    if (QX_FF(avformat_open_input)(&fmt_, path.c_str(), nullptr, nullptr) < 0) return Fail(err, "unknown file kind");
    if (QX_FF(avformat_find_stream_info)(fmt_, nullptr) < 0) return Fail(err, "no stream information");
    const AVCodec* dec = nullptr;
    stream_ = QX_FF(av_find_best_stream)(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &dec, 0);
    if (stream_ < 0 || !dec) return Fail(err, "no audio stream");
    AVStream* st = fmt_->streams[stream_];
    codec_ = QX_FF(avcodec_alloc_context3)(dec);
    if (!codec_ || QX_FF(avcodec_parameters_to_context)(codec_, st->codecpar) < 0 ||
        QX_FF(avcodec_open2)(codec_, dec, nullptr) < 0)
      return Fail(err, "no decoder for the audio stream");
    rate_ = codec_->sample_rate;
    if (rate_ <= 0 || codec_->ch_layout.nb_channels <= 0) return Fail(err, "no audio format");
    // Capped at two channels; the resampler mixes, for example, a six-channel stream down to the
    // default stereo layout.
    channels_ = std::min(codec_->ch_layout.nb_channels, 2);
    // Prefers the stream's duration in its own time base and falls back to the container's, which
    // is in microseconds. For example, 90000 ticks at 1/90000 is 1 s, or 44100 frames at 44100 Hz.
    // With neither known, frames_ stays -1.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      frames_ = QX_FF(av_rescale_q)(st->duration, st->time_base, AVRational{1, rate_});
    else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
      frames_ = QX_FF(av_rescale_q)(fmt_->duration, AV_TIME_BASE_Q, AVRational{1, rate_});
    frame_ = QX_FF(av_frame_alloc)();
    packet_ = QX_FF(av_packet_alloc)();
    if (!frame_ || !packet_) return Fail(err, "out of memory");
    // A stream that cannot produce one block of sound is not playable.
    if (!Fill() || pending_.empty()) return Fail(err, "the audio stream does not decode");
    return true;
  }

  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  int64_t Frames() const override { return frames_; }

  // Copies whole frames from pending_; pendingPos_ counts samples, so two channels with 2048
  // pending samples give 1024 frames. At the end it returns what it has (0 if nothing); a decoding
  // error returns the frames already copied, and -1 only if there were none.
  int64_t Read(int16_t* out, int64_t frames) override {
    int64_t done = 0;
    while (done < frames) {
      if (pendingPos_ >= pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
        if (eof_) break;
        if (!Fill()) return done ? done : -1;
        continue;
      }
      size_t avail = (pending_.size() - pendingPos_) / channels_;
      size_t n = std::min<size_t>(avail, static_cast<size_t>(frames - done));
      // Two bytes per int16 sample.
      std::memcpy(out + done * channels_, pending_.data() + pendingPos_, n * channels_ * 2);
      pendingPos_ += n * channels_;
      done += static_cast<int64_t>(n);
    }
    return done;
  }

  // Converts the frame to the stream's time base plus its start time; at 44100 Hz and a 1/1000
  // time base, frame 44100 becomes 1000. It tries the nearest earlier keyframe first and then any
  // frame. Afterwards it drops the decoder's, the resampler's and pending_'s sound from the old
  // position.
  bool Seek(int64_t frame) override {
    AVStream* st = fmt_->streams[stream_];
    int64_t ts = QX_FF(av_rescale_q)(frame, AVRational{1, rate_}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
    if (QX_FF(av_seek_frame)(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        QX_FF(av_seek_frame)(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
      return false;
    QX_FF(avcodec_flush_buffers)(codec_);
    // Rebuilt by Convert from the next decoded frame.
    QX_FF(swr_free)(&swr_);
    pending_.clear();
    pendingPos_ = 0;
    eof_ = false;
    skipTo_ = frame;
    return true;
  }

 private:
  static bool Fail(Error* err, const char* text) {
    SetError(err, text);
    return false;
  }

  // Built lazily from the first decoded frame's layout, sample format and rate, and converts to
  // S16 at rate_ in the default layout for channels_. An input layout that cannot be copied or has
  // no order is replaced by the default for its channel count.
  bool MakeResampler() {
    AVChannelLayout out{};
    QX_FF(av_channel_layout_default)(&out, channels_);
    AVChannelLayout in{};
    if (QX_FF(av_channel_layout_copy)(&in, &frame_->ch_layout) < 0 || in.order == AV_CHANNEL_ORDER_UNSPEC)
      QX_FF(av_channel_layout_default)(&in, frame_->ch_layout.nb_channels);
    int rc = QX_FF(swr_alloc_set_opts2)(&swr_, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                 static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
    QX_FF(av_channel_layout_uninit)(&in);
    QX_FF(av_channel_layout_uninit)(&out);
    return rc >= 0 && QX_FF(swr_init)(swr_) >= 0;
  }

  // Appends one decoded frame to pending_, dropping what lies before skipTo_.
  bool Convert() {
    if (!swr_ && !MakeResampler()) return false;
    int maxOut = QX_FF(swr_get_out_samples)(swr_, frame_->nb_samples);
    if (maxOut < 0) return false;
    std::vector<int16_t> buf(static_cast<size_t>(maxOut) * channels_);
    uint8_t* outp = reinterpret_cast<uint8_t*>(buf.data());
    int n = QX_FF(swr_convert)(swr_, &outp, maxOut, const_cast<const uint8_t**>(frame_->extended_data),
                        frame_->nb_samples);
    if (n < 0) return false;
    size_t skip = 0;
    // For example, with skipTo_ 1000 and a frame starting at 900 with 300 frames, 100 are dropped
    // and 200 kept. A frame ending at or before the target is dropped whole, and the search goes
    // on. A frame without a timestamp ends the trimming untouched.
    if (skipTo_ >= 0) {
      int64_t pts = frame_->best_effort_timestamp;
      AVStream* st = fmt_->streams[stream_];
      if (pts != AV_NOPTS_VALUE) {
        if (st->start_time != AV_NOPTS_VALUE) pts -= st->start_time;
        int64_t first = QX_FF(av_rescale_q)(pts, st->time_base, AVRational{1, rate_});
        if (first + n <= skipTo_) return true;
        if (first < skipTo_) skip = static_cast<size_t>(skipTo_ - first);
      }
      skipTo_ = -1;
    }
    pending_.insert(pending_.end(), buf.begin() + static_cast<ptrdiff_t>(skip * channels_),
                    buf.begin() + static_cast<ptrdiff_t>(n) * channels_);
    return true;
  }

  // Decodes until some frames are pending or the stream ends; false on error.
  bool Fill() {
    // When the decoder answers EAGAIN, it needs another packet. At the end of the file, a null
    // packet drains it until it reports EOF. Packets of other streams are discarded. A packet
    // refused as invalid data is passed over rather than ending the stream.
    while (pending_.empty() && !eof_) {
      int rc = QX_FF(avcodec_receive_frame)(codec_, frame_);
      if (rc == 0) {
        bool ok = Convert();
        QX_FF(av_frame_unref)(frame_);
        if (!ok) return false;
        continue;
      }
      if (rc == AVERROR_EOF) {
        eof_ = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) return false;
      rc = QX_FF(av_read_frame)(fmt_, packet_);
      if (rc == AVERROR_EOF) {
        QX_FF(avcodec_send_packet)(codec_, nullptr);
        continue;
      }
      if (rc < 0) return false;
      if (packet_->stream_index == stream_) {
        int sent = QX_FF(avcodec_send_packet)(codec_, packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          QX_FF(av_packet_unref)(packet_);
          return false;
        }
      }
      QX_FF(av_packet_unref)(packet_);
    }
    return true;
  }

  const std::atomic<bool>* cancel_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  int rate_ = 0, channels_ = 0;
  int64_t frames_ = -1;
  // -1 means no trimming is pending.
  int64_t skipTo_ = -1;
  bool eof_ = false;
  std::vector<int16_t> pending_;
  size_t pendingPos_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenAnyDecoder(const std::string& path, Error* err,
                                        const std::atomic<bool>* cancel) {
  auto d = std::make_unique<AnyDecoder>(cancel);
  // On failure, err holds the reason, and the destructor frees whatever Open had already made.
  if (!d->Open(path, err)) return nullptr;
  return d;
}

}  // namespace qx::audio
