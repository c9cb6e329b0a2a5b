// The part joiner on two 10-minute 1280 x 800 parts with a 10-minute limit,
// beside the same amount of inflating and deflating done by zcat of both
// parts piped into gzip -4, in the same run. Prints wall seconds, peak
// memory (maximum resident set of the process doing the work) and the ratio.
//
//   join_bench [folder for the parts, default a new one under /tmp]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/ratio.h"
#include "recorder/core/joiner.h"
#include "tests/support/engine/movie_builder.h"

namespace {

using namespace qx::test;
using Clock = std::chrono::steady_clock;

constexpr int32_t W = 1280, H = 800;

// A part as the recorder writes it: description, author, a full image, then
// for ten minutes a text-like change every 100 ms, a cursor move between,
// and a full-screen image every five minutes.
void MakePart(const std::string& path, uint32_t seed) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(W, H));
  m.Add(rec::AuthorInfo("bench", "", ""));
  auto full = [&](uint32_t s) {
    Image img{W, H, std::vector<uint32_t>(size_t(W) * H)};
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) img.px[size_t(y) * W + x] = (x / 16 + y / 16 + s) % 7 == 0 ? 0x202020 : 0xF0F0F0;
    return img;
  };
  m.AddImage(rec::ScreenImage(0, 0), full(seed), true);
  Image text{240, 16, std::vector<uint32_t>(240 * 16)};
  for (int i = 0; i < 6000; ++i) {
    for (auto& p : text.px) p = ((seed = seed * 1664525u + 1013904223u) >> 28) < 3 ? 0x000000 : 0xFFFFFF;
    m.AddImage(rec::ScreenImage((i * 37) % (W - 240), (i * 16) % (H - 16)), text, true).Delay(50).Time(int64_t(i) * 100000);
    m.Add(rec::CursorPosition(i % W, i % H).Delay(50).Time(int64_t(i) * 100000 + 50000));
    if (i % 3000 == 2999) m.AddImage(rec::ScreenImage(0, 0), full(seed + i), true);
  }
  m.WriteQXR(path);
}

struct Run {
  double seconds = 0;
  long peakKb = 0;
  int status = -1;
};

template <class F>
Run InChild(F work) {
  Run r;
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work());
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peakKb = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "";
  if (dir.empty()) {
    char tmpl[] = "/tmp/join-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  const std::string a = dir + "/movie_prev.qxr", b = dir + "/movie.qxr", out = dir + "/movie_new.qxr";
  std::printf("making two 10-minute %dx%d parts in %s ...\n", W, H, dir.c_str());
  MakePart(a, 1);
  MakePart(b, 2);
  std::printf("parts: %.1f MB and %.1f MB\n", std::filesystem::file_size(a) / 1e6, std::filesystem::file_size(b) / 1e6);

  Run ours = InChild([&] { return qx::recorder::ConcatenateQXRFiles(out, {a, b}, nullptr, 600000) ? 0 : 1; });
  Run ref = InChild([&] {
    const std::string cmd = "zcat -q '" + a + "' '" + b + "' 2>/dev/null | gzip -4 > '" + dir + "/ref.gz'";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  std::printf("join:            %6.2f s  peak %7ld KB  (exit %d, output %.1f MB)\n", ours.seconds, ours.peakKb,
              ours.status, std::filesystem::exists(out) ? std::filesystem::file_size(out) / 1e6 : 0.0);
  std::printf("zcat | gzip -4:  %6.2f s  peak %7ld KB  (largest of the pipeline's processes)\n", ref.seconds,
              ref.peakKb);
  std::printf("ratio join / reference: %.2f (goal <= 1)\n", ours.seconds / ref.seconds);
  qx::bench::PrintRatio("join two parts", "zcat | gzip -4", ours.seconds, ref.seconds, 1.0);
  std::filesystem::remove_all(dir);
  return ours.status;
}
