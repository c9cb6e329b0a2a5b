// Movie format speed, each beside its reference in the same run:
//  1. run-length decode and encode of 1920 x 1080 images (a desktop-like
//     screen, noise, one solid colour) beside memcpy of the decoded size;
//  2. DecompressQXRFile of a movie file of about 200 MB beside
//     `gzip -dc movie > /dev/null` of the same file (page cache warm; best
//     of three each).
// The movie is made once under bench/out/format/ (QX_BENCH_MOVIE_MB sets
// its size; 0 skips part 2).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/best_of.h"
#include "bench/support/ratio.h"
#include "engine/format/actions.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/format/rle.h"
#include "engine/format/screenimage.h"

using namespace qx::engine;

namespace {

constexpr int32_t kW = 1920, kH = 1080;

// A desktop: solid background and task bar, windows with flat fills and
// title bars, lines of text (short runs), an icon grid and a photo (noise).
std::vector<uint32_t> Desktop(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(static_cast<size_t>(kW) * kH, 0x003A6EA5);
  auto rect = [&](int x0, int y0, int x1, int y1, const std::function<uint32_t(int, int)>& f) {
    for (int y = std::max(0, y0); y < std::min(kH, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(kW, x1); ++x) px[static_cast<size_t>(kH - 1 - y) * kW + x] = f(x, y);
  };
  rect(0, kH - 40, kW, kH, [](int, int) { return 0x00C0C0C0u; });
  for (int i = 0; i < 8; ++i)
    rect(20, 20 + i * 90, 84, 84 + i * 90, [&](int x, int y) { return (x * 7 + y * 3) % 11 < 4 ? 0x00FFFFFFu : 0x00204080u; });
  int wx = 200 + static_cast<int>(seed % 7) * 20, wy = 80;
  rect(wx, wy, wx + 1300, wy + 30, [](int, int y) { return 0x00000080u + static_cast<uint32_t>(y % 30) * 0x000004u; });
  rect(wx, wy + 30, wx + 1300, wy + 880, [&](int x, int y) -> uint32_t {
    int line = (y - wy - 30) % 18;
    if (line < 12 && x < wx + 1100 && x > wx + 10) {
      // text: short runs of ink and paper
      return ((x * 13 + y * 7 + (x / 9) * 5) % 7 < 2) ? 0x00000000u : 0x00FFFFFFu;
    }
    return 0x00FFFFFFu;
  });
  rect(wx + 900, wy + 400, wx + 1240, wy + 640, [&](int, int) { return rng() & 0xFFFFFF; });
  return px;
}

std::vector<uint32_t> Noise() {
  std::mt19937 rng(5);
  std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
  for (auto& p : px) p = rng() & 0xFFFFFF;
  return px;
}

std::vector<uint32_t> Solid() { return std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0x00ECE9D8); }

std::map<std::string, std::vector<uint32_t>>& Images() {
  static std::map<std::string, std::vector<uint32_t>> m = {{"desktop", Desktop(1)}, {"noise", Noise()}, {"solid", Solid()}};
  return m;
}

void BM_Memcpy(benchmark::State& st) {
  const auto& src = Images()["desktop"];
  std::vector<uint32_t> dst(src.size());
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(src.size() * 4));
}

void BM_Decode(benchmark::State& st, const std::string& which) {
  std::vector<uint32_t> coded = Images()[which];
  size_t codedBytes = EncodeRLEBmp(coded.data(), coded.size() * 4);
  std::vector<uint32_t> buf(coded.size());
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(buf.data(), coded.data(), codedBytes);
    st.ResumeTiming();
    DecodeRLEBmp(buf.data(), codedBytes, buf.size() * 4);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(buf.size() * 4));
  st.counters["coded_MB"] = static_cast<double>(codedBytes) / 1e6;
}

void BM_Encode(benchmark::State& st, const std::string& which) {
  const auto& src = Images()[which];
  std::vector<uint32_t> buf(src.size());
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(buf.data(), src.data(), src.size() * 4);
    st.ResumeTiming();
    benchmark::DoNotOptimize(EncodeRLEBmp(buf.data(), buf.size() * 4));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(buf.size() * 4));
}

// Keeps each run's time per iteration for the ratios.
class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;  // every benchmark here reports in ms
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

using qx::bench::BestSeconds;

