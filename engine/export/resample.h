#pragma once
// The 24-bit resampler of the AVI export: area-weighted shrinking and
// linear growing in 12-bit fixed point (4096 = 1.0), each axis by a table
// of two weights per element. Results are truncated, not rounded (a white
// area shrunk by an odd factor may come out 254).
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/gdi/image32.h"

namespace qx::engine {

// One entry per element of the longer side: (first, second). second > 0:
// the boundary between two elements of the shorter side is passed here
// and that share goes to the next one; -1: passed with nothing carried.
std::vector<std::pair<int32_t, int32_t>> MakeResampleWeights(int32_t from, int32_t to);

// A 24-bit bottom-up DIB: rows of (3w + 3) & ~3 bytes.
struct Dib24 {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bits;
  int32_t RowSize() const { return (3 * width + 3) & ~3; }
  [[nodiscard]] bool Create(int32_t w, int32_t h);
  uint8_t* Pixel(int32_t x, int32_t yFromBottom) {
    return bits.data() + size_t(yFromBottom) * size_t(RowSize()) + size_t(x) * 3;
  }
  const uint8_t* Pixel(int32_t x, int32_t yFromBottom) const {
    return bits.data() + size_t(yFromBottom) * size_t(RowSize()) + size_t(x) * 3;
  }
};

void ShrinkDib24(const Dib24& src, Dib24& dst);  // dst sides <= src sides
void GrowDib24(const Dib24& src, Dib24& dst);    // dst sides >= src sides

// Reads `image` as a 24-bit bottom-up DIB into `source` and writes it,
// resampled to outW x outH, into `out`. The buffers are kept for the next
// frame.
[[nodiscard]] bool ResampleBitmapToDib(int32_t outW, int32_t outH, const gdi::Image32& image, Dib24& out,
                                       Dib24& source, Dib24& intermediate);

// The image's rows bottom-up as 24-bit pixels.
void ImageToDib24(const gdi::Image32& image, Dib24& out);

}  // namespace qx::engine
