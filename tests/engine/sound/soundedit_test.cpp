#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "engine/sound/mp3editor.h"
#include "engine/sound/soundplayer.h"
#include "engine/sound/waveeditor.h"
#include "platform/common/paths.h"
#include "tests/engine/sound/sound_fixtures.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

std::string Tone(const std::string& name, double seconds, int rate = 44100, int channels = 2, int bits = 16,
                 int hz = 440) {
  std::string path = TestPath(name);
  Sh("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " + std::to_string(bits) +
     " '" + path + "' synth " + std::to_string(seconds) + " sine " + std::to_string(hz));
  return path;
}

std::set<std::string> TempFolder() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(qx::paths::PrivateTempDir()))
    names.insert(e.path().filename().string());
  return names;
}

// mpg123 and ffmpeg read the whole file. The first frame after a cut may
// lean on the bit reservoir of frames that were cut away (frames are copied,
// never re-encoded), so a decoder's note about that frame is allowed.
void ExpectPlayable(const std::string& path) {
  std::string out;
  EXPECT_EQ(qx::test::RunCapture("mpg123 -q -t '" + path + "'", &out), 0) << out;
  EXPECT_EQ(qx::test::RunCapture("ffmpeg -v error -i '" + path + "' -f null -", &out), 0) << out;
  EXPECT_EQ(qx::test::RunCapture("ffprobe -v error '" + path + "'", &out), 0) << out;
}

class SoundEditTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QX_AUDIO_OUTPUT", "null", 1); }
};

// 8000 Hz mono 16-bit: one frame per 1/8 ms, so ms map to whole frames.
std::string RampWave(const std::string& name, size_t frames) {
  std::string path = TestPath(name);
  EXPECT_TRUE(WriteFile(path, PcmWave(1, 8000, 16, Ramp16(frames, 1))));
  return path;
}
std::string DataOf(const std::string& wav) { return ReadFile(wav).substr(44); }

