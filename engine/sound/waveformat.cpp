/*
 * Converts WaveFormat to and from its little-endian fmt record, and parses the header of a
 * RIFF/WAVE file into a WaveHeader. ReadWaveHeader checks the RIFF and WAVE tags, then walks the
 * chunk list for the fmt and data chunks. It validates the format and records each chunk's
 * position and size for the editor's byte-range edits.
 */
#include "engine/sound/waveformat.h"

#include <cstring>

#include "engine/sound/soundfile.h"
#include "diagnostics/log.h"
#include "platform/common/bytes.h"

namespace qx::sound {

// Block align rounds bits up to whole bytes: 2 channels of 12 bits give 4, which at 44100 Hz is a
// byte rate of 176400.
WaveFormat WaveFormat::Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormat f;
  f.formatTag = kWaveFormatPcm;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

// The 16-byte core of the fmt record, with each field little-endian at its offset.
std::vector<uint8_t> WaveFormat::Bytes16() const {
  std::vector<uint8_t> b(16);
  StoreLE<uint16_t>(&b[0], formatTag);
  StoreLE<uint16_t>(&b[2], channels);
  StoreLE<uint32_t>(&b[4], samplesPerSec);
  StoreLE<uint32_t>(&b[8], avgBytesPerSec);
  StoreLE<uint16_t>(&b[12], blockAlign);
  StoreLE<uint16_t>(&b[14], bitsPerSample);
  return b;
}

// cbSize is written as stored and is not checked against extra's length; the record is 18 +
// extra.size() bytes.
std::vector<uint8_t> WaveFormat::Bytes() const {
  std::vector<uint8_t> b = Bytes16();
  b.resize(18);
  StoreLE<uint16_t>(&b[16], cbSize);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

WaveFormat WaveFormat::FromBytes(const uint8_t* p, size_t n) {
  std::span<const uint8_t> s(p, n);
  WaveFormat f;
  f.formatTag = ReadLE<uint16_t>(s, 0);
  f.channels = ReadLE<uint16_t>(s, 2);
  f.samplesPerSec = ReadLE<uint32_t>(s, 4);
  f.avgBytesPerSec = ReadLE<uint32_t>(s, 8);
  f.blockAlign = ReadLE<uint16_t>(s, 12);
  f.bitsPerSample = ReadLE<uint16_t>(s, 14);
  // PCM records never get cbSize or extra bytes here. Other formats need at least 18 bytes, and
  // extra takes no more bytes than were given, even if cbSize claims more.
  if (f.formatTag != kWaveFormatPcm && n >= 18) {
    f.cbSize = ReadLE<uint16_t>(s, 16);
    size_t have = std::min<size_t>(f.cbSize, n - 18);
    f.extra.assign(p + 18, p + 18 + have);
  }
  return f;
}

bool WaveFormat::IsConsistentPcm() const {
  return formatTag == kWaveFormatPcm && channels > 0 && bitsPerSample > 0 &&
         blockAlign == channels * ((bitsPerSample + 7) / 8) &&
         avgBytesPerSec == static_cast<uint64_t>(samplesPerSec) * blockAlign;
}

namespace {

[[nodiscard]] bool ReadChunkHeader(const SoundFile& f, uint64_t off, ChunkInfo* ck) {
  uint8_t b[8];
  if (!f.ReadExact(b, 8, off)) return false;
  ck->id = LoadLE<uint32_t>(b);
  ck->size = LoadLE<uint32_t>(b + 4);
  // dataOffset points past the 8-byte chunk header, at the chunk's contents.
  ck->dataOffset = off + 8;
  return true;
}

// Looks for chunk `id` among the chunks in [from, end), stepping over each
// one's data and its pad byte.
[[nodiscard]] bool FindChunk(const SoundFile& f, uint64_t from, uint64_t end, uint32_t id, ChunkInfo* ck) {
  uint64_t off = from;
  while (off + 8 <= end) {
    if (!ReadChunkHeader(f, off, ck)) return false;
    if (ck->id == id) return true;
    // Chunks are padded to an even length: a 5-byte chunk at 12 puts the next at 12 + 8 + 5 + 1 =
    // 26. The loop ends when fewer than 8 bytes remain before end.
    off = ck->dataOffset + ck->size + (ck->size & 1);
  }
  return false;
}

}  // namespace

[[nodiscard]] bool ReadWaveHeader(const SoundFile& f, WaveHeader* h) {
  *h = WaveHeader{};
  int64_t size = f.Size();
  if (size < 12) return false;
  h->fileSize = static_cast<uint64_t>(size);
  if (!ReadChunkHeader(f, 0, &h->riff) || h->riff.id != FourCC("RIFF")) return false;
  uint8_t form[4];
  if (!f.ReadExact(form, 4, 8)) return false;
  h->riff.formType = LoadLE<uint32_t>(form);
  if (h->riff.formType != FourCC("WAVE")) return false;
  // Chunks are searched only inside the RIFF chunk and the file, whichever ends first.
  const uint64_t end = std::min<uint64_t>(h->fileSize, 8 + static_cast<uint64_t>(h->riff.size));

  // The fmt chunk must hold at least the 16-byte core record.
  if (!FindChunk(f, 12, end, FourCC("fmt "), &h->fmt) || h->fmt.size < 16) return false;
  uint8_t fmt16[16];
  if (!f.ReadExact(fmt16, 16, h->fmt.dataOffset)) return false;
  WaveFormat wf = WaveFormat::FromBytes(fmt16, 16);
  if (wf.formatTag == kWaveFormatExtensible && h->fmt.size >= 40) {
    // Writers use the extended record for samples wider than 16 bits; with
    // the integer PCM sub-format the samples are plain PCM.
    uint8_t ext[24];
    // The 24 bytes after the core record are read, and the sub-format is compared at their offset
    // 8.
    if (!f.ReadExact(ext, 24, h->fmt.dataOffset + 16)) return false;
    static constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (std::memcmp(ext + 8, kPcmSubFormat, 16) == 0) wf.formatTag = kWaveFormatPcm;
  }
  if (wf.formatTag != kWaveFormatPcm && h->fmt.size >= 18) {
    // Other formats keep their extra bytes; they must lie inside the chunk.
    uint8_t cb[2];
    if (!f.ReadExact(cb, 2, h->fmt.dataOffset + 16)) return false;
    wf.cbSize = LoadLE<uint16_t>(cb);
    // The extra bytes that cbSize announces must fit inside the fmt chunk.
    if (18u + wf.cbSize > h->fmt.size) return false;
    wf.extra.resize(wf.cbSize);
    if (wf.cbSize && !f.ReadExact(wf.extra.data(), wf.cbSize, h->fmt.dataOffset + 18)) return false;
  }
  // A zero channel count or block align is refused, since the editor divides byte counts by the
  // block align.
  if (wf.channels == 0 || wf.blockAlign == 0) {
    LogWarning("%s %u channels, block align %u refused", QX_FUNC, wf.channels, wf.blockAlign);
    return false;
  }
  // This check also applies to extensible files turned into PCM above.
  if (wf.formatTag == kWaveFormatPcm &&
      wf.blockAlign != wf.channels * ((wf.bitsPerSample + 7) / 8)) {
    LogWarning("%s block align %u does not fit %u channels of %u bits", QX_FUNC, wf.blockAlign,
               wf.channels, wf.bitsPerSample);
    return false;
  }
  h->format = std::move(wf);

  if (!FindChunk(f, 12, end, FourCC("data"), &h->data)) return false;
  if (h->data.dataOffset > h->fileSize) return false;
  const uint64_t avail = h->fileSize - h->data.dataOffset;
  if (h->data.size > avail) {
    // A writer that stopped early (or streamed) left a size the file does
    // not hold: only the bytes that are there count.
    LogWarning("%s data chunk of %u bytes holds only %llu", QX_FUNC, h->data.size,
               static_cast<unsigned long long>(avail));
    h->data.size = static_cast<uint32_t>(avail);
  }
  return true;
}

// Opens the path for reading and parses it; returns false when the file cannot be opened.
bool ReadWaveHeader(const std::string& name, WaveHeader* h) {
  SoundFile f;
  if (!f.OpenRead(name)) return false;
  return ReadWaveHeader(f, h);
}

}  // namespace qx::sound
