#pragma once
// The WAVE format record (WAVEFORMATEX) and the chunk layout of a RIFF/WAVE
// file, read with bounds-checked little-endian accessors.
#include <cstdint>
#include <string>
#include <vector>

namespace qx::sound {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t cbSize = 0;
  std::vector<uint8_t> extra;  // the cbSize extra bytes of a non-PCM format

  // A consistent PCM format (block align and byte rate derived).
  static WaveFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits);
  // The 16-byte PCMWAVEFORMAT and the 18-byte WAVEFORMATEX (+ extra bytes).
  std::vector<uint8_t> Bytes16() const;
  std::vector<uint8_t> Bytes() const;
  // Parses 16 or more bytes; the extra bytes are taken when present.
  static WaveFormat FromBytes(const uint8_t* p, size_t n);
  // Block align equals channels * bytes per sample and the byte rate
  // equals rate * block align.
  bool IsConsistentPcm() const;
};

// One chunk: its id, size and the file offset of its first data byte.
struct ChunkInfo {
  uint32_t id = 0;
  uint32_t size = 0;
  uint32_t formType = 0;  // RIFF chunks only
  uint64_t dataOffset = 0;
};

struct WaveHeader {
  WaveFormat format;
  ChunkInfo riff, fmt, data;
  uint64_t fileSize = 0;
};

class SoundFile;

// Reads the header of an open RIFF/WAVE file: the RIFF chunk with form type
// "WAVE", its "fmt " chunk (at least 16 bytes) and its "data" chunk. A data
// chunk that claims more bytes than the file holds is shortened to what is
// there. A zero channel count or block align, and a PCM block align that
// does not match the channels and sample width, are refused. An extended
// record (0xFFFE) whose sub-format is integer PCM reads as plain PCM.
[[nodiscard]] bool ReadWaveHeader(const SoundFile& f, WaveHeader* h);
[[nodiscard]] bool ReadWaveHeader(const std::string& name, WaveHeader* h);

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

}  // namespace qx::sound
