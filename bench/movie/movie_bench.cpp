// Movie model speed, each beside its reference in the same run:
//  1. ZoMovie::LoadMovie of an action stream of 1,000,000 mixed records
//     (QX_BENCH_RECORDS) beside `zcat stream > /dev/null` (three runs,
//     min / median / max, page cache warm), as the first load of a process
//     (cold) and as a later one (warm), each in a fresh process, and the
//     cold load of ten times the records (QX_BENCH_RECORDS_LONG) in the same
//     run: the load stays linear in the length; QX_BENCH_LOAD_ONLY stops
//     after it;
//  2. an actions-only save (one delay changed) of a movie with 2 MB of bdm
//     data and of one of about 200 MB (QX_BENCH_MOVIE_MB), both with the
//     same 100,000 records: the save time must not grow with the data.
// Files are made under bench/out/movie/.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/best_of.h"
#include "bench/support/child.h"
#include "bench/support/ratio.h"
#include "engine/format/actions.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/movie/zomovie.h"

using namespace qx::engine;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int64_t FileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t EnvInt(const char* name, int64_t def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : def;
}

// A recording's mix: mostly cursor moves, then images, clicks, keys, fills,
// shifts and application text; offsets spread over `dataBytes`.
ActionRecord MixedRecord(std::mt19937& rng, uint32_t dataBytes) {
  const uint32_t k = rng() % 1000;
  ActionRecord r;
  if (k < 500) {
    r = ActionRecord::Make(kCursorPosition);
    r.Set(act::CursorPosition::X, static_cast<int32_t>(rng() % 1920));
    r.Set(act::CursorPosition::Y, static_cast<int32_t>(rng() % 1080));
  } else if (k < 650) {
    r = ActionRecord::Make(kScreenImage);
    r.Set(act::ScreenImage::Width, 100);
    r.Set(act::ScreenImage::Height, 50);
    r.Set(act::ScreenImage::Coded, 1);
    r.Set(act::ScreenImage::DataOffset, rng() % (dataBytes - 1000));
    r.Set(act::ScreenImage::DataSize, 900u);
  } else if (k < 750) {
    r = ActionRecord::Make(kMouseClick);
    r.Set(act::MouseClick::Message, 513u + rng() % 2);
  } else if (k < 850) {
    r = ActionRecord::Make(kKeyPress);
    r.Set(act::KeyPress::Char, static_cast<uint16_t>('a' + rng() % 26));
  } else if (k < 900) {
    r = ActionRecord::Make(kRectangle);
    r.Set(act::Rectangle::Width, 30);
    r.Set(act::Rectangle::Height, 20);
  } else if (k < 950) {
    r = ActionRecord::Make(kShiftImage);
    r.Set(act::ShiftImage::Right, 200);
    r.Set(act::ShiftImage::Bottom, 100);
  } else if (k < 999) {
    r = ActionRecord::Make(kTextOut);
    r.SetTextOutChars(u"File  Edit  View  Help");
  } else {
    r = ActionRecord::Make(kBookmark);
    r.SetString(act::Bookmark::Text, "marker");
  }
  r.SetDelay(rng() % 4 == 0 ? rng() % 80 : 0);
  return r;
}

// Writes the action stream: a Movie Description, then `count` records.
uint64_t WriteStream(const std::string& file, int64_t count, uint32_t dataBytes, const char* mode) {
  std::mt19937 rng(7);
  TgzStream gz(file, mode, 1600000);
  ActionRecord md = ActionRecord::Make(kMovieDescription);
  md.Set(act::MovieDescription::ScreenWidth, 1920);
  md.Set(act::MovieDescription::ScreenHeight, 1080);
  md.Set(act::MovieDescription::ColourDepth, 32);
  md.Set(act::MovieDescription::Version, kMovieFormatVersion);
  WriteActionRecord(gz, md);
  uint64_t length = 0;
  for (int64_t i = 0; i < count; ++i) {
    ActionRecord r = MixedRecord(rng, dataBytes);
    length += r.Delay();
    WriteActionRecord(gz, r);
  }
  if (!gz.Close()) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(1);
  }
  return length;
}

// A movie file whose data part holds `dataBytes` of screen-like bytes.
bool MakeMovie(const std::string& path, uint32_t dataBytes, int64_t records) {
  {
    TgzStream data(path, "wb1", 1600000);
    std::mt19937 rng(3);
    std::vector<uint32_t> block(1 << 18);
    uint64_t left = dataBytes;
    while (left > 0) {
      for (auto& v : block) v = (rng() % 8 == 0) ? 0x00336699u : rng();  // mostly noise: a file as large as its data
      const uint64_t n = std::min<uint64_t>(left, block.size() * 4);
      data.Write(block.data(), static_cast<int64_t>(n));
      left -= n;
    }
    if (!data.Close()) return false;
  }
  const uint64_t length = WriteStream(path + ".tsc", records, dataBytes, "wb6");
  return AppendActionsAndTail(path, path + ".tsc", length, dataBytes);
}

// In a fresh process (this program again, not a fork, which would share
// this one's memory): loads `loads` times and prints the last load's time.
int LoadChildMain(const std::string& bdm, int64_t n, int loads) {
  double s = -1;
  for (int i = 0; i < loads; ++i) {
    ZoMovie movie;
    auto t0 = Clock::now();
    const int r = movie.LoadMovie(bdm, "", nullptr);
    s = Since(t0);
    if (r != 0 || movie.Count() != n + 1) {
      std::fprintf(stderr, "load failed: %d, %d records\n", r, movie.Count());
      return 1;
    }
  }
  std::printf("%.6f\n", s);
  return 0;
}

