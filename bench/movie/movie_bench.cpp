// Movie model speed, each beside its reference in the same run:
//  1. ZoMovie::LoadMovie of an action stream of 1,000,000 mixed records
//     (QX_BENCH_RECORDS) beside `zcat stream > /dev/null`, as the first load
//     of a process (cold) and as a later one (warm), each in a fresh
//     process; five rounds of cold, warm and zcat one after the other, so a
//     change of the machine's load hits every side alike; min / median /
//     max, page cache warm. Then the same stream with ten times the records
//     (QX_BENCH_RECORDS_LONG) in the same run, and the open as the player
//     does it (DecompressQXRFile and LoadMovie, a fresh process) of a movie
//     with each stream: load and open stay linear in the length.
//     QX_BENCH_LOAD_ONLY stops after it;
//  2. an actions-only save (one delay changed) of a movie with 2 MB of bdm
//     data and of one of about 200 MB (QX_BENCH_MOVIE_MB), both with the
//     same 100,000 records: the save time must not grow with the data.
// Files are made under bench/out/movie/.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "bench/support/must.h"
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
  qx::bench::Must(WriteActionRecord(gz, md), "WriteActionRecord");
  uint64_t length = 0;
  for (int64_t i = 0; i < count; ++i) {
    ActionRecord r = MixedRecord(rng, dataBytes);
    length += r.Delay();
    qx::bench::Must(WriteActionRecord(gz, r), "WriteActionRecord");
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
      qx::bench::Must(data.Write(block.data(), static_cast<int64_t>(n)) == static_cast<int64_t>(n), "the data");
      left -= n;
    }
    if (!data.Close()) return false;
  }
  const uint64_t length = WriteStream(path + ".tsc", records, dataBytes, "wb6");
  return AppendActionsAndTail(path, path + ".tsc", length, dataBytes);
}

// In a fresh process (this program again, not a fork, which would share
// this one's memory): loads `loads` times and prints the last load's time.
// With an open, the movie file is first decompressed into a working file,
// as the player opens it, and the time is that of both.
int LoadChildMain(const std::string& file, int64_t n, int loads, bool open) {
  double s = -1;
  const std::string work = file + ".work.bdm";
  for (int i = 0; i < loads; ++i) {
    ZoMovie movie;
    auto t0 = Clock::now();
    if (open && !DecompressQXRFile(file, work)) {
      std::fprintf(stderr, "the open of %s failed\n", file.c_str());
      return 1;
    }
    const int r = movie.LoadMovie(open ? work : file, "", nullptr);
    s = Since(t0);
    if (r != 0 || movie.Count() != n + 1) {
      std::fprintf(stderr, "load failed: %d, %d records\n", r, movie.Count());
      return 1;
    }
  }
  if (open) {
    std::filesystem::remove(work);
    std::filesystem::remove(work + ".tsc");
  }
  std::printf("%.6f\n", s);
  return 0;
}

// The seconds of one fresh process (see LoadChildMain); -1 when it fails.
double LoadInChild(const std::string& file, int64_t n, int loads, bool open = false) {
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
  const qx::bench::ChildRun r =
      qx::bench::RunChild({self, open ? "--open-child" : "--load-child", file, std::to_string(n), std::to_string(loads)});
  double s = -1;
  if (!r.ok || std::sscanf(r.out.c_str(), "%lf", &s) != 1) return -1;
  return s;
}

