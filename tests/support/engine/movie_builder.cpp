/*
 * Builds movie files byte by byte in the engine's record format. A Rec is a zero-filled record
 * whose first eight bytes hold its size and type, with fields set at fixed offsets by chained
 * setters; the rec factories fix each type's size and offsets. MovieBuilder keeps records in order
 * beside a separate data block, and its Add helpers append images, cursors and sounds to that
 * block and store the offsets in the record. QXR gzips the block and the record bytes separately
 * and appends a tail of lengths and offsets; free helpers make the BMP, WAV and gzip pieces.
 */
#include "tests/support/engine/movie_builder.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qx::test {

namespace {
template <class T>
void Put(Bytes& b, size_t off, T v) {
  // Rejects any field that would reach past the record's end instead of growing it; values are
  // copied in host byte order.
  if (off + sizeof(T) > b.size()) throw std::out_of_range("record field outside the record");
  std::memcpy(&b[off], &v, sizeof(T));
}
template <class T>
void Append(Bytes& b, T v) {
  b.append(reinterpret_cast<const char*>(&v), sizeof(T));
}
}  // namespace

// Every record starts with its total size at offset 0 and its type at offset 4, the rest zero.
Rec::Rec(int32_t type, int32_t size) : bytes(static_cast<size_t>(size), '\0') {
  I32(0, size);
  I32(4, type);
}
Rec& Rec::I8(size_t off, uint8_t v) {
  Put(bytes, off, v);
  return *this;
}
Rec& Rec::I16(size_t off, uint16_t v) {
  Put(bytes, off, v);
  return *this;
}
Rec& Rec::I32(size_t off, int32_t v) {
  Put(bytes, off, v);
  return *this;
}
Rec& Rec::U32(size_t off, uint32_t v) {
  Put(bytes, off, v);
  return *this;
}
Rec& Rec::I64(size_t off, int64_t v) {
  Put(bytes, off, v);
  return *this;
}
Rec& Rec::Str(size_t off, size_t fieldLen, const std::string& s) {
  if (off + fieldLen > bytes.size()) throw std::out_of_range("string field outside the record");
  // Copies at most fieldLen bytes and zero-pads the rest, so a string as long as the field has no
  // terminator inside it.
  for (size_t i = 0; i < fieldLen; ++i) bytes[off + i] = i < s.size() ? s[i] : '\0';
  return *this;
}
Rec& Rec::Fill(size_t off, size_t len, uint8_t v) {
  if (off + len > bytes.size()) throw std::out_of_range("fill outside the record");
  std::memset(&bytes[off], v, len);
  return *this;
}
uint32_t Rec::GetU32(size_t off) const {
  uint32_t v;
  // at(off + 3) throws if any of the four bytes lies outside the record before the copy is made.
  std::memcpy(&v, &bytes.at(off + 3) - 3, 4);
  return v;
}
int32_t Rec::Type() const { return static_cast<int32_t>(GetU32(4)); }

