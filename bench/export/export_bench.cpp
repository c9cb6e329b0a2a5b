// Export speed beside ffmpeg, in the same run, on a synthetic 1920 x 1080
// screen movie at 25 frames per second (a desktop picture, then in every
// frame a few rectangles, a cursor move and every tenth frame a 320 x 180
// window picture):
//  - AVI with ffv1 and with mpeg4 (quality 7500, one thread, no B-frames):
//    MkPlayer's export (drawing every frame included) beside `ffmpeg`
//    encoding the same frames from raw video with the same codec and
//    settings. The raw input is an uncompressed export of the first 250
//    frames, looped by ffmpeg up to the same frame count (3,000 raw frames
//    would need 18 GB).
//  - SWF: export time and file size per minute of movie beside
//    `ffmpeg -f swf` of the same frames.
// Each side's wall time, CPU time (user + system, all threads) and peak
// resident memory are printed; ours is measured in this process (its peak
// reset before each export), ffmpeg's as a child process.
// Usage: export_bench [frames, default 3000] [codecs, default "ffv1,mpeg4,swf"]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/best_of.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/playback/zocachemanager.h"
#include "engine/playback/zoplayer.h"
#include "platform/thread/thread.h"
#include "platform/vfw/vfw.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx;
using namespace qx::test;

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 25, kRawFrames = 250;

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

std::string MakeMovie(const std::string& path, int frames) {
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
  if (!b.WriteUncompressed(path)) {
    std::fprintf(stderr, "cannot write the movie\n");
    std::exit(1);
  }
  return path;
}

struct NullPanel : engine::ZoPlayPanel {
  void Invalidate() override {}
  void Update() override {}
};

struct NullDoc : engine::ZoPlayerDocument {
  void StartAllSounds() override {}
  void PauseAllSounds() override {}
  void ResumeAllSounds() override {}
  void StopAllSounds() override {}
  void PlayerCallbackStop() override {}
  void PositionAllSounds() override {}
};

struct Loaded {
  NullPanel panel;
  NullDoc doc;
  std::unique_ptr<engine::ZoPlayer> player;
  explicit Loaded(const std::string& bdm) {
    player = std::make_unique<engine::ZoPlayer>(&panel, &doc);
    bool seq = false;
    if (player->LoadMovie(bdm, bdm + ".tse", &seq) != 0) {
      std::fprintf(stderr, "cannot load %s\n", bdm.c_str());
      std::exit(1);
    }
    player->GetCacheManager()->SetCacheSize(0);
    player->SetFramesPerSec(kFps);
    player->GetBufferManager()->WaitIdle(600000);
  }
  ~Loaded() {
    player->StopPlay(true);
    player.reset();
  }
  int Frames() { return player->GetFrameManager()->GetNumFrames(); }
  bool Avi(const std::string& out, uint32_t fcc) {
    vfw::COMPVARS cv;
    if (fcc) {
      cv.hic = vfw::Compressor::Open(fcc);
      if (!cv.hic) return false;
      cv.fccHandler = fcc;
      cv.lQ = 7500;
    }
    return player->ExportToAVI(out, {}, &cv, kW, kH, kFps, false, 0, 1, 3, true, false);
  }
  bool Swf(const std::string& out) {
    std::string error;
    const bool ok = player->ExportToSwf(out, {}, 0, 0, kFps, 6, false, 0, 1, 3, true, nullptr, false, 1000, false,
                                        nullptr, 0, 0, &error);
    if (!ok) std::fprintf(stderr, "swf export: %s\n", error.c_str());
    return ok;
  }
};

std::string Capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double MB(const std::string& f) { return double(std::filesystem::file_size(f)) / 1e6; }

struct Figures {
  double wall = 1e30, cpu = 0, peakMB = 0, startMB = 0;
};

double CpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A figure of /proc/self/status in MB: VmHWM (peak resident memory since
// the last reset) or VmRSS.
double StatusMB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const std::string format = std::string(key) + ": %ld kB";
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, format.c_str(), &kb) == 1) break;
  std::fclose(f);
  return double(kb) / 1024.0;
}
double PeakMB() { return StatusMB("VmHWM"); }
void ResetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The run with the best wall time of `runs`, in this process.
Figures Ours(int runs, const std::function<bool()>& fn) {
  Figures best;
  for (int i = 0; i < runs; ++i) {
    ResetPeak();
    const double start = StatusMB("VmRSS");
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = std::chrono::steady_clock::now();
    if (!fn()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &r1);
    if (wall < best.wall) best = {wall, CpuSeconds(r1) - CpuSeconds(r0), PeakMB(), start};
  }
  return best;
}

