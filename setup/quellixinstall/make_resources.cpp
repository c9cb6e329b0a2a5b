// Writes the C source of the product library's resource section: icon
// groups 1000-1010 as .ico files and bitmap 1011 as a .bmp file, in the
// ".qxres" table that platform/resources reads.
//
// usage: qx_make_qxres OUT.c
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
struct Rgb {
  uint8_t r, g, b;
};
// A picture: colour of (x, y) with y = 0 at the top; nullopt-like alpha via bool.
using Painter = std::function<bool(int x, int y, int size, Rgb* c)>;

// Little-endian, low byte first, which is how the icon, bitmap and section formats here store
// every integer; Put16(b, 0x1234) appends 0x34 then 0x12.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
// Low half then high half, giving four little-endian bytes.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

// The standard 16-colour palette and a 6x6x6 cube plus greys for 256.
std::vector<Rgb> Palette(int bits) {
  if (bits == 4)
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
            {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0},  {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // The 216 cube colours, each channel stepping by 51 from 0 to 255.
  std::vector<Rgb> p;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) p.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)});
  // The last 40 entries are greys 0, 6, ..., 234: entry 216 gets (216-216)*6 = 0 and entry 255
  // gets (255-216)*6 = 234.
  while (p.size() < 256) {
    const uint8_t v = uint8_t((p.size() - 216) * 6);
    p.push_back({v, v, v});
  }
  return p;
}

int Nearest(const std::vector<Rgb>& pal, Rgb c) {
  // On a tie the lower index wins, because only a strictly smaller squared distance replaces best.
  int best = 0, bestD = 1 << 30;
  for (size_t i = 0; i < pal.size(); ++i) {
    const int dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = int(i);
  }
  return best;
}

// One icon image: BITMAPINFOHEADER, palette, colour rows, mask rows.
Bytes IconImage(int size, int bits, const Painter& paint) {
  Bytes b;
  const std::vector<Rgb> pal = bits <= 8 ? Palette(bits) : std::vector<Rgb>{};
  Put32(b, 40);
  Put32(b, size);
  // The height counts the colour rows and the mask rows together, hence twice the size.
  Put32(b, size * 2);
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, 0);
  // Rows are padded to a multiple of four bytes. At 16 pixels, a 4-bit row takes 8 bytes, an 8-bit
  // row 16, and a 1-bit mask row 2 bytes padded to 4.
  const int rowBytes = ((size * bits + 31) / 32) * 4;
  const int maskBytes = ((size + 31) / 32) * 4;
  // Image data size: (8 + 4) * 16 = 192 bytes for the 16x16 4-bit image.
  Put32(b, (rowBytes + maskBytes) * size);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  // Entries are written blue, green, red and a zero byte; the 32-bit image has an empty palette
  // and writes none.
  for (const Rgb& c : pal) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    b.push_back(0);
  }
  Bytes mask;
  // Rows are stored bottom-up, so y = size-1 is written first. Mask rows are collected apart and
  // appended only after all colour rows.
  for (int y = size - 1; y >= 0; --y) {
    Bytes row(rowBytes, 0), mrow(maskBytes, 0);
    for (int x = 0; x < size; ++x) {
      Rgb c{0, 0, 0};
      const bool on = paint(x, y, size, &c);
      if (!on) {
        // A transparent pixel sets its mask bit, with the leftmost pixel in the most significant
        // bit, and is painted black.
        mrow[x / 8] |= uint8_t(0x80 >> (x % 8));
        c = {0, 0, 0};
      }
      if (bits == 4) {
        const int i = Nearest(pal, c);
        // Two pixels per byte, the even x in the high nibble.
        row[x / 2] |= uint8_t(x % 2 ? i : i << 4);
      } else if (bits == 8) {
        row[x] = uint8_t(Nearest(pal, c));
      } else {
        row[x * 4] = c.b;
        row[x * 4 + 1] = c.g;
        row[x * 4 + 2] = c.r;
        // At 32 bits the alpha byte also carries the transparency, fully opaque or fully clear.
        row[x * 4 + 3] = on ? 255 : 0;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
    mask.insert(mask.end(), mrow.begin(), mrow.end());
  }
  b.insert(b.end(), mask.begin(), mask.end());
  return b;
}

struct Image {
  int size, bits;
};

Bytes IconFile(const std::vector<Image>& images, const Painter& paint) {
  std::vector<Bytes> data;
  // All images are built first so the directory can give each one's size and offset. The first
  // image starts after the 6-byte header and 16 bytes per entry: 6 + 16*4 = 70 for icon 1000.
  for (const Image& i : images) data.push_back(IconImage(i.size, i.bits, paint));
  Bytes f;
  Put16(f, 0);
  Put16(f, 1);
  Put16(f, uint32_t(images.size()));
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (size_t k = 0; k < images.size(); ++k) {
    // Width and height take one byte each, which holds for the sizes used here, 48 at most.
    f.push_back(uint8_t(images[k].size));
    f.push_back(uint8_t(images[k].size));
    // The colour count is 16 for 4-bit images and 0 otherwise.
    f.push_back(images[k].bits == 4 ? 16 : 0);
    f.push_back(0);
    Put16(f, 1);
    Put16(f, images[k].bits);
    Put32(f, uint32_t(data[k].size()));
    Put32(f, offset);
    offset += uint32_t(data[k].size());
  }
  for (const Bytes& d : data) f.insert(f.end(), d.begin(), d.end());
  return f;
}

Bytes BitmapFile(int w, int h, const std::function<Rgb(int, int)>& paint) {
  // A 24-bit row is padded to four bytes, so 250 pixels take 750 bytes padded to 752. The pixel
  // data starts after the 14-byte file header and the 40-byte info header.
  const int row = ((w * 24 + 31) / 32) * 4;
  Bytes f;
  f.push_back('B');
  f.push_back('M');
  Put32(f, 14 + 40 + row * h);
  Put32(f, 0);
  Put32(f, 14 + 40);
  Put32(f, 40);
  Put32(f, w);
  Put32(f, h);
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, 0);
  Put32(f, row * h);
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  // Bottom-up, like the icon rows.
  for (int y = h - 1; y >= 0; --y) {
    Bytes r(row, 0);
    for (int x = 0; x < w; ++x) {
      const Rgb c = paint(x, y);
      r[x * 3] = c.b;
      r[x * 3 + 1] = c.g;
      r[x * 3 + 2] = c.r;
    }
    f.insert(f.end(), r.begin(), r.end());
  }
  return f;
}

