// The mixer of TWaveEditor: averages placed PCM sounds into one WAVE file,
// then scales the result so that its peak matches the loudest input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "diagnostics/log.h"
#include "engine/sound/waveeditor.h"
#include "platform/common/bytes.h"

namespace qx::sound {

namespace {

// The mix allows only 1 or 2 channels of 8 or 16 bits, so block align is 1, 2 or 4, and each
// divides 2,000,000. A block therefore never splits a sample frame. acc holds one int32 per byte,
// which is more than any block's sample count.
constexpr size_t kBlock = 2000000;  // bytes per block; a multiple of every block align

// startByte and endByte place the item in the result's data, and offsetByte is where reading
// begins in the source's data. All three are byte offsets from the start of the data, rounded down
// to block align.
struct MixSource {
  WaveHeader header;
  SoundFile stream;
  uint64_t startByte = 0, endByte = 0, offsetByte = 0;
};

// Checks one mix input: RIFF/WAVE, PCM fmt, data, consistent header.
bool ReadMixHeader(const std::string& name, WaveHeader* h) {
  if (!ReadWaveHeader(name, h)) return false;
  return h->format.formatTag == kWaveFormatPcm && h->format.IsConsistentPcm();
}

// Block align and byte rate need no comparison, because ReadMixHeader has already required both to
// follow from these three values.
bool SameMixFormat(const WaveFormat& a, const WaveFormat& b) {
  return a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
         a.bitsPerSample == b.bitsPerSample;
}

// Sample values as signed numbers: 8-bit samples are offset by 128.
inline int32_t LoadSample(const uint8_t* p, size_t k, bool eight) {
  if (eight) return static_cast<int32_t>(p[k]) - 128;
  int16_t v;
  std::memcpy(&v, p + k * 2, 2);
  return v;
}

// Values are clamped before they are stored. For example, 8-bit 200 becomes 127 and is stored as
// 255.
inline void StoreSample(uint8_t* p, size_t k, int32_t v, bool eight) {
  if (eight) {
    p[k] = static_cast<uint8_t>(std::clamp(v, -128, 127) + 128);
  } else {
    int16_t s = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    std::memcpy(p + k * 2, &s, 2);
  }
}

}  // namespace

bool TWaveEditor::MixFiles(const std::string& resultFile, const std::vector<SoundMixItem>& items,
                           int32_t start, int32_t end, qx::Error* err) {
  LogInfo("%s %zu items into %s, %d - %d ms", QX_FUNC, items.size(), resultFile.c_str(),
          start, end);
  // With no items, the result file is left untouched.
  if (items.empty()) {
    LogInfo("%s Exit, no items", QX_FUNC);
    return true;
  }
  std::vector<MixSource> src(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!ReadMixHeader(items[i].name, &src[i].header)) {
      return FailWith(err, QX_FUNC, 0, "%s is not a readable PCM WAVE file",
               items[i].name.c_str());
    }
    const WaveFormat& f = src[i].header.format;
    // Only the first item's format is checked against the supported set. Every later item must
    // then match it.
    if (i == 0 && ((f.channels != 1 && f.channels != 2) ||
                   (f.bitsPerSample != 8 && f.bitsPerSample != 16) || f.samplesPerSec == 0)) {
      return FailWith(err, QX_FUNC, 0, "unsupported mix format");
    }
    if (!SameMixFormat(f, src[0].header.format)) {
      return FailWith(err, QX_FUNC, 0, "%s has another format", items[i].name.c_str());
    }
  }
  const WaveFormat mix = src[0].header.format;
  const uint64_t ba = mix.blockAlign;
  // Converts milliseconds to a byte offset, rounded down to whole frames. At 11025 Hz mono 16-bit
  // (22050 B/s, align 2), 20 ms gives 441 and then 440. A negative ms gives a negative offset.
  auto bytePos = [&](int64_t ms) -> int64_t {
    int64_t b = static_cast<int64_t>(static_cast<__int128>(ms) * mix.avgBytesPerSec / 1000);
    return b - b % static_cast<int64_t>(ba);
  };
  const int64_t startB = bytePos(start), endB = bytePos(end);
  if (!(startB < endB) || startB < 0) {
    return FailWith(err, QX_FUNC, 0, "empty range");
  }

  // A missing result file is created in the mix format. An existing one must already be PCM in
  // that same format.
  if (!FileExists(resultFile) && !CreateEmptyFile(resultFile, mix)) {
    return FailWith(err, QX_FUNC, errno, "unable to create %s", resultFile.c_str());
  }
  WaveHeader rh;
  if (!ReadMixHeader(resultFile, &rh) || !SameMixFormat(rh.format, mix)) {
    return FailWith(err, QX_FUNC, 0, "the result file does not fit the mix");
  }
  const uint64_t startByte = static_cast<uint64_t>(startB), endByte = static_cast<uint64_t>(endB);
  // The data and RIFF size fields written at the end are 32-bit.
  if (rh.data.dataOffset + endByte > std::numeric_limits<uint32_t>::max()) {
    return FailWith(err, QX_FUNC, 0, "the mix exceeds 4 GiB");
  }
  SoundFile out;
  if (!out.OpenReadWrite(resultFile)) {
    return FailWith(err, QX_FUNC, errno, "unable to open %s", resultFile.c_str());
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const SoundMixItem& it = items[i];
    MixSource& s = src[i];
    // Negative item positions are clamped to the start of data.
    s.startByte = static_cast<uint64_t>(std::max<int64_t>(0, bytePos(it.start)));
    s.endByte = static_cast<uint64_t>(
        std::max<int64_t>(0, bytePos(static_cast<int64_t>(it.start) + it.length)));
    s.offsetByte = static_cast<uint64_t>(std::max<int64_t>(0, bytePos(it.offset)));
    if (!s.stream.OpenRead(it.name)) {
      return FailWith(err, QX_FUNC, errno, "unable to open %s", it.name.c_str());
    }
  }

