#include "engine/format/rle.h"

#include <algorithm>

namespace qx::engine {

size_t EncodeRLEBmp(uint32_t* p, size_t sizeBytes) {
  const size_t n = sizeBytes / 4;
  if (n == 0) return 0;
  size_t w = 0;  // always below the pixel being read, so the coding is in place
  size_t k = 0;
  while (k < n) {
    const uint32_t c = p[k];
    const size_t limit = std::min(n, k + 255);
    size_t e = k + 1;
    while (e < limit && p[e] == c) ++e;
    p[w++] = static_cast<uint32_t>(e - k) << 24 | (c & 0xFFFFFFu);
    k = e;
  }
  return w * 4;
}

bool DecodeRLEBmp(uint32_t* p, size_t codedBytes, size_t decodedBytes) {
  if (codedBytes > decodedBytes) return false;
  const size_t pixels = decodedBytes / 4;
  size_t i = codedBytes / 4;
  if (pixels == 0) return true;
  size_t b = pixels - 1;  // next pixel to write, from the end
  while (i-- > 0) {
    const uint32_t w = p[i];
    const uint32_t len = w >> 24;
    const uint32_t c = w & 0xFFFFFFu;
    if (len == 0) continue;
    if (b == 0) {
      p[0] = c;  // pixel 0 written: done
      return true;
    }
    // Writes b, b-1, ... and stops a run once b has stepped down to 0.
    const size_t k = std::min<size_t>(len, b);
    uint32_t* dst = p + (b + 1 - k);
    if (k == 1) {
      *dst = c;
    } else {
      std::fill_n(dst, k, c);
    }
    b -= k;
  }
  return true;
}

}  // namespace qx::engine
