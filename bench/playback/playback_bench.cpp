// The player on a synthetic 1920 x 1080 movie of 3,000 frames (a full-screen
// image every 250 frames, a 320 x 180 image and a few rectangles in every
// frame):
//  - random seeks (SetCurrentFrame until the frame is ready to show), each
//    after the buffer has settled, with the key-frame cache off and on,
//    beside the time to decode one full-screen image in the same run;
//  - playback pacing over 60 s at 25 frames per second against the
//    schedule (lateness, frames more than a frame late);
//  - ZoTimer::Wait overshoot beside a bare clock_nanosleep loop.
// Usage: playback_bench [seconds of playback, default 60] [seeks|pacing|timer]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/playback/zocachemanager.h"
#include "engine/playback/zoplayer.h"
#include "engine/playback/zotimer.h"
#include "engine/render/zoframerenderer.h"
#include "platform/thread/thread.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx;
using namespace qx::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 3000, kFullEvery = 250;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
  return v[i];
}

Image Blocks(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  std::mt19937 r(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 24) {
      uint32_t c = 0xFF000000u | (r() & 0xFFFFFF);
      for (int i = x; i < std::min(w, x + 24); ++i) img.px[size_t(y) * w + i] = c;
    }
  return img;
}

std::string MakeMovie(const std::string& dir) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  std::mt19937 r(7);
  Image small = Blocks(320, 180, 3);
  for (int f = 0; f < kFrames; ++f) {
    if (f % kFullEvery == 0) {
      Rec im = rec::ScreenImage(0, 0);
      im.Delay(f == 0 ? 0 : 0);
      b.AddImage(im, Blocks(kW, kH, 100 + f), true);
    }
    Rec im = rec::ScreenImage(int(r() % (kW - 320)), int(r() % (kH - 180)));
    b.AddImage(im, small, true);
    for (int k = 0; k < 3; ++k) {
      Rec rc = rec::Rectangle(r() & 0xFFFFFF, 200, 120, int(r() % (kW - 200)), int(r() % (kH - 120)));
      b.Add(rc);
    }
    b.Add(rec::CursorPosition(int(r() % kW), int(r() % kH)).Delay(40));
  }
  std::string bdm = dir + "/bench.bdm";
  if (!b.WriteUncompressed(bdm)) {
    std::fprintf(stderr, "cannot write the movie\n");
    std::exit(1);
  }
  return bdm;
}

struct NullPanel : engine::ZoPlayPanel {
  void Invalidate() override {}
  void Update() override {}
};

struct PacingDoc : engine::ZoPlayerDocument {
  void StartAllSounds() override {}
  void PauseAllSounds() override {}
  void ResumeAllSounds() override {}
  void StopAllSounds() override {}
  void PlayerCallbackStop() override { stopped = true; }
  void PositionAllSounds() override {}
  bool stopped = false;
};

