#pragma once
// Reading the payloads that records address in the bdm data: screen images
// (66-byte bitmap header, raw or run-length pixels) and cursor bitmaps (one
// or two BMP files). Every size from the file is checked before anything is
// allocated or copied.
#include <cstdint>
#include <vector>

#include "platform/gdi/image32.h"

namespace qx::engine {

class ActionRecord;
class TStream;

constexpr uint32_t kScreenImageHeaderSize = 66;

enum class ScreenImageStatus {
  kOk,
  kNoSection,    // the header's size or depth cannot make a picture
  kWrongData,    // stored size impossible, coded data longer than the picture, short read
  kDecodeFault,  // the run-length data does not decode
};

// Reads the payload of a Screen Image record into `out`, rows bottom-up as
// stored (top-down when the header's height is negative). The header's
// width and height give the picture's size. `out`'s buffer is reused when
// the size matches.
ScreenImageStatus ReadScreenImage(TStream& bdm, const ActionRecord& rec, gdi::Image32& out);

// A cursor shape: a mask pair (AND mask above the XOR image, twice as high
// as wide when an image followed the mask) or one alpha image.
struct CursorShapeData {
  gdi::Image32 image;
  bool colour = false;
};
// Reads the cursor bitmaps of a Cursor Shape / RemovedCursorShape record.
bool ReadCursorShape(TStream& bdm, const ActionRecord& rec, CursorShapeData& out);

// Writes a screen-image payload (header + raw or coded pixels) for the
// w x h block at (sx, sy) of `src` to the end of `out`. Pixels outside `src`
// are black. Answers the stored size, or 0 when the block is empty or too
// large.
uint32_t AppendScreenImagePayload(std::vector<uint8_t>& out, const gdi::Image32& src, int sx,
                                  int sy, int w, int h, bool coded);

}  // namespace qx::engine
