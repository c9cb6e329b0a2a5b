// Export speed and memory beside ffmpeg encoding the same frames, in the
// same run, on a synthetic 1920 x 1080 screen movie at 25 frames per second
// (a desktop picture, then in every frame a few rectangles, a cursor move
// and every tenth frame a 320 x 180 window picture):
//  - AVI with ffv1 and with mpeg4 (quality 7500, one thread, no B-frames,
//    macroblocks chosen by squared error).
//    Ours runs in a fresh process as a user runs it: "cli" as `/v` does
//    (no frame cache; the figures are the whole process's: load, export
//    and peak memory), "window" as the menu on an open movie does (the
//    first picture shown, the key-frame cache filled to its budget, then
//    the export; its peak is given for the process and for the export
//    alone). The peer is `ffmpeg` reading the frames our export drew, as
//    raw bgr0 from a pipe (zstd decompressing them in a process of its
//    own), encoding them with the same codec and settings; its figures are
//    ffmpeg's process alone.
//  - SWF: export time and file size per minute of movie beside
//    `ffmpeg -f swf` of the same frames.
// Three runs of each, min / median / max; the ratios are of the medians.
// Usage: export_bench [frames, default 1001] [codecs, default "ffv1,mpeg4,swf"] [runs, default 3]
//        export_bench --movie FILE.qxr [frames]   writes the movie to run the
//        installed player on it (`quellix-player /v FILE.qxr`)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/best_of.h"
#include "bench/support/child.h"
#include "bench/support/must.h"
#include "bench/support/null_player.h"
#include "bench/support/ratio.h"
#include "engine/export/aviexport.h"
#include "engine/export/swfexport.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/playback/zocachemanager.h"
#include "engine/playback/zoplayer.h"
#include "platform/thread/thread.h"
#include "platform/vfw/vfw.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx;
using namespace qx::test;
using qx::bench::CpuSeconds;
using qx::bench::StatusMB;

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 25;

Image Blocks(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  std::mt19937 r(seed);
  for (int y = 0; y < h; y += 16)
    for (int x = 0; x < w; x += 48) {
      const uint32_t c = 0xFF000000u | (r() & 0xFFFFFF);
      for (int yy = y; yy < std::min(h, y + 16); ++yy)
        for (int i = x; i < std::min(w, x + 48); ++i) img.px[size_t(yy) * w + i] = c;
    }
  return img;
}

// The movie as the player's working file (bdm), or as a movie file a user
// opens (`qxr`).
std::string MakeMovie(const std::string& path, int frames, bool qxr = false) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  std::mt19937 r(7);
  b.AddImage(rec::ScreenImage(0, 0), Blocks(kW, kH, 1), true);
  const Image window = Blocks(320, 180, 3);
  for (int f = 0; f < frames; ++f) {
    if (f % 10 == 0) b.AddImage(rec::ScreenImage(int(r() % (kW - 320)), int(r() % (kH - 180))), window, true);
    for (int k = 0; k < 3; ++k)
      b.Add(rec::Rectangle(r() & 0xFFFFFF, 120, 40, int(r() % (kW - 120)), int(r() % (kH - 40))));
    b.Add(rec::CursorPosition(int(r() % kW), int(r() % kH)).Delay(1000 / kFps));
  }
  if (!(qxr ? b.WriteQXR(path) : b.WriteUncompressed(path))) {
    std::fprintf(stderr, "cannot write the movie\n");
    std::exit(1);
  }
  return path;
}

using bench::NullDoc;
using bench::NullPanel;

struct Loaded {
  NullPanel panel;
  NullDoc doc;
  std::unique_ptr<engine::ZoPlayer> player;
  // As the document opens a movie: the first picture first; without the
  // frame cache for an unattended export.
  Loaded(const std::string& bdm, bool frameCache) {
    player = std::make_unique<engine::ZoPlayer>(&panel, &doc);
    player->ShowFirstFrameFirst();
    player->SetFrameCacheEnabled(frameCache);
    bool seq = false;
    if (player->LoadMovie(bdm, bdm + ".tse", &seq) != 0) {
      std::fprintf(stderr, "cannot load %s\n", bdm.c_str());
      std::exit(1);
    }
    player->SetFramesPerSec(kFps);
  }
  ~Loaded() {
    player->StopPlay(true);
    player.reset();
  }
  int Frames() { return player->GetFrameManager()->GetNumFrames(); }
  bool Avi(const std::string& out, uint32_t fcc, const engine::ProgressCallback& progress = {}) {
    vfw::COMPVARS cv;
    if (fcc) {
      cv.hic = vfw::Compressor::Open(fcc);
      if (!cv.hic) return false;
      cv.fccHandler = fcc;
      cv.lQ = 7500;
    }
    return player->ExportToAVI(out, progress, {.compressor = &cv, .width = kW, .height = kH, .aviRate = kFps});
  }
  bool Swf(const std::string& out) {
    qx::Error error;
    const bool ok = player->ExportToSwf(out, {}, {.frameRate = kFps}, &error);
    if (!ok) std::fprintf(stderr, "swf export: %s\n", error.Message().c_str());
    return ok;
  }
};

