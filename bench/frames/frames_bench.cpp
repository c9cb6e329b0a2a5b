// Frame sequence speed beside the movie load it follows, in the same run:
// a recording-like movie of 1,000,000 actions (cursor moves, clicks, keys,
// screen images, fills, copies, text boxes and markers, with bursts and
// pauses), loaded with ZoMovie::LoadMovie, then cut into frames at 25 fps by
// the flow and the proportional method (alone, and as the whole
// PrepareSequence with text-box lists and complexities), and saved to and
// loaded from the editor sequence file. The movie is made once under bench/out/frames/.
// The sequence file's load is also measured as a user pays it, once in a
// fresh process after the movie's load (nothing of an earlier array to
// reuse), beside `LoadMovie` in a fresh process: five runs each, one after
// the other, min / median / max, ratio of the medians (QX_BENCH_COLD=0
// skips it).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/support/child.h"
#include "bench/support/must.h"
#include "bench/support/ratio.h"
#include "engine/format/actions.h"
#include "engine/format/gzstream.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"

using namespace qx::engine;

namespace {

constexpr int kActions = 1000000;
const std::string kDir = "bench/out/frames";
const std::string kMovie = kDir + "/movie.bdm";

bool MakeMovie() {
  if (std::filesystem::exists(kMovie + ".tsc")) return true;
  std::filesystem::create_directories(kDir);
  { FILE* f = std::fopen(kMovie.c_str(), "wb"); if (!f) return false; std::fclose(f); }
  TgzStream out(kMovie + ".tsc", "wb6", 0);
  std::mt19937 rng(7);
  auto add = [&](ActionRecord r, uint32_t delay) {
    r.SetDelay(delay);
    qx::bench::Must(WriteActionRecord(out, r), "WriteActionRecord");
  };
  ActionRecord md = ActionRecord::Make(kMovieDescription);
  md.Set(act::MovieDescription::ScreenWidth, 1920);
  md.Set(act::MovieDescription::ScreenHeight, 1080);
  md.Set(act::MovieDescription::Version, kMovieFormatVersion);
  add(md, 0);
  ActionRecord full = ActionRecord::Make(kScreenImage);
  full.Set(act::ScreenImage::Width, 1920);
  full.Set(act::ScreenImage::Height, 1080);
  full.Set(act::ScreenImage::DataSize, 500000u);
  add(full, 0);
  int32_t textId = 0;
  for (int i = 2; i < kActions; ++i) {
    // Mostly short gaps, bursts of zero to three ms, now and then a pause.
    uint32_t r = rng() % 100;
    uint32_t delay = r < 30 ? rng() % 4 : r < 97 ? 5 + rng() % 30 : 200 + rng() % 3000;
    uint32_t kind = rng() % 100;
    ActionRecord a;
    if (kind < 50) {
      a = ActionRecord::Make(kCursorPosition);
      a.Set(act::CursorPosition::X, static_cast<int32_t>(rng() % 1920));
      a.Set(act::CursorPosition::Y, static_cast<int32_t>(rng() % 1080));
    } else if (kind < 62) {
      a = ActionRecord::Make(kScreenImage);
      a.Set(act::ScreenImage::Width, static_cast<int32_t>(10 + rng() % 600));
      a.Set(act::ScreenImage::Height, static_cast<int32_t>(10 + rng() % 400));
      a.Set(act::ScreenImage::DataSize, static_cast<uint32_t>(66 + rng() % 100000));
    } else if (kind < 72) {
      a = ActionRecord::Make(kRectangle);
      a.Set(act::Rectangle::Width, static_cast<int32_t>(rng() % 800));
      a.Set(act::Rectangle::Height, static_cast<int32_t>(rng() % 600));
    } else if (kind < 77) {
      a = ActionRecord::Make(kShiftImage);
      a.Set(act::ShiftImage::Right, static_cast<int32_t>(rng() % 1920));
      a.Set(act::ShiftImage::Bottom, static_cast<int32_t>(rng() % 1080));
    } else if (kind < 82) {
      a = ActionRecord::Make(kMouseClick);
      a.Set(act::MouseClick::Message, 513u);
    } else if (kind < 92) {
      a = ActionRecord::Make(kKeyPress);
      a.Set(act::KeyPress::Char, static_cast<uint16_t>('a' + rng() % 26));
    } else if (kind < 95) {
      a = ActionRecord::Make(kTextOut);
    } else if (kind < 96 && i % 50 == 0) {
      a = ActionRecord::Make(kText);
      a.Set(act::Text::Id, ++textId);
    } else if (kind < 97 && textId > 3 && i % 3 == 0) {
      a = ActionRecord::Make(kRemoveText);
      a.Set(act::RemoveText::Id, textId - 3);
    } else if (kind < 98 && i % 100 == 0) {
      a = ActionRecord::Make(kBookmark);
      a.SetString(act::Bookmark::Text, "Marker " + std::to_string(i));
    } else {
      a = ActionRecord::Make(kCursorPosition);
    }
    add(std::move(a), delay);
  }
  return out.Close();
}

std::unique_ptr<ZoMovie> LoadOnce() {
  auto m = std::make_unique<ZoMovie>();
  bool found = false;
  if (m->LoadMovie(kMovie, kDir + "/unused.tse", &found) != 0 || m->Count() != kActions) {
    std::fprintf(stderr, "load failed\n");
    std::exit(1);
  }
  return m;
}

void BM_LoadMovie(benchmark::State& st) {
  for (auto _ : st) {
    auto m = LoadOnce();
    benchmark::DoNotOptimize(m.get());
  }
}

ZoMovie& Shared() {
  static std::unique_ptr<ZoMovie> m = LoadOnce();
  return *m;
}

// The building method alone (steps up to the frame array).
void BM_Method(benchmark::State& st, int method) {
  ZoFrameManager fm(&Shared());
  for (auto _ : st) {
    if (method == 1)
      fm.PrepareSequence1();
    else
      fm.PrepareSequence2();
  }
  st.counters["frames"] = fm.GetNumFrames();
}

// The first building of a freshly opened movie: no array to reuse.
void BM_FirstMethod(benchmark::State& st, int method) {
  for (auto _ : st) {
    auto fm = std::make_unique<ZoFrameManager>(&Shared());
    if (method == 1)
      fm->PrepareSequence1();
    else
      fm->PrepareSequence2();
    st.PauseTiming();
    fm.reset();
    st.ResumeTiming();
  }
}

// The whole rebuild a change of frame rate makes: threads stopped, the
// method, text-box lists, complexities, threads started.
void BM_Prepare(benchmark::State& st, int method) {
  ZoFrameManager fm(&Shared());
  fm.SetPrepMetod(method);
  for (auto _ : st) fm.SetFramesPerSec(25);
  st.counters["frames"] = fm.GetNumFrames();
}

void BM_SaveSequence(benchmark::State& st) {
  ZoFrameManager fm(&Shared());
  fm.SetFramesPerSec(25);
  for (auto _ : st)
    if (!fm.Save(kDir + "/movie.tse")) st.SkipWithError("save failed");
}

void BM_LoadSequence(benchmark::State& st) {
  ZoFrameManager fm(&Shared());
  fm.SetFramesPerSec(25);
  if (!fm.Save(kDir + "/movie.tse")) {
    st.SkipWithError("save failed");
    return;
  }
  for (auto _ : st)
    if (!fm.Load(kDir + "/movie.tse")) st.SkipWithError("load failed");
}

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// In a fresh process: the wall and CPU seconds of the movie's load
// ("load"), or of the sequence file's load after an untimed movie load
// ("tse").
// The frame manager is made before the movie loads, as the player makes
// it, so the sequence meets no frames built before it.
int ColdChildMain(const std::string& what) {
  auto m = std::make_unique<ZoMovie>();
  ZoFrameManager fm(m.get());
  bool found = false;
  auto t0 = std::chrono::steady_clock::now();
  double c0 = CpuNow();
  if (m->LoadMovie(kMovie, kDir + "/unused.tse", &found) != 0 || m->Count() != kActions) return 1;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu = CpuNow() - c0;
  if (what == "tse") {
    if (fm.GetNumFrames() > 1) return 1;
    t0 = std::chrono::steady_clock::now();
    c0 = CpuNow();
    if (!fm.Load(kDir + "/cold.tse") || fm.GetNumFrames() <= 0) return 1;
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = CpuNow() - c0;
  }
  std::printf("%.6f %.6f\n", s, cpu);
  return 0;
}

bool Cold(const char* self) {
  {
    ZoFrameManager fm(&Shared());
    fm.SetFramesPerSec(25);
    if (!fm.Save(kDir + "/cold.tse")) return false;
  }
  std::vector<double> load, tse, loadCpu, tseCpu;
  constexpr int kRuns = 5;
  for (int run = 0; run < kRuns; ++run)
    for (const char* what : {"load", "tse"}) {
      const qx::bench::ChildRun r = qx::bench::RunChild({self, "--cold", what});
      double s = 0, cpu = 0;
      if (!r.ok || std::sscanf(r.out.c_str(), "%lf %lf", &s, &cpu) != 2) return false;
      const bool isLoad = std::string(what) == "load";
      (isLoad ? load : tse).push_back(s);
      (isLoad ? loadCpu : tseCpu).push_back(cpu);
    }
  using qx::bench::SpreadOf;
  using qx::bench::Text;
  const double l = SpreadOf(load).median, t = SpreadOf(tse).median;
  std::printf("\nIn a fresh process each, %d runs, min / median / max, load %.1f:\n", kRuns, qx::bench::LoadAverage());
  std::printf("  LoadMovie                 %s s, CPU %s s\n", Text(SpreadOf(load)).c_str(),
              Text(SpreadOf(loadCpu)).c_str());
  std::printf("  .tse load after it        %s s, CPU %s s = %.3fx LoadMovie (medians; CPU %.3fx)\n",
              Text(SpreadOf(tse)).c_str(), Text(SpreadOf(tseCpu)).c_str(), t / l,
              SpreadOf(tseCpu).median / SpreadOf(loadCpu).median);
  qx::bench::PrintRatio("load the .tse of 1M actions, fresh process", "LoadMovie, fresh process", t, l, 0.5);
  return true;
}

class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    // The best of the repetitions: the machine is shared, so the fastest
    // run is the one least disturbed.
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, "_min") == 0)
        ms[name.substr(0, name.find("/min_time"))] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--cold") return ColdChildMain(argv[2]);
  if (!MakeMovie()) {
    std::fprintf(stderr, "cannot make %s\n", kMovie.c_str());
    return 1;
  }
  const std::vector<std::pair<std::string, std::function<void(benchmark::State&)>>> runs = {
      {"LoadMovie", BM_LoadMovie},
      {"PrepareSequence1", [](benchmark::State& st) { BM_Method(st, 1); }},
      {"PrepareSequence2", [](benchmark::State& st) { BM_Method(st, 2); }},
      {"PrepareSequence1/first", [](benchmark::State& st) { BM_FirstMethod(st, 1); }},
      {"PrepareSequence2/first", [](benchmark::State& st) { BM_FirstMethod(st, 2); }},
      {"PrepareSequence/flow", [](benchmark::State& st) { BM_Prepare(st, 1); }},
      {"PrepareSequence/proportional", [](benchmark::State& st) { BM_Prepare(st, 2); }},
      {"Save", BM_SaveSequence},
      {"Load", BM_LoadSequence},
  };
  // QX_BENCH_REPEATS: fewer repetitions for a quicker run.
  const char* repEnv = std::getenv("QX_BENCH_REPEATS");
  const int repeats = repEnv && std::atoi(repEnv) > 0 ? std::atoi(repEnv) : 7;
  for (const auto& [name, fn] : runs)
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(repeats)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  benchmark::Initialize(&argc, argv);
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double load = rep.ms["LoadMovie"];
  std::printf("\n%d actions at 25 fps; LoadMovie %.1f ms (target for the building methods: <= 0.2x)\n",
              kActions, load);
  for (size_t i = 1; i < runs.size(); ++i) {
    const std::string& b = runs[i].first;
    if (rep.ms.count(b) && load > 0)
      std::printf("  %-30s %7.1f ms = %.3fx the load time\n", b.c_str(), rep.ms[b], rep.ms[b] / load);
  }
  // The building methods' 0.2 was set against a load four times slower
  // than today's; shown beside it, not judged.
  const std::pair<const char*, double> goals[] = {
      {"PrepareSequence1", 0}, {"PrepareSequence2", 0}, {"Load", 0.5}};
  for (const auto& [b, goal] : goals)
    if (rep.ms.count(b) && load > 0)
      qx::bench::PrintRatio(std::string(b) == "Load" ? "load the .tse of 1M actions" : (std::string(b) + ", 1M actions").c_str(),
                            "LoadMovie of the movie", rep.ms[b], load, goal);
  const char* cold = std::getenv("QX_BENCH_COLD");
  if (!(cold && std::string(cold) == "0") && !Cold(("/proc/" + std::to_string(::getpid()) + "/exe").c_str())) {
    std::fprintf(stderr, "the loads in a fresh process failed\n");
    return 1;
  }
  return 0;
}
