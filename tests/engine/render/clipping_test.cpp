#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "engine/format/actions.h"
#include "engine/format/stream.h"
#include "engine/movie/zomovie.h"
#include "engine/render/clipping.h"
#include "engine/render/zoframerenderer.h"
#include "platform/common/paths.h"
#include "tests/engine/render/render_fixture.h"

using namespace qx::engine;
using namespace qx::test;
using qx::gdi::Image32;

namespace {

Rec D(Rec r, uint32_t delay) { return std::move(r.Delay(delay)); }

// A picture with a different colour in every pixel.
Image Pattern(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = 0xFF000000u | ((seed + i * 2654435761u) & 0xFFFFFF);
  return img;
}

// 64 x 48 screen, clipping rectangle (16, 8)-(48, 40); every kind of record,
// inside, outside and across the rectangle's edges.
MovieBuilder EveryKind() {
  MovieBuilder b;
  b.Add(rec::MovieDescription(64, 48));
  b.Add(rec::ClippingRect(16, 8, 48, 40));
  b.AddImage(D(rec::ScreenImage(0, 0), 0), Pattern(64, 48, 1), true);
  b.AddMainSoundTrack(Bytes(3000, 'S'), 1);
  b.AddCursor(1, 1, MakeBmp(8, 8, 32, std::vector<uint32_t>(64, 0xFF00FF)), "", true);
  b.Add(D(rec::CursorPosition(20, 20), 40));
  b.AddImage(D(rec::ScreenImage(20, 12), 40), Pattern(10, 10, 7), true);   // inside
  b.AddImage(D(rec::ScreenImage(40, 30), 0), Pattern(16, 12, 9), false);   // across right, bottom
  b.AddImage(D(rec::ScreenImage(0, 0), 0), Pattern(10, 6, 3), true);       // outside
  b.AddImage(D(rec::ScreenImage(10, 2), 40), Pattern(12, 12, 5), true);    // across left, top
  b.Add(D(rec::Rectangle(0x0000FF, 20, 10, 30, 35), 0));                  // across the bottom
  b.Add(D(rec::Rectangle(0x11FFFFFF, 6, 6, 20, 20), 40));                 // inside, button face
  b.Add(D(rec::Rectangle(0x00FF00, 5, 5, 55, 2), 0));                      // outside
  b.Add(D(rec::Line(0xFF0000, 10, 10, 60, 30), 0));                        // across
  b.Add(D(rec::Point(0x00FFFF, 30, 30), 40));                              // inside
  b.Add(D(rec::Point(0x00FFFF, 48, 30), 0));                               // on the right edge: out
  b.Add(D(rec::MouseClick(513, 25, 25), 0));
  b.Add(D(rec::MouseClick(513, 5, 5), 40));
  b.Add(D(rec::Text(1, "hello", 40, 30, 20, 15), 0).I8(3016, 1).I32(3020, 70).I32(3024, 45));
  b.Add(D(rec::Text(2, "wide", 0, 10, 60, 10), 40));
  b.Add(D(rec::ShiftImage(20, 12, 24, 16, 34, 26), 40));    // source and destination inside
  b.Add(D(rec::ShiftImage(0, 0, 22, 10, 30, 18), 40));      // source outside, destination inside
  b.Add(D(rec::ShiftImage(10, 20, 18, 22, 30, 30), 40));    // source partly inside
  b.Add(D(rec::ShiftImage(40, 20, 44, 30, 60, 44), 0));     // destination across the corner
  b.Add(D(rec::ShiftImage(20, 20, 50, 0, 60, 8), 40));      // destination outside
  b.AddCursor(2, 3, MakeBmp(8, 8, 32, std::vector<uint32_t>(64, 0xFF0000FF)), "", true).Delay(40);
  b.AddImage(D(rec::ScreenImage(30, 20), 40), Pattern(4, 4, 11), true);
  b.Add(D(rec::CursorPosition(30, 30), 40));
  return b;
}

// Every frame of the movie, cropped to `crop` (x, y, w, h).
std::vector<std::vector<uint32_t>> RenderAll(Loaded& m, int x, int y, int w, int h) {
  std::vector<std::vector<uint32_t>> out;
  Image32 s;
  for (int f = 0; f < m.frames->GetNumFrames(); ++f) {
    m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, f, false);
    std::vector<uint32_t> pic;
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) pic.push_back(s.pixel(c, r));
    out.push_back(std::move(pic));
  }
  return out;
}

}  // namespace

