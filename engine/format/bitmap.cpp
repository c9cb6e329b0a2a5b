/*
 * Decodes Windows BMP data into 32-bit bottom-up pixel buffers (Dib32) and builds cursor pictures
 * from a Cursor Shape record's bitmaps in the bdm stream. LoadCursorPicture bounds the record's
 * offset and sizes against the stream, reads the bytes and hands them to BuildCursorPicture.
 * BuildCursorPicture decodes the first bitmap with DecodeBmp and, for a monochrome cursor,
 * combines the second bitmap with it in one image of double height. Every Dib32 allocation goes
 * through Allocate, which enforces the size limits and records the largest pixel count seen in a
 * process-wide counter.
 */
#include "engine/format/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/format/actions.h"
#include "engine/format/stream.h"
#include "platform/common/bytes.h"

namespace qx::engine {

namespace {
// The largest pixel count accepted by Allocate since the last reset; relaxed ordering suffices
// because no other data is published through it.
std::atomic<uint64_t> g_peakPixels{0};
}  // namespace

// Rejected sizes change neither the counter nor the image, and the product is taken in 64 bits so
// two large sides cannot overflow before the pixel check.
bool Dib32::Allocate(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxBitmapPixels)
    return false;
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  uint64_t peak = g_peakPixels.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads peak on failure, so the loop ends once this store succeeds or
  // another thread has stored a value of at least n.
  while (n > peak && !g_peakPixels.compare_exchange_weak(peak, n, std::memory_order_relaxed)) {
  }
  width = w;
  height = h;
  pixels.assign(static_cast<size_t>(n), 0);
  return true;
}

uint64_t Dib32::PeakPixels() { return g_peakPixels.load(std::memory_order_relaxed); }
void Dib32::ResetPeakPixels() { g_peakPixels.store(0, std::memory_order_relaxed); }

namespace {
// Expands a channel of `bits` bits (mask already shifted down) to 8 bits.
uint32_t Expand(uint32_t v, int bits) {
  // Bits are replicated downward so full scale maps to 255: a 5-bit 0x1F gives 0xF8 | 0x07 = 0xFF,
  // and 0x10 gives 0x80 | 0x04 = 0x84. Eight or more bits keep only the top eight.
  if (bits <= 0) return 0;
  if (bits >= 8) return v >> (bits - 8);
  uint32_t r = 0;
  for (int shift = 8 - bits; shift > -bits; shift -= bits) r |= shift >= 0 ? v << shift : v >> -shift;
  return r & 0xFF;
}

struct Channel {
  int shift = 0;
  int bits = 0;
  uint32_t mask = 0;
  // shift counts the zero bits below the mask and bits counts the run of ones above them, so
  // 0x03E0 gives shift 5 and bits 5; a zero mask leaves bits at 0, so Get returns 0.
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  uint32_t Get(uint32_t px) const { return Expand((px & mask) >> shift, bits); }
};
}  // namespace

