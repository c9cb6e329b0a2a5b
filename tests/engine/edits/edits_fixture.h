#pragma once
// Movies laid out frame by frame for the edit tests: each real frame holds
// the records given, the next real frame follows `gap` frames later (the
// frames between are dummies), at 25 frames per second (40 ms a frame).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "tests/support/engine/frames/frame_invariants.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace qx::test {

// One row of a frame table: dummy flag and range.
struct Row {
  bool dummy;
  int32_t first, end;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << (r.dummy ? "D" : "R") << "[" << r.first << "," << r.end << ")";
  }
};
constexpr bool kReal = false, kDummy = true;

inline std::vector<Row> Rows(const engine::ZoFrameManager& fm) {
  std::vector<Row> rows;
  for (int32_t i = 0; i < fm.GetNumFrames(); ++i) {
    const auto* f = fm.GetFrame(i);
    rows.push_back({f->bDummy != 0, f->nFirstAction, f->nEndAction});
  }
  return rows;
}

// What every edit must leave: a consistent sequence and both drawing
// threads running again (every stop matched by a start).
inline ::testing::AssertionResult EditValid(const engine::ZoFrameManager& fm) {
  auto* buffer = dynamic_cast<engine::ZoIdleBufferThread*>(fm.GetBufferManager());
  auto* cache = dynamic_cast<engine::ZoIdleCacheThread*>(fm.GetCacheManager());
  if (buffer && buffer->StopCount() != 0)
    return ::testing::AssertionFailure() << "buffer thread left stopped " << buffer->StopCount() << " times";
  if (cache && cache->StopCount() != 0)
    return ::testing::AssertionFailure() << "cache thread left stopped " << cache->StopCount() << " times";
  return FramesValid(fm, {.built = false, .textOrder = false});
}

// Movie time in ms of every record, by identity.
inline std::map<const engine::ActionRecord*, int64_t> Times(const engine::ZoMovie& m) {
  std::map<const engine::ActionRecord*, int64_t> t;
  int64_t sum = 0;
  for (const auto& r : m.actions()) t[r.get()] = sum += r->Delay();
  return t;
}

inline int64_t Length(const engine::ZoMovie& m) {
  int64_t sum = 0;
  for (const auto& r : m.actions()) sum += r->Delay();
  return sum;
}

// Records still present keep their movie time, shifted by `by` ms from
// the record `from` on (in list order).
inline ::testing::AssertionResult TimesKept(const std::map<const engine::ActionRecord*, int64_t>& before,
                                            const engine::ZoMovie& m, const engine::ActionRecord* from = nullptr,
                                            int64_t by = 0) {
  auto now = Times(m);
  bool shifted = false;
  for (const auto& r : m.actions()) {
    if (r.get() == from) shifted = true;
    auto it = before.find(r.get());
    if (it == before.end()) continue;
    const int64_t want = it->second + (shifted ? by : 0);
    if (now[r.get()] != want)
      return ::testing::AssertionFailure() << "record of type " << r->Type() << " at " << now[r.get()]
                                           << " ms, expected " << want;
  }
  return ::testing::AssertionSuccess();
}

// Records from `from` on (in list order) moved by `by` ms.
inline ::testing::AssertionResult TimesShifted(const std::map<const engine::ActionRecord*, int64_t>& before,
                                               const engine::ZoMovie& m, const engine::ActionRecord* from,
                                               int64_t by) {
  auto now = Times(m);
  bool on = false;
  for (const auto& r : m.actions()) {
    if (r.get() == from) on = true;
    if (!on) continue;
    auto it = before.find(r.get());
    if (it == before.end()) continue;
    if (now[r.get()] != it->second + by)
      return ::testing::AssertionFailure() << "record of type " << r->Type() << " at " << now[r.get()]
                                           << " ms, expected " << it->second + by;
  }
  if (!on) return ::testing::AssertionFailure() << "record not in the movie";
  return ::testing::AssertionSuccess();
}

struct Built {
  std::unique_ptr<engine::ZoMovie> movie;
  std::unique_ptr<engine::ZoFrameManager> fm;
  engine::ActionRecord* At(int32_t i) { return movie->GetAction(i); }
  engine::ZOFRAME_INFO& Frame(int32_t i) { return *fm->GetFrame(i); }
};

class FramesMovie {
 public:
  // Frame 0: the description and a full-screen image.
  FramesMovie() { Frame({rec::MovieDescription(800, 600), rec::ScreenImage(0, 0, 800, 600)}); }
  // A real frame, followed by gap - 1 dummies.
  FramesMovie& Frame(std::vector<Rec> recs, int gap = 1) {
    frames_.push_back({std::move(recs), gap});
    return *this;
  }
  // Real frames each holding one Cursor Position at (i, i).
  FramesMovie& Moves(int count, int gap = 1) {
    for (int i = 0; i < count; ++i) {
      const int32_t n = static_cast<int32_t>(frames_.size());
      Frame({rec::CursorPosition(n, n)}, gap);
    }
    return *this;
  }
  // Gap of the frame added last.
  FramesMovie& Gap(int gap) {
    frames_.back().gap = gap;
    return *this;
  }
  // A delay other than the frame layout's for the first record of a frame
  // (the layout still starts it at that frame).
  FramesMovie& Delay(size_t frame, uint32_t ms) {
    extra_[frame] = ms;
    return *this;
  }

  Built Build(const std::string& name = "movie.qxr") {
    MovieBuilder b;
    for (size_t j = 0; j < frames_.size(); ++j)
      for (size_t k = 0; k < frames_[j].recs.size(); ++k) {
        uint32_t d = 0;
        if (k == 0 && j > 0) d = extra_.count(j) ? extra_[j] : 40u * frames_[j - 1].gap;
        b.Add(std::move(frames_[j].recs[k].Delay(d)));
      }
    const std::string path = TestPath(name);
    EXPECT_TRUE(b.WriteUncompressed(path));
    Built r;
    r.movie = std::make_unique<engine::ZoMovie>();
    bool found = false;
    EXPECT_EQ(r.movie->LoadMovie(path, TestPath(name + ".tse"), &found), 0);
    r.fm = std::make_unique<engine::ZoFrameManager>(r.movie.get());
    r.fm->SetFramesPerSec(25);
    EXPECT_TRUE(FramesValid(*r.fm));
    return r;
  }

 private:
  struct Layout {
    std::vector<Rec> recs;
    int gap;
  };
  std::vector<Layout> frames_;
  std::map<size_t, uint32_t> extra_;
};

}  // namespace qx::test
