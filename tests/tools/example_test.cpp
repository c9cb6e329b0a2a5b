// The example movie kept in the repository: a real recording with the
// edits made by the editor's own commands; and the synthetic movie the
// tests draw: a real gzip file that the engine loads, with the frames,
// cursor moves, click, key presses, text box, pausing marker and sound
// track it is meant to show.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "editor/document/mkplayer.h"
#include "engine/format/actions.h"
#include "engine/format/qxrfile.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zoplayer.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/engine/example_movie.h"
#include "tools/example/recorded_example.h"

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

#ifdef QX_EXAMPLE_MOVIE
// The example: about 20 s of a scripted session on a real X desktop as the
// recorder wrote it (typing, a drag, a menu held open), with the edit's
// pausing marker and text box in one frame after the command ran, its pause
// image and its spoken sound track, as the editor opens it.
TEST(ExampleMovie, RecordedExampleHasItsSessionAndItsEdits) {
  const std::string qxr = TestPath("example.qxr");
  ASSERT_TRUE(WriteFile(qxr, Slurp(QX_EXAMPLE_MOVIE)));
  engine::QXRTail tail;
  ASSERT_TRUE(engine::ReadQXRTail(qxr, tail));
  EXPECT_GE(tail.MovieLength(), 15000u);
  EXPECT_LE(tail.MovieLength(), 25000u);
  const int64_t bytes = int64_t(Slurp(qxr).size());
  EXPECT_LT(bytes, 1000 * 1000) << "a recording this short is small";

  MessageCapture boxes;
  editor::MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(qxr, false));
  EXPECT_EQ(doc.GetScreenSize(), (engine::TPoint{1024, 768}));
  int counts[40] = {};
  int returns = 0, firstReturn = -1;
  engine::ZoMovie& m = *doc.Player->GetMovie();
  for (int i = 0; i < m.Count(); ++i) {
    const engine::ActionRecord* r = m.GetAction(i);
    if (r->Type() >= 0 && r->Type() < 40) ++counts[r->Type()];
    if (r->Type() == engine::kKeyPress && r->Get(engine::act::KeyPress::VirtualKey) == 13 && returns++ == 0)
      firstReturn = i;
  }
  // The typed commands, the drag and the menu.
  EXPECT_GE(counts[engine::kKeyPress], 30);
  EXPECT_EQ(returns, 2);
  EXPECT_GE(counts[engine::kMouseClick], 4);
  EXPECT_GT(counts[engine::kCursorPosition], 50);
  EXPECT_GT(counts[engine::kScreenImage], 20);

  // One marker, pausing, with the text box in its frame.
  std::vector<int> markers;
  for (int f = 0; f < doc.GetNumFrames(); ++f)
    if (doc.FrameHasFlags(f, engine::FRAME_MARKER)) markers.push_back(f);
  ASSERT_EQ(markers.size(), 1u);
  const int step = markers[0];
  EXPECT_EQ(step, doc.FindActionFrame(firstReturn) + example::kMarkerAfterReturnMs / doc.Player->GetMsPerFrame());
  const engine::ActionRecord* mark = doc.GetMarkerAction(step);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->GetString(engine::act::Bookmark::Text), example::kStepMarker);
  EXPECT_EQ(mark->Get(engine::act::Bookmark::Pause), 1);
  const engine::ActionRecord* text = doc.FindFrameAction(step, engine::kText);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetString(engine::act::Text::Body), example::kStepText);
  EXPECT_EQ(text->Get(engine::act::Text::Callout), 1);
  EXPECT_EQ(text->Get(engine::act::Text::TipX), example::kTipX);
  EXPECT_GE(text->Get(engine::act::Text::DisplayTime), 2000);

  // The pause image stored in the movie, where the edit put it.
  EXPECT_EQ(doc.PauseBitmap.width(), 220);
  EXPECT_EQ(doc.PauseBitmap.height(), 36);
  EXPECT_EQ(doc.nPauseImageX, example::kPauseImageX);
  EXPECT_EQ(doc.nPauseImageY, example::kPauseImageY);

  // The spoken line from the first frame: a WAV file of a few seconds.
  ASSERT_EQ(m.sounds().size(), 1u);
  const engine::ExtSoundFile& snd = *m.sounds()[0];
  const engine::ActionRecord* rec = m.GetAction(snd.actionIndex);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Get(engine::act::Sound::Format), 1);
  EXPECT_EQ(doc.FindActionFrame(snd.actionIndex), 0);
  ASSERT_NE(snd.file, nullptr);
  EXPECT_EQ(Slurp(snd.file->fileName).substr(0, 4), "RIFF");
  if (HaveProgram("soxi")) {
    std::string out;
    ASSERT_EQ(RunCapture("soxi -D '" + snd.file->fileName + "'", &out), 0);
    EXPECT_GT(std::stod(out), 3.0);
    EXPECT_LT(std::stod(out), 10.0);
  }
  EXPECT_TRUE(boxes.Texts().empty());
}
#endif

// The edit refuses, and leaves the movie as it was, when its inputs are
// missing or the movie has no typed command to explain.
TEST(ExampleMovie, EditRefusesWhatItCannotExplain) {
  const std::string qxr = TestPath("synthetic.qxr");
  ASSERT_TRUE(example::WriteExampleMovie(qxr));
  const std::string wav = TestPath("speech.wav");
  const std::vector<uint8_t> tone = example::ToneWav(440, 500);
  ASSERT_TRUE(WriteFile(wav, std::string(tone.begin(), tone.end())));
  const std::string bmp = TestPath("pause.bmp");
  ASSERT_TRUE(WriteFile(bmp, "BM"));  // never read: the edit stops first
  const std::string before = Slurp(qxr);
  struct Case {
    example::EditInputs in;
    std::string why;
  } cases[] = {
      {{qxr, wav, bmp}, "the recording has no Return key press"},
      {{qxr, TestPath("none.wav"), bmp}, "no file " + TestPath("none.wav")},
      {{TestPath("none.qxr"), wav, bmp}, "no file " + TestPath("none.qxr")},
  };
  for (const Case& c : cases) {
    MessageCapture boxes;
    Error err;
    EXPECT_FALSE(example::EditRecordedMovie(c.in, &err));
    EXPECT_EQ(err.Message(), c.why);
    EXPECT_TRUE(Slurp(qxr) == before);
  }
}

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
