#pragma once
// Small movies for the frame tests: made with the test movie builder,
// loaded through the movie model, cut into frames.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "tests/support/engine/frames/frame_invariants.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace qx::test {

// One row of a frame table: dummy flag and range.
struct FrameRow {
  bool dummy;
  int32_t first, end;
  friend bool operator==(const FrameRow&, const FrameRow&) = default;
  friend std::ostream& operator<<(std::ostream& o, const FrameRow& r) {
    return o << (r.dummy ? "D" : "R") << "[" << r.first << "," << r.end << ")";
  }
};
constexpr bool R = false, D = true;

inline std::vector<FrameRow> Table(const engine::ZoFrameManager& fm) {
  std::vector<FrameRow> rows;
  for (int32_t i = 0; i < fm.GetNumFrames(); ++i) {
    const auto* f = fm.GetFrame(i);
    rows.push_back({f->bDummy != 0, f->nFirstAction, f->nEndAction});
  }
  return rows;
}

// A movie of 800 x 600 starting with its description; records are added
// with the delay since the record before.
class TestMovie {
 public:
  TestMovie() { b.Add(rec::MovieDescription(800, 600)); }
  TestMovie& Add(Rec r, uint32_t delay = 0) {
    b.Add(std::move(r.Delay(delay)));
    return *this;
  }
  // Loads it into a movie model; fails the test when it does not load.
  std::unique_ptr<engine::ZoMovie> Load(const std::string& name = "movie.qxr") {
    std::string path = TestPath(name);
    EXPECT_TRUE(b.WriteUncompressed(path));
    auto movie = std::make_unique<engine::ZoMovie>();
    bool found = false;
    EXPECT_EQ(movie->LoadMovie(path, TestPath(name + ".tse"), &found), 0);
    EXPECT_EQ(movie->Count(), static_cast<int32_t>(b.Records().size()));
    return movie;
  }
  MovieBuilder b;
};

// A loaded movie and its frame manager, built at a rate by a method.
struct Built {
  std::unique_ptr<engine::ZoMovie> movie;
  std::unique_ptr<engine::ZoFrameManager> fm;
};

inline Built Build(TestMovie& m, int32_t fps = 25, int32_t method = 1) {
  Built r;
  r.movie = m.Load();
  r.fm = std::make_unique<engine::ZoFrameManager>(r.movie.get());
  r.fm->SetPrepMetod(method);
  r.fm->SetFramesPerSec(fps);  // builds
  EXPECT_TRUE(FramesValid(*r.fm));
  return r;
}

}  // namespace qx::test
