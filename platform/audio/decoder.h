#pragma once
// Sound file decoders. Every decoder hands out signed 16-bit interleaved
// frames at the file's own sample rate and channel count.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/common/error.h"

namespace qx::audio {

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual int Rate() const = 0;
  virtual int Channels() const = 0;
  // Total frames; -1 when the file does not say.
  virtual int64_t Frames() const = 0;
  // Up to `frames` frames into out; 0 at the end, -1 on a decoding error.
  [[nodiscard]] virtual int64_t Read(int16_t* out, int64_t frames) = 0;
  // The next Read starts at `frame`.
  [[nodiscard]] virtual bool Seek(int64_t frame) = 0;
};


// PCM RIFF/WAVE with 8- or 16-bit samples; anything else is refused.
[[nodiscard]] std::unique_ptr<Decoder> OpenWavDecoder(const std::string& path, Error* err);
// MPEG audio through libmpg123.
[[nodiscard]] std::unique_ptr<Decoder> OpenMp3Decoder(const std::string& path, Error* err);
// Whatever FFmpeg can demultiplex and decode: the first audio stream, at
// most two channels. `cancel` (may be null) interrupts a slow open or read.
[[nodiscard]] std::unique_ptr<Decoder> OpenAnyDecoder(const std::string& path, Error* err,
                                                      const std::atomic<bool>* cancel = nullptr);

}  // namespace qx::audio
