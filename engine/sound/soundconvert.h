#pragma once
// Conversion between MP3 and PCM WAVE files, the MP3 encoders behind the
// codec ids that settings store, and a WAVE writer that grows a file as
// samples arrive (recordings, decoded MP3).
//
// Codec ids: 1 is the fixed-point Shine encoder and 2 the LAME encoder, both
// reached through FFmpeg's libraries; 3 is libmp3lame called directly with a
// fixed configuration. 1 and 2 take fewer formats than a recording may
// have; a refused WAVE file is converted up a ladder of formats until the
// encoder takes one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sound/soundfile.h"
#include "engine/sound/waveformat.h"

namespace qx::sound {

constexpr int kCodecShine = 1;
constexpr int kCodecLameFilter = 2;
constexpr int kCodecLameLib = 3;

// The name the user sees for a codec id; empty for an unknown id.
std::string CodecName(int codecId);
// Whether this machine has the encoder behind the id.
[[nodiscard]] bool EncoderAvailable(int codecId);

// ConvertMP3ToWave and ConvertWaveToMP3 are members of TSoundPlayer
// (engine/sound/soundplayer.h).

// The configuration codec 3 asks of the LAME library for a PCM format.
struct LameConfig {
  uint32_t sampleRate = 0;
  uint32_t reSampleRate = 0;  // 0: output at the input rate
  int mode = 0;               // 0 stereo, 3 mono
  uint32_t bitrate = 0;       // kbit/s, constant
  int preset = 2;             // high quality
  int mpegVersion = 0;        // 1 MPEG-1, 0 MPEG-2 (the stream follows the rate)
  int vbrMethod = -1;         // none
  bool strictIso = true;
  uint16_t quality = 0xFC03;  // quality 3, its complement in the high byte
};
LameConfig LameConfigFor(const WaveFormat& format);
// Constant bit rate for codecs 1 and 2 when their settings leave it open.
uint32_t DefaultBitrate(const WaveFormat& format);

// What the LAME library reports after taking a configuration: the values
// it really encodes with.
struct LameSettings {
  int inRate = 0, outRate = 0;
  int channels = 0;
  int mode = -1;      // MPEG_mode: 0 stereo, 3 mono
  int bitrate = 0;    // kbit/s
  int quality = -1;
  int vbr = -1;       // 0 = off (CBR)
  int version = -1;   // 0 MPEG-2, 1 MPEG-1, 2 MPEG-2.5
  int strictIso = -1;
};
[[nodiscard]] bool DescribeLameEncoder(const LameConfig& config, int channels, LameSettings* out);

// Settings of codecs 1 and 2 kept per user: constant bit rate in kbit/s,
// 0 for the rate that suits the format.
uint32_t EncoderBitrateSetting(int codecId);
[[nodiscard]] bool SetEncoderBitrateSetting(int codecId, uint32_t kbits);
// Bit rates the encoder offers (kbit/s).
std::vector<uint32_t> EncoderBitrates(int codecId);

// One step up the ladder of formats tried on an encoder that refuses a
// format: rate to 11025, 22050, 44100 (never lowered), then 8 bits to 16,
// then mono to stereo. False when nothing is left to raise.
[[nodiscard]] bool RaiseFormat(WaveFormat* format);

// An MP3 encoder taking interleaved PCM (8, 16, 24 or 32 bits, one or two
// channels) and giving MP3 frames.
class MP3Encoder {
 public:
  virtual ~MP3Encoder() = default;
  // Null when the encoder is missing or refuses the format.
  [[nodiscard]] static std::unique_ptr<MP3Encoder> Open(int codecId, const WaveFormat& format, bool bitReservoir = true);
  // Appends the MP3 bytes made from `bytes` of whole frames to *out.
  [[nodiscard]] virtual bool Encode(const uint8_t* pcm, size_t bytes, std::vector<uint8_t>* out) = 0;
  // Appends the rest held inside the encoder.
  [[nodiscard]] virtual bool Flush(std::vector<uint8_t>* out) = 0;
  // After Flush: bytes to write over the start of the file (the
  // information frame), or empty.
  virtual std::vector<uint8_t> HeaderFrame() { return {}; }
  // Samples (at the stream's rate) by which a decoder that skips nothing
  // gives the sound late: the encoder's own delay and the decoder's 529.
  virtual int64_t StartDelay() const = 0;
};

// A WAVE file written as samples arrive; sizes are set by Finish.
class WaveFileWriter {
 public:
  WaveFileWriter() = default;
  ~WaveFileWriter() = default;
  WaveFileWriter(const WaveFileWriter&) = delete;
  WaveFileWriter& operator=(const WaveFileWriter&) = delete;

  // Creates or truncates `path`.
  [[nodiscard]] bool Create(const std::string& path, const WaveFormat& format);
  [[nodiscard]] bool Append(const void* data, size_t bytes);
  // Writes the sizes and closes; false when any write failed.
  [[nodiscard]] bool Finish();
  bool IsOpen() const { return file_.IsOpen(); }
  uint64_t DataBytes() const { return data_; }

 private:
  SoundFile file_;
  uint64_t data_ = 0;
  uint16_t blockAlign_ = 1;
  bool failed_ = false;
};

// A new empty file made exclusively in the process's private temporary
// folder; empty on failure.
[[nodiscard]] std::string MakePrivateTempFile(const std::string& suffix, qx::Error* err = nullptr);

}  // namespace qx::sound
