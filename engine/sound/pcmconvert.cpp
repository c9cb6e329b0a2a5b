/*
 * Converts interleaved PCM blocks between layouts. ConvertPCMData checks the formats and rates,
 * computes the output frame count n as frames times the rate ratio, allocates the output if
 * needed, and then calls RemixPCM when the rates are equal or ResamplePCM otherwise. Both
 * converters read each source sample through ReadSample16 or ReadSample8, which widen it to a
 * 16-bit value or an 8-bit byte. They write through Put, which handles the mono/stereo change. No
 * state is shared between calls.
 */
#include "engine/sound/pcmconvert.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "diagnostics/log.h"

namespace qx::sound {

int16_t Sample8To16(uint8_t b) {
  // XOR with 0x80 moves the unsigned midpoint to zero, and the shift puts that byte into the high
  // half: 128 gives 0, 255 gives 0x7F00 (32512), and 0 gives 0x8000 (-32768).
  return static_cast<int16_t>(static_cast<uint16_t>((b ^ 0x80u) << 8));
}

// Keeps the high byte and adds the 128 offset back: -32768 becomes 0, 0 becomes 128, and 32767
// becomes 255.
uint8_t Sample16To8(int16_t v) { return static_cast<uint8_t>((v >> 8) + 128); }

int16_t ReadSample16(const uint8_t* buffer, size_t k, int bits) {
  switch (bits) {
    case 8:
      return Sample8To16(buffer[k]);
    case 16: {
      int16_t v;
      std::memcpy(&v, buffer + k * 2, 2);
      return v;
    }
    case 24: {
      const uint8_t* p = buffer + k * 3;
      // Uses the upper two of the three bytes and drops the lowest byte.
      return static_cast<int16_t>(static_cast<uint16_t>(p[1] | (p[2] << 8)));
    }
    case 32: {
      int32_t v;
      std::memcpy(&v, buffer + k * 4, 4);
      // Keeps the upper 16 bits of the 32-bit sample.
      return static_cast<int16_t>(v >> 16);
    }
    default:
      // Other widths read as silence; the converters never get here because FormatOk rejects them
      // first.
      return 0;
  }
}

uint8_t ReadSample8(const uint8_t* buffer, size_t k, int bits) {
  // 8-bit input is returned unchanged; every other width goes through its 16-bit value.
  if (bits == 8) return buffer[k];
  return Sample16To8(ReadSample16(buffer, k, bits));
}

namespace {

inline void Store16(uint8_t* dst, size_t k, int16_t v) { std::memcpy(dst + k * 2, &v, 2); }
inline int16_t Load16(const uint8_t* dst, size_t k) {
  int16_t v;
  std::memcpy(&v, dst + k * 2, 2);
  return v;
}

// Writes v (a 16-bit value) as channel c of output frame j; a stereo source
// going to mono averages its second channel into the first one's value.
inline void Put(uint8_t* dst, size_t j, int c, int16_t v, int srcCh, int dstCh, int dstBits) {
  if (srcCh == dstCh) {
    size_t k = j * static_cast<size_t>(dstCh) + static_cast<size_t>(c);
    if (dstBits == 8)
      dst[k] = Sample16To8(v);
    else
      Store16(dst, k, v);
  } else if (dstCh == 2) {  // mono -> stereo
    if (dstBits == 8) {
      dst[j * 2] = dst[j * 2 + 1] = Sample16To8(v);
    } else {
      Store16(dst, j * 2, v);
      Store16(dst, j * 2 + 1, v);
    }
  } else if (c == 0) {  // stereo -> mono, left
    if (dstBits == 8)
      dst[j] = Sample16To8(v);
    else
      Store16(dst, j, v);
  } else {  // stereo -> mono, right
    // This branch averages with the value already stored for frame j, so it depends on channel 0
    // of that frame being written first. In the 16-bit case the sum is done in int, so two values
    // of 32767 cannot overflow.
    if (dstBits == 8)
      dst[j] = static_cast<uint8_t>((dst[j] + Sample16To8(v)) / 2);
    else
      Store16(dst, j, static_cast<int16_t>((Load16(dst, j) + v) / 2));
  }
}

bool FormatOk(int srcChannels, int srcBits, int dstChannels, int dstBits) {
  return (srcChannels == 1 || srcChannels == 2) && (dstChannels == 1 || dstChannels == 2) &&
         (srcBits == 8 || srcBits == 16 || srcBits == 24 || srcBits == 32) &&
         (dstBits == 8 || dstBits == 16);
}

}  // namespace

int32_t RemixPCM(int32_t frames, const PcmLayout& from, const uint8_t* src, int32_t n, const PcmLayout& to,
                 uint8_t* dst) {
  const int srcChannels = from.channels, srcBits = from.bits;
  const int dstChannels = to.channels, dstBits = to.bits;
  if (!FormatOk(srcChannels, srcBits, dstChannels, dstBits) || frames < 0 || n < 0) return -1;
  // Writes min(frames, n) frames, so a short output never reads past the end of the source.
  const int32_t count = frames < n ? frames : n;
  for (int32_t jj = 0; jj < count; ++jj) {
    const size_t j = static_cast<size_t>(jj);
    for (int c = 0; c < srcChannels; ++c) {
      const size_t k = j * static_cast<size_t>(srcChannels) + static_cast<size_t>(c);
      // 8-bit output reads bytes directly, so an 8-bit source is copied without a trip through 16
      // bits.
      if (dstBits == 8) {
        uint8_t b = ReadSample8(src, k, srcBits);
        if (srcChannels == dstChannels) {
          dst[j * static_cast<size_t>(dstChannels) + static_cast<size_t>(c)] = b;
        } else if (dstChannels == 2) {
          dst[j * 2] = dst[j * 2 + 1] = b;
        } else if (c == 0) {
          dst[j] = b;
        } else {
          dst[j] = static_cast<uint8_t>((dst[j] + b) / 2);
        }
      } else {
        Put(dst, j, c, ReadSample16(src, k, srcBits), srcChannels, dstChannels, 16);
      }
    }
  }
  return count;
}

int32_t ResamplePCM(int32_t frames, const PcmLayout& from, const uint8_t* src, int32_t n, const PcmLayout& to,
                    uint8_t* dst) {
  const int srcChannels = from.channels, srcBits = from.bits;
  const int dstChannels = to.channels, dstBits = to.bits;
  if (!FormatOk(srcChannels, srcBits, dstChannels, dstBits) || frames < 0 || n < 0 || from.rate <= 0 ||
      to.rate <= 0)
    return -1;
  const double ratio = static_cast<double>(to.rate) / static_cast<double>(from.rate);
  if (frames == 0) return 0;
  const size_t sc = static_cast<size_t>(srcChannels);
  // Channels form the outer loop, so a stereo-to-mono pass for c = 0 fills every frame before c =
  // 1 averages into them.
  for (int c = 0; c < srcChannels; ++c) {
    for (int32_t j = 0; j < n; ++j) {
      int32_t v;
      if (j == 0) {
        v = ReadSample16(src, static_cast<size_t>(c), srcBits);
      } else {
        // Source position of output frame j. From 22050 to 44100 Hz the ratio is 2, so j = 3 gives
        // p = 1.5, g = 1, f = 0.5, and source frames 1 and 2 are blended equally.
        const double p = j / ratio;
        const int64_t g = static_cast<int64_t>(p);
        const double f = p - static_cast<double>(g);
        // Stops once the position passes the last source frame and returns the number of frames
        // written.
        if (g >= frames) return j;
        const int32_t a = ReadSample16(src, static_cast<size_t>(g) * sc + c, srcBits);
        // The last source frame has no following neighbour, so its value is held instead of
        // blended.
        if (g + 1 < frames) {
          const int32_t b = ReadSample16(src, static_cast<size_t>(g + 1) * sc + c, srcBits);
          v = static_cast<int32_t>(a * (1.0 - f) + static_cast<double>(static_cast<int32_t>(b * f)));
        } else {
          v = a;
        }
      }
      // Clamps to the 16-bit range before Put narrows the value.
      if (v < -32768) v = -32768;
      if (v > 32767) v = 32767;
      Put(dst, static_cast<size_t>(j), c, static_cast<int16_t>(v), srcChannels, dstChannels,
          dstBits);
    }
  }
  return n;
}

int32_t ConvertPCMData(int32_t frames, const PcmLayout& from, const uint8_t* src, const PcmLayout& to,
                       uint8_t** out) {
  const int32_t srcRate = from.rate, dstRate = to.rate;
  const int srcChannels = from.channels, srcBits = from.bits;
  const int dstChannels = to.channels, dstBits = to.bits;
  if (!FormatOk(srcChannels, srcBits, dstChannels, dstBits) || !out) {
    LogWarning("%s unsupported format %d ch %d bits -> %d ch %d bits", QX_FUNC, srcChannels,
               srcBits, dstChannels, dstBits);
    return -1;
  }
  // A damaged header can give a zero rate: the ratio would be undefined.
  if (srcRate <= 0 || dstRate <= 0 || frames < 0) {
    LogWarning("%s invalid rate %d -> %d or frame count %d", QX_FUNC, srcRate, dstRate, frames);
    return -1;
  }
  const double ratio = static_cast<double>(dstRate) / static_cast<double>(srcRate);
  // The output count is truncated: 1000 frames from 44100 to 22050 Hz gives 500, and 1 frame at
  // that ratio gives 0.
  const double nd = static_cast<double>(frames) * ratio;
  if (nd >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    LogWarning("%s output of %.0f frames is too large", QX_FUNC, nd);
    return -1;
  }
  const int32_t n = static_cast<int32_t>(nd);
  // Returns before any allocation, so *out is left as it was.
  if (n == 0) return 0;
  bool allocated = false;
  if (!*out) {
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(dstChannels) *
                         static_cast<size_t>(dstBits / 8);
    *out = static_cast<uint8_t*>(std::malloc(bytes));
    if (!*out) {
      LogError("%s out of memory for %zu bytes", QX_FUNC, bytes);
      return -1;
    }
    allocated = true;
  }
  int32_t r = srcRate == dstRate ? RemixPCM(frames, from, src, n, to, *out)
                                 : ResamplePCM(frames, from, src, n, to, *out);
  // Frees the buffer only when this call allocated it; a buffer passed in by the caller is kept.
  if (r < 0 && allocated) {
    std::free(*out);
    *out = nullptr;
  }
  return r;
}

}  // namespace qx::sound
