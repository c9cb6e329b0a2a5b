#pragma once
// Our 32-bit image: the stand-in for DIB sections, memory bitmaps and
// off-screen surfaces. Pixels are 32-bit values B, G, R, top byte (little
// endian 0xAARRGGBB, the layout of a 32-bit DIB and of QImage::Format_RGB32).
// Rows are kept either top-down (surfaces, bitmaps) or bottom-up (the order
// in which screen-image payloads store them, so they decode in place);
// every drawing call takes top-down coordinates either way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>

namespace qx::gdi {

// COLORREF: 0x00BBGGRR.
using COLORREF = uint32_t;

// The system's button-face colour (COLOR_BTNFACE of the default scheme).
inline constexpr COLORREF kButtonFaceColor = 0x00F0F0F0;

// The one place where COLORREF and pixel values meet. Pixels made from a
// colour are opaque (top byte 0xFF).
[[nodiscard]] constexpr uint32_t PixelFromColorRef(COLORREF c) noexcept {
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// Largest side accepted for any image; larger sizes in a file are refused
// before anything is allocated.
inline constexpr int kMaxImageSide = 32768;
// Largest pixel buffer (bytes) for one image.
inline constexpr size_t kMaxImageBytes = size_t(1) << 30;

// True when a w x h 32-bit image may be made.
constexpr bool ValidImageSize(int64_t w, int64_t h) noexcept {
  return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide &&
         static_cast<size_t>(w) * static_cast<size_t>(h) * 4 <= kMaxImageBytes;
}

class Image32 {
 public:
  // The class itself is inline so that code holding images (draw items in
  // the engine core) needs no drawing library to link.
  Image32() = default;
  Image32(Image32&& o) noexcept : bits_(o.bits_), w_(o.w_), h_(o.h_), bottomUp_(o.bottomUp_) {
    o.bits_ = nullptr;
    o.w_ = o.h_ = 0;
  }
  Image32& operator=(Image32&& o) noexcept {
    if (this != &o) {
      Reset();
      std::swap(bits_, o.bits_);
      w_ = o.w_;
      h_ = o.h_;
      bottomUp_ = o.bottomUp_;
      o.w_ = o.h_ = 0;
    }
    return *this;
  }
  Image32(const Image32&) = delete;
  Image32& operator=(const Image32&) = delete;
  ~Image32() { Reset(); }

  // Makes a w x h image; its pixels are undefined. False (and the image
  // left empty) for an invalid size or a failed allocation.
  [[nodiscard]] bool Create(int w, int h, bool bottomUp = false) {
    if (!ValidImageSize(w, h)) {
      Reset();
      return false;
    }
    size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (!bits_ || byteSize() != bytes) {  // else the buffer is reused
      Reset();
      bits_ = Allocate(bytes);
      if (!bits_) return false;
    }
    w_ = w;
    h_ = h;
    bottomUp_ = bottomUp;
    return true;
  }
  // Same, with every pixel set to `pixel`.
  [[nodiscard]] bool Create(int w, int h, bool bottomUp, uint32_t pixel) {
    if (!Create(w, h, bottomUp)) return false;
    Fill(pixel);
    return true;
  }
  void Reset() noexcept {
    std::free(bits_);
    bits_ = nullptr;
    w_ = h_ = 0;
    bottomUp_ = false;
  }
  // A copy with the same size and row order; false when allocation fails.
  [[nodiscard]] bool CopyFrom(const Image32& other) {
    if (&other == this) return true;
    if (other.empty()) {
      Reset();
      return true;
    }
    if (!Create(other.w_, other.h_, other.bottomUp_)) return false;
    std::memcpy(bits_, other.bits_, byteSize());
    return true;
  }

  bool empty() const noexcept { return bits_ == nullptr; }
  int width() const noexcept { return w_; }
  int height() const noexcept { return h_; }
  bool bottomUp() const noexcept { return bottomUp_; }
  // Pixel buffer in storage order and its size in bytes.
  uint32_t* bits() noexcept { return bits_; }
  const uint32_t* bits() const noexcept { return bits_; }
  size_t byteSize() const noexcept { return static_cast<size_t>(w_) * h_ * 4; }
  size_t stride() const noexcept { return static_cast<size_t>(w_) * 4; }

  // Row y counted from the top.
  uint32_t* row(int y) noexcept { return bits_ + static_cast<size_t>(bottomUp_ ? h_ - 1 - y : y) * w_; }
  const uint32_t* row(int y) const noexcept {
    return bits_ + static_cast<size_t>(bottomUp_ ? h_ - 1 - y : y) * w_;
  }
  bool contains(int x, int y) const noexcept { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  uint32_t pixel(int x, int y) const noexcept { return row(y)[x]; }

  void Fill(uint32_t pixel) noexcept {
    if (!bits_) return;
    size_t n = static_cast<size_t>(w_) * h_;
    if (pixel == 0) std::memset(bits_, 0, n * 4);
    else std::fill_n(bits_, n, pixel);
  }

 private:
  // A screen-sized buffer is first written in one sweep: on large pages
  // that costs a handful of page faults instead of thousands. Smaller ones
  // are 64-byte aligned, which keeps rows friendly to vector loads.
  static constexpr size_t kLargePage = size_t(2) << 20;
  static constexpr size_t kLargeImage = size_t(4) << 20;
  static uint32_t* Allocate(size_t bytes) noexcept {
    if (bytes < kLargeImage)
      return static_cast<uint32_t*>(std::aligned_alloc(64, (bytes + 63) & ~size_t(63)));
    const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void* p = std::aligned_alloc(kLargePage, rounded);
    if (!p) return nullptr;
    // The last large page only when the pixels fill most of it: a large
    // page is resident whole, and the memory budgets count pixels.
    const size_t advised = (rounded - bytes) * 16 <= bytes ? rounded : bytes & ~(kLargePage - 1);
    (void)::madvise(p, advised, MADV_HUGEPAGE);  // only a hint
    return static_cast<uint32_t*>(p);
  }

  uint32_t* bits_ = nullptr;
  int w_ = 0;
  int h_ = 0;
  bool bottomUp_ = false;
};

// Read-only pixels of any 32-bit buffer (an image, or a bitmap another layer
// keeps in its own storage).
struct PixelView {
  const uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  const uint32_t* row(int y) const noexcept {
    return bits + static_cast<size_t>(bottomUp ? height - 1 - y : y) * width;
  }
  static PixelView Of(const Image32& img) noexcept {
    return {img.bits(), img.width(), img.height(), img.bottomUp()};
  }
};

// A w x h block whose top-left pixel is (x, y).
struct Area {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Raster operations of a block copy.
enum class Rop {
  Copy,        // plain source copy, all 32 bits
  CopyOpaque,  // source copy with the top byte made 0xFF (pictures shown on screen)
  And,         // destination AND source in the colour bits (cursor mask)
  Xor,         // destination XOR source in the colour bits (cursor image)
};

// GDI's pixel rules. All calls clip to the images; nothing is drawn outside.

// A Rectangle drawn with a one-pixel pen and a solid brush of the same
// colour: exactly the w x h pixels from (x, y). A negative width or height
// spans the other way from (x, y); zero draws nothing.
void FillRect(Image32& img, int x, int y, int w, int h, uint32_t pixel) noexcept;
// A one-pixel line from (x1, y1) towards (x2, y2); the end point itself is
// not set.
void DrawLine(Image32& img, int x1, int y1, int x2, int y2, uint32_t pixel) noexcept;
void SetPixel(Image32& img, int x, int y, uint32_t pixel) noexcept;
// Copies the block `to` of dst from the same-sized block at (sx, sy) of src.
// The block is clipped to both images (parts whose source lies outside src are left
// unchanged). dst and src may be the same image; overlapping copies read the
// state before the copy.
void BitBlt(Image32& dst, const Area& to, const Image32& src, int sx, int sy,
            Rop rop = Rop::Copy) noexcept;
// The same from pixels held elsewhere (must not be dst's own).
void BitBlt(Image32& dst, const Area& to, const PixelView& src, int sx, int sy,
            Rop rop = Rop::Copy) noexcept;
// Blends w x h pixels of a 32-bit premultiplied-alpha source over dst
// (AlphaBlend with per-pixel source alpha, constant alpha 255).
void AlphaBlend(Image32& dst, int dx, int dy, int w, int h, const Image32& src, int sx,
                int sy) noexcept;

// The stand-in for a 32-bit TBitmap that carries a cursor shape: a mask
// pair (AND mask in the upper half, XOR image in the lower half, fixed
// transparent mode) or an alpha image (automatic transparent mode).
// `canvas` is the bitmap's canvas lock: hold it while reading or replacing
// the picture from another thread.
class Bitmap {
 public:
  enum class TransparentMode { Fixed, Automatic };
  Image32 image;
  TransparentMode transparentMode = TransparentMode::Fixed;
  std::mutex canvas;

  int width() const noexcept { return image.width(); }
  int height() const noexcept { return image.height(); }
  // Copies picture and mode from another bitmap (the canvases are not taken).
  [[nodiscard]] bool Assign(const Bitmap& other) {
    if (&other == this) return true;
    transparentMode = other.transparentMode;
    return image.CopyFrom(other.image);
  }
};

}  // namespace qx::gdi
