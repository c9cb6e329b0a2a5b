// SWF export of a long movie beside a short one: the export's memory must
// not grow with the movie, its time grows in proportion, and the progress
// bar is full only once the file is whole under its name.
// Both movies are 1920 x 1080 at 25 fps with a 640 x 360 picture in every
// frame (blocks of colour with a band of noise, a new picture each time);
// the long one holds at least 1 GB of pictures (32-bit pixels), the short
// one an eighth of that. Each export runs in a fresh process as `/v` runs
// it (no frame cache). Per run: wall seconds, peak resident memory of the
// process and its anonymous part at the progress calls, when the bar first
// showed 100 % and when the file appeared under its name (polled every
// 2 ms).
// Usage: swf_stream_bench [GB of pictures in the long movie, default 1.05] [runs, default 2]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child.h"
#include "bench/support/null_player.h"
#include "bench/support/ratio.h"
#include "engine/export/swfexport.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx;
using namespace qx::test;
using qx::bench::StatusMB;

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 25, kPw = 640, kPh = 360;
constexpr double kPictureBytes = double(kPw) * kPh * 4;

Image Picture(uint32_t seed) {
  Image img{kPw, kPh, std::vector<uint32_t>(size_t(kPw) * kPh)};
  std::mt19937 r(seed);
  for (int y = 0; y < kPh; y += 16)
    for (int x = 0; x < kPw; x += 48) {
      const uint32_t c = 0xFF000000u | (r() & 0xFFFFFF);
      for (int yy = y; yy < std::min(kPh, y + 16); ++yy)
        for (int i = x; i < std::min(kPw, x + 48); ++i) img.px[size_t(yy) * kPw + i] = c;
    }
  // A band of noise, as a photo or anti-aliased text gives.
  for (int y = 100; y < 140; ++y)
    for (int x = 0; x < kPw; ++x) img.px[size_t(y) * kPw + x] = 0xFF000000u | (r() & 0xFFFFFF);
  return img;
}

std::string MakeMovie(const std::string& path, int frames) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  std::mt19937 r(7);
  for (int f = 0; f < frames; ++f) {
    b.AddImage(rec::ScreenImage(int(r() % (kW - kPw)), int(r() % (kH - kPh))), Picture(uint32_t(f + 1)), true);
    b.Add(rec::CursorPosition(int(r() % kW), int(r() % kH)).Delay(1000 / kFps));
  }
  if (!b.WriteUncompressed(path)) {
    std::fprintf(stderr, "cannot write the movie\n");
    std::exit(1);
  }
  return path;
}

using bench::NullDoc;
using bench::NullPanel;

using Clock = std::chrono::steady_clock;

