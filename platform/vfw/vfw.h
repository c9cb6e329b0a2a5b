#pragma once
// Video compressors and AVI files. The compressors are a fixed list of
// FFmpeg encoders, each known by the four-character code an AVI stream
// carries and a name that says what it is; a compressor "accepts a format"
// when a trial open at that size succeeds. A compressor takes 24-bit
// bottom-up frames (rows padded to 4 bytes) or 32-bit top-down ones; the
// AVI writer stores compressed frames or 24-bit top-down ones as they are,
// and one PCM or MP3 audio stream.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx::vfw {

[[nodiscard]] constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
std::string FourCCText(uint32_t fcc);

constexpr uint32_t kTypeVideoCompressor = MakeFourCC('v', 'i', 'd', 'c');
constexpr uint32_t kHandlerDib = MakeFourCC('D', 'I', 'B', ' ');
constexpr uint32_t kHandlerMsvc = MakeFourCC('M', 'S', 'V', 'C');
constexpr uint32_t ICMF_COMPVARS_VALID = 1;

// The 40-byte bitmap information header.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;

  std::array<uint8_t, 40> Bytes() const;
};

// Row size of a 24-bit DIB: 3 bytes a pixel, padded to 4 bytes.
[[nodiscard]] inline int32_t Dib24RowSize(int32_t width) { return (3 * width + 3) & ~3; }

// The rows of a 24-bit bottom-up DIB top-down. Uncompressed AVI frames
// are written top-down (the stream's format then carries a negative
// height), which is how FFmpeg's AVI writer stores them.
std::vector<uint8_t> Dib24TopDown(const uint8_t* dib, int32_t width, int32_t height);

// What the compressor list shows of one compressor.
struct CompressorInfo {
  uint32_t fccHandler = 0;
  std::string description;
  std::string encoder;        // the FFmpeg encoder's name
  bool temporal = false;      // key-frame interval applies
  bool quality = false;       // quality applies
  int32_t defaultKeyFrameRate = 0;
  int32_t defaultQuality = 0; // 0 .. 10000
};

// The compressors this machine has, in list order.
std::vector<CompressorInfo> InstalledCompressors();

struct Packet {
  std::vector<uint8_t> data;
  bool key = false;
  int64_t frame = 0;  // the frame it belongs to
};

// One compressor opened for querying or for compressing.
class Compressor {
 public:
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Null when this machine has no such compressor.
  [[nodiscard]] static std::unique_ptr<Compressor> Open(uint32_t fccHandler);
  const CompressorInfo& Info() const { return info_; }

  // A trial open with this input format.
  bool Query(const BitmapInfoHeader& in) const;
  // The output format for this input: a 40-byte header (compression = the
  // four-character code, image size = the largest frame).
  bool GetFormat(const BitmapInfoHeader& in, std::vector<uint8_t>* out) const;

  // Sequential compression of 24-bit bottom-up frames. quality 1..10000
  // (or <= 0: the default), keyFrameEvery 0: the default.
  [[nodiscard]] bool SeqStart(const BitmapInfoHeader& in, int32_t quality, int32_t keyFrameEvery, int32_t fps,
                Error* err = nullptr);
  // The packets ready so far (an encoder may hold frames back).
  [[nodiscard]] bool Compress(const uint8_t* dib, std::vector<Packet>* out);
  // The same for a frame of 32-bit pixels (B, G, R, an unused byte) at the
  // started size, rows top-down `stride` bytes apart. The pixels are only
  // read during the call: an encoder that takes them as they are is done
  // with them when it returns.
  [[nodiscard]] bool Compress32(const uint8_t* pixels, int32_t stride, std::vector<Packet>* out);
  // Every frame still held back.
  [[nodiscard]] bool Flush(std::vector<Packet>* out);
  void SeqEnd();

 private:
  friend class AviWriter;
  Compressor() = default;
  struct State;
  CompressorInfo info_;
  std::unique_ptr<State> st_;
};

// Video for Windows' compressor settings record, with our compressor in
// place of the handle.
struct COMPVARS {
  int32_t cbSize = 64;
  uint32_t dwFlags = 0;
  std::unique_ptr<Compressor> hic;  // null: uncompressed frames
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  std::vector<uint8_t> lpbiOut;     // the compressor's output format
  int32_t lKey = 0;
  int32_t lDataRate = 0;
  int32_t lQ = 0;
};

// ICCompressorFree: the compressor is closed.
void ICCompressorFree(COMPVARS* cv);

// The audio of an AVI file: a WAVE format record's fields.
struct AudioFormat {
  uint16_t formatTag = 1;  // 1 PCM, 0x55 MPEG layer 3
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  int32_t samplesPerFrame = 0;  // MP3: samples in one MP3 frame
};

class AviWriter {
 public:
  AviWriter();
  ~AviWriter();  // an open file is discarded unless Close was called
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // The file is written under a temporary name beside `fileName` and
  // renamed to it by a successful Close: a failed, abandoned or killed
  // export leaves nothing under the name.
  [[nodiscard]] bool Open(const std::string& fileName);
  // compressor null: uncompressed 24-bit frames, written top-down (see
  // Dib24TopDown). A compressor must have been started (SeqStart).
  [[nodiscard]] bool AddVideoStream(const Compressor* compressor, int32_t width, int32_t height, int32_t fps);
  [[nodiscard]] bool AddAudioStream(const AudioFormat& format);
  // After the streams are added.
  [[nodiscard]] bool Begin();
  [[nodiscard]] bool WriteVideo(const Packet& p);
  // One chunk at `pos`, `count` long, both in the stream's unit: PCM
  // sample frames; MP3 (a constant-rate byte stream) bytes. The caller
  // interleaves the streams: chunks are written in the order given.
  [[nodiscard]] bool WriteAudio(const uint8_t* data, size_t n, int64_t pos, int64_t count);
  // Writes the index, closes and gives the file its name; false when any
  // write failed (nothing is then left).
  [[nodiscard]] bool Close();
  // Closes and removes what was written.
  void Discard();
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> st_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace qx::vfw
