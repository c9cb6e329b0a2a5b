// Movie format speed, each beside its reference in the same run:
//  1. run-length decode and encode of 1920 x 1080 images (a desktop-like
//     screen, noise, one solid colour) beside memcpy of the decoded size;
//  2. opening a movie file of about 200 MB (QX_BENCH_MOVIE_MB):
//     DecompressQXRFile in a fresh process, as the player opens a movie
//     (its working file in $TMPDIR, else /tmp, as the player's),
//     beside `gzip -dc < movie > /dev/null` (a fresh process too) and the
//     in-memory inflate of the same data part by zlib (a reused 256 KB
//     output buffer) and by libdeflate (one call per member into a buffer
//     of the whole data, faulted in before the clock starts), both in this
//     process with the file already read. Five runs each (ours and
//     `gzip -dc` one after the other in each), min / median / max; ratios
//     of the medians. Ours also gives its peak resident memory
//     above the process's own before the open.
// The movie is made once under bench/out/format/ (QX_BENCH_MOVIE_MB sets
// its size; 0 skips part 2).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>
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
#include "bench/support/child.h"
#include "bench/support/must.h"
#include "bench/support/ratio.h"
#include "engine/format/actions.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/format/rle.h"
#include "engine/format/screenimage.h"

using namespace qx::engine;
using qx::bench::StatusMB;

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
    qx::bench::Must(DecodeRLEBmp(buf.data(), codedBytes, buf.size() * 4), "DecodeRLEBmp");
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
    qx::bench::Must(WriteActionRecord(actions, md), "WriteActionRecord");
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
      qx::bench::Must(data.Write(hdr.data(), 66) == 66, "the bitmap header");
      qx::bench::Must(data.Write(px.data(), static_cast<int64_t>(coded)) == static_cast<int64_t>(coded), "the bitmap");
      bdmBytes += 66 + static_cast<int64_t>(coded);
      qx::bench::Must(WriteActionRecord(actions, r), "WriteActionRecord");
      length += 40;
      if (frame % 16 == 0) data.GetWrittenSize();
    }
    if (!data.Close() || !actions.Close()) return false;
  }
  return AppendActionsAndTail(path, side, length, static_cast<uint32_t>(bdmBytes));
}

}  // namespace

// The bdm data's size after an inflate by zlib through a reused buffer,
// member after member.
uint64_t InflateZlib(const std::vector<uint8_t>& in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return 0;
  static uint8_t out[256 * 1024];
  uint64_t made = 0;
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    const int r = inflate(&z, Z_NO_FLUSH);
    made += sizeof out - z.avail_out;
    if (r == Z_STREAM_END) {
      if (z.avail_in == 0 || inflateReset(&z) != Z_OK) break;
    } else if (r != Z_OK) {
      break;
    }
  }
  inflateEnd(&z);
  return made;
}

// The same by libdeflate, one call per member into `out`.
uint64_t InflateLibdeflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t inPos = 0, outPos = 0;
  while (d && inPos < in.size()) {
    size_t used = 0, made = 0;
    if (libdeflate_gzip_decompress_ex(d, in.data() + inPos, in.size() - inPos, out.data() + outPos,
                                      out.size() - outPos, &used, &made) != LIBDEFLATE_SUCCESS)
      break;
    inPos += used;
    outPos += made;
  }
  libdeflate_free_decompressor(d);
  return outPos;
}