// In a fresh process: "wall peakMB anonMB full fileSeen frames whole": when
// the bar was full and when the file appeared, in seconds from the start
// (-1: never), and whether the file was whole at the bar's full call.
int ChildMain(const std::string& bdm, const std::string& out) {
  NullPanel panel;
  NullDoc doc;
  auto player = std::make_unique<engine::ZoPlayer>(&panel, &doc);
  player->SetFrameCacheEnabled(false);
  bool seq = false;
  if (player->LoadMovie(bdm, bdm + ".tse", &seq) != 0) return 1;
  player->SetFramesPerSec(kFps);
  const auto t0 = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  std::atomic<double> seen{-1};
  std::atomic<bool> stop{false};
  std::thread watch([&] {
    struct stat st {};
    while (!stop && ::stat(out.c_str(), &st) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!stop) seen = since();
  });
  double anon = 0, full = -1;
  bool whole = false;
  int calls = 0;
  engine::ProgressCallback progress = [&](int64_t total, int64_t done, int64_t, int64_t, bool*) {
    // As the progress window shows it.
    const int percent = total > 0 ? int(double(done) / double(total) * 100) : 0;
    if (percent >= 100 && full < 0) {
      full = since();
      // Whole under its name at that moment: as long as its header says.
      std::FILE* f = std::fopen(out.c_str(), "rb");
      unsigned char h[8] = {};
      struct stat st {};
      if (f && std::fread(h, 1, 8, f) == 8 && ::stat(out.c_str(), &st) == 0)
        whole = uint32_t(h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24) == uint64_t(st.st_size);
      if (f) std::fclose(f);
    }
    if (++calls % 16 == 0 || percent >= 99) anon = std::max(anon, StatusMB("RssAnon"));
  };
  qx::Error error;
  const bool ok = player->ExportToSwf(out, progress, {.frameRate = kFps}, &error);
  const double wall = since();
  // The file may have appeared between two polls.
  for (int i = 0; i < 100 && seen < 0 && ok; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stop = true;
  watch.join();
  if (!ok) {
    std::fprintf(stderr, "swf export: %s\n", error.Message().c_str());
    return 1;
  }
  std::printf("%.4f %.1f %.1f %.4f %.4f %d %d\n", wall, StatusMB("VmHWM"), anon, full, seen.load(),
              player->GetFrameManager()->GetNumFrames(), int(whole));
  player.reset();
  return 0;
}

struct Run {
  double wall = 0, peak = 0, anon = 0, full = -1, seen = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return ChildMain(argv[2], argv[3]);
  const double gb = argc > 1 ? std::atof(argv[1]) : 1.05;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int longFrames = std::max(16, int(gb * 1e9 / kPictureBytes + 0.5)), shortFrames = std::max(2, longFrames / 8);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-swf-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  struct Movie {
    const char* name;
    int frames;
    std::string bdm;
    std::vector<Run> runs;
  } movies[] = {{"short", shortFrames, dir + "/short.bdm", {}}, {"long", longFrames, dir + "/long.bdm", {}}};
  for (Movie& m : movies) MakeMovie(m.bdm, m.frames);
  std::printf("SWF export, 1920 x 1080, a 640 x 360 picture a frame; load %.1f\n", qx::bench::LoadAverage());
  const std::string out = dir + "/out.swf";
  bool honest = true;
  for (int run = 0; run < runs; ++run)
    for (Movie& m : movies) {
      std::filesystem::remove(out);
      qx::bench::ChildRun r = qx::bench::RunChild({self, "--child", m.bdm, out});
      Run x;
      int frames = 0, whole = 0;
      if (!r.ok || std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %lf %d %d", &x.wall, &x.peak, &x.anon, &x.full,
                               &x.seen, &frames, &whole) != 7) {
        std::fprintf(stderr, "the %s export failed\n", m.name);
        return 1;
      }
      x.peak = r.peakMB > 0 ? r.peakMB : x.peak;
      m.runs.push_back(x);
      const double gap = x.full - x.seen;
      // The poll sees the file up to 2 ms late.
      if (!whole || x.full < 0 || x.seen < 0 || gap > 2) honest = false;
      std::printf("  %-5s %5d frames, %.2f GB of pictures, file %.0f MB: %.2f s, peak %.0f MB (anonymous %.0f MB); "
                  "file under its name at %.3f s, bar at 100 %% at %.3f s (%s whole then)\n",
                  m.name, frames, m.frames * kPictureBytes / 1e9, double(std::filesystem::file_size(out)) / 1e6,
                  x.wall, x.peak, x.anon, x.seen, x.full, whole ? "file" : "file NOT");
      std::fflush(stdout);
    }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto figure = [&](const Movie& m, double Run::*f) {
    std::vector<double> v;
    for (const Run& r : m.runs) v.push_back(r.*f);
    return median(v);
  };
  const Movie &s = movies[0], &l = movies[1];
  const double peakRatio = figure(l, &Run::peak) / figure(s, &Run::peak);
  const double perFrameS = figure(s, &Run::wall) / s.frames, perFrameL = figure(l, &Run::wall) / l.frames;
  std::printf("peak memory long / short %.2f (goal <= 1.2); seconds a frame long / short %.2f (goal <= 1.2); "
              "bar at 100 %% only after the file and within 2 s: %s\n",
              peakRatio, perFrameL / perFrameS, honest ? "yes" : "no");
  qx::bench::PrintRatio("SWF export peak memory, 8 x longer movie", "the short movie", figure(l, &Run::peak),
                        figure(s, &Run::peak), 1.2);
  qx::bench::PrintRatio("SWF export time a frame, 8 x longer movie", "the short movie", perFrameL, perFrameS, 1.2);
  std::filesystem::remove_all(dir);
  return honest ? 0 : 1;
}