double MB(const std::string& f) { return double(std::filesystem::file_size(f)) / 1e6; }

// In a fresh process: loads the movie as `mode` says ("cli" or "window"),
// exports it and prints the export's wall and CPU seconds, the highest
// resident memory seen at its frames (MB) and the process's peak (MB).
int ChildMain(const std::string& mode, const std::string& codec, const std::string& bdm, const std::string& out) {
  const bool window = mode == "window";
  Loaded movie(bdm, window);
  if (window) {
    movie.player->SetCurrentFrame(0);
    qx::bench::Must(movie.player->GetCacheManager()->WaitIdle(600000), "the cache came to rest");
  }
  double during = 0;
  engine::ProgressCallback progress = [&](int64_t, int64_t m, int64_t, int64_t, bool*) {
    if (m % 10 == 0) during = std::max(during, StatusMB("VmRSS"));
  };
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  const auto t0 = std::chrono::steady_clock::now();
  bool ok;
  if (codec == "swf")
    ok = movie.Swf(out);
  else
    ok = movie.Avi(out, codec == "ffv1" ? vfw::MakeFourCC('F', 'F', 'V', '1') : vfw::MakeFourCC('F', 'M', 'P', '4'),
                   progress);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  getrusage(RUSAGE_SELF, &r1);
  if (!ok) return 1;
  std::printf("%.4f %.4f %.1f %.1f %d\n", wall, CpuSeconds(r1) - CpuSeconds(r0), during, StatusMB("VmHWM"),
              movie.Frames());
  return 0;
}

struct Side {
  std::vector<double> wall, cpu, peak, during;
};

