/*
 * Scales 24-bit pictures by area averaging with weights in 4096ths. MakeResampleWeights gives, for
 * one axis, each pixel's weight and what spills over to its neighbour. ShrinkDib24 spreads every
 * source pixel over the output, and GrowDib24 blends up to four source pixels into each output
 * pixel. ResampleBitmapToDib flips the 32-bit image into a 24-bit copy and uses one of them, or
 * both in turn when one axis grows and the other shrinks.
 */
#include "engine/export/resample.h"

#include <algorithm>

namespace qx::engine {

// One entry per source pixel when shrinking, per output pixel when growing: first is the weight on
// the current pixel, second what goes to the next, 0 when the pixel does not move on, -1 when the
// boundary falls exactly at its end. From 3 to 2: (2730,0), (1365,1365), (2730,-1), each output
// summing to about 4096.
std::vector<std::pair<int32_t, int32_t>> MakeResampleWeights(int32_t from, int32_t to) {
  std::vector<std::pair<int32_t, int32_t>> w;
  if (from <= 0 || to <= 0) return w;
  const bool shrink = to <= from;
  const int64_t n = from, m = to;
  const int64_t entries = shrink ? n : m;
  const int64_t step = shrink ? m : n;
  const int64_t scale = shrink ? n : m;
  const int64_t full = shrink ? m * 4096 / n : 4096;
  w.reserve(size_t(entries));
  int64_t d = 0;
  for (int64_t i = 0; i < entries; ++i) {
    const int64_t e = d + step;
    if (e > scale) {
      w.emplace_back(int32_t((scale - d) * 4096 / n), int32_t((e - scale) * 4096 / n));
      d = e - scale;
    } else if (e == scale) {
      w.emplace_back(int32_t(full), -1);
      d = 0;
    } else {
      w.emplace_back(int32_t(full), 0);
      d = e;
    }
  }
  return w;
}

bool Dib24::Create(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return false;
  // A buffer already of this size is kept without clearing; a new one starts zeroed.
  if (w == width && h == height && !bits.empty()) return true;
  width = w;
  height = h;
  bits.assign(size_t(RowSize()) * size_t(h), 0);
  return true;
}

void ShrinkDib24(const Dib24& src, Dib24& dst) {
  const auto cw = MakeResampleWeights(src.width, dst.width);
  const auto rw = MakeResampleWeights(src.height, dst.height);
  // 64-bit sums: 2^24 x 255 x a few pixels does not fit 32 bits.
  std::vector<uint64_t> cur(size_t(dst.width) * 3, 0), next(size_t(dst.width) * 3, 0);
  int32_t oy = 0;
  for (int32_t y = 0; y < src.height && oy < dst.height; ++y) {
    const int64_t r1 = rw[size_t(y)].first, r2 = rw[size_t(y)].second;
    int32_t ox = 0;
    for (int32_t x = 0; x < src.width && ox < dst.width; ++x) {
      const int64_t c1 = cw[size_t(x)].first, c2 = cw[size_t(x)].second;
      const uint8_t* p = src.Pixel(x, y);
      // At the last output column the spill to a next column is dropped.
      const bool right = c2 > 0 && ox + 1 < dst.width;
      for (int ch = 0; ch < 3; ++ch) {
        const uint64_t v = p[ch];
        cur[size_t(ox) * 3 + size_t(ch)] += uint64_t(c1 * r1) * v;
        if (right) cur[size_t(ox + 1) * 3 + size_t(ch)] += uint64_t(c2 * r1) * v;
        if (r2 > 0) {
          next[size_t(ox) * 3 + size_t(ch)] += uint64_t(c1 * r2) * v;
          if (right) next[size_t(ox + 1) * 3 + size_t(ch)] += uint64_t(c2 * r2) * v;
        }
      }
      if (c2 != 0) ++ox;
    }
    // A nonzero r2 means this source row ended an output row: it is written, and the sums spilled
    // into next become the current row.
    if (r2 != 0) {
      uint8_t* out = dst.Pixel(0, oy);
      // A full pixel weighs 4096 on each axis, 2^24 together, hence the shift.
      for (size_t i = 0; i < cur.size(); ++i) out[i] = uint8_t(std::min<uint64_t>(cur[i] >> 24, 255));
      std::swap(cur, next);
      std::fill(next.begin(), next.end(), 0);
      ++oy;
    }
  }
}

void GrowDib24(const Dib24& src, Dib24& dst) {
  const auto cw = MakeResampleWeights(src.width, dst.width);
  const auto rw = MakeResampleWeights(src.height, dst.height);
  int32_t sy = 0;
  for (int32_t oy = 0; oy < dst.height; ++oy) {
    const int64_t r1 = rw[size_t(oy)].first, r2 = rw[size_t(oy)].second;
    // Clamped so that the last row's neighbour is the row itself.
    const int32_t sy2 = std::min(sy + 1, src.height - 1);
    int32_t sx = 0;
    uint8_t* out = dst.Pixel(0, oy);
    for (int32_t ox = 0; ox < dst.width; ++ox) {
      const int64_t c1 = cw[size_t(ox)].first, c2 = cw[size_t(ox)].second;
      const int32_t sx2 = std::min(sx + 1, src.width - 1);
      for (int ch = 0; ch < 3; ++ch) {
        uint64_t v = uint64_t(c1 * r1) * src.Pixel(sx, sy)[ch];
        if (c2 > 0) v += uint64_t(c2 * r1) * src.Pixel(sx2, sy)[ch];
        if (r2 > 0) v += uint64_t(c1 * r2) * src.Pixel(sx, sy2)[ch];
        if (c2 > 0 && r2 > 0) v += uint64_t(c2 * r2) * src.Pixel(sx2, sy2)[ch];
        out[size_t(ox) * 3 + size_t(ch)] = uint8_t(std::min<uint64_t>(v >> 24, 255));
      }
      // A -1 advances too, with nothing blended from the next pixel.
      if (c2 != 0) sx = std::min(sx + 1, src.width - 1);
    }
    if (r2 != 0) sy = std::min(sy + 1, src.height - 1);
  }
}

void ImageToDib24(const gdi::Image32& image, Dib24& out) {
  (void)out.Create(image.width(), image.height());  // an empty image: the loop writes nothing
  for (int32_t y = 0; y < image.height(); ++y) {
    // Rows are read bottom first, so the copy is stored upside down.
    const uint32_t* row = image.row(image.height() - 1 - y);
    uint8_t* o = out.Pixel(0, y);
    for (int32_t x = 0; x < image.width(); ++x) {
      const uint32_t p = row[x];
      // The pixel's low three bytes in order; the top byte is dropped.
      o[3 * x] = uint8_t(p);
      o[3 * x + 1] = uint8_t(p >> 8);
      o[3 * x + 2] = uint8_t(p >> 16);
    }
  }
}

bool ResampleBitmapToDib(int32_t outW, int32_t outH, const gdi::Image32& image, Dib24& out,
                         Dib24& source, Dib24& intermediate) {
  if (image.empty() || outW <= 0 || outH <= 0) return false;
  ImageToDib24(image, source);
  if (!out.Create(outW, outH)) return false;
  const int32_t w = source.width, h = source.height;
  const bool wider = outW > w, higher = outH > h;
  // One axis grows while the other shrinks: 640x480 to 800x400 first grows to 800x480, then
  // shrinks to 800x400.
  if ((wider && outH < h) || (outW < w && higher)) {
    (void)intermediate.Create(std::max(w, outW), std::max(h, outH));  // no smaller than `out`, made above
    GrowDib24(source, intermediate);
    ShrinkDib24(intermediate, out);
  } else if (wider || higher) {
    GrowDib24(source, out);
  } else {
    ShrinkDib24(source, out);
  }
  return true;
}

}  // namespace qx::engine