namespace rec {
Rec CursorPosition(int32_t x, int32_t y) { return Rec(1, 48).I32(40, x).I32(44, y); }
Rec CursorShape(int32_t hotX, int32_t hotY, uint32_t offset, uint32_t maskSize, uint32_t imageSize, uint32_t colour) {
  return Rec(2, 64).I32(40, hotX).I32(44, hotY).U32(48, offset).U32(52, maskSize).U32(56, imageSize).U32(60, colour);
}
Rec RemovedCursorShape(int32_t hotX, int32_t hotY, uint32_t offset, uint32_t maskSize, uint32_t imageSize,
                       uint32_t colour) {
  Rec r = CursorShape(hotX, hotY, offset, maskSize, imageSize, colour);
  // Same layout as CursorShape with only the type changed.
  r.I32(4, 19);
  return r;
}
Rec ScreenImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t coded, uint32_t offset, uint32_t size,
                int32_t type) {
  return Rec(type, 72).I32(40, w).I32(44, h).I32(48, coded).U32(52, offset).U32(56, size).I32(60, x).I32(64, y);
}
Rec MovieDescription(int32_t w, int32_t h, int32_t bpp, uint32_t version, int64_t ticksPerMs) {
  return Rec(4, 80)
      .I32(40, w)
      .I32(44, h)
      .I32(48, bpp)
      .I64(56, ticksPerMs)
      .U32(64, version)
      .I16(70, 2)
      .I16(72, 5)
      .I16(74, 1)
      .I16(76, 300);
}
Rec Message(const std::string& text) {
  // Sized to hold the text and its terminator, e.g. "Hi" gives a 43-byte record.
  Rec r(5, static_cast<int32_t>(40 + text.size() + 1));
  return r.Str(40, text.size() + 1, text);
}
Rec OutputFrame(int32_t w, int32_t h, int32_t x, int32_t y) { return Rec(6, 56).I32(40, w).I32(44, h).I32(48, x).I32(52, y); }
Rec EditorInformation(int32_t w, int32_t h) { return Rec(7, 568).I32(560, w).I32(564, h); }
Rec Bookmark(const std::string& text, bool pause, int32_t px, int32_t py, const std::string& pauseFile) {
  return Rec(9, 768).Str(40, 200, text).I8(240, pause ? 1 : 0).I32(244, px).I32(248, py).Str(256, 512, pauseFile);
}
Rec Text(int32_t id, const std::string& text, int32_t left, int32_t top, int32_t w, int32_t h) {
  return Rec(10, 3048)
      .I32(40, id)
      .Str(44, 2048, text)
      .I32(2092, left)
      .I32(2096, top)
      .I32(2100, w)
      .I32(2104, h)
      .I32(2120, 8)
      .Str(2124, 64, "MS Sans Serif")
      .I32(2200, 1)
      .I32(2204, 10);
}
Rec RemoveText(int32_t id) { return Rec(11, 48).I32(40, id); }
Rec Group(int32_t id, const std::string& name) { return Rec(13, 144).I32(12, id).Str(40, 104, name); }
Rec Rectangle(uint32_t colour, int32_t w, int32_t h, int32_t left, int32_t top) {
  return Rec(15, 64).U32(40, colour).I32(44, w).I32(48, h).I32(52, left).I32(56, top);
}
Rec Line(uint32_t colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return Rec(16, 60).U32(40, colour).I32(44, x1).I32(48, y1).I32(52, x2).I32(56, y2);
}
Rec Point(uint32_t colour, int32_t x, int32_t y) { return Rec(17, 52).U32(40, colour).I32(44, x).I32(48, y); }
Rec AuthorInfo(const std::string& title, const std::string& by, const std::string& notes) {
  return Rec(20, 392).Str(40, 50, title).Str(90, 100, by).Str(190, 200, notes);
}
Rec TextOut(const std::u16string& chars, int32_t w, int32_t h, int32_t left, int32_t top) {
  Rec r(21, 664);
  r.I32(40, static_cast<int32_t>(chars.size()));
  // At most 300 units fit before offset 644; the count field keeps the full length even when more
  // are given.
  for (size_t i = 0; i < chars.size() && i < 300; ++i) r.I16(44 + 2 * i, static_cast<uint16_t>(chars[i]));
  return r.I32(644, w).I32(648, h).I32(652, left).I32(656, top);
}
Rec ShiftImage(int32_t sx, int32_t sy, int32_t l, int32_t t, int32_t r, int32_t b) {
  return Rec(22, 64).I32(40, sx).I32(44, sy).I32(48, l).I32(52, t).I32(56, r).I32(60, b);
}
Rec MouseClick(uint32_t message, int32_t x, int32_t y) { return Rec(23, 56).U32(40, message).I32(44, x).I32(48, y); }
Rec PauseGraphics(const std::string& name, const Bytes& file, int32_t x, int32_t y) {
  return Rec(24, 584).U32(40, static_cast<uint32_t>(file.size())).Str(44, 520, name).I32(568, x).I32(572, y).Follow(file);
}
Rec EditorFile(const Bytes& file) { return Rec(25, 568).U32(40, static_cast<uint32_t>(file.size())).Follow(file); }
Rec Sound(const std::string& name, uint32_t offset, uint32_t size, int32_t format, int32_t track) {
  return Rec(26, 608)
      .U32(40, size)
      .Str(44, 520, name)
      .U32(568, offset)
      .I32(572, -1)
      .I32(580, format)
      .U32(584, size)
      .I32(600, 100)
      .I32(604, track);
}
Rec ClippingRect(int32_t l, int32_t t, int32_t r, int32_t b) { return Rec(27, 56).I32(40, l).I32(44, t).I32(48, r).I32(52, b); }
Rec MainSoundTrack(uint32_t offset, int32_t format, uint32_t size) {
  return Rec(28, 56).U32(40, offset).I32(44, format).U32(48, size);
}
Rec KeyPress(uint16_t ch, uint8_t mods, uint8_t ext, uint32_t vk, uint32_t scan) {
  return Rec(29, 56).I16(40, ch).I8(42, mods).I8(43, ext).U32(44, vk).U32(48, scan);
}
Rec HideCursor() { return Rec(30, 40); }
Rec ShowCursor() { return Rec(31, 40); }
Rec Raw(int32_t type, int32_t size) { return Rec(type, size); }
}  // namespace rec