// ffmpeg reading the raw frames from zstd through a pipe; ffmpeg's own figures.
qx::bench::ChildRun PeerRun(const std::string& frames, const std::vector<std::string>& ffmpeg) {
  int p[2];
  if (::pipe(p) != 0) return {};
  const pid_t z = fork();
  if (z == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    execlp("zstd", "zstd", "-dcq", frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(p[1]);
  qx::bench::ChildRun r = qx::bench::RunChild(ffmpeg, "", "", p[0]);
  int status = 0;
  ::waitpid(z, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child") return ChildMain(argv[2], argv[3], argv[4], argv[5]);
  if (argc >= 3 && std::string(argv[1]) == "--movie") {
    MakeMovie(argv[2], argc > 3 ? std::atoi(argv[3]) : 1001, true);
    return 0;
  }
  const int frames = argc > 1 ? std::atoi(argv[1]) : 1001;
  const std::string only = "," + std::string(argc > 2 ? argv[2] : "ffv1,mpeg4,swf") + ",";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  auto wanted = [&](const std::string& name) { return only.find("," + name + ",") != std::string::npos; };
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-export-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  const std::string bdm = MakeMovie(dir + "/movie.bdm", frames);
  // The frames our export draws, losslessly: an FFV1 export, decoded once
  // into raw bgr0 and kept compressed by zstd.
  const std::string framesFile = dir + "/frames.bgr0.zst";
  int n = 0;
  {
    qx::bench::ChildRun r = qx::bench::RunChild({self, "--child", "cli", "ffv1", bdm, dir + "/frames.avi"});
    double a, b, c, d;
    if (!r.ok || std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %d", &a, &b, &c, &d, &n) != 5) return 1;
    const std::string cmd = "ffmpeg -v error -i " + dir + "/frames.avi -f rawvideo -pix_fmt bgr0 - | zstd -1 -T2 -q -o " +
                            framesFile;
    if (std::system(cmd.c_str()) != 0) return 1;
    std::filesystem::remove(dir + "/frames.avi");
  }
  const double minutes = double(n) / kFps / 60.0;
  std::printf("movie: %d x %d, %d frames at %d fps (%.2f min); %d runs each, min / median / max; load %.1f\n", kW, kH,
              n, kFps, minutes, runs, qx::bench::LoadAverage());
  const std::vector<std::string> rawIn = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr0",
                                          "-s", std::to_string(kW) + "x" + std::to_string(kH), "-r",
                                          std::to_string(kFps), "-i", "-", "-threads", "1"};
  using qx::bench::SpreadOf;
  using qx::bench::Text;

  struct Codec {
    const char* name;
    std::vector<std::string> ffmpegArgs;
  } codecs[] = {
      {"ffv1", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}},
      // Quality 7500 is qscale 9 in our compressor, which chooses
      // macroblocks by squared error.
      {"mpeg4",
       {"-c:v", "mpeg4", "-q:v", "9", "-bf", "0", "-mbcmp", "sse", "-vtag", "FMP4", "-pix_fmt", "yuv420p"}},
  };
  for (const Codec& c : codecs) {
    if (!wanted(c.name)) continue;
    const std::string ours = dir + "/ours-" + c.name + ".avi", peer = dir + "/peer-" + c.name + ".avi";
    Side cli, win, ff;
    double oursMB = 0, peerMB = 0;
    for (int run = 0; run < runs; ++run) {
      for (const char* mode : {"cli", "window"}) {
        qx::bench::ChildRun r = qx::bench::RunChild({self, "--child", mode, c.name, bdm, ours});
        double wall, cpu, during, peak;
        int got = 0;
        if (!r.ok || std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %d", &wall, &cpu, &during, &peak, &got) != 5) {
          std::fprintf(stderr, "our %s export (%s) failed\n", c.name, mode);
          return 1;
        }
        Side& s = std::string(mode) == "cli" ? cli : win;
        s.wall.push_back(wall);
        s.cpu.push_back(cpu);
        s.during.push_back(during);
        s.peak.push_back(peak);
        oursMB = MB(ours);
      }
      std::vector<std::string> cmd = rawIn;
      cmd.insert(cmd.end(), c.ffmpegArgs.begin(), c.ffmpegArgs.end());
      cmd.push_back(peer);
      qx::bench::ChildRun p = PeerRun(framesFile, cmd);
      if (!p.ok) {
        std::fprintf(stderr, "ffmpeg %s failed\n", c.name);
        return 1;
      }
      ff.wall.push_back(p.wall);
      ff.cpu.push_back(p.cpu);
      ff.peak.push_back(p.peakMB);
      peerMB = MB(peer);
    }
    std::printf("AVI %s (%.1f MB ours, %.1f MB ffmpeg's):\n", c.name, oursMB, peerMB);
    std::printf("  ours as /v (no frame cache)   export %s s wall, %s s CPU; process peak %s MB\n",
                Text(SpreadOf(cli.wall), "%.2f").c_str(), Text(SpreadOf(cli.cpu), "%.2f").c_str(),
                Text(SpreadOf(cli.peak), "%.0f").c_str());
    std::printf("  ours from the window (cache)  export %s s wall, %s s CPU; peak during the export %s MB, "
                "process peak %s MB\n",
                Text(SpreadOf(win.wall), "%.2f").c_str(), Text(SpreadOf(win.cpu), "%.2f").c_str(),
                Text(SpreadOf(win.during), "%.0f").c_str(), Text(SpreadOf(win.peak), "%.0f").c_str());
    std::printf("  ffmpeg, the same frames       %s s wall, %s s CPU; peak %s MB\n",
                Text(SpreadOf(ff.wall), "%.2f").c_str(), Text(SpreadOf(ff.cpu), "%.2f").c_str(),
                Text(SpreadOf(ff.peak), "%.0f").c_str());
    const double w = SpreadOf(cli.wall).median / SpreadOf(ff.wall).median;
    const double u = SpreadOf(cli.cpu).median / SpreadOf(ff.cpu).median;
    const double m = SpreadOf(cli.peak).median / SpreadOf(ff.peak).median;
    std::printf("  ratios (/v, medians): wall %.2f (goal <= 1.1), CPU %.2f (goal <= 1.2), peak %.2f (goal <= 1.0); "
                "/v peak under 400 MB: %s\n",
                w, u, m, SpreadOf(cli.peak).max < 400 ? "yes" : "no");
    const std::string work = std::string("AVI ") + c.name + " export as /v";
    qx::bench::PrintRatio(work.c_str(), "ffmpeg, wall", SpreadOf(cli.wall).median, SpreadOf(ff.wall).median, 1.1);
    qx::bench::PrintRatio(work.c_str(), "ffmpeg, CPU", SpreadOf(cli.cpu).median, SpreadOf(ff.cpu).median, 1.2);
    qx::bench::PrintRatio(work.c_str(), "ffmpeg, peak memory", SpreadOf(cli.peak).median, SpreadOf(ff.peak).median,
                          1.0);
    std::fflush(stdout);
    std::filesystem::remove(ours);
    std::filesystem::remove(peer);
  }

  if (wanted("swf")) {
    const std::string swf = dir + "/ours.swf", peerSwf = dir + "/peer.swf";
    std::vector<double> ts, tp;
    for (int run = 0; run < runs; ++run) {
      qx::bench::ChildRun r = qx::bench::RunChild({self, "--child", "cli", "swf", bdm, swf});
      double wall = 0;
      if (!r.ok || std::sscanf(r.out.c_str(), "%lf", &wall) != 1) return 1;
      ts.push_back(wall);
      std::vector<std::string> cmd = rawIn;
      for (const char* a : {"-f", "swf"}) cmd.push_back(a);
      cmd.push_back(peerSwf);
      qx::bench::ChildRun p = PeerRun(framesFile, cmd);
      if (!p.ok) return 1;
      tp.push_back(p.wall);
    }
    std::printf("SWF: export %s s (%.2f MB per minute of movie), ffmpeg -f swf %s s (%.2f MB per minute); size "
                "ratio %.3f (target < 1)\n",
                Text(SpreadOf(ts), "%.2f").c_str(), MB(swf) / minutes, Text(SpreadOf(tp), "%.2f").c_str(),
                MB(peerSwf) / minutes, MB(swf) / MB(peerSwf));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
