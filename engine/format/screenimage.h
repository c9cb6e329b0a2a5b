#pragma once
// Screen-image payloads in the bdm data: a 66-byte bitmap header ("BM",
// sizes, a 40-byte info header for 32 bits per pixel, 12 bytes of colour
// masks nobody reads) followed by raw pixels or run words (the owning
// record's +48 says which). Loading and making them.
#include <array>
#include <cstdint>

#include "engine/format/actions.h"
#include "engine/format/bitmap.h"

namespace qx::engine {

class TStream;

constexpr size_t kScreenImageHeaderSize = 66;

struct ScreenImageHeader {
  uint32_t fileSize = 0;     // +2: 66 + width * height * 4
  uint32_t pixelOffset = 0;  // +10: 66
  uint32_t infoSize = 0;     // +14: 40
  int32_t width = 0;         // +18
  int32_t height = 0;        // +22: positive, rows bottom-up
  uint16_t planes = 0;       // +26
  uint16_t bitsPerPixel = 0; // +28: 32
  uint32_t compression = 0;  // +30: 0
  uint32_t imageSize = 0;    // +34: width * height * 4

  static ScreenImageHeader Parse(const uint8_t (&bytes)[kScreenImageHeaderSize]);
  // Pixel bytes from the header: width * height * bits per pixel / 8;
  // -1 when the header describes no bitmap a reader accepts (32 bits per
  // pixel, positive sides within the limits).
  int64_t PixelBytes() const;
};

// The header a writer puts before width x height 32-bit pixels.
std::array<uint8_t, kScreenImageHeaderSize> MakeScreenImageHeader(int32_t width, int32_t height);

enum class ScreenImageStatus {
  kOk,
  kBadHeader,     // no bitmap can be made from the header
  kCodedTooLong,  // the coded length (+56 - 66) exceeds the pixel bytes
  kDecodeFault,   // run words that cannot be decoded into the bitmap
  kShortData,     // fewer pixels or run words than the header's bitmap needs
};

// Reads the payload a Screen Image (or Screen Image Ex) record points to
// from the data stream into `out`: seek to +52, read the header, then
// +56 - 66 coded bytes decoded in place (+48 == 1) or the raw pixel bytes.
// Sizes are checked before anything is allocated or decoded: a bitmap larger
// than the record's +40 x +44, or data shorter than the header claims (by
// +56, or by the stream's size where it is known), is refused. A short read
// the stream did not foretell leaves zeros where nothing came.
// The storage `out` holds is reused. On a failure `out` is left as it was,
// except after a decode fault, which leaves it empty.
[[nodiscard]] ScreenImageStatus ReadScreenImage(TStream& data, const ActionRecord& rec, Dib32& out,
                                  ScreenImageHeader* header = nullptr);

// ReadScreenImage straight into an image of exactly the bitmap's size:
// `bits` holds w x h pixels, rows of w, bottom row first when `bottomUp`;
// every pixel is written, with its top byte made 0xFF (as pictures are
// shown), and equals what ReadScreenImage and a copy of it would give. No
// bitmap between, so no pass that zeroes it nor one that copies it. When
// the header's size is not w x h it returns kBadHeader without writing.
[[nodiscard]] ScreenImageStatus ReadScreenImageInto(TStream& data, const ActionRecord& rec, uint32_t* bits, int32_t w, int32_t h,
                                      bool bottomUp);

// ReadScreenImage with the movie model's log lines, under `logName` (the
// caller's name); `actionIndex` goes into the wrong-data line.
[[nodiscard]] bool LoadScreenImage(TStream& data, const ActionRecord& rec, int32_t actionIndex, Dib32& out,
                                   ScreenImageHeader* header, const char* logName);

// The width x height rectangle of a source picture whose top-left corner is
// (srcX, srcY), to be shown at (x, y) on the screen; `code`: run-length
// coded payload.
struct ScreenImageCut {
  int32_t srcX = 0;
  int32_t srcY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool code = false;
};

// Appends a payload made from `cut` of `source` (parts outside the source
// are black) to the data stream at its current position, and fills the
// Screen Image record: +48 coding flag, +40/+44 size, +60/+64 = (x, y),
// +52 the payload's offset, +56 its stored size. False when the sizes are
// out of range or the stream refuses the bytes.
[[nodiscard]] bool WriteScreenImage(TStream& data, const Dib32& source, const ScreenImageCut& cut, ActionRecord& rec);

}  // namespace qx::engine
