// The player on a synthetic 1920 x 1080 movie of 3,000 frames (a full-screen
// image every 250 frames, a 320 x 180 image and a few rectangles in every
// frame):
//  - random seeks (SetCurrentFrame until the frame is ready to show), each
//    after the buffer has settled, with the key-frame cache off and on,
//    beside the time to decode one full-screen image in the same run;
//  - playback pacing over 60 s at 25 frames per second against the
//    schedule (lateness, frames more than a frame late);
//  - ZoTimer::Wait overshoot beside a bare clock_nanosleep loop;
//  - random seeks with the player's own buffer and cache sizes in screen
//    movies of 1,000, 100,000 and 1,000,000 actions ("lengths"; only the
//    given lengths with "lengths N..."): 3 rounds of 300, p50, p99, the
//    slowest seek and the share over a display frame (16.7 ms).
// Usage: playback_bench [seconds of playback, default 60] [seeks|pacing|timer|lengths [N...]]
//        playback_bench 0 movie ACTIONS OUT.qxr   (writes that screen movie)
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

#include "bench/support/must.h"
#include "bench/support/null_player.h"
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

using bench::NullPanel;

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
  qx::bench::Must(p->GetBufferManager()->WaitIdle(600000), "the buffer came to rest");
  if (cache) qx::bench::Must(p->GetCacheManager()->WaitIdle(600000), "the cache came to rest");
  const int n = p->GetFrameManager()->GetNumFrames();
  std::mt19937 r(11);
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> t;
    for (int i = 0; i < 300; ++i) {
      int f = int(r() % unsigned(n));
      // As a user who looks at each frame: the buffer has settled.
      qx::bench::Must(p->GetBufferManager()->WaitIdle(600000), "the buffer came to rest");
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
    // No goal: the cache trades these seeks (once 3 decodes, from 241 whole
    // pictures) for memory; the goal is the display frame of LengthSeeks.
    qx::bench::PrintRatio(work.c_str(), "one full-screen decode", Pct(t, 99), decodeMs, 0);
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
  qx::bench::Must(movie.LoadMovie(bdm, bdm + ".tse", &seq) == 0, "LoadMovie");
  engine::ZoFrameManager fm(&movie);
  engine::ZoFrameRenderer renderer(&fm);
  qx::bench::Must(renderer.Open(), "the renderer opens");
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
    qx::bench::Must(renderer.LoadScreenImage(index, dib), "LoadScreenImage");
    t.push_back(Ms(Clock::now() - s));
  }
  return Pct(t, 50);
}

// ---- screen movies of a given number of actions

// A desktop: flat background, windows with a title bar and rows of text.
Image Desktop(uint32_t seed) {
  Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF3A6EA5u)};
  std::mt19937 r(seed);
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && x < kW && y >= 0 && y < kH) img.px[size_t(kH - 1 - y) * kW + x] = c;
  };
  for (int w = 0; w < 5; ++w) {
    const int ww = 500 + int(r() % 700), wh = 300 + int(r() % 500);
    const int wx = int(r() % (kW - ww)), wy = int(r() % (kH - wh));
    for (int y = 0; y < wh; ++y)
      for (int x = 0; x < ww; ++x) put(wx + x, wy + y, y < 22 ? 0xFF2050A0u : 0xFFF4F4F4u);
    for (int line = 0; 30 + line * 16 + 12 < wh; ++line)
      for (int x = 8; x < ww - 60;) {
        const int word = 2 + int(r() % 9);
        for (int c = 0; c < word && x < ww - 60; ++c, x += 8) {
          const uint32_t glyph = r();
          for (int gy = 0; gy < 11; ++gy)
            for (int gx = 0; gx < 6; ++gx)
              if ((glyph >> ((gy * 6 + gx) % 32)) & 1) put(wx + x + gx, wy + 30 + line * 16 + gy, 0xFF202020u);
        }
        x += 8;
      }
  }
  return img;
}

// A 320 x 180 panel of text, as a window that redraws part of itself.
Image Panel(uint32_t seed) {
  constexpr int w = 320, h = 180;
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h, 0xFFFFFFFFu)};
  std::mt19937 r(seed);
  for (int line = 0; line * 16 + 14 < h; ++line)
    for (int x = 6; x < w - 40;) {
      const int word = 2 + int(r() % 7);
      for (int c = 0; c < word && x < w - 40; ++c, x += 8) {
        const uint32_t glyph = r();
        for (int gy = 0; gy < 11; ++gy)
          for (int gx = 0; gx < 6; ++gx)
            if ((glyph >> ((gy * 6 + gx) % 32)) & 1) img.px[size_t(h - 1 - (line * 16 + 3 + gy)) * w + x + gx] = 0xFF202020u;
      }
      x += 8;
    }
  return img;
}

