/*
 * Builds an uncompressed SWF movie, tag by tag, from bitmaps, rectangles, lines, buttons, frame
 * actions and sound stream events queued against frame numbers. The Make functions only fill
 * shared Definition and Object records in twips, and the Movie queues events per frame.
 * WriteFrames later replays each frame through a Builder, which writes a definition the first time
 * an object needs it, hands out character ids and depths, and ends the frame. Begin opens the file
 * and writes the header with placeholder length and frame count. Each written frame is drained to
 * the file, and Finish patches both header fields in place before committing.
 */
#include "engine/export/swfwriter.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/common/files.h"

namespace qx::engine::swf {

namespace {

// Byte buffer with an MSB-first bit cursor; bit_ is the next free bit in the last byte, and 0
// means a new byte is needed before more bits go in.
class Bits {
 public:
  void U8(uint8_t v) {
    // Whole-byte fields always start on a byte boundary: any partly filled byte is left padded
    // with zero bits.
    Align();
    b_.push_back(v);
  }
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void Bytes(const std::vector<uint8_t>& v) {
    Align();
    b_.insert(b_.end(), v.begin(), v.end());
  }
  // Writes the low n bits of v, highest first; e.g. UB(5, 3) after an aligned point appends 0xA0
  // and leaves bit_ at 3.
  void UB(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ == 0) b_.push_back(0);
      if ((v >> i) & 1) b_.back() |= uint8_t(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
  }
  // Masks to n bits so a negative value keeps its two's-complement pattern, e.g. SB(-1, 3) writes
  // 111.
  void SB(int32_t v, int n) { UB(uint32_t(v) & (n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1)), n); }
  void Align() { bit_ = 0; }
  std::vector<uint8_t>& Data() { return b_; }

