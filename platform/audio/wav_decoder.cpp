// A small RIFF/WAVE reader of our own. It lives here rather than in the
// engine's wave editor because the platform layer may not depend on the
// engine, and playback needs only the format and where the samples are.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/decoder.h"

namespace qx::audio {

namespace {

// The top byte is cast before shifting, so bit 31 is not shifted into a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Open parses the header and keeps the descriptor. Read converts frames to 16-bit samples, using
// pread at computed offsets, so no file position is shared. next_ is the frame cursor that Read
// advances and Seek sets.
class WavDecoder final : public Decoder {
 public:
  ~WavDecoder() override {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path, Error* err) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(err, "cannot open the file");
    off_t size = lseek(fd_, 0, SEEK_END);
    uint8_t h[12];
    if (size < 12 || pread(fd_, h, 12, 0) != 12) return Fail(err, "too short for RIFF");
    if (memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) return Fail(err, "not RIFF/WAVE");
    // The RIFF chunk ends 8 bytes plus its declared size past the start, capped at the file's
    // length, so an overstated size stops the walk at the file's end.
    uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(size), 8ull + U32(h + 4));
    uint64_t pos = 12;
    bool haveFmt = false;
    while (pos + 8 <= end) {
      uint8_t c[8];
      if (pread(fd_, c, 8, static_cast<off_t>(pos)) != 8) break;
      uint64_t len = U32(c + 4);
      uint64_t body = pos + 8;
      if (memcmp(c, "fmt ", 4) == 0) {
        uint8_t f[16];
        // Only the first 16 bytes are read; any extension in a longer fmt chunk is skipped by the
        // chunk walk.
        if (len < 16 || pread(fd_, f, 16, static_cast<off_t>(body)) != 16) return Fail(err, "short fmt chunk");
        uint16_t tag = U16(f);
        channels_ = U16(f + 2);
        rate_ = static_cast<int>(U32(f + 4));
        blockAlign_ = U16(f + 12);
        bits_ = U16(f + 14);
        if (tag != 1) return Fail(err, "not PCM");
        if (bits_ != 8 && bits_ != 16) return Fail(err, "unsupported sample width");
        // For example, 2 channels of 16 bits need a blockAlign of 4; this also keeps blockAlign_
        // nonzero for the divisions below.
        if (channels_ < 1 || channels_ > 8 || rate_ < 1 || rate_ > 384000 ||
            blockAlign_ != channels_ * bits_ / 8)
          return Fail(err, "inconsistent format");
        haveFmt = true;
      } else if (memcmp(c, "data", 4) == 0) {
        if (!haveFmt) return Fail(err, "data before fmt");
        dataOffset_ = body;
        // The declared data length is capped by the bytes actually present. For example, 1000
        // declared, 600 present and blockAlign 4 give 150 frames.
        uint64_t avail = static_cast<uint64_t>(size) > body ? static_cast<uint64_t>(size) - body : 0;
        frames_ = static_cast<int64_t>(std::min(len, avail) / blockAlign_);
        return true;
      }
      // Chunks are padded to an even length: after a 13-byte chunk, the next header is 8 + 13 + 1
      // = 22 bytes on.
      pos = body + len + (len & 1);
    }
    return Fail(err, haveFmt ? "no data chunk" : "no fmt chunk");
  }

  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  int64_t Frames() const override { return frames_; }

  int64_t Read(int16_t* out, int64_t frames) override {
    // Limits the request to the frames left after the cursor, so a read at the end answers 0.
    frames = std::min(frames, frames_ - next_);
    if (frames <= 0) return 0;
    size_t bytes = static_cast<size_t>(frames) * blockAlign_;
    raw_.resize(bytes);
    ssize_t n = pread(fd_, raw_.data(), bytes, static_cast<off_t>(dataOffset_ + next_ * blockAlign_));
    if (n < 0) return -1;
    // A short read keeps only whole frames: 10 bytes with blockAlign 4 give 2 frames, and the
    // cursor advances by those alone.
    int64_t got = n / blockAlign_;
    size_t samples = static_cast<size_t>(got) * channels_;
    if (bits_ == 16) {
      for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(U16(&raw_[2 * i]));
    } else {
      // 8-bit samples are unsigned around 128: 255 becomes 32512 and 0 becomes -32768.
      for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>((raw_[i] - 128) << 8);
    }
    next_ += got;
    return got;
  }

  bool Seek(int64_t frame) override {
    // A frame past either end is clamped, so seeking beyond the end leaves Read returning 0.
    next_ = std::clamp<int64_t>(frame, 0, frames_);
    return true;
  }

 private:
  static bool Fail(Error* err, const char* text) {
    SetError(err, text);
    return false;
  }
  int fd_ = -1;
  int rate_ = 0, channels_ = 0, blockAlign_ = 0, bits_ = 0;
  uint64_t dataOffset_ = 0;
  int64_t frames_ = 0, next_ = 0;
  std::vector<uint8_t> raw_;
};

}  // namespace

// Returns null when Open fails, with err already filled; the descriptor is closed when the decoder
// is destroyed.
std::unique_ptr<Decoder> OpenWavDecoder(const std::string& path, Error* err) {
  auto d = std::make_unique<WavDecoder>();
  if (!d->Open(path, err)) return nullptr;
  return d;
}

}  // namespace qx::audio
