#pragma once
// Works on MPEG audio files (MP3) frame by frame without decoding: finds the
// first frame, indexes all frames, reports the format, hands raw frames to
// the exports, and cuts, splits and joins files. Constant bit rate only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sound/soundfile.h"

namespace qx::sound {

struct MP3FrameInfo {
  uint8_t version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved
  uint8_t layer = 0;    // 1..3, 0 reserved
  int32_t sampleRate = 0;
  int32_t bitRate = 0;  // kbit/s; -1 = variable
  uint8_t channelMode = 0;  // 3 = single channel
  uint8_t crcProtected = 0;
  uint8_t padding = 0;
  uint16_t frameLength = 0;
  float frameDuration = 0;  // ms
};

struct MP3Tag {  // ID3v1
  bool present = false;
  char id[3] = {};
  char title[30] = {};
  char artist[30] = {};
  char album[30] = {};
  char year[4] = {};
  char comment[30] = {};
  uint8_t genre = 255;
  uint8_t track = 0;
};

struct MP3FrameEntry {
  int32_t offset;  // file offset of the frame header
  int32_t length;  // frame length in bytes
};

// Decodes four header bytes; a bad sync leaves the record cleared.
MP3FrameInfo DecodeHeader(const uint8_t bytes[4]);
bool IsHeaderValid(const MP3FrameInfo& info);
[[nodiscard]] int CalcFrameLength(const MP3FrameInfo& info);
float CalcFrameDuration(const MP3FrameInfo& info);

class TMP3Editor final : public SoundDataReader {
 public:
  explicit TMP3Editor(const std::string& fileName);
  ~TMP3Editor();
  TMP3Editor(const TMP3Editor&) = delete;
  TMP3Editor& operator=(const TMP3Editor&) = delete;

  [[nodiscard]] bool ParseFile();

  // The 32-byte MPEG layer-3 wave format record.
  bool GetFormat(std::vector<uint8_t>* out) const;
  bool GetFrameCount(int32_t* count) const;
  const MP3FrameInfo& FrameInfo() const { return info_; }
  const MP3Tag& Tag() const { return tag_; }
  const std::vector<MP3FrameEntry>& Frames() const { return frames_; }
  int32_t FirstFrameOffset() const { return firstFrame_; }

  // Whole frames [first, first + count) into `out` (resized to the bytes
  // read): -1 when not loaded or no read stream, 0 when first is not below
  // the frame count.
  [[nodiscard]] int32_t ReadFrames(std::vector<uint8_t>* out, int32_t first, int32_t count);

  int TimeToFrame(int64_t ms) const;
  // Cuts frames [frame(from), frame(to)) out, never the last frame;
  // to < 0 cuts up to the last frame.
  [[nodiscard]] bool DeleteSample(uint64_t from, int64_t to, qx::Error* err = nullptr);
  [[nodiscard]] bool SplitFile(const std::string& second, int64_t time, qx::Error* err = nullptr);
  [[nodiscard]] static bool JoinFiles(const std::vector<std::string>& list, const std::string& output,
                        qx::Error* err = nullptr);

 private:
  uint64_t DataStart() const override { return static_cast<uint64_t>(firstFrame_); }
  uint32_t DataBytes() const override { return dataSize_; }

  MP3Tag tag_;
  int32_t fileSize_ = 0;
  MP3FrameInfo info_;
  int32_t firstFrame_ = 0;
  uint32_t dataSize_ = 0;
  std::vector<MP3FrameEntry> frames_;
};

}  // namespace qx::sound