// Per frame a cursor move, a caret or selection rectangle and another move;
// every 4th frame a 320 x 180 panel of text; a full-screen desktop every
// 25,000 actions. As in a recording of someone at work, the panels and
// rectangles fall inside the window being worked in (800 x 600, placed
// anew with each desktop); the cursor goes anywhere. 16 panels and 8 desktops are stored once
// each and shown again and again, so that the file stays small while every
// one is decoded when drawn.
std::string MakeScreenMovie(const std::string& dir, int actions, const std::string& qxr = "") {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  std::mt19937 r(actions);
  struct Stored { uint32_t off, size; int w, h; };
  auto store = [&](const Image& img) {
    b.AddImage(rec::ScreenImage(0, 0), img, true);
    const Rec& last = b.Records().back();
    Stored st{last.GetU32(52), last.GetU32(56), img.w, img.h};
    b.Records().pop_back();
    return st;
  };
  std::vector<Stored> desktops, panels;
  for (int i = 0; i < 8; ++i) desktops.push_back(store(Desktop(100 + i)));
  for (int i = 0; i < 16; ++i) panels.push_back(store(Panel(200 + i)));
  auto show = [&](const Stored& st, int x, int y) {
    return b.Add(rec::ScreenImage(x, y, st.w, st.h, 1, st.off, st.size));
  };
  int n = 1, frame = 0, desktop = 0;
  constexpr int aw = 800, ah = 600;
  int ax = 0, ay = 0;
  auto place = [&] {
    ax = int(r() % (kW - aw));
    ay = int(r() % (kH - ah));
  };
  show(desktops[0], 0, 0);
  place();
  ++n;
  while (n < actions) {
    if (n % 25000 < 4 && n > 4) {
      show(desktops[size_t(++desktop % 8)], 0, 0).Delay(40);
      place();
      ++n;
    }
    b.Add(rec::CursorPosition(int(r() % kW), int(r() % kH)).Delay(40));
    if (frame % 4 == 3)
      show(panels[r() % 16], ax + int(r() % (aw - 320)), ay + int(r() % (ah - 180)));
    else
      b.Add(rec::Rectangle(r() & 0xFFFFFF, frame % 2 ? 2 : 160, 16, ax + int(r() % (aw - 160)), ay + int(r() % (ah - 16))));
    b.Add(rec::CursorPosition(int(r() % kW), int(r() % kH)));
    n += 3;
    ++frame;
  }
  if (!qxr.empty()) return b.WriteQXR(qxr) ? qxr : "";
  std::string bdm = dir + "/screen" + std::to_string(actions) + ".bdm";
  if (!b.WriteUncompressed(bdm)) {
    std::fprintf(stderr, "cannot write the movie\n");
    std::exit(1);
  }
  return bdm;
}

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kb = 0;
  while (f && std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  if (f) std::fclose(f);
  return kb;
}