bool DecodeBmp(std::span<const uint8_t> f, Dib32& out) {
  // A 14-byte file header plus at least a 40-byte info header must be present.
  if (f.size() < 14 + 40 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t offBits = ReadLE<uint32_t>(f, 10);
  const uint32_t infoSize = ReadLE<uint32_t>(f, 14);
  if (infoSize < 40 || !InRange(f.size(), 14, infoSize)) return false;
  const int32_t w = ReadLE<int32_t>(f, 18);
  const int32_t rawH = ReadLE<int32_t>(f, 22);
  const uint16_t planes = ReadLE<uint16_t>(f, 26);
  const uint16_t bpp = ReadLE<uint16_t>(f, 28);
  const uint32_t compression = ReadLE<uint32_t>(f, 30);
  uint32_t clrUsed = ReadLE<uint32_t>(f, 46);
  // INT32_MIN is refused because negating it to get the top-down height would overflow.
  if (rawH == 0 || rawH == INT32_MIN || planes != 1) return false;
  const bool topDown = rawH < 0;
  const int32_t h = topDown ? -rawH : rawH;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  const bool bitfields = compression == 3 && (bpp == 16 || bpp == 32);
  if (compression != 0 && !bitfields) return false;

  // With a 40-byte info header, the three 4-byte bit-field masks sit before the palette.
  const size_t paletteOff = 14 + infoSize + (bitfields && infoSize == 40 ? 12 : 0);
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A clrUsed of 0 or above 2^bpp means a full palette. The palette is always sized to 2^bpp so
    // any pixel index is in range, with missing entries reading as 0, and each entry's top byte is
    // dropped.
    uint32_t maxEntries = 1u << bpp;
    if (clrUsed == 0 || clrUsed > maxEntries) clrUsed = maxEntries;
    // A palette cut short by the pixel offset keeps only what is there.
    size_t room = offBits > paletteOff ? (offBits - paletteOff) / 4 : 0;
    size_t entries = std::min<size_t>(clrUsed, room);
    if (!InRange(f.size(), paletteOff, entries * 4)) return false;
    palette.resize(maxEntries, 0);
    for (size_t i = 0; i < entries; ++i) palette[i] = ReadLE<uint32_t>(f, paletteOff + 4 * i) & 0xFFFFFFu;
  }
  Channel r, g, b;
  if (bitfields) {
    size_t m = 14 + 40;  // masks follow a 40-byte header, or sit inside a longer one
    if (!InRange(f.size(), m, 12)) return false;
    r = Channel(ReadLE<uint32_t>(f, m));
    g = Channel(ReadLE<uint32_t>(f, m + 4));
    b = Channel(ReadLE<uint32_t>(f, m + 8));
  } else if (bpp == 16) {
    r = Channel(0x7C00);
    g = Channel(0x03E0);
    b = Channel(0x001F);
  }

  // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes.
  const uint64_t stride = (static_cast<uint64_t>(w) * bpp + 31) / 32 * 4;
  if (w <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide) return false;
  // The whole pixel array must lie inside the data before any row is read.
  if (!InRange(f.size(), offBits, static_cast<size_t>(stride * static_cast<uint64_t>(h)))) return false;
  Dib32 img;
  if (!img.Allocate(w, h)) return false;
  for (int32_t row = 0; row < h; ++row) {
    // Stored row `row`; our rows are bottom-up.
    const int32_t dstRow = topDown ? h - 1 - row : row;
    const uint8_t* s = f.data() + offBits + stride * static_cast<uint64_t>(row);
    uint32_t* d = img.pixels.data() + static_cast<size_t>(dstRow) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t px;
      switch (bpp) {
        case 1: px = palette[(s[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: px = palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
        case 8: px = palette[s[x]]; break;
        case 16: {
          uint32_t v = LoadLE<uint16_t>(s + 2 * x);
          px = b.Get(v) | g.Get(v) << 8 | r.Get(v) << 16;
          break;
        }
        // Pixels come out as 0x00RRGGBB with blue in the low byte, while 32-bit pixels keep the
        // source's top byte, with or without masks.
        case 24: px = s[3 * x] | s[3 * x + 1] << 8 | static_cast<uint32_t>(s[3 * x + 2]) << 16; break;
        default: {
          uint32_t v = LoadLE<uint32_t>(s + 4 * x);
          px = bitfields ? (b.Get(v) | g.Get(v) << 8 | r.Get(v) << 16 | (v & 0xFF000000u)) : v;
          break;
        }
      }
      d[x] = px;
    }
  }
  // out changes only on success.
  out = std::move(img);
  return true;
}

bool BuildCursorPicture(const ActionRecord& rec, std::span<const uint8_t> bytes, CursorPicture& out) {
  const uint32_t maskSize = rec.Get(act::CursorShape::MaskSize);
  const uint32_t imageSize = rec.Get(act::CursorShape::ImageSize);
  out.hotX = rec.Get(act::CursorShape::HotX);
  out.hotY = rec.Get(act::CursorShape::HotY);
  out.colour = rec.Get(act::CursorShape::Colour) != 0;
  // The first bitmap is the mask, or the only image of a colour cursor.
  size_t firstSize = maskSize ? maskSize : imageSize;
  // A zero mask size makes the image size the first bitmap's size; if that is 0 too, the empty
  // span fails to decode.
  if (firstSize > bytes.size()) return false;
  Dib32 first;
  if (!DecodeBmp(bytes.first(firstSize), first)) return false;
  // The second bitmap is used only for a monochrome cursor with both sizes set and inside the
  // bytes. If it fails to decode or the doubled image cannot be allocated, the first bitmap is
  // kept alone.
  if (!out.colour && imageSize != 0 && maskSize != 0 && InRange(bytes.size(), maskSize, imageSize)) {
    Dib32 image;
    if (DecodeBmp(bytes.subspan(maskSize, imageSize), image) && !image.Empty()) {
      Dib32 both;
      if (both.Allocate(first.width, first.height * 2)) {
        // Bottom-up rows: the image makes the lower half, the mask the upper.
        const size_t half = first.pixels.size();
        std::copy(first.pixels.begin(), first.pixels.end(), both.pixels.begin() + static_cast<ptrdiff_t>(half));
        // Only the overlap of the two bitmaps is copied, so a smaller image leaves the rest at 0.
        for (int32_t y = 0; y < std::min(first.height, image.height); ++y)
          for (int32_t x = 0; x < std::min(first.width, image.width); ++x)
            both.At(x, first.height + y) = image.At(x, y);
        first = std::move(both);
      }
    }
  }
  out.image = std::move(first);
  return true;
}

namespace {
// Cap on the cursor bytes read when the stream cannot report its size.
constexpr uint64_t kMaxCursorBytes = 64u << 20;
}

bool LoadCursorPicture(TStream& bdm, const ActionRecord& rec, CursorPicture& out) {
  const uint64_t offset = rec.Get(act::CursorShape::DataOffset);
  // Summed in 64 bits, so two 32-bit sizes cannot wrap.
  const uint64_t total = uint64_t{rec.Get(act::CursorShape::MaskSize)} + rec.Get(act::CursorShape::ImageSize);
  const int64_t size = bdm.Size();  // -1 for a stream that cannot tell (gzip)
  // The subtraction form checks the end of the data against the stream size without computing
  // offset + total, which could overflow.
  if (total == 0 || (size < 0 && total > kMaxCursorBytes) ||
      (size >= 0 && (offset > static_cast<uint64_t>(size) || total > static_cast<uint64_t>(size) - offset)))
    return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(total));
  // A failed seek or short read fails the load before out is touched.
  if (!bdm.SetPosition(static_cast<int64_t>(offset)) || !bdm.ReadBuffer(bytes.data(), static_cast<int64_t>(total)))
    return false;
  return BuildCursorPicture(rec, bytes, out);
}

}  // namespace qx::engine
