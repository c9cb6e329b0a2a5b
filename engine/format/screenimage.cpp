#include "engine/format/screenimage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "diagnostics/log.h"
#include "engine/format/rle.h"
#include "engine/format/stream.h"
#include "platform/common/bytes.h"

namespace qx::engine {

ScreenImageHeader ScreenImageHeader::Parse(const uint8_t (&b)[kScreenImageHeaderSize]) {
  ScreenImageHeader h;
  h.fileSize = LoadLE<uint32_t>(b + 2);
  h.pixelOffset = LoadLE<uint32_t>(b + 10);
  h.infoSize = LoadLE<uint32_t>(b + 14);
  h.width = LoadLE<int32_t>(b + 18);
  h.height = LoadLE<int32_t>(b + 22);
  h.planes = LoadLE<uint16_t>(b + 26);
  h.bitsPerPixel = LoadLE<uint16_t>(b + 28);
  h.compression = LoadLE<uint32_t>(b + 30);
  h.imageSize = LoadLE<uint32_t>(b + 34);
  return h;
}

int64_t ScreenImageHeader::PixelBytes() const {
  if (bitsPerPixel != 32 || width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxBitmapPixels)
    return -1;
  return static_cast<int64_t>(width) * height * 4;
}

std::array<uint8_t, kScreenImageHeaderSize> MakeScreenImageHeader(int32_t width, int32_t height) {
  std::array<uint8_t, kScreenImageHeaderSize> b{};
  const uint32_t image = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
  b[0] = 'B';
  b[1] = 'M';
  StoreLE<uint32_t>(b.data() + 2, image + kScreenImageHeaderSize);
  StoreLE<uint32_t>(b.data() + 10, kScreenImageHeaderSize);
  StoreLE<uint32_t>(b.data() + 14, 40);
  StoreLE<int32_t>(b.data() + 18, width);
  StoreLE<int32_t>(b.data() + 22, height);
  StoreLE<uint16_t>(b.data() + 26, 1);
  StoreLE<uint16_t>(b.data() + 28, 32);
  StoreLE<uint32_t>(b.data() + 34, image);
  return b;
}

namespace {

// Everything a payload is checked for before a byte is allocated for it:
// a bitmap the header describes, no larger than its record says (so no
// larger than the movie's screen, which the loader holds the records to),
// and data as long as the header claims: raw, every pixel; coded, run words
// enough to fill the bitmap (255 pixels a word at most), all of them inside
// the data stream when its size is known. `codedBytes` gets the coded length.
ScreenImageStatus CheckPayload(TStream& data, const ActionRecord& rec, const ScreenImageHeader& h,
                               int64_t* codedBytes) {
  using S = act::ScreenImage;
  const int64_t pixelBytes = h.PixelBytes();
  if (pixelBytes < 0 || h.width > rec.Get(S::Width) || h.height > rec.Get(S::Height))
    return ScreenImageStatus::kBadHeader;
  const int64_t stored = static_cast<int64_t>(rec.Get(S::DataSize)) - static_cast<int64_t>(kScreenImageHeaderSize);
  int64_t needed = pixelBytes;
  *codedBytes = 0;
  if (rec.Get(S::Coded) == 1) {
    if (stored < 0 || pixelBytes < stored) return ScreenImageStatus::kCodedTooLong;
    if (static_cast<uint64_t>(pixelBytes / 4) > static_cast<uint64_t>(stored / 4) * 255)
      return ScreenImageStatus::kShortData;
    *codedBytes = needed = stored;
  } else if (stored < pixelBytes) {
    return ScreenImageStatus::kShortData;
  }
  const int64_t size = data.KnownSize();
  if (size >= 0 && static_cast<int64_t>(rec.Get(S::DataOffset)) + static_cast<int64_t>(kScreenImageHeaderSize) + needed > size)
    return ScreenImageStatus::kShortData;
  return ScreenImageStatus::kOk;
}

}  // namespace

ScreenImageStatus ReadScreenImage(TStream& data, const ActionRecord& rec, Dib32& out, ScreenImageHeader* header) {
  uint8_t raw[kScreenImageHeaderSize] = {};
  // A failed seek or short header leaves zeros, which no bitmap is made of.
  if (data.SetPosition(rec.Get(act::ScreenImage::DataOffset))) (void)data.ReadBuffer(raw, sizeof raw);
  ScreenImageHeader h = ScreenImageHeader::Parse(raw);
  if (header) *header = h;
  int64_t codedBytes = 0;
  if (const ScreenImageStatus st = CheckPayload(data, rec, h, &codedBytes); st != ScreenImageStatus::kOk) return st;
  const int64_t pixelBytes = h.PixelBytes();
  const bool coded = rec.Get(act::ScreenImage::Coded) == 1;
  // The caller's storage is reused: a fresh picture of a full screen costs
  // thousands of page faults, more than decoding it.
  Dib32 img;
  img.pixels.swap(out.pixels);
  if (!img.Allocate(h.width, h.height)) {
    out.pixels.swap(img.pixels);
    return ScreenImageStatus::kBadHeader;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(img.pixels.data());
  if (coded) {
    // Short reads leave zero run words, which write nothing.
    int64_t got = 0;
    while (got < codedBytes) {
      int64_t n = data.Read(bytes + got, codedBytes - got);
      if (n <= 0) break;
      got += n;
    }
    if (!DecodeRLEBmp(img.pixels.data(), static_cast<size_t>(codedBytes), static_cast<size_t>(pixelBytes))) {
      out = Dib32{};  // its pixels were written over
      return ScreenImageStatus::kDecodeFault;
    }
  } else {
    int64_t got = 0;
    while (got < pixelBytes) {
      int64_t n = data.Read(bytes + got, pixelBytes - got);
      if (n <= 0) break;
      got += n;
    }
  }
  out = std::move(img);
  return ScreenImageStatus::kOk;
}

ScreenImageStatus ReadScreenImageInto(TStream& data, const ActionRecord& rec, uint32_t* bits, int32_t w, int32_t h,
                                      bool bottomUp) {
  uint8_t raw[kScreenImageHeaderSize] = {};
  // As above: a short header reads as zeros and is refused below.
  if (data.SetPosition(rec.Get(act::ScreenImage::DataOffset))) (void)data.ReadBuffer(raw, sizeof raw);
  const ScreenImageHeader hd = ScreenImageHeader::Parse(raw);
  if (hd.PixelBytes() < 0 || hd.width != w || hd.height != h) return ScreenImageStatus::kBadHeader;
  int64_t codedBytes = 0;
  if (const ScreenImageStatus st = CheckPayload(data, rec, hd, &codedBytes); st != ScreenImageStatus::kOk) return st;
  const bool coded = rec.Get(act::ScreenImage::Coded) == 1;
  const size_t width = static_cast<size_t>(w), height = static_cast<size_t>(h);
  // Row r of the bitmap (bottom row first) in the image.
  auto rowOf = [&](size_t r) { return bits + (bottomUp ? r : height - 1 - r) * width; };
  if (!coded) {
    // Row by row as the bitmap stores them; after a short read, zeros.
    bool more = true;
    for (size_t r = 0; r < height; ++r) {
      uint32_t* row = rowOf(r);
      auto* bytes = reinterpret_cast<uint8_t*>(row);
      const int64_t rowBytes = static_cast<int64_t>(width) * 4;
      int64_t got = 0;
      while (more && got < rowBytes) {
        const int64_t n = data.Read(bytes + got, rowBytes - got);
        if (n <= 0) more = false;
        else got += n;
      }
      std::memset(bytes + got, 0, static_cast<size_t>(rowBytes - got));
      for (size_t x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    }
    return ScreenImageStatus::kOk;
  }
  // The run words, with the bytes of a short read zero. They stand for the
  // first pixels of the bitmap the in-place decoder works in: what it would
  // write over them is written here too, so the pixels no run reaches are
  // what they would be there.
  const size_t wordCount = (static_cast<size_t>(codedBytes) + 3) / 4;
  std::unique_ptr<uint32_t[]> words(new uint32_t[std::max<size_t>(wordCount, 1)]);
  words[wordCount ? wordCount - 1 : 0] = 0;
  int64_t got = 0;
  while (got < codedBytes) {
    const int64_t n = data.Read(reinterpret_cast<uint8_t*>(words.get()) + got, codedBytes - got);
    if (n <= 0) break;
    got += n;
  }
  std::memset(reinterpret_cast<uint8_t*>(words.get()) + got, 0, wordCount * 4 - static_cast<size_t>(got));
  const size_t pixels = width * height;
  // Pixels [from, from + count) of the bitmap set to colour c.
  auto fill = [&](size_t from, size_t count, uint32_t c) {
    if (from < wordCount) std::fill(words.get() + from, words.get() + std::min(from + count, wordCount), c);
    while (count > 0) {
      const size_t r = from / width, x = from % width;
      const size_t n = std::min(count, width - x);
      std::fill_n(rowOf(r) + x, n, c | 0xFF000000u);
      from += n;
      count -= n;
    }
  };
  // As DecodeRLEBmp: from the last run word and the last pixel backwards.
  size_t left = pixels;  // pixels [0, left) not yet written
  size_t b = pixels - 1;
  size_t i = static_cast<size_t>(codedBytes) / 4;
  while (i-- > 0) {
    const uint32_t word = words[i];
    const uint32_t len = word >> 24;
    const uint32_t c = word & 0xFFFFFFu;
    if (len == 0) continue;
    if (b == 0) {
      fill(0, 1, c);
      left = 0;
      break;
    }
    const size_t k = std::min<size_t>(len, b);
    fill(b + 1 - k, k, c);
    b -= k;
    left = b + 1;
  }
  // The pixels no run reached keep what the bitmap held there.
  for (size_t p = 0; p < left;) {
    const size_t r = p / width, x = p % width;
    const size_t n = std::min(left - p, width - x);
    uint32_t* row = rowOf(r) + x;
    for (size_t j = 0; j < n; ++j) row[j] = (p + j < wordCount ? words[p + j] : 0u) | 0xFF000000u;
    p += n;
  }
  return ScreenImageStatus::kOk;
}

bool LoadScreenImage(TStream& data, const ActionRecord& rec, int32_t actionIndex, Dib32& out,
                     ScreenImageHeader* header, const char* logName) {
  LogInfo("%s", logName);
  switch (ReadScreenImage(data, rec, out, header)) {
    case ScreenImageStatus::kOk:
      LogInfo("%s Exit", logName);
      return true;
    case ScreenImageStatus::kBadHeader:
      LogError("%s Exit, falied CreateDIBSection", logName);
      return false;
    case ScreenImageStatus::kCodedTooLong:
      LogError("%s Exit, bmpsize < iCompressedSize - it's impossible, bitmaps corrupted", logName);
      return false;
    case ScreenImageStatus::kShortData:
      LogError("%s Exit, (action = %d) image data shorter than its header claims", logName, actionIndex);
      return false;
    case ScreenImageStatus::kDecodeFault:
      LogError("%s Exception on ZoCapturer::DecodeRLEBmp", logName);
      LogError("%s Exit, (action = %d) wrong action data", logName, actionIndex);
      return false;
  }
  return false;
}

bool WriteScreenImage(TStream& data, const Dib32& source, const ScreenImageCut& part, ActionRecord& rec) {
  const int32_t srcX = part.srcX, srcY = part.srcY, width = part.width, height = part.height;
  const int32_t x = part.x, y = part.y;
  const bool code = part.code;
  Dib32 cut;
  if (!cut.Allocate(width, height)) return false;
  for (int32_t row = 0; row < height; ++row) {
    const int64_t sy = static_cast<int64_t>(srcY) + row;
    if (sy < 0 || sy >= source.height) continue;
    for (int32_t col = 0; col < width; ++col) {
      const int64_t sx = static_cast<int64_t>(srcX) + col;
      if (sx >= 0 && sx < source.width) cut.At(col, row) = source.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
    }
  }
  const int64_t start = data.Position();
  if (start < 0 || start > UINT32_MAX) return false;
  size_t pixelBytes = cut.ByteSize();
  if (code) pixelBytes = EncodeRLEBmp(cut.pixels.data(), pixelBytes);
  const auto header = MakeScreenImageHeader(width, height);
  if (!data.WriteBuffer(header.data(), header.size()) ||
      !data.WriteBuffer(cut.pixels.data(), static_cast<int64_t>(pixelBytes)))
    return false;
  const int64_t end = data.Position();
  rec.Set(act::ScreenImage::Coded, code ? 1 : 0);
  rec.Set(act::ScreenImage::Width, width);
  rec.Set(act::ScreenImage::Height, height);
  rec.Set(act::ScreenImage::X, x);
  rec.Set(act::ScreenImage::Y, y);
  rec.Set(act::ScreenImage::DataOffset, static_cast<uint32_t>(start));
  rec.Set(act::ScreenImage::DataSize, static_cast<uint32_t>(end - start));
  return true;
}

}  // namespace qx::engine