// ------------------------------------------------------------------ builder

Rec& MovieBuilder::Add(Rec r) {
  recs_.push_back(std::move(r));
  return recs_.back();
}

// Returns the offset at which b starts in the data block; the block is only appended to, so
// earlier offsets stay valid.
uint32_t MovieBuilder::AddData(const Bytes& b) {
  uint32_t off = static_cast<uint32_t>(bdm_.size());
  bdm_ += b;
  return off;
}

Rec& MovieBuilder::AddImage(Rec r, const Image& img, bool rle) {
  Bytes payload = ImagePayload(img, rle);
  uint32_t off = AddData(payload);
  // Overwrites the size and offset fields from 40 to 59 with the payload's values, leaving other
  // fields, such as position, from the caller's record.
  r.I32(40, img.w).I32(44, img.h).I32(48, rle ? 1 : 0).U32(52, off).U32(56, static_cast<uint32_t>(payload.size()));
  return Add(std::move(r));
}

Rec& MovieBuilder::AddCursor(int32_t hotX, int32_t hotY, const Bytes& maskBmp, const Bytes& imageBmp, bool colour,
                             int32_t type) {
  // Mask and image are stored back to back, so the image starts at off plus the mask size.
  uint32_t off = AddData(maskBmp + imageBmp);
  Rec r = rec::CursorShape(hotX, hotY, off, static_cast<uint32_t>(maskBmp.size()),
                           static_cast<uint32_t>(imageBmp.size()), colour ? 1 : 0);
  r.I32(4, type);
  return Add(std::move(r));
}

Rec& MovieBuilder::AddMainSoundTrack(const Bytes& file, int32_t format) {
  uint32_t off = AddData(file);
  return Add(rec::MainSoundTrack(off, format, static_cast<uint32_t>(file.size())));
}

Bytes MovieBuilder::ActionBytes() const {
  Bytes out;
  // Each record is followed directly by its follow bytes, in the order the records were added.
  for (const Rec& r : recs_) out += r.bytes + r.follow;
  return out;
}

uint64_t MovieBuilder::MovieLengthMs() const {
  uint64_t sum = 0;
  // Sums the 32-bit field at offset 8 of every record.
  for (const Rec& r : recs_) sum += r.GetU32(8);
  return sum;
}

Bytes MovieBuilder::QXR() const {
  Bytes data = Gzip(bdm_, 9);
  Bytes actions = Gzip(ActionBytes(), 9);
  // The action offset is the compressed data size, since the actions' gzip stream starts right
  // after the data's; the tail also records the uncompressed data length.
  return data + actions +
         Tail(MovieLengthMs(), static_cast<uint32_t>(bdm_.size()), static_cast<uint32_t>(data.size()),
              static_cast<uint32_t>(actions.size()));
}