 private:
  std::vector<uint8_t> b_;
  int bit_ = 0;
};

// Smallest signed field width that holds v, capped at 32: 0 and -1 need 1, 5 needs 4 (range
// -8..7), -4 needs 3.
int SBits(int32_t v) {
  int n = 1;
  while (n < 32 && (v < -(int64_t(1) << (n - 1)) || v >= (int64_t(1) << (n - 1)))) ++n;
  return n;
}

void Rect(Bits& b, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  // One shared width for all four fields; e.g. a 550-pixel edge of 11000 twips needs 15 bits, so
  // the record takes 5 + 4×15 = 65 bits, padded to 9 bytes.
  const int n = std::max({SBits(x0), SBits(x1), SBits(y0), SBits(y1)});
  b.Align();
  b.UB(uint32_t(n), 5);
  b.SB(x0, n);
  b.SB(x1, n);
  b.SB(y0, n);
  b.SB(y1, n);
  b.Align();
}

// Scale 16.16 (0 = none), translation in twips.
void Matrix(Bits& b, int32_t scale, int32_t tx, int32_t ty) {
  // Layout: a scale flag with both scales, a rotate flag that is always 0, then a 5-bit translate
  // width with both offsets. With no translation the width is 0 and no offsets follow.
  b.Align();
  b.UB(scale ? 1 : 0, 1);
  if (scale) {
    const int n = SBits(scale);
    b.UB(uint32_t(n), 5);
    b.SB(scale, n);
    b.SB(scale, n);
  }
  b.UB(0, 1);
  const int n = (tx || ty) ? std::max(SBits(tx), SBits(ty)) : 0;
  b.UB(uint32_t(n), 5);
  if (n) {
    b.SB(tx, n);
    b.SB(ty, n);
  }
  b.Align();
}

// Lengths below 63 fit in the 6 low bits of the header word, e.g. code 26 with a 10-byte body
// gives 26<<6|10. Otherwise 0x3F marks a following 32-bit length, which callers can also force
// with longForm.
void Tag(std::vector<uint8_t>& out, int code, const std::vector<uint8_t>& body, bool longForm = false) {
  Bits h;
  if (body.size() < 63 && !longForm) {
    h.U16(uint16_t(code << 6 | int(body.size())));
  } else {
    h.U16(uint16_t(code << 6 | 0x3F));
    h.U32(uint32_t(body.size()));
  }
  out.insert(out.end(), h.Data().begin(), h.Data().end());
  out.insert(out.end(), body.begin(), body.end());
}

// Only codes 0x80 and up carry a little-endian 16-bit length and data; for lower codes data is
// ignored.
std::vector<uint8_t> ActionOf(uint8_t code, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> a{code};
  if (code >= 0x80) {
    a.push_back(uint8_t(data.size()));
    a.push_back(uint8_t(data.size() >> 8));
    a.insert(a.end(), data.begin(), data.end());
  }
  return a;
}

std::vector<uint8_t> Cstr(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// A style-change record that moves the pen to (x, y) and takes up style 1:
// the line style, or else the fill style 1, each of one bit.
void MoveTo(Bits& b, bool line, int32_t x, int32_t y) {
  // The style index written at the end takes one bit because the callers declare one fill bit or
  // one line bit; exactly one of the two style flags is set here.
  b.UB(0, 1);  // not an edge
  b.UB(0, 1);  // new styles
  b.UB(line ? 1 : 0, 1);  // line style
  b.UB(line ? 0 : 1, 1);  // fill style 1
  b.UB(0, 1);  // fill style 0
  b.UB(1, 1);  // move to
  const int mb = std::max(SBits(x), SBits(y));
  b.UB(uint32_t(mb), 5);
  b.SB(x, mb);
  b.SB(y, mb);
  b.UB(1, 1);  // style 1
}

// A rectangle path clockwise from (l, t), filled with fill style 1.
void RectShape(Bits& b, int32_t l, int32_t t, int32_t r, int32_t bo) {
  // Edges are relative moves: right, down, left, up, so the fourth edge closes the path at (l, t).
  b.UB(1, 4);  // fill bits
  b.UB(0, 4);  // line bits
  // Fill style 1 on the right side.
  MoveTo(b, false, l, t);
  auto edge = [&](int32_t dx, int32_t dy) {
    b.UB(1, 1);  // edge
    b.UB(1, 1);  // straight
    // Width is stored as n - 2 in four bits, so n runs from 2 to 17; e.g. a 10-pixel side of 200
    // twips needs 9 bits and stores 7.
    const int n = std::max(2, std::max(SBits(dx), SBits(dy)));
    b.UB(uint32_t(n - 2), 4);
    b.UB(0, 1);  // not general: vertical or horizontal
    b.UB(dx == 0 ? 1 : 0, 1);
    b.SB(dx == 0 ? dy : dx, n);
  };
  edge(r - l, 0);
  edge(0, bo - t);
  edge(l - r, 0);
  edge(0, t - bo);
  // Zero type bit plus five zero flags is the end-of-shape record.
  b.UB(0, 6);  // end
  b.Align();
}

}  // namespace

// ------------------------------------------------------------ actions

Action Action::Stop() { return {{0x07}}; }
// Each action is its opcode bytes only; AddAction concatenates them and appends the terminating
// zero.
Action Action::Play() { return {{0x06}}; }
Action Action::SetTarget(const std::string& t) { return {ActionOf(0x8B, Cstr(t))}; }
Action Action::WaitForFrame(uint16_t frame, uint8_t skip) {
  return {ActionOf(0x8A, {uint8_t(frame), uint8_t(frame >> 8), skip})};
}
Action Action::GetURL(const std::string& url, const std::string& target) {
  std::vector<uint8_t> d = Cstr(url);
  const auto t = Cstr(target);
  d.insert(d.end(), t.begin(), t.end());
  return {ActionOf(0x83, d)};
}
Action Action::PushString(const std::string& s) {
  // Push type 0 is a null-terminated string.
  std::vector<uint8_t> d{0};
  const auto c = Cstr(s);
  d.insert(d.end(), c.begin(), c.end());
  return {ActionOf(0x96, d)};
}
Action Action::PushNumber(float v) {
  uint32_t u = 0;
  std::memcpy(&u, &v, 4);
  // Push type 1 is a 32-bit float, its bit pattern copied and written little-endian.
  return {ActionOf(0x96, {1, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)})};
}
Action Action::SetVariable() { return {{0x1D}}; }
Action Action::SetProperty() { return {{0x23}}; }

// ------------------------------------------------------------ objects