TEST_F(SoundEditTest, DeleteSampleTable) {
  const std::string ramp = Ramp16(8000, 1);  // 1000 ms
  struct Case {
    const char* what;
    int64_t pos, len;
    size_t keepFrom, keepTo;  // frames [0, keepFrom) + [keepTo, 8000) remain
  };
  const Case cases[] = {
      {"length 0", 100, 0, 8000, 8000},
      {"beyond the end", 1500, 100, 8000, 8000},
      {"middle", 250, 500, 2000, 6000},
      {"negative length: to the end", 750, -1, 6000, 8000},
      {"negative position counts as 0", -200, 300, 0, 800},
      {"range clipped to the duration", 900, 5000, 7200, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wav = RampWave("cut.wav", 8000);
    TSoundPlayer p;
    ASSERT_TRUE(p.LoadFile(wav, 1));
    EXPECT_TRUE(p.DeleteSample(c.pos, c.len));
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_EQ(p.GetType(), 1);
    std::string want = ramp.substr(0, c.keepFrom * 2) + ramp.substr(c.keepTo * 2);
    EXPECT_TRUE(SameBytes(DataOf(wav), want));
    EXPECT_EQ(p.GetDuration(), static_cast<int64_t>(want.size() / 2 / 8));
    EXPECT_EQ(Soxi(wav), "8000 1 16 " + std::to_string(want.size() / 2));
  }
}

TEST_F(SoundEditTest, CutsThatCannotBeDone) {
  TSoundPlayer empty;
  EXPECT_FALSE(empty.DeleteSample(0, 100));
  EXPECT_FALSE(empty.SplitFile(TestPath("b.wav"), 100));

  // Loaded through the fallback decoder: no editor for it.
  std::string fl = TestPath("float.wav");
  Sh("sox -n -r 8000 -c 1 -e floating-point -b 32 '" + fl + "' synth 1 sine 440");
  const std::string before = ReadFile(fl);
  TSoundPlayer p;
  ASSERT_TRUE(p.LoadFile(fl, 1));
  ASSERT_EQ(p.GetType(), 0);
  EXPECT_FALSE(p.DeleteSample(100, 200));
  EXPECT_FALSE(p.SplitFile(TestPath("b.wav"), 500));
  EXPECT_TRUE(p.IsLoaded());
  EXPECT_EQ(ReadFile(fl), before);
  EXPECT_FALSE(std::filesystem::exists(TestPath("b.wav")));

  // A cut whose rewrite fails is reported as failed; the file is whole and
  // the player has it loaded again.
  std::string wav = RampWave("big.wav", 80000);
  const std::string whole = ReadFile(wav);
  TSoundPlayer q;
  ASSERT_TRUE(q.LoadFile(wav, 1));
  WithFileSizeLimit(1000, [&] { EXPECT_FALSE(q.DeleteSample(1000, 1000)); });
  EXPECT_EQ(ReadFile(wav), whole);
  EXPECT_TRUE(q.IsLoaded());
  EXPECT_EQ(q.GetDuration(), 10000);
}

TEST_F(SoundEditTest, Mp3CutAndSplitKeepWholeFrames) {
  std::string wav = Tone("t.wav", 3, 44100, 2);
  std::string mp3 = TestPath("t.mp3");
  Sh("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'");
  TSoundPlayer p;
  ASSERT_TRUE(p.LoadFile(mp3, 2));
  ASSERT_EQ(p.GetType(), 2);
  int64_t before = p.GetDuration();
  EXPECT_TRUE(p.DeleteSample(0, 1000));
  EXPECT_EQ(p.GetType(), 2);
  EXPECT_NEAR(p.GetDuration(), before - 1000, 80);
  ExpectPlayable(mp3);

  std::string second = TestPath("second.mp3");
  EXPECT_FALSE(p.SplitFile(second, 0));
  EXPECT_FALSE(p.SplitFile(second, p.GetDuration()));
  EXPECT_FALSE(p.SplitFile(second, p.GetDuration() + 10));
  int64_t whole = p.GetDuration();
  ASSERT_TRUE(p.SplitFile(second, 800));
  EXPECT_NEAR(p.GetDuration(), 800, 60);
  TSoundPlayer s;
  ASSERT_TRUE(s.LoadFile(second, 2));
  EXPECT_NEAR(p.GetDuration() + s.GetDuration(), whole, 60);
  ExpectPlayable(second);
}

TEST_F(SoundEditTest, WavSplit) {
  std::string wav = RampWave("a.wav", 8000);
  const std::string ramp = Ramp16(8000, 1);
  TSoundPlayer p;
  ASSERT_TRUE(p.LoadFile(wav, 1));
  ASSERT_TRUE(p.SplitFile(TestPath("b.wav"), 250));
  EXPECT_TRUE(SameBytes(DataOf(wav), ramp.substr(0, 4000)));
  EXPECT_TRUE(SameBytes(DataOf(TestPath("b.wav")), ramp.substr(4000)));
  EXPECT_EQ(p.GetDuration(), 250);
}

TEST_F(SoundEditTest, JoinFilesTable) {
  std::string a = RampWave("a.wav", 800), b = RampWave("b.WAV", 400);
  std::string mp3 = TestPath("c.mp3");
  Sh("lame --quiet '" + Tone("t.wav", 1) + "' '" + mp3 + "'");
  WriteFile(TestPath("d.ogg"), "OggS");
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool result;
  };
  const Case cases[] = {
      {"empty list", {}, false},
      {"extensions differ only in case", {a, b, a}, true},
      {"WAV and MP3", {a, mp3}, false},
      {"other kind", {TestPath("d.ogg"), TestPath("d.ogg")}, false},
      {"no extension", {TestPath("a")}, false},
      {"MP3 twice", {mp3, mp3}, true},
  };
  const std::string ramp8 = Ramp16(800, 1), ramp4 = Ramp16(400, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool isMp3 = c.files.size() && c.files[0] == mp3;
    std::string out = TestPath(isMp3 ? "out.mp3" : "out.wav");
    std::filesystem::remove(out);
    EXPECT_EQ(TSoundPlayer::JoinFiles(c.files, out), c.result);
    EXPECT_EQ(std::filesystem::exists(out), c.result);
    if (!c.result) continue;
    if (isMp3) {
      ExpectDecodesCleanly(out);
    } else {
      EXPECT_TRUE(SameBytes(DataOf(out), ramp8 + ramp4 + ramp8));
      EXPECT_EQ(Soxi(out), "8000 1 16 2000");
    }
  }
}

SoundMixItem Item(const std::string& name, int32_t start, int32_t offset, int32_t length) {
  SoundMixItem s;
  s.name = name;
  s.start = start;
  s.offset = offset;
  s.length = length;
  return s;
}