bool MovieBuilder::WriteQXR(const std::string& path) const { return WriteBytes(path, QXR()); }

bool MovieBuilder::WriteUncompressed(const std::string& bdmPath) const {
  // Writes the data block raw and, beside it with .tsc appended to the name, the record bytes
  // gzipped at Gzip's default level.
  return WriteBytes(bdmPath, bdm_) && WriteBytes(bdmPath + ".tsc", Gzip(ActionBytes()));
}

// ------------------------------------------------------------------ helpers

Bytes Gzip(const Bytes& data, int level) {
  z_stream zs{};
  // windowBits 15 + 16 asks zlib for a gzip wrapper rather than a zlib one.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound plus slack is large enough for one Z_FINISH call to finish the whole stream, so
  // no output loop is needed.
  Bytes out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

bool Gunzip(const Bytes& gz, Bytes& out) {
  out.clear();
  size_t pos = 0;
  // Inflates gzip members one after another while the next two bytes are the gzip magic; anything
  // after the last member is ignored, and empty input gives true with nothing out.
  while (pos + 2 <= gz.size() && static_cast<uint8_t>(gz[pos]) == 0x1F && static_cast<uint8_t>(gz[pos + 1]) == 0x8B) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + pos));
    zs.avail_in = static_cast<uInt>(gz.size() - pos);
    char buf[65536];
    int r;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      // Each pass drains up to 64 KiB; the loop ends when inflate stops returning Z_OK, at stream
      // end or on an error.
      r = inflate(&zs, Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (r == Z_OK);
    // total_in counts only this member's bytes, so pos lands on the next member.
    pos += zs.total_in;
    inflateEnd(&zs);
    // A member that is cut short or corrupt makes the whole call false, keeping what was inflated
    // so far in out.
    if (r != Z_STREAM_END) return false;
  }
  return true;
}

Bytes Tail(uint64_t lengthMs, uint32_t bdmLength, uint32_t actionOffset, uint32_t actionLength, const char* t1,
           const char* t2, const char* t3) {
  // Layout is an 8-byte length, 4 bytes of t1, a 4-byte data length, 4 bytes of t2, action offset
  // and length of 4 bytes each, then 4 bytes of t3, 32 bytes in all.
  Bytes t;
  Append(t, lengthMs);
  t.append(t1, 4);
  Append(t, bdmLength);
  t.append(t2, 4);
  Append(t, actionOffset);
  Append(t, actionLength);
  t.append(t3, 4);
  return t;
}

Bytes Wave8k(int ms, int step) {
  // 16-bit samples at 8000 a second are 16 bytes a millisecond, e.g. 250 ms gives 4000 bytes.
  const uint32_t data = static_cast<uint32_t>(ms) * 16;
  Bytes body(data, '\0');
  // Only the low byte of each sample is set, to i times step truncated to 8 bits; high bytes stay
  // zero.
  for (uint32_t i = 0; i < data; i += 2) body[i] = static_cast<char>(i * static_cast<uint32_t>(step));
  Bytes w = "RIFF";
  // The RIFF size counts everything after this field: 36 header bytes plus the data.
  Append(w, 36 + data);
  w += "WAVEfmt ";
  Append(w, uint32_t{16});
  Append(w, uint16_t{1});      // PCM
  Append(w, uint16_t{1});      // mono
  Append(w, uint32_t{8000});   // samples a second
  Append(w, uint32_t{16000});  // bytes a second
  Append(w, uint16_t{2});      // block
  Append(w, uint16_t{16});     // bits
  w += "data";
  Append(w, data);
  return w + body;
}

std::vector<uint32_t> RleReference(const std::vector<uint32_t>& px) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < px.size()) {
    size_t j = i;
    while (j < px.size() && px[j] == px[i] && j - i < 255) ++j;
    // The count goes in the top 8 bits and the colour in the low 24, e.g. {5,5,5,9} gives
    // 0x03000005 and 0x01000009.
    out.push_back(static_cast<uint32_t>(j - i) << 24 | (px[i] & 0xFFFFFF));
    i = j;
  }
  return out;
}

