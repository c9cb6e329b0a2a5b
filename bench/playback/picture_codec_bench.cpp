// The codecs a key-frame picture could be kept in, on 1920 x 1080 screen
// pictures: LZ4 (default and faster settings) and zstd at its lowest
// levels; for each, the compressed size and the time to compress and to
// decompress one picture (median of 20). Usage:
//   picture_codec_bench [raw 1920x1080 RGBA file]...
// With no file, synthetic pictures only (flat, text, the playback
// benchmark's blocks, photo noise).
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Every picture is kW by kH 32-bit pixels, so one picture is 1920 * 1080 * 4 = 8,294,400 bytes.
constexpr int kW = 1920, kH = 1080;
using Picture = std::vector<uint32_t>;

// Takes the vector by value and sorts the copy. For the 20 samples taken here it returns element
// 10 after sorting, the upper of the two middle values, with no averaging.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Picture Flat() { return Picture(size_t(kW) * kH, 0xFF3A6EA5u); }

// Windows of dark "glyphs" on white, as a terminal or an editor shows.
Picture Text() {
  Picture p(size_t(kW) * kH, 0xFFFFFFFFu);
  std::mt19937 r(5);
  // Each text line is 16 rows tall. The bound line * 16 + 12 < kH keeps glyph rows 2 to 12 inside
  // the picture.
  for (int line = 0; line * 16 + 12 < kH; ++line)
    for (int x = 8; x < kW - 8;) {
      // A word is 2 to 10 glyphs on an 8-pixel pitch. The extra x += 8 after a word leaves a blank
      // cell as the space.
      const int word = 2 + int(r() % 9);
      for (int c = 0; c < word && x < kW - 8; ++c, x += 8) {
        // A glyph's 6 x 11 = 66 cells read bit (gy * 6 + gx) % 32 of one random word, so the bit
        // pattern repeats after 32 cells.
        const uint32_t glyph = r();
        for (int gy = 0; gy < 11; ++gy)
          for (int gx = 0; gx < 6; ++gx)
            if ((glyph >> ((gy * 6 + gx) % 32)) & 1) p[size_t(line * 16 + 2 + gy) * kW + x + gx] = 0xFF202020u;
      }
      x += 8;
    }
  return p;
}

// Each row is cut into 24-pixel runs of one random colour, 80 runs per 1920-pixel row, with fresh
// colours on every row.
Picture Blocks() {
  Picture p(size_t(kW) * kH);
  std::mt19937 r(100);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; x += 24) {
      const uint32_t c = 0xFF000000u | (r() & 0xFFFFFF);
      for (int i = x; i < std::min(kW, x + 24); ++i) p[size_t(y) * kW + i] = c;
    }
  return p;
}

Picture Noise() {
  Picture p(size_t(kW) * kH);
  std::mt19937 r(9);
  for (auto& v : p) v = 0xFF000000u | (r() & 0xFFFFFF);
  return p;
}

// pack resizes out to the worst-case bound and returns the compressed size. unpack is true only
// when exactly n bytes come back.
struct Codec {
  const char* name;
  std::function<size_t(const char*, size_t, std::vector<char>&)> pack;
  std::function<bool(const std::vector<char>&, char*, size_t)> unpack;
};

// Seven codecs in total: LZ4 at accelerations 1 and 8, LZ4 HC at levels 4 and 9, and zstd at
// levels -5, -1 and 1.
std::vector<Codec> Codecs() {
  std::vector<Codec> c;
  for (int accel : {1, 8}) {
    c.push_back({accel == 1 ? "lz4" : "lz4 fast 8",
                 [accel](const char* src, size_t n, std::vector<char>& out) {
                   // Sizing out to LZ4_compressBound ensures compression cannot run out of room.
                   // The int casts hold because 8,294,400 fits in an int.
                   out.resize(size_t(LZ4_compressBound(int(n))));
                   return size_t(LZ4_compress_fast(src, out.data(), int(n), int(out.size()), accel));
                 },
                 [](const std::vector<char>& in, char* dst, size_t n) {
                   // LZ4_decompress_safe returns the decoded byte count, or a negative value on
                   // bad input, so only a full picture passes.
                   return LZ4_decompress_safe(in.data(), dst, int(in.size()), int(n)) == int(n);
                 }});
  }
  for (int level : {4, 9}) {
    c.push_back({level == 4 ? "lz4hc 4" : "lz4hc 9",
                 [level](const char* src, size_t n, std::vector<char>& out) {
                   out.resize(size_t(LZ4_compressBound(int(n))));
                   return size_t(LZ4_compress_HC(src, out.data(), int(n), int(out.size()), level));
                 },
                 [](const std::vector<char>& in, char* dst, size_t n) {
                   return LZ4_decompress_safe(in.data(), dst, int(in.size()), int(n)) == int(n);
                 }});
  }
  for (int level : {-5, -1, 1}) {
    c.push_back({level == 1 ? "zstd 1" : level == -1 ? "zstd -1" : "zstd -5",
                 [level](const char* src, size_t n, std::vector<char>& out) {
                   out.resize(ZSTD_compressBound(n));
                   return ZSTD_compress(out.data(), out.size(), src, n, level);
                 },
                 [](const std::vector<char>& in, char* dst, size_t n) {
                   return ZSTD_decompress(dst, n, in.data(), in.size()) == n;
                 }});
  }
  return c;
}

void Measure(const char* what, const Picture& pic) {
  const size_t bytes = pic.size() * 4;
  const char* src = reinterpret_cast<const char*>(pic.data());
  Picture back(pic.size());
  for (const Codec& c : Codecs()) {
    std::vector<char> packed;
    std::vector<double> tc, td;
    size_t size = 0;
    // Each of the 20 runs reuses packed, and the size from the last run is the one kept.
    for (int i = 0; i < 20; ++i) {
      auto s = Clock::now();
      size = c.pack(src, bytes, packed);
      tc.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    // Trimming packed to the real size matters because unpack passes in.size() to the decoder as
    // the compressed length.
    packed.resize(size);
    for (int i = 0; i < 20; ++i) {
      auto s = Clock::now();
      // The timed span covers both the decompression and the comparison of the whole picture. A
      // failed round trip stops the remaining codecs for this picture.
      if (!c.unpack(packed, reinterpret_cast<char*>(back.data()), bytes) || back != pic) {
        std::printf("%s: %s does not give the picture back\n", what, c.name);
        return;
      }
      td.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    // Example: 8,294,400 bytes packed into 829,440 bytes prints 10.0x.
    std::printf("%-10s %-11s %9zu bytes  %6.1fx  compress %6.2f ms  decompress %5.2f ms\n", what, c.name, size,
                double(bytes) / double(size), Median(tc), Median(td));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Measure("flat", Flat());
  Measure("text", Text());
  Measure("blocks", Blocks());
  Measure("noise", Noise());
  for (int i = 1; i < argc; ++i) {
    Picture p(size_t(kW) * kH);
    std::ifstream in(argv[i], std::ios::binary);
    // The read takes exactly 8,294,400 bytes, and any bytes beyond that are ignored. A shorter
    // file fails and ends the program with 1, after the earlier pictures have printed.
    if (!in.read(reinterpret_cast<char*>(p.data()), std::streamsize(p.size() * 4))) {
      std::fprintf(stderr, "%s: not a 1920x1080 RGBA file\n", argv[i]);
      return 1;
    }
    Measure("file", p);
  }
  return 0;
}