TEST_F(SoundEditTest, MixPicksTheBestOrWorstFormat) {
  std::string low = Tone("low.wav", 1, 22050, 1, 8);
  std::string high = Tone("high.wav", 1, 44100, 2, 16, 880);
  std::set<std::string> before = TempFolder();
  for (bool best : {true, false}) {
    SCOPED_TRACE(best ? "best" : "worst");
    TSoundPlayer p;
    std::string result;
    std::vector<SoundMixItem> items = {Item(low, 0, 0, 1000), Item(high, 0, 0, 1000)};
    ASSERT_TRUE(p.MixFiles(&result, items, {.maxlength = 1000, .bUseBestFormat = best}));
    EXPECT_EQ(items[0].name, low) << "the caller's items stay as they are";
    EXPECT_EQ(Soxi(result), best ? "44100 2 16 44100" : "22050 1 8 22050");
    std::set<std::string> after = TempFolder();
    after.erase(std::filesystem::path(result).filename().string());
    EXPECT_EQ(after, before) << "nothing new but the result";
    std::filesystem::remove(result);
  }
}

TEST_F(SoundEditTest, MixDropsLateAndUnreadableItems) {
  // 11025 Hz mono 16-bit files made by hand, so the result's samples are known.
  std::string a = TestPath("a.wav"), loud = TestPath("loud.wav");
  WriteFile(a, PcmWave(1, 11025, 16, Ramp16(11025, 1)));
  WriteFile(loud, PcmWave(1, 11025, 16, Samples16(std::vector<int16_t>(11025, 30000))));
  WriteFile(TestPath("bad.wav"), "RIFF....WAVEjunk");
  WriteFile(TestPath("bad.mp3"), std::string(4000, 'x'));
  WriteFile(TestPath("notes.txt"), "text");
  std::set<std::string> before = TempFolder();
  // The loud item starts at maxlength and the others cannot be read: the
  // mix is the ramp alone (one item: the average is the item, the gain 1),
  // up to maxlength (500 ms: 11024 bytes, whole frames).
  std::vector<SoundMixItem> items = {Item(a, 0, 0, 1000), Item(loud, 500, 0, 500),
                                     Item(TestPath("bad.wav"), 0, 0, 500), Item(TestPath("bad.mp3"), 0, 0, 500),
                                     Item(TestPath("notes.txt"), 0, 0, 500)};
  TSoundPlayer p;
  std::string result;
  ASSERT_TRUE(p.MixFiles(&result, items, {.maxlength = 500}));
  EXPECT_EQ(Soxi(result), "11025 1 16 5512");
  EXPECT_TRUE(SameBytes(DataOf(result), Ramp16(5512, 1)));
  std::set<std::string> after = TempFolder();
  after.erase(std::filesystem::path(result).filename().string());
  EXPECT_EQ(after, before);
  std::filesystem::remove(result);

  // A format given by the caller is bounded in place: 8000 Hz becomes 11025.
  WaveFormat given = WaveFormat::Pcm(1, 8000, 16);
  ASSERT_TRUE(p.MixFiles(&result, {Item(a, 0, 0, 1000)}, {.maxlength = 1000, .waveformat = &given}));
  EXPECT_EQ(given.samplesPerSec, 11025u);
  EXPECT_EQ(Soxi(result), "11025 1 16 11025");
  std::filesystem::remove(result);
}

TEST_F(SoundEditTest, FailedMixesLeaveNothing) {
  std::string a = Tone("a.wav", 1, 22050, 1);
  std::string b = Tone("b.wav", 1, 44100, 2);
  std::set<std::string> before = TempFolder();
  TSoundPlayer p;
  std::string result = "unchanged";
  // No items; none supported; all past maxlength.
  EXPECT_FALSE(p.MixFiles(&result, {}, {.maxlength = 1000}));
  EXPECT_FALSE(p.MixFiles(&result, {Item(TestPath("x.ogg"), 0, 0, 10)}, {.maxlength = 1000}));
  EXPECT_FALSE(p.MixFiles(&result, {Item(a, 1000, 0, 10)}, {.maxlength = 1000}));
  // A mix length of -1 makes the mixer fail after both files were converted
  // to the common format in the temporary folder.
  EXPECT_FALSE(p.MixFiles(&result, {Item(a, 0, 0, 500), Item(b, 0, 0, 500)}, {.maxlength = -1}));
  EXPECT_EQ(result, "unchanged");
  EXPECT_EQ(TempFolder(), before);
  // With the length of the longest item it works.
  ASSERT_TRUE(p.MixFiles(&result, {Item(a, 0, 0, 500), Item(b, 200, 0, 500)},
                         {.maxlength = -1, .bExtendToLongest = true}));
  EXPECT_EQ(Soxi(result), "44100 2 16 30870");
  std::filesystem::remove(result);
  EXPECT_EQ(TempFolder(), before);
}