ObjectPtr MakeBitmap(int32_t left, int32_t top, int32_t w, int32_t h, std::vector<uint32_t> pixels,
                     bool alpha, int compression, uint16_t layer) {
  // Pixels are taken as 0xAARRGGBB, w×h of them, and the shape spans the bitmap's pixel rectangle
  // in twips (20 per pixel).
  auto d = std::make_shared<Definition>();
  d->width = w;
  d->height = h;
  d->bitmap = true;
  d->alpha = alpha;
  {
    // Format 5 rows: alpha, red, green, blue.
    std::vector<uint8_t> px;
    px.reserve(pixels.size() * 4);
    for (uint32_t p : pixels) {
      uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (!alpha) {
        // Without alpha the first byte of each pixel is written as 0.
        a = 0;
      } else if (a < 255) {  // DefineBitsLossless2 colours are premultiplied
        // Integer premultiply, e.g. red 200 at alpha 128 becomes 200×128/255 = 100; fully opaque
        // pixels skip it.
        r = r * a / 255, g = g * a / 255, b = b * a / 255;
      }
      px.push_back(uint8_t(a));
      px.push_back(uint8_t(r));
      px.push_back(uint8_t(g));
      px.push_back(uint8_t(b));
    }
    // The source pixels are freed before compressing, so at most the byte copy and the compressed
    // buffer are held at once.
    std::vector<uint32_t>().swap(pixels);
    uLongf n = compressBound(uLong(px.size()));
    d->zlib.resize(n);
    // An empty result is reported when the bitmap is written.
    if (compress2(d->zlib.data(), &n, px.data(), uLong(px.size()), std::clamp(compression, 0, 9)) != Z_OK) n = 0;
    d->zlib.resize(n);
    d->zlib.shrink_to_fit();
  }
  d->left = left * 20;
  d->top = top * 20;
  d->right = (left + w) * 20;
  d->bottom = (top + h) * 20;
  auto o = std::make_shared<Object>();
  o->def = std::move(d);
  o->layer = layer;
  return o;
}

ObjectPtr MakeRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Rgba colour, uint16_t layer) {
  auto d = std::make_shared<Definition>();
  d->solid = true;
  d->left = left * 20;
  d->top = top * 20;
  d->right = right * 20;
  d->bottom = bottom * 20;
  d->rgba = uint32_t(colour.r) << 24 | uint32_t(colour.g) << 16 | uint32_t(colour.b) << 8 | colour.a;
  auto o = std::make_shared<Object>();
  o->def = std::move(d);
  o->layer = layer;
  return o;
}

ObjectPtr MakeLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Rgba colour, uint16_t layer) {
  auto d = std::make_shared<Definition>();
  d->line = true;
  // Ten twips is half a pixel, so the one-pixel line runs through pixel centres; e.g. x1 = 3 gives
  // 70.
  d->left = x1 * 20 + 10;
  d->top = y1 * 20 + 10;
  d->right = x2 * 20 + 10;
  d->bottom = y2 * 20 + 10;
  d->rgba = uint32_t(colour.r) << 24 | uint32_t(colour.g) << 16 | uint32_t(colour.b) << 8 | colour.a;
  auto o = std::make_shared<Object>();
  o->def = std::move(d);
  o->layer = layer;
  return o;
}

// Shares the source's Definition, so it is written once and every instance names the same id; the
// offsets add to the source's own translation.
ObjectPtr MakeInstance(const Object& source, int32_t dx, int32_t dy, uint16_t layer) {
  auto o = std::make_shared<Object>();
  o->def = source.def;
  o->tx = source.tx + dx;
  o->ty = source.ty + dy;
  o->layer = layer;
  return o;
}

// Only the first four states are used, in up, over, down, hit order.
ObjectPtr MakeButton(std::vector<ObjectPtr> states, uint16_t layer) {
  auto d = std::make_shared<Definition>();
  d->button = true;
  d->states = std::move(states);
  auto o = std::make_shared<Object>();
  o->def = std::move(d);
  o->layer = layer;
  return o;
}

// Accepts only the rates, sample sizes and channel counts that the stream head tag can encode, and
// a per-frame count that fits its 16-bit field.
bool StreamHead::Valid() const {
  return (compression == 1 || compression == 2) && (rate == 11025 || rate == 22050 || rate == 44100) &&
         (bits == 8 || bits == 16) && (channels == 1 || channels == 2) && samplesPerFrame > 0 &&
         samplesPerFrame <= 0xFFFF;
}

