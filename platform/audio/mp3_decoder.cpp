/*
 * Decodes an MP3 file through libmpg123 into interleaved 16-bit signed samples behind the Decoder
 * interface. OpenMp3Decoder builds the decoder and runs Open, which initializes the library once
 * per process, fixes the output format to the stream's own rate and channel count, and scans the
 * file for its length, returning null on any failure. Read and Seek then work on that one handle
 * and count in frames of channels_ samples each.
 */
#include <mpg123.h>

#include <mutex>

#include "platform/audio/decoder.h"

namespace qx::audio {

namespace {

class Mp3Decoder final : public Decoder {
 public:
  ~Mp3Decoder() override {
    if (mh_) {
      mpg123_close(mh_);
      mpg123_delete(mh_);
    }
  }
  bool Open(const std::string& path, Error* err) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int code = MPG123_OK;
    mh_ = mpg123_new(nullptr, &code);
    if (!mh_) return Fail(err, "mpg123_new failed");
    // Keeps the library from printing its own messages; errors reach the caller only through Fail.
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Every rate the library knows, always 16-bit signed.
    mpg123_format_none(mh_);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
      mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh_, path.c_str()) != MPG123_OK) return Fail(err, mpg123_strerror(mh_));
    long rate = 0;
    int enc = 0;
    // The first frame's format must be 16-bit signed with one or two channels and a positive rate,
    // or the file is rejected.
    if (mpg123_getformat(mh_, &rate, &channels_, &enc) != MPG123_OK || enc != MPG123_ENC_SIGNED_16 ||
        channels_ < 1 || channels_ > 2 || rate <= 0)
      return Fail(err, "no MPEG audio frame found");
    rate_ = static_cast<int>(rate);
    mpg123_format_none(mh_);
    // Narrows the accepted output to the format just found, so Rate and Channels describe what
    // Read returns.
    mpg123_format(mh_, rate, channels_, MPG123_ENC_SIGNED_16);
    // Scanning the whole file lets mpg123_length report an exact sample count.
    mpg123_scan(mh_);
    off_t len = mpg123_length(mh_);
    // A negative length means the length is unknown and is kept as -1.
    frames_ = len < 0 ? -1 : static_cast<int64_t>(len);
    if (frames_ == 0) return Fail(err, "no MPEG audio frame found");
    return true;
  }

  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  int64_t Frames() const override { return frames_; }

  int64_t Read(int16_t* out, int64_t frames) override {
    // The request in bytes: 4096 stereo frames ask for 4096 * 2 * 2 = 16384.
    size_t want = static_cast<size_t>(frames) * channels_ * 2;
    size_t done = 0;
    while (done < want) {
      size_t n = 0;
      int rc = mpg123_read(mh_, reinterpret_cast<unsigned char*>(out) + done, want - done, &n);
      done += n;
      if (rc == MPG123_DONE) break;
      if (rc == MPG123_NEW_FORMAT || rc == MPG123_OK) {
        // An OK read that yields no bytes ends the loop, so it cannot spin.
        if (n == 0 && rc == MPG123_OK) break;
        continue;
      }
      // An error before any byte gives -1; after some bytes, what was decoded is returned.
      if (done == 0) return -1;
      break;
    }
    return static_cast<int64_t>(done / (channels_ * 2));
  }

  bool Seek(int64_t frame) override { return mpg123_seek(mh_, static_cast<off_t>(frame), SEEK_SET) >= 0; }

 private:
  static bool Fail(Error* err, const char* text) {
    SetError(err, text ? text : "mpg123 error");
    return false;
  }
  mpg123_handle* mh_ = nullptr;
  int rate_ = 0, channels_ = 0;
  int64_t frames_ = -1;
};

}  // namespace

std::unique_ptr<Decoder> OpenMp3Decoder(const std::string& path, Error* err) {
  auto d = std::make_unique<Mp3Decoder>();
  if (!d->Open(path, err)) return nullptr;
  return d;
}

}  // namespace qx::audio
