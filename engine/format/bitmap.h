#pragma once
// 32-bit bitmaps as the movie stores them, BMP file decoding (cursor
// bitmaps) and the cursor picture of a Cursor Shape record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::engine {

class ActionRecord;
class TStream;

// Largest bitmap side and pixel count any reader accepts.
constexpr int32_t kMaxBitmapSide = 32768;
constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 27;  // 512 MiB of pixels

// A 32-bit device-independent bitmap: rows bottom-up as BMP files and the
// movie store them; a pixel is B | G << 8 | R << 16 (top byte kept as read).
struct Dib32 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;

  // Sizes the bitmap (zero-filled); false for sides <= 0 or too large.
  [[nodiscard]] bool Allocate(int32_t w, int32_t h);
  // The most pixels any bitmap of this process was sized for: what a
  // damaged movie made the program take, for the tests that bound it.
  static uint64_t PeakPixels();
  static void ResetPeakPixels();
  bool Empty() const { return width <= 0 || height <= 0; }
  size_t ByteSize() const { return pixels.size() * 4; }
  // (x, y) with y counted from the top row as the picture shows it.
  uint32_t At(int32_t x, int32_t y) const { return pixels[Index(x, y)]; }
  uint32_t& At(int32_t x, int32_t y) { return pixels[Index(x, y)]; }
  size_t Index(int32_t x, int32_t y) const {
    return static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  }
};

// Decodes a BMP file (14-byte file header, info header of 40 bytes or more;
// 1, 4, 8, 16, 24 or 32 bits per pixel; uncompressed, or bit fields for 16
// and 32; bottom-up or top-down rows) into 32 bits per pixel. Every size and
// offset is checked against the bytes given; false for anything else.
[[nodiscard]] bool DecodeBmp(std::span<const uint8_t> file, Dib32& out);

// The cursor picture of a Cursor Shape or RemovedCursorShape record: the
// first bitmap made 32-bit; for a mask-and-image cursor (+60 == 0) with an
// image (+56 != 0), twice as high with the mask on top and the image in the
// lower half (the monochrome cursor layout).
struct CursorPicture {
  Dib32 image;
  int32_t hotX = 0;
  int32_t hotY = 0;
  bool colour = false;  // +60 != 0
};

// From the record's bitmap bytes (+52 + +56 bytes read at +48).
[[nodiscard]] bool BuildCursorPicture(const ActionRecord& rec, std::span<const uint8_t> bytes, CursorPicture& out);
// Reads them from the bdm data (a stream positioned anywhere); sizes are
// checked against the stream's size before anything is allocated.
[[nodiscard]] bool LoadCursorPicture(TStream& bdm, const ActionRecord& rec, CursorPicture& out);

}  // namespace qx::engine
