#pragma once
// Conversion of interleaved little-endian PCM blocks between formats:
// sample rate (linear interpolation), mono/stereo and sample width
// (8, 16, 24 or 32 bits in; 8 or 16 bits out). Memory only.
#include <cstddef>
#include <cstdint>

namespace qx::sound {

// 8-bit unsigned (128 = silence) <-> 16-bit signed.
int16_t Sample8To16(uint8_t b);
uint8_t Sample16To8(int16_t v);

// Sample k (k = frame * channels + channel) of a buffer of `bits`-wide
// samples, as a 16-bit value or as an 8-bit byte.
int16_t ReadSample16(const uint8_t* buffer, size_t k, int bits);
uint8_t ReadSample8(const uint8_t* buffer, size_t k, int bits);

// The layout of interleaved samples: frames per second, channels, bits of
// one sample.
struct PcmLayout {
  int32_t rate = 0;
  int channels = 0;
  int bits = 0;
};

// Converts `frames` frames of `src`. Returns the number of output frames, or
// -1 for an unsupported format (source 1-2 channels of 8/16/24/32 bits with a
// positive rate; target 1-2 channels of 8/16 bits with a positive rate) or
// an output too large to count in 32 bits. When *out is null it is
// allocated with malloc (target channels * n * target bits / 8 bytes; the
// caller frees it); nothing is allocated on a refusal or when n is 0. A
// non-null *out must be large enough.
[[nodiscard]] int32_t ConvertPCMData(int32_t frames, const PcmLayout& from, const uint8_t* src, const PcmLayout& to,
                       uint8_t** out);

// Channel and width change at an unchanged rate (the rates are not read):
// min(frames, n) frames.
[[nodiscard]] int32_t RemixPCM(int32_t frames, const PcmLayout& from, const uint8_t* src, int32_t n, const PcmLayout& to,
                 uint8_t* dst);

// Rate change by linear interpolation to n frames.
[[nodiscard]] int32_t ResamplePCM(int32_t frames, const PcmLayout& from, const uint8_t* src, int32_t n, const PcmLayout& to,
                    uint8_t* dst);

}  // namespace qx::sound