  const bool eight = mix.bitsPerSample == 8;
  const size_t bps = eight ? 1 : 2;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
  std::unique_ptr<int32_t[]> acc(new int32_t[kBlock]);
  const uint64_t dataOff = rh.data.dataOffset;

  // The result keeps its data before `start`, padded with silence to it.
  if (rh.data.size < startByte) {
    // Silence is 128 for unsigned 8-bit samples and 0 for 16-bit samples.
    std::memset(block.get(), eight ? 128 : 0, kBlock);
    for (uint64_t p = rh.data.size; p < startByte;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, startByte - p));
      if (!out.WriteAt(block.get(), n, dataOff + p))
        return FailWith(err, QX_FUNC, errno, "unable to write %s", resultFile.c_str());
      p += n;
    }
  }
  // Cutting the file at start drops any earlier data beyond it, along with any trailing chunks.
  // The mix then extends the file to end.
  if (!out.Truncate(dataOff + startByte))
        return FailWith(err, QX_FUNC, errno, "unable to write %s", resultFile.c_str());

  // Each peak keeps the signed value with the largest magnitude found so far.
  int32_t peakIn = 0, peakOut = 0;
  const int32_t count = static_cast<int32_t>(items.size());
  for (uint64_t pos = startByte; pos < endByte;) {
    const size_t blockLen = static_cast<size_t>(std::min<uint64_t>(kBlock, endByte - pos));
    const size_t samples = blockLen / bps;
    std::fill(acc.get(), acc.get() + samples, 0);
    for (MixSource& s : src) {
      // Example: an item with startByte 1000, endByte 5000 and offsetByte 200, in a block at pos
      // 0. It gives from 1000, to 5000 and srcPos 200, so 4000 source bytes are added from
      // accumulator index 1000/bps.
      const uint64_t from = std::max(pos, s.startByte);
      const uint64_t to = std::min<uint64_t>(pos + blockLen, s.endByte);
      const uint64_t srcPos = from - s.startByte + s.offsetByte;
      // An item is skipped when it does not overlap this block or its offset lies past its own
      // data.
      if (from >= to || srcPos > s.header.data.size) continue;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, s.header.data.size - srcPos));
      // A read that falls short leaves the rest of this item silent.
      int64_t got = s.stream.ReadAt(block.get(), n, s.header.data.dataOffset + srcPos);
      if (got <= 0) continue;
      const size_t ns = static_cast<size_t>(got) / bps;
      int32_t* a = acc.get() + (from - pos) / bps;
      for (size_t k = 0; k < ns; ++k) {
        int32_t v = LoadSample(block.get(), k, eight);
        a[k] += v;
        if (std::abs(v) > std::abs(peakIn)) peakIn = v;
      }
    }
    for (size_t k = 0; k < samples; ++k) {
      // The sum is divided by the number of all items, not just those sounding here. Two items
      // with one sample of 1000 alone give 500, which the gain below restores.
      int32_t v = acc[k] / count;
      StoreSample(block.get(), k, v, eight);
      if (std::abs(v) > std::abs(peakOut)) peakOut = v;
    }
    if (!out.WriteAt(block.get(), blockLen, dataOff + pos)) {
      return FailWith(err, QX_FUNC, errno, "unable to write the result");
    }
    pos += blockLen;
  }

  // Nothing to scale when the mix is silent or already at the inputs' peak.
  const float gain = peakOut == 0 ? 1.0f
                                  : std::fabs(static_cast<float>(peakIn) / static_cast<float>(peakOut));
  if (gain != 1.0f) {
    for (uint64_t pos = startByte; pos < endByte;) {
      const size_t blockLen = static_cast<size_t>(std::min<uint64_t>(kBlock, endByte - pos));
      if (!out.ReadExact(block.get(), blockLen, dataOff + pos))
        return FailWith(err, QX_FUNC, errno, "unable to write %s", resultFile.c_str());
      const size_t samples = blockLen / bps;
      for (size_t k = 0; k < samples; ++k) {
        float scaled = static_cast<float>(LoadSample(block.get(), k, eight)) * gain;
        // The cast truncates toward zero, and StoreSample clamps anything that overflows.
        StoreSample(block.get(), k, static_cast<int32_t>(scaled), eight);
      }
      if (!out.WriteAt(block.get(), blockLen, dataOff + pos))
        return FailWith(err, QX_FUNC, errno, "unable to write %s", resultFile.c_str());
      pos += blockLen;
    }
  }

  // The data chunk header just before the data is rewritten with size endByte, which the
  // truncation and writes made the data length. The RIFF size at offset 4 is the file size minus
  // 8.
  uint8_t hdr[8];
  StoreLE<uint32_t>(hdr, FourCC("data"));
  StoreLE<uint32_t>(hdr + 4, static_cast<uint32_t>(endByte));
  const int64_t size = out.Size();
  uint8_t riff[4];
  StoreLE<uint32_t>(riff, static_cast<uint32_t>(size - 8));
  if (size < 8 || !out.WriteAt(hdr, 8, dataOff - 8) || !out.WriteAt(riff, 4, 4))
        return FailWith(err, QX_FUNC, errno, "unable to write %s", resultFile.c_str());
  LogInfo("%s Exit, peak in %d, peak out %d", QX_FUNC, peakIn, peakOut);
  return true;
}

}  // namespace qx::sound