// A filled disc of a colour with a dark rim; transparent outside.
Painter Disc(Rgb fill) {
  return [fill](int x, int y, int size, Rgb* c) {
    // The centre is at (size-1)/2, 7.5 for 16 pixels. Pixels up to 0.2 beyond r are drawn, and the
    // band from r-1.2 outwards is the dark rim.
    const double r = size / 2.0 - 0.5, dx = x - r, dy = y - r, d = std::sqrt(dx * dx + dy * dy);
    if (d > r + 0.2) return false;
    *c = d > r - 1.2 ? Rgb{32, 32, 32} : fill;
    return true;
  };
}

// Two bars: paused.
Painter Bars() {
  return [](int x, int y, int size, Rgb* c) {
    // The bars are laid out on a 16-unit grid of size/16 pixels each, at least 1. At 16 pixels the
    // bars fill x 3-6 and 9-12 over rows 2-13.
    const int u = size / 16 > 0 ? size / 16 : 1;
    const bool bar = (x >= 3 * u && x < 7 * u) || (x >= 9 * u && x < 13 * u);
    if (!bar || y < 2 * u || y >= 14 * u) return false;
    *c = Rgb{0, 0, 160};
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output path, is needed; anything else exits with 2.
  if (argc != 2) return 2;
  struct Res {
    uint32_t type, id;
    Bytes data;
  };
  const std::vector<Image> both = {{16, 4}, {16, 8}};
  const std::vector<Image> sixteen = {{16, 4}};
  const Rgb grey{128, 128, 128}, red{255, 0, 0}, darkRed{128, 0, 0};
  // Type 14 entries are the icon groups and type 2 the bitmap, matching the ids in the file's
  // header.
  std::vector<Res> res = {
      {14, 1000, IconFile({{16, 8}, {32, 8}, {48, 8}, {32, 32}}, Disc({0, 102, 204}))},
      {14, 1001, IconFile(sixteen, Disc({0, 153, 0}))},
      {14, 1002, IconFile(sixteen, Disc({255, 255, 0}))},
      {14, 1003, IconFile(both, Disc(grey))},
      {14, 1004, IconFile(both, Disc(red))},
      {14, 1005, IconFile(both, Disc(darkRed))},
      {14, 1006, IconFile(both, Bars())},
      {14, 1007, IconFile(sixteen, Disc(grey))},
      {14, 1008, IconFile(sixteen, Disc(red))},
      {14, 1009, IconFile(sixteen, Bars())},
      {14, 1010, IconFile(sixteen, Disc(darkRed))},
      {2, 1011, BitmapFile(250, 68, [](int x, int y) {
         return Rgb{uint8_t(20 + x * 200 / 250), uint8_t(60 + y * 2), 200};
       })},
  };
  // The section is the four tag bytes, a 32-bit count, 16 bytes per entry (type, id, offset,
  // size), then the data in entry order. Offsets count from the tag, so with 12 entries the first
  // data starts at 8 + 16*12 = 200.
  Bytes sec = {'Q', 'X', 'R', 'S'};
  Put32(sec, uint32_t(res.size()));
  uint32_t offset = 8 + 16 * uint32_t(res.size());
  for (const Res& r : res) {
    Put32(sec, r.type);
    Put32(sec, r.id);
    Put32(sec, offset);
    Put32(sec, uint32_t(r.data.size()));
    offset += uint32_t(r.data.size());
  }
  for (const Res& r : res) sec.insert(sec.end(), r.data.begin(), r.data.end());

  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fprintf(f, "/* Generated by qx_make_qxres. */\n");
  std::fprintf(f, "__attribute__((section(\".qxres\"), used, aligned(16)))\n");
  std::fprintf(f, "static const unsigned char qxres[%zu] = {\n", sec.size());
  // 24 values per output line.
  for (size_t i = 0; i < sec.size(); ++i) std::fprintf(f, "%u,%s", sec[i], i % 24 == 23 ? "\n" : "");
  std::fprintf(f, "};\n");
  // fclose can report a failed write, which gives exit code 1.
  return std::fclose(f) == 0 ? 0 : 1;
}
