// The built-in example movie: a real gzip file that the engine loads, with
// the frames, cursor moves, click, key presses, text box, pausing marker
// and sound track it is meant to show.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/format/actions.h"
#include "engine/format/qxrfile.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zoplayer.h"
#include "tests/support/test_env.h"
#include "tools/example/example_movie.h"

namespace qx::test {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void CheckMovie(const std::string& qxr) {
  if (HaveProgram("gzip")) {
    // Both gzip members are whole; the movie tail after them is only
    // warned about.
    std::string out;
    EXPECT_NE(RunCapture("gzip -t '" + qxr + "'", &out), 1);
    EXPECT_NE(out.find("decompression OK"), std::string::npos) << out;
    EXPECT_EQ(RunCapture("head -c -32 '" + qxr + "' | gzip -t"), 0);
  }
  engine::QXRTail tail;
  ASSERT_TRUE(engine::ReadQXRTail(qxr, tail));
  EXPECT_TRUE(tail.HasMDZO());
  EXPECT_GT(tail.MovieLength(), 2000u);

  const std::string bdm = TestPath("example.bdm");
  ASSERT_TRUE(engine::DecompressQXRFile(qxr, bdm));
  engine::ZoPlayer player(nullptr, nullptr);
  bool seq = false;
  ASSERT_EQ(player.LoadMovie(bdm, bdm + ".tse", &seq), 0);
  player.SetFramesPerSec(25);
  engine::ZoMovie* m = player.GetMovie();
  EXPECT_EQ(m->GetScreenSize(), (engine::TPoint{example::kWidth, example::kHeight}));
  int counts[40] = {};
  const engine::ActionRecord* text = nullptr;
  const engine::ActionRecord* mark = nullptr;
  for (auto& r : m->actions()) {
    if (r->Type() >= 0 && r->Type() < 40) ++counts[r->Type()];
    if (r->Type() == engine::kText) text = r.get();
    if (r->Type() == engine::kBookmark) mark = r.get();
  }
  EXPECT_EQ(counts[engine::kScreenImage], 3);
  EXPECT_GT(counts[engine::kCursorPosition], 20);
  EXPECT_EQ(counts[engine::kMouseClick], 2);
  EXPECT_EQ(counts[engine::kKeyPress], 5);
  EXPECT_EQ(counts[engine::kRemoveText], 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetString(engine::act::Text::Body), example::kTextBoxText);
  EXPECT_EQ(text->Get(engine::act::Text::Callout), 1);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->GetString(engine::act::Bookmark::Text), example::kMarkerText);
  EXPECT_EQ(mark->Get(engine::act::Bookmark::Pause), 1);

  // The sound track: the tone's WAV file, stored in the movie's data.
  ASSERT_EQ(m->sounds().size(), 1u);
  const engine::ActionRecord* snd = m->GetAction(m->sounds()[0]->actionIndex);
  ASSERT_NE(snd, nullptr);
  ASSERT_EQ(snd->Type(), engine::kSound);
  EXPECT_EQ(snd->GetString(engine::act::Sound::Name), example::kSoundName);
  EXPECT_EQ(snd->Get(engine::act::Sound::Format), 1);
  const std::vector<uint8_t> want = example::ToneWav(440, 2500);
  const std::string data = Slurp(bdm);
  const size_t off = snd->Get(engine::act::Sound::DataOffset);
  ASSERT_EQ(snd->Get(engine::act::Sound::Size), want.size());
  ASSERT_LE(off + want.size(), data.size());
  EXPECT_TRUE(data.compare(off, want.size(), std::string(want.begin(), want.end())) == 0);

  // The frames show it all.
  engine::ZoFrameManager* fm = player.GetFrameManager();
  ASSERT_GT(fm->GetNumFrames(), 30);
  int marker = 0, textFrames = 0, keys = 0, clicks = 0, images = 0;
  for (int f = 0; f < fm->GetNumFrames(); ++f) {
    const engine::ZOFRAME_INFO* fi = fm->GetFrame(f);
    marker += fi->HasFlag(engine::FRAME_MARKER);
    textFrames += fi->pTextBoxes ? 1 : 0;
    keys += fi->HasFlag(engine::FRAME_KEY_PRESS);
    clicks += fi->bClick;
    images += fi->HasFlag(engine::FRAME_IMAGE_CHANGE);
  }
  EXPECT_EQ(marker, 1);
  EXPECT_GT(textFrames, 20);
  EXPECT_EQ(keys, 5);
  EXPECT_EQ(clicks, 2);
  EXPECT_GE(images, 1);
}

TEST(ExampleMovie, WrittenMovieLoadsWithEverythingItShows) {
  const std::string qxr = TestPath("example.qxr");
  ASSERT_TRUE(example::WriteExampleMovie(qxr));
  CheckMovie(qxr);
}

#ifdef QX_BUILT_EXAMPLE
TEST(ExampleMovie, BuildMadeTheInstalledExample) { CheckMovie(QX_BUILT_EXAMPLE); }
#endif

TEST(ExampleMovie, ToneIsAValidWav) {
  const std::vector<uint8_t> w = example::ToneWav(440, 1000, 22050);
  ASSERT_EQ(w.size(), 44u + 22050u * 2u);
  const std::string path = TestPath("tone.wav");
  ASSERT_TRUE(WriteFile(path, std::string(w.begin(), w.end())));
  if (!HaveProgram("soxi")) GTEST_SKIP() << "soxi not installed";
  std::string out;
  ASSERT_EQ(RunCapture("soxi -D '" + path + "'", &out), 0);
  EXPECT_NEAR(std::stod(out), 1.0, 0.001);
}

}  // namespace
}  // namespace qx::test