// ------------------------------------------------------------ movie

Movie::Movie(int32_t widthTwips, int32_t heightTwips, int fps) : w_(widthTwips), h_(heightTwips), fps_(fps) {}

Movie::~Movie() = default;

std::vector<Movie::Event>& Movie::Frame(int f) {
  // The vector is resized even for frames already written, so frames_.size() still reaches the
  // highest frame named.
  if (f >= int(frames_.size())) frames_.resize(size_t(f) + 1);
  // Events for written frames go into dropped_, which is cleared on every such call so it never
  // grows; late_ makes Finish fail.
  if (size_t(f) < written_) {
    // Too late for that frame: reported when the file is finished.
    late_ = true;
    dropped_.clear();
    return dropped_;
  }
  return frames_[size_t(f)];
}

void Movie::Add(int frame, const ObjectPtr& obj) {
  // Null objects are ignored for both adding and removing.
  if (obj) Frame(frame).push_back({Event::kAdd, obj, {}, {}, 0, 0, 0});
}
void Movie::Remove(int frame, const ObjectPtr& obj) {
  if (obj) Frame(frame).push_back({Event::kRemove, obj, {}, {}, 0, 0, 0});
}
void Movie::AddAction(int frame, std::vector<Action> actions) {
  std::vector<uint8_t> d;
  for (const Action& a : actions) d.insert(d.end(), a.bytes.begin(), a.bytes.end());
  // Terminating zero of the action list.
  d.push_back(0);
  Frame(frame).push_back({Event::kAction, nullptr, std::move(d), {}, 0, 0, 0});
}
void Movie::SetStreamHead(int frame, const StreamHead& h) {
  Frame(frame).push_back({Event::kHead, nullptr, {}, h, 0, 0, 0});
}
void Movie::AddStreamBlock(int frame, std::vector<uint8_t> data, int compression, int sampleCount, int seek) {
  Frame(frame).push_back({Event::kBlock, nullptr, std::move(data), {}, compression, sampleCount, seek});
}

// State for one movie's tag stream: it appends to the Movie's out_, and error holds the message
// for the first failed step.
struct Movie::Builder {
  std::vector<uint8_t>& out;
  std::string error = {};
  explicit Builder(std::vector<uint8_t>& o) : out(o) {}
  // Ids start at 1; a shapeId of 0 is how WriteDefinition tells that a definition is not yet
  // written.
  uint32_t nextId = 1;
  // Live depths of each band.
  std::map<int, std::set<uint16_t>> live = {};

  // Fails once 65535 ids are used, leaving nextId unchanged so later calls fail too.
  [[nodiscard]] bool NewId(uint16_t* id) {
    if (nextId > 0xFFFF) {
      error = "too many SWF definitions (more than 65535 characters)";
      return false;
    }
    *id = uint16_t(nextId++);
    return true;
  }

  // Layers below 65533 share band 0; each of the three top layer values owns a depth range above
  // it, so those always stack above band 0.
  static void Band(uint16_t layer, int* band, uint16_t* lo, uint16_t* hi) {
    if (layer < 65533) {
      *band = 0, *lo = 1, *hi = 59999;
    } else if (layer == 65533) {
      *band = 1, *lo = 60000, *hi = 61999;
    } else if (layer == 65534) {
      *band = 2, *lo = 62000, *hi = 63999;
    } else {
      *band = 3, *lo = 64000, *hi = 65535;
    }
  }

  // Takes its id before the shape that shows it, so the bitmap id is always one less than that
  // shape's id.
  [[nodiscard]] bool WriteBitmap(Definition& d) {
    if (!NewId(&d.bitmapId)) return false;
    if (d.zlib.empty()) {
      error = "unable to compress a bitmap";
      return false;
    }
    Bits b;
    b.U16(d.bitmapId);
    b.U8(5);
    b.U16(uint16_t(d.width));
    b.U16(uint16_t(d.height));
    b.Bytes(d.zlib);
    // Format 5 with alpha goes in tag 36 and without in tag 20. Both use the long header, whatever
    // the size.
    Tag(out, d.alpha ? 36 : 20, b.Data(), true);
    // Written once: later placements name it by its id.
    std::vector<uint8_t>().swap(d.zlib);
    return true;
  }