int64_t FileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A recording-like movie: full and partial screen images, run-length coded
// as the recorder stores them, behind a Movie Description; compressed with
// the recorder's filtered level-4 mode.
bool MakeMovie(const std::string& path, int64_t targetBytes) {
  std::string side = path + ".tsc";
  std::vector<ActionRecord> recs;
  uint64_t length = 0;
  int64_t bdmBytes = 0;
  {
    TgzStream data(path, "wb4f", 1600000);
    TgzStream actions(side, "wb9", 0);
    ActionRecord md = ActionRecord::Make(kMovieDescription);
    md.Set(act::MovieDescription::ScreenWidth, kW);
    md.Set(act::MovieDescription::ScreenHeight, kH);
    md.Set(act::MovieDescription::ColourDepth, 32);
    md.Set(act::MovieDescription::Version, kMovieFormatVersion);
    WriteActionRecord(actions, md);
    std::mt19937 rng(11);
    for (uint32_t frame = 0; FileSize(path) < targetBytes; ++frame) {
      std::vector<uint32_t> px = Desktop(frame);
      int32_t w = kW, h = kH, x = 0, y = 0;
      if (frame % 4) {  // a changed rectangle
        w = 200 + static_cast<int32_t>(rng() % 1000);
        h = 100 + static_cast<int32_t>(rng() % 600);
        x = static_cast<int32_t>(rng() % static_cast<uint32_t>(kW - w));
        y = static_cast<int32_t>(rng() % static_cast<uint32_t>(kH - h));
        std::vector<uint32_t> part;
        for (int32_t r = 0; r < h; ++r)
          part.insert(part.end(), px.begin() + (static_cast<size_t>(kH - 1 - (y + h - 1 - r)) * kW + x),
                      px.begin() + (static_cast<size_t>(kH - 1 - (y + h - 1 - r)) * kW + x + w));
        px = std::move(part);
      }
      size_t coded = EncodeRLEBmp(px.data(), px.size() * 4);
      auto hdr = MakeScreenImageHeader(w, h);
      ActionRecord r = ActionRecord::Make(kScreenImage);
      r.SetDelay(40);
      r.Set(act::ScreenImage::Width, w);
      r.Set(act::ScreenImage::Height, h);
      r.Set(act::ScreenImage::Coded, 1);
      r.Set(act::ScreenImage::DataOffset, static_cast<uint32_t>(bdmBytes));
      r.Set(act::ScreenImage::DataSize, static_cast<uint32_t>(66 + coded));
      r.Set(act::ScreenImage::X, x);
      r.Set(act::ScreenImage::Y, y);
      data.Write(hdr.data(), 66);
      data.Write(px.data(), static_cast<int64_t>(coded));
      bdmBytes += 66 + static_cast<int64_t>(coded);
      WriteActionRecord(actions, r);
      length += 40;
      if (frame % 16 == 0) data.GetWrittenSize();
    }
    if (!data.Close() || !actions.Close()) return false;
  }
  return AppendActionsAndTail(path, side, length, static_cast<uint32_t>(bdmBytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("memcpy/desktop", BM_Memcpy)->Unit(benchmark::kMillisecond);
  for (const char* img : {"desktop", "noise", "solid"}) {
    benchmark::RegisterBenchmark((std::string("decode/") + img).c_str(), BM_Decode, img)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("encode/") + img).c_str(), BM_Encode, img)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  double mc = rep.ms["memcpy/desktop"];
  std::printf("\nRun-length coding of 1920 x 1080 x 32-bit images (8.3 MB), against memcpy %.3f ms:\n", mc);
  for (const char* img : {"desktop", "noise", "solid"}) {
    double d = rep.ms[std::string("decode/") + img], e = rep.ms[std::string("encode/") + img];
    std::printf("  %-8s decode %6.3f ms = %.2fx memcpy bandwidth   encode %6.3f ms = %.2fx\n", img, d, mc / d, e, mc / e);
  }

  const char* mbEnv = std::getenv("QX_BENCH_MOVIE_MB");
  int64_t mb = mbEnv ? std::atoll(mbEnv) : 200;
  if (mb <= 0) return 0;
  std::string dir = "bench/out/format";
  std::filesystem::create_directories(dir);
  std::string movie = dir + "/movie" + std::to_string(mb) + ".qxr";
  if (FileSize(movie) < mb * 1000000) {
    std::printf("\nMaking %s ...\n", movie.c_str());
    std::fflush(stdout);
    if (!MakeMovie(movie, mb * 1000000)) {
      std::fprintf(stderr, "cannot make the movie\n");
      return 1;
    }
  }
  QXRTail tail;
  ReadQXRTail(movie, tail);
  std::string bdm = dir + "/movie.bdm";
  std::string gzipCmd = "gzip -dc < " + movie + " > /dev/null 2>&1";
  // gzip exits 2 (a warning) for the tail after the last member.
  auto gz = [&] { int rc = std::system(gzipCmd.c_str()); return WIFEXITED(rc) && WEXITSTATUS(rc) != 1; };
  gz();  // page cache
  double tg = BestSeconds(3, gz);
  double tq = BestSeconds(3, [&] { return DecompressQXRFile(movie, bdm); });
  std::printf("\nDecompressQXRFile of %s (%.0f MB, %.0f MB of bdm data):\n", movie.c_str(), FileSize(movie) / 1e6,
              tail.BdmLength() / 1e6);
  std::printf("  DecompressQXRFile %.3f s   gzip -dc > /dev/null %.3f s   ratio %.2f (target <= 0.70)\n", tq, tg, tq / tg);
  qx::bench::PrintRatio("open a movie (DecompressQXRFile)", "gzip -dc", tq, tg, 0.70);

  // The inflate limit: the file cut into its two gzip members (the data,
  // then the action stream), each inflated whole by libdeflate-gunzip.
  const std::string part1 = dir + "/member1.gz", part2 = dir + "/member2.gz";
  const std::string cut = "head -c " + std::to_string(tail.ActionOffset()) + " " + movie + " > " + part1 +
                          " && tail -c +" + std::to_string(uint64_t{tail.ActionOffset()} + 1) + " " + movie +
                          " | head -c " + std::to_string(tail.ActionLength()) + " > " + part2;
  if (std::system(cut.c_str()) == 0 && std::system("command -v libdeflate-gunzip > /dev/null") == 0) {
    const std::string ldCmd = "libdeflate-gunzip -c " + part1 + " > /dev/null && libdeflate-gunzip -c " + part2 +
                              " > /dev/null";
    double tl = BestSeconds(3, [&] { return std::system(ldCmd.c_str()) == 0; });
    std::printf("  libdeflate-gunzip of its two members %.3f s   ratio %.2f\n", tl, tq / tl);
    qx::bench::PrintRatio("open a movie (DecompressQXRFile)", "libdeflate-gunzip, 2 members", tq, tl, 0);
  } else {
    std::printf("  (libdeflate-gunzip not installed: no inflate limit)\n");
  }
  std::filesystem::remove(part1);
  std::filesystem::remove(part2);
  std::filesystem::remove(bdm);
  std::filesystem::remove(bdm + ".tsc");
  return 0;
}
