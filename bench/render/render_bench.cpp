// Renders a synthetic 3,000-frame 1920 x 1080 movie frame after frame, as
// the frame buffer does (each frame from the picture of the frame before),
// and times ffmpeg decoding the same pictures, single-threaded, stored once
// as an FFV1 AVI and once as lossless H.264 RGB (libx264rgb -qp 0, the
// codec a user picks for screen captures), in the same run. Then runs the
// duplicate search over 500 full-screen images.
//
//   render_bench [frames] [images]     (defaults 3000, 500; needs ffmpeg
//                                       with libx264)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/must.h"
#include "bench/support/ratio.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/render/duplicates.h"
#include "engine/render/zoframerenderer.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx::engine;
using namespace qx::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int W = 1920, H = 1080;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Desktop-like picture: flat bands with some detail, so it codes in runs.
Image Desktop(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint32_t band = 0xFF000000u | (((y / 24) * 0x1F3D5Bu + seed * 0x9E37u) & 0xFFFFFF);
    for (int x = 0; x < w; ++x) {
      uint32_t v = band;
      if ((x / 8 + y / 16) % 11 == 0) v ^= rng() & 0x3F3F3F;  // "text"
      img.px[size_t(y) * w + x] = v;
    }
  }
  return img;
}

std::string Folder() {
  char tmpl[] = "/tmp/qx-render-bench-XXXXXX";
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qx-render-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return mkdtemp(tmpl) ? tmpl : "/tmp";
  return buf.data();
}