// The same for a command run as a child process.
Figures Peer(int runs, const std::string& cmd) {
  Figures best;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage r{};
    if (pid < 0 || wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", cmd.c_str());
      std::exit(1);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (wall < best.wall) best = {wall, CpuSeconds(r), double(r.ru_maxrss) / 1024.0};
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
  const std::string only = "," + std::string(argc > 2 ? argv[2] : "ffv1,mpeg4,swf") + ",";
  auto wanted = [&](const std::string& name) { return only.find("," + name + ",") != std::string::npos; };
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-export-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  // The raw frames for ffmpeg: the first 250 frames, uncompressed (BGR),
  // made first so that the movie measured is the only one the process has
  // loaded.
  std::string raw = dir + "/raw.avi";
  {
    Loaded head(MakeMovie(dir + "/head.bdm", kRawFrames - 1));
    if (!head.Avi(raw, 0)) return 1;
  }
  // The synchronise queue is served by nobody here; the export runs on this thread.
  Loaded movie(MakeMovie(dir + "/movie.bdm", frames));
  const int n = movie.Frames();
  const double minutes = double(n) / kFps / 60.0;
  std::printf("movie: %d x %d, %d frames at %d fps (%.2f min)\n", kW, kH, n, kFps, minutes);

  const std::string loops = std::to_string((n + kRawFrames - 1) / kRawFrames - 1);
  const std::string input = "ffmpeg -v error -y -stream_loop " + loops + " -i " + raw + " -frames:v " +
                            std::to_string(n) + " -threads 1 ";
  // Read once so the peer starts from the page cache as our movie does.
  Capture("cat " + raw + " > /dev/null");

  struct Codec {
    const char* name;
    uint32_t fcc;
    std::string ffmpegArgs;
  } codecs[] = {
      {"ffv1", vfw::MakeFourCC('F', 'F', 'V', '1'), "-c:v ffv1"},
      // Quality 7500 is qscale 9 in our compressor.
      {"mpeg4", vfw::MakeFourCC('F', 'M', 'P', '4'), "-c:v mpeg4 -q:v 9 -bf 0 -vtag FMP4"},
  };
  for (const Codec& c : codecs) {
    if (!wanted(c.name)) continue;
    const std::string ours = dir + "/ours-" + c.name + ".avi", peer = dir + "/peer-" + c.name + ".avi";
    const Figures o = Ours(2, [&] { return movie.Avi(ours, c.fcc); });
    const std::string pix = Capture("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 " + ours);
    const Figures p = Peer(2, input + c.ffmpegArgs + " -pix_fmt " + pix + " " + peer);
    std::printf("AVI %-5s: export %.2f s wall, %.2f s CPU, %.0f MB peak (%.0f MB before; %.1f frames/s, %.1f MB); "
                "ffmpeg %.2f s wall, %.2f s CPU, %.0f MB peak (%.1f MB); ratio wall %.2f (goal <= 1.1), "
                "CPU %.2f (goal <= 1.2); peak under 400 MB: %s\n",
                c.name, o.wall, o.cpu, o.peakMB, o.startMB, n / o.wall, MB(ours), p.wall, p.cpu, p.peakMB, MB(peer),
                o.wall / p.wall, o.cpu / p.cpu, o.peakMB < 400 ? "yes" : "no");
    std::fflush(stdout);
    std::filesystem::remove(ours);
    std::filesystem::remove(peer);
  }

  if (!wanted("swf")) {
    std::filesystem::remove_all(dir);
    return 0;
  }
  const std::string swf = dir + "/ours.swf", peerSwf = dir + "/peer.swf";
  const double ts = bench::BestSeconds(2, [&] { return movie.Swf(swf); });
  const double tp = bench::BestSeconds(2, [&] {
    return std::system((input + "-f swf " + peerSwf).c_str()) == 0;
  });
  std::printf("SWF: export %.2f s (%.2f s and %.2f MB per minute of movie), ffmpeg -f swf %.2f s (%.2f MB per "
              "minute); size ratio %.3f (target < 1)\n",
              ts, ts / minutes, MB(swf) / minutes, tp, MB(peerSwf) / minutes, MB(swf) / MB(peerSwf));
  std::filesystem::remove_all(dir);
  return 0;
}