TEST(Clipping, ClippedMovieShowsTheCroppedPictures) {
  Loaded m;
  ASSERT_TRUE(m.Load(EveryKind()));
  ASSERT_EQ(m.movie.GetClippingRect(), (TRect{16, 8, 48, 40}));
  const auto before = RenderAll(m, 16, 8, 32, 32);
  const std::string bdmBytes = ReadFile(m.bdm);

  std::vector<int64_t> done;
  const int64_t records = m.movie.Count();
  ASSERT_TRUE(ApplyClipping(m.movie, *m.renderer,
                            [&](int64_t total, int64_t d, int64_t, int64_t, bool*) {
                              EXPECT_EQ(total, records);
                              done.push_back(d);
                            }));
  EXPECT_EQ(done.size(), size_t(records));
  EXPECT_EQ(done.back(), records);
  EXPECT_FALSE(std::filesystem::exists(m.bdm + "_"));
  // The user's uncompressed movie is its own bdm file: it stays as it was
  // until a save, and the movie works on a new copy meanwhile.
  EXPECT_EQ(ReadFile(m.bdm), bdmBytes);
  EXPECT_NE(m.movie.GetDataFileName(), m.bdm);
  EXPECT_NE(ReadFile(m.movie.GetDataFileName()), bdmBytes);
  EXPECT_TRUE(m.movie.ImagesModified());
  EXPECT_EQ(m.movie.GetScreenSize(), (TPoint{32, 32}));
  // The new clipping rectangle: centred, half the new screen.
  EXPECT_EQ(m.movie.GetClippingRect(), (TRect{8, 8, 24, 24}));

  m.frames->PrepareSequence();
  const auto after = RenderAll(m, 0, 0, 32, 32);
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < before.size(); ++f) EXPECT_EQ(after[f], before[f]) << "frame " << f;

  // Records that draw nothing: clicks inside moved, outside gone; text
  // boxes moved into the new screen with their callouts.
  std::vector<std::pair<int, int>> clicks;
  std::map<int, std::vector<int>> texts;
  for (auto& r : m.movie.actions()) {
    if (r->Type() == kMouseClick) clicks.emplace_back(r->Get(act::MouseClick::X), r->Get(act::MouseClick::Y));
    if (r->Type() == kText) {
      using T = act::Text;
      texts[r->Get(T::Id)] = {r->Get(T::Left), r->Get(T::Top), r->Get(T::Width), r->Get(T::Height),
                              r->Get(T::TipX), r->Get(T::TipY), r->Get(T::Base1X), r->Get(T::Base1Y)};
    }
  }
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{9, 17}}));
  EXPECT_EQ(texts[1], (std::vector<int>{12, 17, 20, 15, 32, 32, 32, 25}));
  EXPECT_EQ(texts[2], (std::vector<int>{0, 2, 32, 10, 0, 0, 0, 0}));

  // The sound file moved with the data.
  for (auto& ext : m.movie.externals()) {
    if (ext->actionType != kSound) continue;
    TFileStream in(m.movie.GetDataFileName(), TFileStream::kRead);
    std::string got(3000, '\0');
    ASSERT_TRUE(in.SetPosition(ext->dataOffset));
    ASSERT_TRUE(in.ReadBuffer(got.data(), 3000));
    EXPECT_EQ(got, std::string(3000, 'S'));
  }
}