// The times of `rounds` fresh processes (see LoadChildMain); empty when one fails.
std::vector<double> LoadInChild(const std::string& bdm, int64_t n, int loads, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --load-child '" + bdm + "' " +
                            std::to_string(n) + " " + std::to_string(loads);
    FILE* p = ::popen(cmd.c_str(), "r");
    double s = -1;
    if (!p || std::fscanf(p, "%lf", &s) != 1) s = -1;
    if (p && ::pclose(p) != 0) s = -1;
    if (s < 0) return {};
    times.push_back(s);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--load-child")
    return LoadChildMain(argv[2], std::atoll(argv[3]), std::atoi(argv[4]));
  const std::string dir = "bench/out/movie";
  std::filesystem::create_directories(dir);
  setenv("TMPDIR", dir.c_str(), 1);

  // ---- 1. loading
  const int64_t n = EnvInt("QX_BENCH_RECORDS", 1000000);
  const std::string bdm = dir + "/load.bdm";
  { std::FILE* f = std::fopen(bdm.c_str(), "wb"); if (f) std::fclose(f); }
  WriteStream(bdm + ".tsc", n, 100000000, "wb6");
  std::printf("action stream: %lld records + description, %.1f MB compressed\n", static_cast<long long>(n),
              FileSize(bdm + ".tsc") / 1e6);
  // Cold: the first load in a fresh process, as opening a movie is; every
  // page the records take is new. Warm: a later load in the same process,
  // as a reload or the next movie of the editor, the record memory of the
  // last one kept. Each in a fresh process of its own.
  const std::vector<double> colds = LoadInChild(bdm, n, 1, 3), warms = LoadInChild(bdm, n, 4, 3);
  if (colds.empty() || warms.empty()) return 1;
  std::vector<double> zcats;
  for (int run = 0; run < 3; ++run)
    zcats.push_back(qx::bench::BestSeconds(1, [&] { return std::system(("zcat '" + bdm + ".tsc' > /dev/null").c_str()) == 0; }));
  using qx::bench::SpreadOf;
  using qx::bench::Text;
  const double cold = SpreadOf(colds).median, warm = SpreadOf(warms).median, zcat = SpreadOf(zcats).median;
  std::printf("3 runs, min / median / max, load %.1f: LoadMovie cold (first load in a process) %s s, warm (a later "
              "load) %s s, zcat %s s; ratios of the medians: cold %.2f, warm %.2f\n",
              qx::bench::LoadAverage(), Text(SpreadOf(colds)).c_str(), Text(SpreadOf(warms)).c_str(),
              Text(SpreadOf(zcats)).c_str(), cold / zcat, warm / zcat);
  qx::bench::PrintRatio("LoadMovie 1M actions, first in its process", "zcat", cold, zcat, 0.9);
  qx::bench::PrintRatio("LoadMovie 1M actions, a later load", "zcat", warm, zcat, 0.9);
  // Linear in the length: ten times the records, in the same run.
  const int64_t n10 = EnvInt("QX_BENCH_RECORDS_LONG", 10 * n);
  if (n10 > 0) {
    const std::string bdm10 = dir + "/load10.bdm";
    { std::FILE* f = std::fopen(bdm10.c_str(), "wb"); if (f) std::fclose(f); }
    WriteStream(bdm10 + ".tsc", n10, 100000000, "wb6");
    const std::vector<double> colds10 = LoadInChild(bdm10, n10, 1, 3);
    if (colds10.empty()) return 1;
    const double cold10 = SpreadOf(colds10).median;
    std::printf("LoadMovie cold of %lld records %.3f s: %.2f times the time of %lld records for %.0f times the "
                "records\n",
                static_cast<long long>(n10), cold10, cold10 / cold, static_cast<long long>(n), double(n10) / n);
    qx::bench::PrintRatio("LoadMovie, 10x the records, first in its process", "10x the time of 1x", cold10,
                          cold * double(n10) / n, 1.1);
    std::filesystem::remove(bdm10 + ".tsc");
    std::filesystem::remove(bdm10);
  }
  if (std::getenv("QX_BENCH_LOAD_ONLY")) return 0;

  // ---- 2. actions-only saves
  const int64_t records = 100000;
  const uint32_t small = 2u << 20;
  const uint32_t large = static_cast<uint32_t>(EnvInt("QX_BENCH_MOVIE_MB", 200) << 20);
  double times[2];
  int64_t sizes[2];
  int i = 0;
  for (uint32_t dataBytes : {small, large}) {
    const std::string movieFile = dir + "/save" + std::to_string(i) + ".qxr";
    const std::string work = dir + "/save" + std::to_string(i) + ".bdm";
    if (!MakeMovie(movieFile, dataBytes, records) || !DecompressQXRFile(movieFile, work)) return 1;
    ZoMovie movie;
    if (movie.LoadMovie(work, "", nullptr) != 0) return 1;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
      movie.SetActionDelay(5, 10 + run);
      auto t0 = Clock::now();
      if (!movie.SaveMovie(movieFile + ".tsc", movieFile, "", false)) return 1;
      best = std::min(best, Since(t0));
    }
    sizes[i] = FileSize(movieFile);
    times[i] = best;
    std::printf("actions-only save, %lld records, movie file %.1f MB (bdm data %.1f MB): %.3f s\n",
                static_cast<long long>(records), sizes[i] / 1e6, dataBytes / 1e6, best);
    ++i;
  }
  std::printf("save time ratio large/small %.2f for a data ratio of %.0f\n", times[1] / times[0],
              static_cast<double>(large) / small);
  qx::bench::PrintRatio("actions-only save of a large movie", "the same save of a 2 MB movie", times[1], times[0], 0);
  return 0;
}
