/*
 * Reads and writes the payloads that records locate in the bdm stream. A screen image starts with
 * a 66-byte header. Its width, height and bit depth, read at fixed offsets, size the picture
 * before the pixels are read raw or run-length decoded in place. Cursor shapes are one or two BMP
 * files joined into one picture. New screen-image payloads are built from a block of a picture and
 * get a matching header.
 */
#include "engine/render/screenimage.h"

#include <cstring>
#include <vector>

#include "engine/format/actions.h"
#include "engine/format/rle.h"
#include "engine/format/stream.h"
#include "platform/common/bytes.h"

namespace qx::engine {

namespace {
// The mask and image sizes together must stay within 4 MiB before any buffer is allocated.
constexpr uint32_t kMaxCursorBytes = 4u << 20;  // real cursors are a few kilobytes
}

ScreenImageStatus ReadScreenImage(TStream& bdm, const ActionRecord& rec, gdi::Image32& out) {
  using S = act::ScreenImage;
  uint8_t hdr[kScreenImageHeaderSize];
  // A failed seek or a short header read gives kWrongData.
  if (!bdm.SetPosition(rec.Get(S::DataOffset)) || !bdm.ReadBuffer(hdr, sizeof hdr))
    return ScreenImageStatus::kWrongData;
  std::span<const uint8_t> h(hdr);
  const int32_t w = ReadLE<int32_t>(h, 18);
  const int32_t hgt = ReadLE<int32_t>(h, 22);
  const uint16_t bpp = ReadLE<uint16_t>(h, 28);
  // A negative height means top-down rows, and its absolute value is the row count. Widening to 64
  // bits keeps the negation of the smallest int32 defined.
  const int64_t absH = hgt < 0 ? -int64_t(hgt) : hgt;
  if (bpp != 32 || !gdi::ValidImageSize(w, absH)) return ScreenImageStatus::kNoSection;
  // The header's sign is passed on, so a positive height gives a bottom-up picture.
  if (!out.Create(w, static_cast<int>(absH), hgt > 0)) return ScreenImageStatus::kNoSection;
  const size_t raw = out.byteSize();
  auto* pixels = reinterpret_cast<uint8_t*>(out.bits());
  // The stored size counts the header plus the coded bytes; for example, stored 1066 leaves 1000
  // coded bytes. These bytes are read into the picture's own buffer and decoded there, so they may
  // not exceed the raw size.
  if (rec.Get(S::Coded) == 1) {
    const uint32_t stored = rec.Get(S::DataSize);
    if (stored < kScreenImageHeaderSize) return ScreenImageStatus::kWrongData;
    const size_t coded = stored - kScreenImageHeaderSize;
    if (coded > raw) return ScreenImageStatus::kWrongData;
    if (!bdm.ReadBuffer(pixels, static_cast<int64_t>(coded))) return ScreenImageStatus::kWrongData;
    if (!DecodeRLEBmp(out.bits(), coded, raw)) return ScreenImageStatus::kDecodeFault;
  } else {
    // A raw payload must supply exactly width * height * 4 bytes.
    if (!bdm.ReadBuffer(pixels, static_cast<int64_t>(raw))) return ScreenImageStatus::kWrongData;
  }
  return ScreenImageStatus::kOk;
}

bool ReadCursorShape(TStream& bdm, const ActionRecord& rec, CursorShapeData& out) {
  using C = act::CursorShape;
  const uint64_t first = rec.Get(C::MaskSize), second = rec.Get(C::ImageSize);
  // Both sizes are 64-bit, so their sum cannot wrap below the cap.
  const uint64_t total = first + second;
  if (total == 0 || total > kMaxCursorBytes) return false;
  std::vector<uint8_t> buf(total);
  if (!bdm.SetPosition(rec.Get(C::DataOffset)) ||
      !bdm.ReadBuffer(buf.data(), static_cast<int64_t>(total)))
    return false;
  const bool colour = rec.Get(C::Colour) != 0;
  gdi::Image32 img;
  size_t used = 0;
  // The first bitmap ends at the record's mask size when that is given.
  const size_t firstLen = first ? first : total;
  if (!gdi::ReadBmp(buf.data(), firstLen, img, &used)) return false;
  // Only non-colour cursors with a second part are paired; a colour cursor keeps its first bitmap
  // alone.
  if (!colour && second != 0) {
    const size_t at = first ? first : used;
    gdi::Image32 image;
    // If the second bitmap is absent, unreadable or zero-wide, the mask is kept by itself.
    if (at < total && gdi::ReadBmp(buf.data() + at, total - at, image) && image.width() > 0) {
      // The mask becomes twice as high as wide, the image in its lower half.
      const int w = img.width();
      gdi::Image32 pair;
      // The pair is w wide and 2w high and filled with 0. At most 2w mask rows go to the top, and
      // the image fills rows w to 2w - 1; for example, a 32-wide mask gives 32x64.
      if (!pair.Create(w, 2 * w, false, 0)) return false;
      gdi::BitBlt(pair, 0, 0, w, std::min(img.height(), 2 * w), img, 0, 0);
      gdi::BitBlt(pair, 0, w, w, w, image, 0, 0);
      img = std::move(pair);
    }
  }
  out.image = std::move(img);
  out.colour = colour;
  return true;
}

uint32_t AppendScreenImagePayload(std::vector<uint8_t>& out, const gdi::Image32& src, int sx,
                                  int sy, int w, int h, bool coded) {
  if (!gdi::ValidImageSize(w, h)) return 0;
  gdi::Image32 block;
  // The block is filled with opaque black first, so any part of it outside src stays black after
  // the copy.
  if (!block.Create(w, h, true, 0xFF000000u)) return 0;
  gdi::BitBlt(block, 0, 0, w, h, src, sx, sy);
  const size_t raw = block.byteSize();
  size_t bytes = raw;
  // The pixels are coded in the block's own buffer, and bytes becomes the coded length.
  if (coded) bytes = EncodeRLEBmp(block.bits(), raw);
  const size_t total = kScreenImageHeaderSize + bytes;
  // The whole payload must fit the record's 32-bit size field.
  if (total > UINT32_MAX) return 0;
  const size_t at = out.size();
  out.resize(at + total, 0);
  std::span<uint8_t> hdr(out.data() + at, kScreenImageHeaderSize);
  hdr[0] = 'B';
  hdr[1] = 'M';
  // The file-size and image-size fields record the raw pixel size even when the data is coded. The
  // pixels start right after the 66-byte header, behind a 40-byte info header declaring 1 plane
  // and 32 bits per pixel.
  WriteLE<uint32_t>(hdr, 2, static_cast<uint32_t>(kScreenImageHeaderSize + raw));
  WriteLE<uint32_t>(hdr, 10, kScreenImageHeaderSize);
  WriteLE<uint32_t>(hdr, 14, 40);
  WriteLE<int32_t>(hdr, 18, w);
  WriteLE<int32_t>(hdr, 22, h);
  WriteLE<uint16_t>(hdr, 26, 1);
  WriteLE<uint16_t>(hdr, 28, 32);
  WriteLE<uint32_t>(hdr, 34, static_cast<uint32_t>(raw));
  std::memcpy(out.data() + at + kScreenImageHeaderSize, block.bits(), bytes);
  return static_cast<uint32_t>(total);
}

}  // namespace qx::engine