TEST_F(SoundEditTest, MixesWithMp3InAndOut) {
  std::string low = Tone("low.wav", 1, 22050, 1, 8);
  std::string high = Tone("high.wav", 1, 44100, 2, 16, 880);
  std::string mp3 = TestPath("high.mp3");
  Sh("lame --quiet '" + high + "' '" + mp3 + "'");
  std::set<std::string> before = TempFolder();
  TSoundPlayer p;
  std::string result;
  // An MP3 item is decoded for the mix; the worst of the two formats.
  ASSERT_TRUE(p.MixFiles(&result, {Item(low, 0, 0, 1000), Item(mp3, 0, 0, 1000)},
                         {.maxlength = 1000, .bUseBestFormat = false}));
  EXPECT_EQ(Soxi(result), "22050 1 8 22050");
  std::filesystem::remove(result);
  // MP3 output: the mix is 16-bit, then encoded (codec 3).
  ASSERT_TRUE(p.MixFiles(&result, {Item(low, 0, 0, 1000), Item(mp3, 0, 0, 1000)},
                         {.maxlength = 1000, .bUseBestFormat = false, .bConvertToMP3 = true}));
  EXPECT_EQ(paths::Extension(result), ".mp3");
  EXPECT_EQ(Sh("soxi -r '" + result + "'") + Sh("soxi -c '" + result + "'"), "22050\n1\n");
  ExpectDecodesCleanly(result);
  std::filesystem::remove(result);
  // A single WAV item with MP3 output goes through the mixer and the encoder.
  ASSERT_TRUE(p.MixFiles(&result, {Item(high, 0, 0, 1000)}, {.maxlength = 1000, .bConvertToMP3 = true}));
  EXPECT_EQ(Sh("soxi -r '" + result + "'") + Sh("soxi -c '" + result + "'"), "44100\n2\n");
  ExpectDecodesCleanly(result);
  std::filesystem::remove(result);
  // An encoder id that does not exist: the mix fails and leaves nothing.
  result = "unchanged";
  EXPECT_FALSE(p.MixFiles(&result, {Item(high, 0, 0, 1000)},
                          {.maxlength = 1000, .bConvertToMP3 = true, .codecid = 7}));
  EXPECT_EQ(result, "unchanged");
  EXPECT_EQ(TempFolder(), before);
}

TEST_F(SoundEditTest, OneMp3ItemIsCutWithoutReencoding) {
  std::string wav = Tone("t.wav", 3, 44100, 2);
  std::string mp3 = TestPath("t.mp3");
  Sh("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'");
  std::set<std::string> before = TempFolder();
  TSoundPlayer p;
  std::string result;
  ASSERT_TRUE(p.MixFiles(&result, {Item(mp3, 0, 1000, 1000)}, {.maxlength = -1, .bConvertToMP3 = true}));
  EXPECT_EQ(paths::Extension(result), ".mp3");
  // The result's frames are the source's frames from 1000 ms on.
  TMP3Editor src(mp3), cut(result);
  ASSERT_TRUE(src.IsLoaded() && cut.IsLoaded());
  int first = src.TimeToFrame(1000);
  ASSERT_GE(cut.Frames().size(), 2u);
  const std::string srcBytes = ReadFile(mp3), cutBytes = ReadFile(result);
  for (size_t i = 0; i + 1 < cut.Frames().size(); ++i) {
    const auto& c = cut.Frames()[i];
    const auto& s = src.Frames()[first + i];
    ASSERT_EQ(c.length, s.length);
    // The side information of the first frames may be rewritten where the
    // cut took their bit reservoir (two frames at most at 128 kbit/s).
    const size_t side = i < 2 ? 32 : 0;
    ASSERT_EQ(cutBytes.substr(c.offset, 4), srcBytes.substr(s.offset, 4)) << "frame " << i;
    ASSERT_EQ(cutBytes.substr(c.offset + 4 + side, c.length - 4 - side),
              srcBytes.substr(s.offset + 4 + side, s.length - 4 - side))
        << "frame " << i;
  }
  // About a second of sound (whole frames; the editor keeps the last one).
  EXPECT_NEAR(cut.Frames().size() * cut.FrameInfo().frameDuration, 1000, 60);
  ExpectPlayable(result);
  std::filesystem::remove(result);
  EXPECT_EQ(TempFolder(), before);

  // An ".mp3" the editor cannot read: the copy is not a result.
  WriteFile(TestPath("bad.mp3"), std::string(3000, 'q'));
  result = "unchanged";
  EXPECT_FALSE(p.MixFiles(&result, {Item(TestPath("bad.mp3"), 0, 0, 500)}, {.maxlength = -1, .bConvertToMP3 = true}));
  EXPECT_EQ(result, "unchanged");
  EXPECT_EQ(TempFolder(), before);
}

}  // namespace
}  // namespace qx::sound