  [[nodiscard]] bool WriteLine(Definition& d) {
    if (!NewId(&d.shapeId)) return false;
    Bits b;
    b.U16(d.shapeId);
    // Bounds are padded by 10 twips, half the line width, on every side.
    Rect(b, std::min(d.left, d.right) - 10, std::max(d.left, d.right) + 10, std::min(d.top, d.bottom) - 10,
         std::max(d.top, d.bottom) + 10);
    b.U8(0);   // no fill styles
    b.U8(1);   // one line style: one pixel wide
    b.U16(20);
    b.U8(uint8_t(d.rgba >> 24));
    b.U8(uint8_t(d.rgba >> 16));
    b.U8(uint8_t(d.rgba >> 8));
    b.U8(uint8_t(d.rgba));
    b.UB(0, 4);  // fill bits
    b.UB(1, 4);  // line bits
    MoveTo(b, true, d.left, d.top);
    const int32_t dx = d.right - d.left, dy = d.bottom - d.top;
    // Straight edge with the general flag set, so both deltas are written at width n.
    const int n = std::max(2, std::max(SBits(dx), SBits(dy)));
    b.UB(1, 1);
    b.UB(1, 1);
    b.UB(uint32_t(n - 2), 4);
    b.UB(1, 1);  // general line
    b.SB(dx, n);
    b.SB(dy, n);
    b.UB(0, 6);
    b.Align();
    Tag(out, 32, b.Data());
    return true;
  }

  [[nodiscard]] bool WriteDefinition(Definition& d) {
    // Already written: instances and reused button states add no tag.
    if (d.shapeId) return true;
    if (d.button) {
      // States are defined first so their shape ids exist before the button record names them.
      for (auto& s : d.states)
        if (!WriteDefinition(*s->def)) return false;
      if (!NewId(&d.shapeId)) return false;
      Bits b;
      b.U16(d.shapeId);
      // Flags byte 0, then a placeholder for the offset to the action conditions, patched once the
      // records are written.
      b.U8(0);
      const size_t offsetAt = b.Data().size();
      b.U16(0);
      const uint8_t flags[4] = {0x01, 0x02, 0x04, 0x08};  // up, over, down, hit
      for (size_t i = 0; i < d.states.size() && i < 4; ++i) {
        b.U8(flags[i]);
        b.U16(d.states[i]->def->shapeId);
        // Each state goes at its own depth inside the button, 1 to 4.
        b.U16(uint16_t(i + 1));
        Matrix(b, 0, d.states[i]->tx, d.states[i]->ty);
        b.U8(0);  // colour transform without terms
      }
      b.U8(0);
      const size_t condAt = b.Data().size();
      // Measured from the start of the offset field itself, as the patch below writes it.
      const uint16_t off = uint16_t(condAt - offsetAt);
      b.Data()[offsetAt] = uint8_t(off);
      b.Data()[offsetAt + 1] = uint8_t(off >> 8);
      // Condition offset 0 marks this as the only condition, triggered on release over the button,
      // and its action list is Play then the terminating zero.
      b.U16(0);     // the last condition
      b.U8(0x08);   // over-down to over-up: released over the button
      b.U8(0x00);
      b.U8(0x06);   // Play
      b.U8(0);
      Tag(out, 34, b.Data());
      return true;
    }
    if (d.line) return WriteLine(d);
    // A bitmap is written first so its id is known to the fill style below.
    if (d.bitmap && !WriteBitmap(d)) return false;
    if (!NewId(&d.shapeId)) return false;
    Bits b;
    b.U16(d.shapeId);
    Rect(b, d.left, d.right, d.top, d.bottom);
    b.U8(1);
    if (d.solid) {
      b.U8(0x00);
      b.U8(uint8_t(d.rgba >> 24));
      b.U8(uint8_t(d.rgba >> 16));
      b.U8(uint8_t(d.rgba >> 8));
      b.U8(uint8_t(d.rgba));
    } else {
      b.U8(0x41);  // clipped bitmap
      b.U16(d.bitmapId);
      // Scale 20 in 16.16 turns one bitmap pixel into 20 twips, and the translation puts its
      // corner at the shape's top-left.
      Matrix(b, 20 << 16, d.left, d.top);
    }
    b.U8(0);  // no line styles
    RectShape(b, d.left, d.top, d.right, d.bottom);
    Tag(out, 32, b.Data());
    return true;
  }