// In a fresh process: opens the movie as the player does and prints its
// resident memory before the open and its peak after it.
int OpenChildMain(const std::string& movie, const std::string& bdm) {
  const double before = StatusMB("VmRSS");
  if (!DecompressQXRFile(movie, bdm)) return 1;
  std::printf("%.1f %.1f\n", before, StatusMB("VmHWM"));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open") return OpenChildMain(argv[2], argv[3]);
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
  qx::bench::Must(ReadQXRTail(movie, tail), "ReadQXRTail");
  // The working file goes where the player puts it: the temporary folder.
  const char* tmp = std::getenv("TMPDIR");
  std::string bdm = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-format-bench-" + std::to_string(::getpid()) + ".bdm";
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  constexpr int kRuns = 5;
  std::vector<double> ours, oursCpu, oursPeak, oursGrowth, gz, gzPeak, zl, ld;
  // The page cache holds the movie for every side alike.
  qx::bench::RunChild({"cat", movie}, "", "/dev/null");
  for (int run = 0; run < kRuns; ++run) {
    qx::bench::ChildRun o = qx::bench::RunChild({self, "--open", movie, bdm});
    double before = 0, peak = 0;
    if (!o.ok || std::sscanf(o.out.c_str(), "%lf %lf", &before, &peak) != 2) {
      std::fprintf(stderr, "the open failed\n");
      return 1;
    }
    ours.push_back(o.wall);
    oursCpu.push_back(o.cpu);
    oursPeak.push_back(o.peakMB);
    oursGrowth.push_back(peak - before);
    std::filesystem::remove(bdm);
    std::filesystem::remove(bdm + ".tsc");
    qx::bench::ChildRun g = qx::bench::RunChild({"gzip", "-dc"}, movie, "/dev/null");
    if (!g.ok) {
      std::fprintf(stderr, "gzip -dc failed\n");
      return 1;
    }
    gz.push_back(g.wall);
    gzPeak.push_back(g.peakMB);
  }
  // The data part in memory for the two libraries.
  std::vector<uint8_t> part(tail.ActionOffset());
  {
    std::FILE* f = std::fopen(movie.c_str(), "rb");
    if (!f || std::fread(part.data(), 1, part.size(), f) != part.size()) return 1;
    std::fclose(f);
  }
  std::vector<uint8_t> whole(tail.BdmLength());
  std::memset(whole.data(), 0, whole.size());  // faulted in before the clock
  for (int run = 0; run < kRuns; ++run) {
    zl.push_back(BestSeconds(1, [&] { return InflateZlib(part) == tail.BdmLength(); }));
    ld.push_back(BestSeconds(1, [&] { return InflateLibdeflate(part, whole) == tail.BdmLength(); }));
  }
  using qx::bench::SpreadOf;
  using qx::bench::Text;
  const double mo = SpreadOf(ours).median, mg = SpreadOf(gz).median, mz = SpreadOf(zl).median,
               ml = SpreadOf(ld).median;
  std::printf("\nOpening %s (%.0f MB, %.0f MB of bdm data) into %s, %d runs, min / median / max, load %.1f:\n",
              movie.c_str(), FileSize(movie) / 1e6, tail.BdmLength() / 1e6, bdm.c_str(), kRuns,
              qx::bench::LoadAverage());
  std::printf("  DecompressQXRFile, fresh process  %s s, CPU %s s, peak %s MB (%s MB above the process before)\n",
              Text(SpreadOf(ours)).c_str(), Text(SpreadOf(oursCpu)).c_str(), Text(SpreadOf(oursPeak), "%.0f").c_str(),
              Text(SpreadOf(oursGrowth), "%.0f").c_str());
  std::printf("  gzip -dc > /dev/null               %s s, peak %s MB\n", Text(SpreadOf(gz)).c_str(),
              Text(SpreadOf(gzPeak), "%.0f").c_str());
  std::printf("  zlib inflate in memory             %s s\n", Text(SpreadOf(zl)).c_str());
  std::printf("  libdeflate in memory               %s s\n", Text(SpreadOf(ld)).c_str());
  std::printf("  ratios of the medians: gzip -dc %.2f (goal <= 1.0), zlib %.2f, libdeflate %.2f\n", mo / mg,
              mo / mz, mo / ml);
  qx::bench::PrintRatio("open a movie (fresh process)", "gzip -dc", mo, mg, 1.0);
  qx::bench::PrintRatio("open a movie (fresh process)", "zlib inflate in memory", mo, mz, 0);
  qx::bench::PrintRatio("open a movie (fresh process)", "libdeflate in memory", mo, ml, 0);
  qx::bench::PrintRatio("open a movie: peak MB above the process", "100 MB", SpreadOf(oursGrowth).max, 100, 1.0);
  std::filesystem::remove(bdm);
  std::filesystem::remove(bdm + ".tsc");
  return 0;
}