void Pump(const std::function<bool()>& done) {
  while (!done())
    if (thread::DrainSynchronizeQueue() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

std::unique_ptr<engine::ZoPlayer> Open(const std::string& bdm, engine::ZoPlayPanel* panel,
                                       engine::ZoPlayerDocument* doc, bool cache) {
  auto p = std::make_unique<engine::ZoPlayer>(panel, doc);
  bool seq = false;
  if (p->LoadMovie(bdm, bdm + ".tse", &seq) != 0) {
    std::fprintf(stderr, "cannot load the movie\n");
    std::exit(1);
  }
  if (!cache) p->GetCacheManager()->SetCacheSize(0);
  p->SetFramesPerSec(25);
  return p;
}

// Rounds of 300 seeks each: on a virtual machine whose host now and then
// stops every CPU for tens of milliseconds, a round's p99 shows whether a
// stop fell into it; the rounds side by side tell the player from the host.
void Seeks(const std::string& bdm, bool cache, double decodeMs, int rounds) {
  NullPanel panel;
  PacingDoc doc;
  auto p = Open(bdm, &panel, &doc, cache);
  p->GetBufferManager()->WaitIdle(600000);
  if (cache) p->GetCacheManager()->WaitIdle(600000);
  const int n = p->GetFrameManager()->GetNumFrames();
  std::mt19937 r(11);
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> t;
    for (int i = 0; i < 300; ++i) {
      int f = int(r() % unsigned(n));
      // As a user who looks at each frame: the buffer has settled.
      p->GetBufferManager()->WaitIdle(600000);
      struct rusage ru0, ru1;
      timespec c0{}, c1{};
      getrusage(RUSAGE_THREAD, &ru0);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
      auto s = Clock::now();
      p->SetCurrentFrame(f);
      t.push_back(Ms(Clock::now() - s));
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
      getrusage(RUSAGE_THREAD, &ru1);
      // What a slow seek waited for: its key frame, the seeking thread's
      // processor time (it renders the frame) beside the wall time, fresh
      // pages, thread switches.
      if (getenv("QX_BENCH_DEBUG") && t.back() > (getenv("QX_BENCH_SLOW_MS") ? atof(getenv("QX_BENCH_SLOW_MS")) : 2.0)) {
        auto keys = p->GetCacheManager()->CachedFrames();
        int key = -1;
        for (int k : keys) if (k <= f && k > key) key = k;
        const double cpu = double(c1.tv_sec - c0.tv_sec) * 1e3 + double(c1.tv_nsec - c0.tv_nsec) / 1e6;
        std::fprintf(stderr, "slow seek %d: %.2f ms, cpu %.2f ms, minflt %ld, majflt %ld, nvcsw %ld nivcsw %ld, key %d (%d back)\n", f, t.back(), cpu, ru1.ru_minflt - ru0.ru_minflt, ru1.ru_majflt-ru0.ru_majflt, ru1.ru_nvcsw-ru0.ru_nvcsw, ru1.ru_nivcsw-ru0.ru_nivcsw, key, f - key);
      }
    }
    if (getenv("QX_BENCH_DEBUG")) {
      std::vector<double> w = t;
      std::sort(w.rbegin(), w.rend());
      std::printf("  slowest seeks:");
      for (int i = 0; i < 8; ++i) std::printf(" %.2f", w[size_t(i)]);
      std::printf(" ms\n");
    }
    std::printf("seek, cache %-3s (%3d key frames), round %d: p50 %7.2f ms  p99 %7.2f ms  p99/decode %.2fx\n",
                cache ? "on" : "off", int(p->GetCacheManager()->CachedFrames().size()), round + 1, Pct(t, 50),
                Pct(t, 99), Pct(t, 99) / decodeMs);
    // Each round by its own name: the table sets the rounds side by side.
    const std::string work = std::string(cache ? "seek p99, cache on" : "seek p99, cache off") +
                             (rounds > 1 ? ", round " + std::to_string(round + 1) + " of " + std::to_string(rounds) : "");
    qx::bench::PrintRatio(work.c_str(), "one full-screen decode", Pct(t, 99), decodeMs, cache ? 3.0 : 0);
  }
}

// A seek from a cached key frame copies that picture (which must stay as it
// is) into the buffer's: one full-screen copy between pictures that are not
// in the processor's caches, as 2 GB of key frames are not.
double ColdCopy() {
  const size_t bytes = size_t(kW) * kH * 4;
  std::vector<std::vector<uint32_t>> pics(48, std::vector<uint32_t>(bytes / 4, 0xFF102030u));
  std::vector<double> t;
  for (int i = 0; i < 100; ++i) {
    const auto& src = pics[size_t(i % 24)];
    auto& dst = pics[size_t(24 + (i * 7) % 24)];
    auto s = Clock::now();
    std::memcpy(dst.data(), src.data(), bytes);
    t.push_back(Ms(Clock::now() - s));
  }
  return Pct(t, 50);
}

double DecodeOne(const std::string& bdm) {
  engine::ZoMovie movie;
  bool seq = false;
  movie.LoadMovie(bdm, bdm + ".tse", &seq);
  engine::ZoFrameManager fm(&movie);
  engine::ZoFrameRenderer renderer(&fm);
  renderer.Open();
  int index = -1;
  for (int i = 0; i < movie.Count(); ++i) {
    auto* rec = movie.GetAction(i);
    if (rec->Type() == engine::kScreenImage && rec->Get(engine::act::ScreenImage::Width) == kW) {
      index = i;
      break;
    }
  }
  engine::Dib32 dib;
  std::vector<double> t;
  for (int i = 0; i < 20; ++i) {
    auto s = Clock::now();
    renderer.LoadScreenImage(index, dib);
    t.push_back(Ms(Clock::now() - s));
  }
  return Pct(t, 50);
}

void Pacing(const std::string& bdm, int seconds) {
  NullPanel panel;
  PacingDoc doc;
  auto p = Open(bdm, &panel, &doc, false);
  p->GetBufferManager()->WaitIdle(600000);
  std::vector<int64_t> shown;  // ms on the timer when each frame was handed to the window
  engine::ZoTimer* timer = p->GetTimer();
  const int frames = seconds * 25;
  // The reference: a bare thread sleeping to the same 40 ms schedule at the
  // same time; on a virtual machine it shows the host's own stalls.
  int refLate = 0;
  double refMax = 0;
  std::thread ref([&] {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const int64_t start = int64_t(next.tv_sec) * 1000000000 + next.tv_nsec;
    for (int k = 1; k < frames; ++k) {
      const int64_t due = start + int64_t(k) * 40000000;
      next = {time_t(due / 1000000000), long(due % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const double l = double(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - due) / 1e6;
      refMax = std::max(refMax, l);
      if (l >= 40) ++refLate;
    }
  });
  p->StartPlay(0, [&](int32_t f, int32_t) {
    shown.push_back(timer->GetTime());
    if (f + 1 >= frames) p->PausePlay();
  });
  Pump([&] { return int(shown.size()) >= frames; });
  p->StopPlay(true);
  Pump([&] { return doc.stopped; });
  ref.join();
  std::vector<double> late;
  int missed = 0;
  for (size_t k = 0; k < shown.size(); ++k) {
    double l = double(shown[k] - (shown[0] + int64_t(k) * 40));
    late.push_back(std::max(0.0, l));
    if (l >= 40) ++missed;
    if (getenv("QX_BENCH_DEBUG") && k > 0 && shown[k] - shown[k - 1] > 60)
      std::printf("  frame %zu came %lld ms after the one before\n", k, (long long)(shown[k] - shown[k - 1]));
  }
  std::printf("pacing %d s at 25 fps: %zu frames, lateness p50 %.1f ms p99 %.1f ms max %.1f ms, "
              "frames a frame late or more: %d\n",
              seconds, shown.size(), Pct(late, 50), Pct(late, 99), Pct(late, 100), missed);
  std::printf("reference, a bare thread on the same 40 ms schedule meanwhile: max %.1f ms late, "
              "wake-ups a frame late or more: %d\n",
              refMax, refLate);
}

void TimerWaits() {
  engine::ZoTimer timer;
  std::vector<double> ours, bare;
  for (int i = 0; i < 400; ++i) {
    int ms = 1 + i % 5;
    auto s = Clock::now();
    timer.Wait(ms);
    ours.push_back(Ms(Clock::now() - s) - ms);
  }
  for (int i = 0; i < 400; ++i) {
    int ms = 1 + i % 5;
    timespec ts{0, long(ms) * 1000000};
    auto s = Clock::now();
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    bare.push_back(Ms(Clock::now() - s) - ms);
  }
  std::printf("wait overshoot (1-5 ms): ZoTimer::Wait p50 %.3f ms p99 %.3f ms | clock_nanosleep p50 "
              "%.3f ms p99 %.3f ms\n",
              Pct(ours, 50), Pct(ours, 99), Pct(bare, 50), Pct(bare, 99));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
  char tmpl[] = "/tmp/qxpbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "timer") TimerWaits();
  if (only == "timer") return 0;
  auto s = Clock::now();
  std::string bdm = MakeMovie(dir);
  std::printf("movie: %dx%d, %d frames, made in %.1f s\n", kW, kH, kFrames, Ms(Clock::now() - s) / 1000);
  double decode = DecodeOne(bdm);
  std::printf("decode one full-screen image: %.2f ms\n", decode);
  if (only.empty() || only == "seeks") {
    std::printf("one full-screen copy between pictures out of the caches: %.2f ms\n", ColdCopy());
    Seeks(bdm, false, decode, 1);
    Seeks(bdm, true, decode, 3);
  }
  if (only.empty() || only == "pacing") Pacing(bdm, seconds);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