TEST(Clipping, WholeScreenKeepsEveryRecordAndPicture) {
  MovieBuilder b = EveryKind();
  b.Records()[1] = rec::ClippingRect(0, 0, 64, 48);
  Loaded m;
  ASSERT_TRUE(m.Load(b));
  const auto before = RenderAll(m, 0, 0, 64, 48);
  std::vector<std::vector<uint8_t>> records;
  for (auto& r : m.movie.actions()) records.emplace_back(r->Bytes().begin(), r->Bytes().end());
  ASSERT_TRUE(ApplyClipping(m.movie, *m.renderer, {}));
  // Every record stays where it was; only payload offsets may change.
  ASSERT_EQ(m.movie.Count(), int(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<uint8_t> now(m.movie.actions()[i]->Bytes().begin(), m.movie.actions()[i]->Bytes().end());
    const int32_t type = m.movie.actions()[i]->Type();
    if (type == kScreenImage) std::fill_n(now.begin() + 52, 4, 0), std::fill_n(records[i].begin() + 52, 4, 0);
    if (type == kCursorShape) std::fill_n(now.begin() + 48, 4, 0), std::fill_n(records[i].begin() + 48, 4, 0);
    if (type == kSound) std::fill_n(now.begin() + 568, 4, 0), std::fill_n(records[i].begin() + 568, 4, 0);
    if (type == kClippingRect) continue;  // the new centred rectangle
    // A callout's tip is held to the screen and its base points computed.
    if (type == kText) std::fill(now.begin() + 3020, now.begin() + 3044, 0),
                       std::fill(records[i].begin() + 3020, records[i].begin() + 3044, 0);
    EXPECT_EQ(now, records[i]) << "record " << i;
  }
  m.frames->PrepareSequence();
  EXPECT_EQ(RenderAll(m, 0, 0, 64, 48), before);
}

TEST(Clipping, FailureLeavesTheMovieAndItsDataAlone) {
  MovieBuilder b = EveryKind();
  // A payload that runs past the end of the data cannot be copied.
  for (auto& r : b.Records())
    if (r.Type() == kScreenImage && r.GetU32(60) == 20) r.U32(56, 1u << 30);
  Loaded m;
  ASSERT_TRUE(m.Load(b));
  const std::string bdmBytes = ReadFile(m.bdm);
  const int count = m.movie.Count();
  std::vector<int32_t> soundIndex;
  for (auto& s : m.movie.sounds()) soundIndex.push_back(s->actionIndex);
  qx::Error err;
  EXPECT_FALSE(ApplyClipping(m.movie, *m.renderer, {}, &err));
  EXPECT_FALSE(err.Empty());
  EXPECT_EQ(ReadFile(m.bdm), bdmBytes);
  EXPECT_EQ(m.movie.Count(), count);
  EXPECT_EQ(m.movie.GetScreenSize(), (TPoint{64, 48}));
  for (size_t k = 0; k < soundIndex.size(); ++k) EXPECT_EQ(m.movie.sounds()[k]->actionIndex, soundIndex[k]);
  for (auto& e : std::filesystem::directory_iterator(TestDir()))
    EXPECT_EQ(e.path().string().find("movie.bdm_"), std::string::npos) << e.path();
}

// Clipping an uncompressed movie and closing it without a save leaves the
// movie file and its side file as they were: the movie opens again and its
// pictures load.
TEST(Clipping, UnsavedClippingLeavesTheUsersMovieFileAlone) {
  const std::string bdm = TestPath("movie.bdm");
  std::string bdmBytes, tscBytes;
  {
    Loaded m;
    ASSERT_TRUE(m.Load(EveryKind()));
    bdmBytes = ReadFile(bdm);
    tscBytes = ReadFile(bdm + ".tsc");
    ASSERT_TRUE(ApplyClipping(m.movie, *m.renderer, {}));
    m.renderer.reset();
    m.frames.reset();
  }  // destroyed without a save
  EXPECT_EQ(ReadFile(bdm), bdmBytes);
  EXPECT_EQ(ReadFile(bdm + ".tsc"), tscBytes);

  ZoMovie again;
  bool seq = false;
  ASSERT_EQ(again.LoadMovie(bdm, bdm + ".tse", &seq), 0);
  EXPECT_EQ(again.GetScreenSize(), (TPoint{64, 48}));
  int first = -1;
  for (int i = 0; i < again.Count() && first < 0; ++i)
    if (again.actions()[size_t(i)]->Type() == kScreenImage) first = i;
  ASSERT_GE(first, 0);
  TFileStream data(bdm, TFileStream::kRead);
  Dib32 picture;
  ASSERT_TRUE(again.LoadScreenImage(first, data, picture));
  EXPECT_EQ(picture.width, 64);
  EXPECT_EQ(picture.height, 48);
}

// Clipping a working copy (a decompressed movie) replaces that copy under
// its own name; the movie file is not touched either way.
TEST(Clipping, WorkingCopyIsReplacedUnderItsName) {
  Loaded m;
  const std::string work = qx::paths::Join(qx::paths::PrivateTempDir(), "$$movie.bdm");
  ASSERT_TRUE(EveryKind().WriteUncompressed(work));
  bool seq = false;
  ASSERT_EQ(m.movie.LoadMovie(work, work + ".tse", &seq), 0);
  m.frames = std::make_unique<ZoFrameManager>(&m.movie);
  m.frames->PrepareSequence();
  m.renderer = std::make_unique<ZoFrameRenderer>(m.frames.get());
  const std::string before = ReadFile(work);
  qx::Error err;
  ASSERT_TRUE(ApplyClipping(m.movie, *m.renderer, {}, &err)) << err.Message();
  EXPECT_EQ(m.movie.GetDataFileName(), work);
  EXPECT_NE(ReadFile(work), before);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(qx::paths::PrivateTempDir()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"$$movie.bdm", "$$movie.bdm.tsc", "(stored_sound).wav", ".lock"}));
}
