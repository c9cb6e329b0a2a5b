// Frame edits on large movies, each beside its reference in the same run:
//  1. DeleteFrames of 10% of the frames (one range in the middle) beside
//     deleting the same frames one by one (DeleteFrameActions for each
//     frame, then RemoveFrames: one list change per record), at four movie
//     sizes up to 500,000 actions, so that the growth shows;
//  2. 1,000 DeleteAction calls at random frames beside 1,000 erases at the
//     same places of a plain list of the same records (the list change
//     alone), and beside one rebuild of the whole sequence.
// Best of three; QX_BENCH_ACTIONS sets the largest size (default 500000),
// QX_BENCH_SLOW=0 skips the one-by-one reference above 125,000 actions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"

using namespace qx::engine;

namespace {

// A recording-like movie: frames of 1 to 9 records (cursor moves, clicks,
// key presses, small screen images, now and then a cursor shape), most
// frames back to back, some after a pause of a few frames.
std::unique_ptr<ZoMovie> MakeMovie(int32_t actions, uint32_t seed) {
  std::mt19937 rng(seed);
  auto movie = std::make_unique<ZoMovie>();
  ActionList& list = movie->actions();
  list.reserve(static_cast<size_t>(actions));
  auto add = [&](int32_t type, int32_t size, uint32_t delay) -> ActionRecord& {
    auto r = std::make_unique<ActionRecord>(type, size);
    r->SetDelay(delay);
    list.push_back(std::move(r));
    return *list.back();
  };
  ActionRecord& d = add(kMovieDescription, act::MovieDescription::kSize, 0);
  d.Set(act::MovieDescription::ScreenWidth, 1920);
  d.Set(act::MovieDescription::ScreenHeight, 1080);
  ActionRecord& img = add(kScreenImage, act::ScreenImage::kSize, 0);
  img.Set(act::ScreenImage::Width, 1920);
  img.Set(act::ScreenImage::Height, 1080);
  while (static_cast<int32_t>(list.size()) < actions) {
    const uint32_t gap = rng() % 10 < 7 ? 1 : 2 + rng() % 4;
    const int n = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < n && static_cast<int32_t>(list.size()) < actions; ++k) {
      const uint32_t delay = k == 0 ? 40 * gap : 0;
      switch (rng() % 20) {
        case 0: add(kMouseClick, act::MouseClick::kSize, delay); break;
        case 1: add(kKeyPress, act::KeyPress::kSize, delay); break;
        case 2: add(kCursorShape, act::CursorShape::kSize, delay); break;
        case 3:
        case 4: {
          ActionRecord& s = add(kScreenImage, act::ScreenImage::kSize, delay);
          s.Set(act::ScreenImage::Width, 64);
          s.Set(act::ScreenImage::Height, 32);
          break;
        }
        default: add(kCursorPosition, act::CursorPosition::kSize, delay); break;
      }
    }
  }
  return movie;
}

struct Edited {
  std::unique_ptr<ZoMovie> movie;
  std::unique_ptr<ZoFrameManager> fm;
};

Edited Make(int32_t actions) {
  Edited e;
  e.movie = MakeMovie(actions, 7);
  e.fm = std::make_unique<ZoFrameManager>(e.movie.get());
  e.fm->SetFramesPerSec(25);
  return e;
}

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of three runs of `run` on a fresh movie each time.
double Best(int32_t actions, const std::function<void(Edited&)>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    Edited e = Make(actions);
    best = std::min(best, Seconds([&] { run(e); }));
  }
  return best;
}

// The frame-by-frame deletion the one-pass DeleteFrames replaces.
void DeleteOneByOne(ZoFrameManager& fm, int32_t from, int32_t to) {
  fm.StopAllOperations(false);
  for (int32_t i = from; i <= to; ++i) fm.DeleteFrameActions(i);
  fm.RemoveFrames(from, to);
  ZOFRAME_INFO& g = *fm.GetFrame(from);
  const ZOFRAME_INFO& p = *fm.GetFrame(from - 1);
  g.bDummy = g.nEndAction == p.nEndAction;
  g.nFirstAction = g.bDummy ? p.nFirstAction : p.nEndAction;
  fm.AssignDummies(from - 1, from - 1);
  fm.UpdateFramesTextBoxes(from, -1);
  fm.StartAllOperations(false);
}

}  // namespace

int main() {
  const char* env = std::getenv("QX_BENCH_ACTIONS");
  const int32_t largest = env ? std::max(1000, std::atoi(env)) : 500000;
  const char* slowEnv = std::getenv("QX_BENCH_SLOW");
  const bool slow = !slowEnv || std::atoi(slowEnv) != 0;

  std::printf("DeleteFrames of 10%% of the frames (middle range), best of 3\n");
  std::printf("%10s %8s %14s %16s %8s\n", "actions", "frames", "DeleteFrames", "frame by frame", "ratio");
  for (int32_t n : {largest / 8, largest / 4, largest / 2, largest}) {
    Edited probe = Make(n);
    const int32_t frames = probe.fm->GetNumFrames();
    const int32_t from = frames / 2, to = from + frames / 10 - 1;
    const double ours = Best(n, [&](Edited& e) { e.fm->DeleteFrames(from, to); });
    double ref = -1;
    if (slow || n <= 125000) ref = Best(n, [&](Edited& e) { DeleteOneByOne(*e.fm, from, to); });
    if (ref >= 0)
      std::printf("%10d %8d %12.4f s %14.3f s %7.0fx\n", n, frames, ours, ref, ref / ours);
    else
      std::printf("%10d %8d %12.4f s %16s %8s\n", n, frames, ours, "-", "-");
  }

  std::printf("\n1,000 single-action deletes at random frames, best of 3\n");
  std::printf("%10s %14s %14s %8s %16s\n", "actions", "DeleteAction", "list erase", "ratio", "one rebuild");
  for (int32_t n : {largest / 8, largest / 4, largest / 2, largest}) {
    std::vector<std::pair<int32_t, int32_t>> picks;  // (frame, action)
    {
      Edited probe = Make(n);
      std::mt19937 rng(11);
      // Chosen on the changing sequence, so that each pick is a record of
      // a real frame when it is deleted.
      for (int i = 0; i < 1000; ++i) {
        int32_t f = -1;
        while (f < 0) {
          f = probe.fm->FindRealFrame(static_cast<int32_t>(rng() % probe.fm->GetNumFrames()), false);
          if (f >= 0 && probe.fm->GetFrame(f)->NumActions() == 0) f = -1;
        }
        const auto* info = probe.fm->GetFrame(f);
        const int32_t a = info->nFirstAction + static_cast<int32_t>(rng() % info->NumActions());
        picks.push_back({f, a});
        (void)probe.fm->DeleteAction(f, a, false);  // a record that must stay is one of the picks
      }
    }
    const double ours = Best(n, [&](Edited& e) {
      for (auto [f, a] : picks) (void)e.fm->DeleteAction(f, a, false);  // as above
    });
    double erase = 1e30;
    for (int k = 0; k < 3; ++k) {
      std::unique_ptr<ZoMovie> movie = MakeMovie(n, 7);
      ActionList& list = movie->actions();
      erase = std::min(erase, Seconds([&] {
                         for (auto [f, a] : picks)
                           if (static_cast<size_t>(a) < list.size()) list.erase(list.begin() + a);
                       }));
    }
    const double rebuild = Best(n, [&](Edited& e) { e.fm->PrepareSequence(); });
    std::printf("%10d %12.4f s %12.4f s %7.2fx %14.4f s\n", n, ours, erase, ours / erase, rebuild);
  }
  return 0;
}