// The player as a user gets it (buffer and cache sized from memory), the
// cache filled, then rounds of random seeks.
void LengthSeeks(const std::string& dir, int actions) {
  auto s = Clock::now();
  const std::string bdm = MakeScreenMovie(dir, actions);
  const double made = Ms(Clock::now() - s) / 1000;
  NullPanel panel;
  PacingDoc doc;
  auto p = std::make_unique<engine::ZoPlayer>(&panel, &doc);
  bool seq = false;
  s = Clock::now();
  if (p->LoadMovie(bdm, bdm + ".tse", &seq) != 0) {
    std::fprintf(stderr, "cannot load the movie\n");
    std::exit(1);
  }
  p->SetFramesPerSec(25);
  const double opened = Ms(Clock::now() - s) / 1000;
  s = Clock::now();
  qx::bench::Must(p->GetBufferManager()->WaitIdle(3600000), "the buffer came to rest");
  qx::bench::Must(p->GetCacheManager()->WaitIdle(3600000), "the cache came to rest");
  const double filled = Ms(Clock::now() - s) / 1000;
  const int n = p->GetFrameManager()->GetNumFrames();
  auto* cache = p->GetCacheManager();
  std::printf("%d actions: %d frames, movie made in %.1f s, opened in %.2f s; cache filled in %.1f s: "
              "%zu key frames, %.1f MB compressed (%.0f KB each); ring %d; resident %ld MB\n",
              actions, n, made, opened, filled, cache->CachedFrames().size(), double(cache->CacheBytes()) / 1e6,
              cache->CachedFrames().empty() ? 0.0 : double(cache->CacheBytes()) / 1e3 / double(cache->CachedFrames().size()),
              p->GetBufferManager()->GetBufferSize(), ResidentKb() / 1024);
  {
    // What a seek is made of: decompressing a key frame's picture, and
    // decoding one of the panels on the walk from it.
    std::vector<double> unpack, panel;
    gdi::Image32 pic;
    qx::bench::Must(pic.Create(kW, kH, false), "a picture");
    for (int k : cache->CachedFrames()) {
      if (unpack.size() >= 50) break;
      auto a = Clock::now();
      qx::bench::Must(cache->DrawKeyFrame(k, &pic, nullptr, nullptr, nullptr), "a kept key frame");
      unpack.push_back(Ms(Clock::now() - a));
    }
    engine::Dib32 dib;
    auto* movie = p->GetMovie();
    for (int i = 0; i < movie->Count() && panel.size() < 50; ++i) {
      auto* rec = movie->GetAction(i);
      if (rec->Type() != engine::kScreenImage || rec->Get(engine::act::ScreenImage::Width) != 320) continue;
      auto a = Clock::now();
      qx::bench::Must(p->GetRenderer()->LoadScreenImage(i, dib), "LoadScreenImage");
      panel.push_back(Ms(Clock::now() - a));
    }
    int gap = 0, prev = 0;
    for (int k : cache->CachedFrames()) gap = std::max(gap, k - prev), prev = k;
    gap = std::max(gap, n - prev);
    std::printf("  key frame decompress p50 %.2f ms, max %.2f ms; panel decode p50 %.3f ms; longest gap "
                "between key frames %d frames\n",
                Pct(unpack, 50), Pct(unpack, 100), Pct(panel, 50), gap);
  }
  std::mt19937 r(11);
  for (int round = 0; round < 3; ++round) {
    std::vector<double> t;
    for (int i = 0; i < 300; ++i) {
      const int f = int(r() % unsigned(n));
      qx::bench::Must(p->GetBufferManager()->WaitIdle(600000), "the buffer came to rest");
      auto a = Clock::now();
      p->SetCurrentFrame(f);
      t.push_back(Ms(Clock::now() - a));
    }
    const long over = std::count_if(t.begin(), t.end(), [](double v) { return v > 16.7; });
    std::printf("  %7d actions, round %d: p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  over 16.7 ms: %ld of 300 "
                "(%.1f %%)\n",
                actions, round + 1, Pct(t, 50), Pct(t, 99), Pct(t, 100), over, 100.0 * double(over) / 300);
    const std::string work = "seek p99, " + std::to_string(actions) + " actions, round " + std::to_string(round + 1);
    qx::bench::PrintRatio(work.c_str(), "one display frame (16.7 ms)", Pct(t, 99), 16.7, 1.0);
  }
  std::printf("  resident after the seeks: %ld MB\n", ResidentKb() / 1024);
  p.reset();
  std::error_code ec;
  std::filesystem::remove(bdm, ec);
  std::filesystem::remove(bdm + ".tsc", ec);
}

void Pacing(const std::string& bdm, int seconds) {
  NullPanel panel;
  PacingDoc doc;
  auto p = Open(bdm, &panel, &doc, false);
  qx::bench::Must(p->GetBufferManager()->WaitIdle(600000), "the buffer came to rest");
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
  if (only == "movie" && argc > 4) {
    // The screen movie of that many actions as a movie file, for the
    // memory benchmark (bench/player/memory_vs_mpv.sh).
    const bool ok = !MakeScreenMovie(dir, std::max(10, atoi(argv[3])), argv[4]).empty();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
  }
  if (only.empty() || only == "lengths") {
    std::vector<int> lengths;
    for (int i = 3; i < argc; ++i) lengths.push_back(std::max(10, atoi(argv[i])));
    if (lengths.empty()) lengths = {1000, 100000, 1000000};
    for (int actions : lengths) LengthSeeks(dir, actions);
    if (only == "lengths") {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      return 0;
    }
  }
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