Bytes ImagePayload(const Image& img, bool rle) {
  Bytes h;
  // Four bytes a pixel; the size fields state this uncompressed size even when rle replaces the
  // pixels with run words.
  uint32_t image = static_cast<uint32_t>(img.w) * static_cast<uint32_t>(img.h) * 4;
  h += "BM";
  Append<uint32_t>(h, image + 66);
  Append<uint32_t>(h, 0);
  Append<uint32_t>(h, 66);
  Append<uint32_t>(h, 40);
  Append<int32_t>(h, img.w);
  Append<int32_t>(h, img.h);
  Append<uint16_t>(h, 1);
  Append<uint16_t>(h, 32);
  Append<uint32_t>(h, 0);
  Append<uint32_t>(h, image);
  // The header is 66 bytes: 14 for the file header, 24 written above and 28 zero bytes, matching
  // the offset stored earlier.
  h.append(28, '\0');
  std::vector<uint32_t> px = rle ? RleReference(img.px) : img.px;
  h.append(reinterpret_cast<const char*>(px.data()), px.size() * 4);
  return h;
}

Bytes MakeBmp(int32_t w, int32_t h, int bpp, const std::vector<uint32_t>& px, const std::vector<uint32_t>& palette,
              bool topDown) {
  // Rows pad to a multiple of 4 bytes, e.g. 3 pixels at 24 bpp give 9 bytes rounded up to 12.
  size_t stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
  // Only depths of 8 bits or less carry a palette, placed between header and pixels.
  size_t paletteBytes = bpp <= 8 ? palette.size() * 4 : 0;
  uint32_t offBits = static_cast<uint32_t>(14 + 40 + paletteBytes);
  Bytes b = "BM";
  Append<uint32_t>(b, static_cast<uint32_t>(offBits + stride * h));
  Append<uint32_t>(b, 0);
  Append<uint32_t>(b, offBits);
  Append<uint32_t>(b, 40);
  Append<int32_t>(b, w);
  Append<int32_t>(b, topDown ? -h : h);
  Append<uint16_t>(b, 1);
  Append<uint16_t>(b, static_cast<uint16_t>(bpp));
  Append<uint32_t>(b, 0);
  Append<uint32_t>(b, static_cast<uint32_t>(stride * h));
  Append<int32_t>(b, 0);
  Append<int32_t>(b, 0);
  Append<uint32_t>(b, bpp <= 8 ? static_cast<uint32_t>(palette.size()) : 0);
  Append<uint32_t>(b, 0);
  for (size_t i = 0; i < paletteBytes / 4; ++i) Append<uint32_t>(b, palette[i]);
  for (int32_t row = 0; row < h; ++row) {
    // Stored row order: bottom-up unless topDown; px is bottom-up.
    int32_t src = topDown ? h - 1 - row : row;
    Bytes line(stride, '\0');
    for (int32_t x = 0; x < w; ++x) {
      uint32_t v = px[static_cast<size_t>(src) * w + x];
      switch (bpp) {
        // Packs from the high bits down: at 1 bpp pixel 0 is bit 7, and at 4 bpp even pixels take
        // the high nibble.
        case 1: line[x >> 3] = static_cast<char>(line[x >> 3] | (v & 1) << (7 - (x & 7))); break;
        case 4: line[x >> 1] = static_cast<char>(line[x >> 1] | (v & 0xF) << ((x & 1) ? 0 : 4)); break;
        case 8: line[x] = static_cast<char>(v); break;
        case 24:
          line[3 * x] = static_cast<char>(v);
          line[3 * x + 1] = static_cast<char>(v >> 8);
          line[3 * x + 2] = static_cast<char>(v >> 16);
          break;
        case 32: std::memcpy(&line[4 * x], &v, 4); break;
        // Any other depth throws, after the header is already built.
        default: throw std::invalid_argument("bpp");
      }
    }
    b += line;
  }
  return b;
}

bool WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
  // Reports whether opening and writing succeeded; any existing file is truncated.
  return static_cast<bool>(f);
}

}  // namespace qx::test