  [[nodiscard]] bool Place(Object& o) {
    if (!WriteDefinition(*o.def)) return false;
    int band;
    uint16_t lo, hi;
    Band(o.layer, &band, &lo, &hi);
    auto& set = live[band];
    // New depth is one above the highest live one in the band, so later placements stack on top. A
    // freed depth below the top is not reused: with {1, 2, 5} live the next is 6.
    const uint32_t depth = set.empty() ? lo : uint32_t(*set.rbegin()) + 1;
    if (depth > hi) {
      error = "too many objects on the stage at once (SWF depth limit)";
      return false;
    }
    o.depth = uint16_t(depth);
    set.insert(o.depth);
    Bits b;
    // Flags 0x06: a character id and a matrix follow the depth.
    b.U8(0x06);  // has matrix, has character
    b.U16(o.depth);
    b.U16(o.def->shapeId);
    Matrix(b, 0, o.tx, o.ty);
    Tag(out, 26, b.Data());
    return true;
  }

  void Unplace(Object& o) {
    // Depth 0 means not placed; resetting it below makes a second remove a no-op.
    if (!o.depth) return;
    int band;
    uint16_t lo, hi;
    Band(o.layer, &band, &lo, &hi);
    live[band].erase(o.depth);
    Bits b;
    b.U16(o.depth);
    Tag(out, 28, b.Data());
    o.depth = 0;
  }
};


void Movie::Start() {
  builder_ = std::make_unique<Builder>(out_);
  Bits h;
  h.U8('F');
  h.U8('W');
  h.U8('S');
  h.U8(4);
  // The length is written as 0 here and patched by Finish.
  h.U32(0);  // the length, filled in at the end
  Rect(h, 0, w_, 0, h_);
  // Frame rate is 8.8 fixed point, clamped to 1..255; e.g. 25 fps gives 0x1900.
  h.U16(uint16_t(std::clamp(fps_, 1, 255) << 8));
  h.U16(0);  // the frame count, likewise
  // out_ is replaced by the header, so any earlier bytes are dropped.
  out_ = std::move(h.Data());
  Bits b;
  b.U8(0);
  b.U8(0);
  b.U8(0);  // black background
  Tag(out_, 9, b.Data());
  started_ = true;
}

bool Movie::Begin(const std::string& fileName, Error* err) {
  Error io;
  auto file = std::make_unique<AtomicFile>(fileName, FileMode::kKeepOrUmask, &io);
  // On failure fileName_ and file_ keep their earlier values and Start is not run.
  if (!file->IsOpen()) return SetError(err, "unable to create " + fileName, io.sysErrno);
  fileName_ = fileName;
  file_ = std::move(file);
  Start();
  return true;
}

// Hands the bytes made so far to the file.
bool Movie::Drain(Error* err) {
  // The check counts what is already on disk plus what is pending, since the header length is 32
  // bits.
  if (length_ + out_.size() > 0xFFFFFFFFu) {
    if (file_) file_->Discard();
    return SetError(err, "the movie is larger than SWF can hold (4 GB)");
  }
  // With no file open, bytes stay in out_ and keep growing.
  if (!file_) return true;
  Error io;
  if (!file_->Write(out_.data(), out_.size(), &io)) {
    file_->Discard();
    return SetError(err, "unable to write " + fileName_, io.sysErrno);
  }
  length_ += out_.size();
  out_.clear();
  // Only buffers that grew past 8 MiB give their memory back.
  if (out_.capacity() > (size_t(8) << 20)) out_.shrink_to_fit();
  return true;
}