// A movie file of `dataBytes` of data and a copy of `stream` as its actions.
bool MovieWithStream(const std::string& path, uint32_t dataBytes, const std::string& stream, uint64_t length) {
  {
    TgzStream data(path, "wb1", 1600000);
    std::vector<uint32_t> block(1 << 18, 0x00336699u);
    for (uint64_t left = dataBytes; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, block.size() * 4);
      qx::bench::Must(data.Write(block.data(), static_cast<int64_t>(n)) == static_cast<int64_t>(n), "the data");
      left -= n;
    }
    if (!data.Close()) return false;
  }
  std::error_code ec;
  std::filesystem::copy_file(stream, path + ".tsc", std::filesystem::copy_options::overwrite_existing, ec);
  return !ec && AppendActionsAndTail(path, path + ".tsc", length, dataBytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "--load-child" || std::string(argv[1]) == "--open-child"))
    return LoadChildMain(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), std::string(argv[1]) == "--open-child");
  const std::string dir = "bench/out/movie";
  std::filesystem::create_directories(dir);
  setenv("TMPDIR", dir.c_str(), 1);
  using qx::bench::SpreadOf;
  using qx::bench::Text;
  constexpr int kRounds = 5;

  // ---- 1. loading
  const int64_t n = EnvInt("QX_BENCH_RECORDS", 1000000);
  const std::string bdm = dir + "/load.bdm";
  { std::FILE* f = std::fopen(bdm.c_str(), "wb"); if (f) std::fclose(f); }
  const uint64_t length = WriteStream(bdm + ".tsc", n, 100000000, "wb6");
  std::printf("action stream: %lld records + description, %.1f MB compressed\n", static_cast<long long>(n),
              FileSize(bdm + ".tsc") / 1e6);
  // Cold: the first load in a fresh process, as opening a movie is; every
  // page the records take is new. Warm: a later load in the same process,
  // as a reload or the next movie of the editor, the record memory of the
  // last one kept. Each in a fresh process of its own.
  std::vector<double> colds, warms, zcats;
  qx::bench::RunChild({"cat", bdm + ".tsc"}, "", "/dev/null");  // in the page cache for every side
  for (int round = 0; round < kRounds; ++round) {
    colds.push_back(LoadInChild(bdm, n, 1));
    warms.push_back(LoadInChild(bdm, n, 4));
    const qx::bench::ChildRun z = qx::bench::RunChild({"zcat", bdm + ".tsc"}, "", "/dev/null");
    if (colds.back() < 0 || warms.back() < 0 || !z.ok) return 1;
    zcats.push_back(z.wall);
  }
  const double cold = SpreadOf(colds).median, warm = SpreadOf(warms).median, zcat = SpreadOf(zcats).median;
  std::printf("%d rounds, min / median / max, load %.1f: LoadMovie cold (first load in a process) %s s, warm (a later "
              "load) %s s, zcat %s s; ratios of the medians: cold %.2f, warm %.2f\n",
              kRounds, qx::bench::LoadAverage(), Text(SpreadOf(colds)).c_str(), Text(SpreadOf(warms)).c_str(),
              Text(SpreadOf(zcats)).c_str(), cold / zcat, warm / zcat);
  qx::bench::PrintRatio("LoadMovie 1M actions, first in its process", "zcat", cold, zcat, 0.9);
  qx::bench::PrintRatio("LoadMovie 1M actions, a later load", "zcat", warm, zcat, 0.9);
  // Linear in the length: ten times the records, in the same run, the
  // load alone and the open as the player does it (a small data part, so
  // the actions weigh).
  const int64_t n10 = EnvInt("QX_BENCH_RECORDS_LONG", 10 * n);
  if (n10 > 0) {
    const std::string bdm10 = dir + "/load10.bdm";
    { std::FILE* f = std::fopen(bdm10.c_str(), "wb"); if (f) std::fclose(f); }
    const uint64_t length10 = WriteStream(bdm10 + ".tsc", n10, 100000000, "wb6");
    const std::string movie = dir + "/open.qxr", movie10 = dir + "/open10.qxr";
    if (!MovieWithStream(movie, 20u << 20, bdm + ".tsc", length) ||
        !MovieWithStream(movie10, 20u << 20, bdm10 + ".tsc", length10))
      return 1;
    // The 1x load again in these rounds, so both lengths meet the same
    // state of the machine's memory.
    std::vector<double> colds1, colds10, opens, opens10;
    qx::bench::RunChild({"cat", bdm10 + ".tsc", movie, movie10}, "", "/dev/null");
    for (int round = 0; round < kRounds; ++round) {
      colds1.push_back(LoadInChild(bdm, n, 1));
      colds10.push_back(LoadInChild(bdm10, n10, 1));
      opens.push_back(LoadInChild(movie, n, 1, true));
      opens10.push_back(LoadInChild(movie10, n10, 1, true));
      if (colds1.back() < 0 || colds10.back() < 0 || opens.back() < 0 || opens10.back() < 0) return 1;
    }
    const double cold1 = SpreadOf(colds1).median, cold10 = SpreadOf(colds10).median, open = SpreadOf(opens).median,
                 open10 = SpreadOf(opens10).median;
    const double x = double(n10) / n;
    std::printf("%d rounds, load %.1f: LoadMovie cold of %lld records %s s, of %lld records %s s: %.2f times the "
                "time for %.0f times the records\n",
                kRounds, qx::bench::LoadAverage(), static_cast<long long>(n), Text(SpreadOf(colds1)).c_str(),
                static_cast<long long>(n10), Text(SpreadOf(colds10)).c_str(), cold10 / cold1, x);
    std::printf("  open as the player does (DecompressQXRFile + LoadMovie), 20 MB of data: %lld records %s s, %lld "
                "records %s s: %.2f times\n",
                static_cast<long long>(n), Text(SpreadOf(opens)).c_str(), static_cast<long long>(n10),
                Text(SpreadOf(opens10)).c_str(), open10 / open);
    qx::bench::PrintRatio("LoadMovie, 10x the records, first in its process", "10x the time of 1x", cold10,
                          cold1 * x, 1.1);
    qx::bench::PrintRatio("open a movie, 10x the records, fresh process", "10x the time of 1x", open10, open * x, 1.1);
    for (const std::string& f : {bdm10, bdm10 + ".tsc", movie, movie10}) std::filesystem::remove(f);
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