int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
  const int images = argc > 2 ? std::atoi(argv[2]) : 500;
  const std::string dir = Folder();
  std::printf("work folder %s\n", dir.c_str());

  // ---- the synthetic movie: a full-screen image, then per frame two small
  // run-length images, a rectangle and a shift.
  MovieBuilder b;
  b.Add(rec::MovieDescription(W, H));
  b.AddImage(rec::ScreenImage(0, 0), Desktop(W, H, 1), true);
  std::mt19937 rng(5);
  for (int f = 1; f < frames; ++f) {
    int x = rng() % (W - 64), y = rng() % (H - 32);
    b.AddImage(rec::ScreenImage(x, y).Delay(40), Desktop(64, 32, f), true);
    b.AddImage(rec::ScreenImage(rng() % (W - 32), rng() % (H - 32)), Desktop(32, 32, f * 7), true);
    b.Add(rec::Rectangle(rng() & 0xFFFFFF, 40 + rng() % 200, 20 + rng() % 100, rng() % (W - 240),
                         rng() % (H - 120)));
    int sx = rng() % (W - 300), sy = rng() % (H - 150);
    int dx = rng() % (W - 300), dy = rng() % (H - 150);
    b.Add(rec::ShiftImage(sx, sy, dx, dy, dx + 300, dy + 150));
    b.Add(rec::CursorPosition(x, y));
  }
  const std::string bdm = dir + "/movie.bdm";
  if (!b.WriteUncompressed(bdm)) return 1;
  ZoMovie movie;
  bool seq = false;
  if (movie.LoadMovie(bdm, bdm + ".tse", &seq) != 0) return 1;
  ZoFrameManager manager(&movie);
  manager.PrepareSequence();
  ZoFrameRenderer renderer(&manager);
  const int n = manager.GetNumFrames();
  std::printf("movie: %d frames, %d actions, %dx%d\n", n, movie.Count(), W, H);

  // ---- sequential DrawFrame, each frame from the picture of the frame before.
  auto renderAll = [&](FILE* sink) {
    ZoDrawItem items[2];
    qx::gdi::Bitmap cursor;
    int hx = 0, hy = 0;
    for (int f = 0; f < n; ++f) {
      ZoDrawItem& item = items[f % 2];
      renderer.DrawFrame(item.surface, &cursor, &hx, &hy, f, false);
      if (f > 0) manager.GetFrame(f - 1)->ClearDrawItem();
      qx::bench::Must(manager.GetFrame(f)->AttachDrawItem(&item), "the picture goes on its frame");
      if (sink) std::fwrite(item.surface.bits(), 1, item.surface.byteSize(), sink);
    }
    manager.GetFrame(n - 1)->ClearDrawItem();
  };
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    renderAll(nullptr);
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  const double ourFps = n / best;
  std::printf("DrawFrame: %d frames in %.3f s = %.1f frames/s (best of 3)\n", n, best, ourFps);
  std::fflush(stdout);

  // ---- the same pictures stored by ffmpeg, then decoded by it with one
  // thread; each file is removed once timed.
  struct Reference {
    const char* name;
    const char* file;
    const char* codec;  // encoder options
  } references[] = {
      {"FFV1", "ref.avi", "-c:v ffv1 -level 3 -slices 4"},
      // Lossless RGB H.264 as screen recorders set it up: the fastest
      // preset, so that encoding keeps up with the screen.
      {"libx264rgb -qp 0 (preset ultrafast)", "ref.mkv", "-c:v libx264rgb -qp 0 -preset ultrafast"},
  };
  for (const Reference& r : references) {
    const std::string file = dir + "/" + r.file;
    std::string enc = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr0 -s " + std::to_string(W) + "x" +
                      std::to_string(H) + " -r 25 -i - " + r.codec + " -threads 8 " + file;
    FILE* p = popen(enc.c_str(), "w");
    if (!p) return 1;
    renderAll(p);
    if (pclose(p) != 0) {
      std::fprintf(stderr, "ffmpeg %s encode failed\n", r.name);
      return 1;
    }
    double ffBest = 1e30;
    for (int round = 0; round < 3; ++round) {
      auto t0 = Clock::now();
      if (Run("ffmpeg -v error -threads 1 -i " + file + " -f null -") != 0) return 1;
      ffBest = std::min(ffBest, Seconds(t0, Clock::now()));
    }
    std::filesystem::remove(file);
    const double ffFps = n / ffBest;
    std::printf("ffmpeg -threads 1 %s decode: %.3f s = %.1f frames/s (best of 3)\n", r.name, ffBest,
                ffFps);
    std::printf("ratio DrawFrame / ffmpeg %s: %.3f s / %.3f s = %.2fx\n", r.name, best, ffBest,
                ourFps / ffFps);
    qx::bench::PrintRatio("draw the frames (DrawFrame)", ("ffmpeg decode, " + std::string(r.name)).c_str(), best,
                          ffBest, 1.0);
    std::fflush(stdout);
  }

  // ---- duplicate search: 500 full-screen images stored raw (all the same
  // stored size), one in five a repeat of an earlier one.
  MovieBuilder d;
  d.Add(rec::MovieDescription(W, H));
  std::vector<Image> distinct;
  for (int i = 0; i < images; ++i) {
    if (i % 5 == 4) {
      d.AddImage(rec::ScreenImage(0, 0).Delay(40), distinct[rng() % distinct.size()], false);
    } else {
      distinct.push_back(Desktop(W, H, 1000 + i));
      d.AddImage(rec::ScreenImage(0, 0).Delay(40), distinct.back(), false);
    }
  }
  distinct.clear();
  const std::string dbdm = dir + "/dups.bdm";
  if (!d.WriteUncompressed(dbdm)) return 1;
  ZoMovie dm;
  if (dm.LoadMovie(dbdm, dbdm + ".tse", &seq) != 0) return 1;
  TFileStream in(dbdm, TFileStream::kRead);
  std::vector<int32_t> table;
  int dups = 0, seen = 0;
  DuplicateSearchStats stats;
  auto t0 = Clock::now();
  FindDuplicateImages([&](int i) -> const ActionRecord* { return dm.GetAction(i); }, dm.Count(), in,
                      {}, &dups, &seen, table, &stats);
  const double ours = Seconds(t0, Clock::now());
  // What the pairwise walk would compare: for each image not yet marked,
  // every later image not yet marked (all share size and stored size).
  std::vector<bool> marked(table.size(), false);
  for (size_t q = 0; q < table.size(); ++q) marked[q] = table[q] != 0;
  int64_t pairs = 0;
  int64_t unmarkedAfter = 0;
  for (size_t q = table.size(); q-- > 1;) {
    if (!marked[q]) pairs += unmarkedAfter;
    if (!marked[q]) ++unmarkedAfter;
  }
  // Cost of one pair there: one more image decoded and compared.
  auto t1 = Clock::now();
  Dib32 a, c;
  qx::bench::Must(ReadScreenImage(in, *dm.GetAction(1), a) == ScreenImageStatus::kOk, "ReadScreenImage");
  qx::bench::Must(ReadScreenImage(in, *dm.GetAction(2), c) == ScreenImageStatus::kOk, "ReadScreenImage");
  (void)(a.pixels == c.pixels);
  const double perPair = Seconds(t1, Clock::now()) / 2;
  std::printf("SearchDuplicates: %d images, %d duplicates, %.3f s, %lld pixel comparisons, "
              "%lld images decoded\n",
              seen, dups, ours, static_cast<long long>(stats.comparisons),
              static_cast<long long>(stats.decoded));
  std::printf("pairwise walk: %lld pairs compared, about %.0f s at %.2f ms a pair; ratio %.0fx\n",
              static_cast<long long>(pairs), pairs * perPair, perPair * 1000,
              pairs * perPair / ours);
  std::filesystem::remove_all(dir);
  return 0;
}