bool Movie::WriteFrames(size_t end, Error* err, const GoOn& goOn) {
  // Without Begin, Start runs here so output still gets a header.
  if (!started_) Start();
  if (end > 0xFFFF || frames_.size() > 0xFFFF)
    return SetError(err, "the movie has more frames than SWF can hold (65535)");
  Builder& bld = *builder_;
  for (; written_ < end; ++written_) {
    // A cancelled write discards the file; no error message is set.
    if (goOn && !goOn()) {
      if (file_) file_->Discard();
      return false;
    }
    if (written_ >= frames_.size()) frames_.resize(written_ + 1);
    // Moving the frame out and clearing its slot frees its events as it goes; events run in the
    // order they were queued.
    std::vector<Event> frame = std::move(frames_[written_]);
    frames_[written_] = {};
    for (Event& e : frame) {
      bool ok = true;
      switch (e.kind) {
        case Event::kAdd:
          ok = bld.Place(*e.obj);
          break;
        case Event::kRemove:
          bld.Unplace(*e.obj);
          break;
        case Event::kAction:
          Tag(out_, 12, e.data);
          break;
        case Event::kHead: {
          const StreamHead& h = e.head;
          // Rate codes 1, 2 and 3 stand for 11025, 22050 and 44100; anything else falls to 3,
          // which Valid would have ruled out.
          const int rate = h.rate == 11025 ? 1 : h.rate == 22050 ? 2 : 3;
          const int size = h.bits == 16 ? 1 : 0;
          const int type = h.channels == 2 ? 1 : 0;
          // 3: uncompressed little-endian samples.
          const int comp = h.compression == 2 ? 2 : 3;
          Bits b;
          b.U8(uint8_t(rate << 2 | size << 1 | type));
          b.U8(uint8_t(comp << 4 | rate << 2 | size << 1 | type));
          b.U16(uint16_t(h.samplesPerFrame));
          // Compression 2 adds a 16-bit field, written as 0.
          if (h.compression == 2) b.U16(0);
          Tag(out_, 45, b.Data());
          break;
        }
        case Event::kBlock: {
          Bits b;
          if (e.compression == 2) {
            b.U16(uint16_t(e.samples));
            // For compression 2 each block starts with its sample count and a signed seek value.
            b.U16(uint16_t(int16_t(e.seek)));
          }
          b.Bytes(e.data);
          Tag(out_, 19, b.Data(), true);
          break;
        }
      }
      if (!ok) {
        if (file_) file_->Discard();
        return SetError(err, bld.error);
      }
    }
    // Every frame, even an empty one, ends with tag 1 and is drained at once.
    Tag(out_, 1, {});
    if (!Drain(err)) return false;
  }
  return true;
}

bool Movie::WriteFramesBefore(int frame, Error* err, const GoOn& goOn) {
  // Writes frames up to but not including frame, and does nothing if they are already written.
  return frame <= int(written_) || WriteFrames(size_t(frame), err, goOn);
}

bool Movie::Finish(Error* err, const GoOn& goOn) {
  if (frames_.size() > 0xFFFF) return SetError(err, "the movie has more frames than SWF can hold (65535)");
  if (!WriteFrames(frames_.size(), err, goOn)) return false;
  // The frames are already written when a late event is reported, so the file is left uncommitted.
  if (late_) return SetError(err, "an object came for a frame already written");
  Tag(out_, 0, {});
  if (!Drain(err)) return false;
  const uint32_t len = uint32_t(length_ + out_.size());
  const uint16_t count = uint16_t(frames_.size());
  const uint8_t lenBytes[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  const uint8_t countBytes[2] = {uint8_t(count), uint8_t(count >> 8)};
  Bits r;
  Rect(r, 0, w_, 0, h_);
  // The frame count follows the 8-byte fixed header, the frame rect and the 2-byte rate; with a
  // 9-byte rect it is at offset 19.
  const size_t countAt = 8 + r.Data().size() + 2;
  Error io;
  // Header fields are patched in place in the file, at offset 4 for the length.
  if (::pwrite(file_->Fd(), lenBytes, 4, 4) != 4 || ::pwrite(file_->Fd(), countBytes, 2, off_t(countAt)) != 2) {
    const int e = errno;
    file_->Discard();
    return SetError(err, "unable to write " + fileName_, e);
  }
  // Only a successful commit releases file_.
  if (!file_->Commit(&io)) return SetError(err, "unable to write " + fileName_, io.sysErrno);
  file_.reset();
  return true;
}

}  // namespace qx::engine::swf
