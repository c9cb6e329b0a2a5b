// The export mix: which sounds are placed where, and looping sounds
// repeated with the period of their own duration up to the movie's end.
#include <gtest/gtest.h>

#include <map>

#include "engine/export/soundmix.h"
#include "tests/engine/export/export_fixture.h"

namespace qx::test {
namespace {

// One sound's place in the mix as the test compares it: start and length in ms, offset into the
// file and volume, with the spec's tag in place of the file name so expectations need not know
// generated file names.
struct Placed {
  int start, offset, length, volume;
  std::string tag;  // which sound
  // The defaulted comparison covers every field, tag included, so EXPECT_EQ on whole vectors also
  // checks the order of the items.
  bool operator==(const Placed&) const = default;
};
// Lets gtest print mismatching Placed values readably, e.g. "a@5000+0 4000ms v100".
std::ostream& operator<<(std::ostream& o, const Placed& p) {
  return o << p.tag << "@" << p.start << "+" << p.offset << " " << p.length << "ms v" << p.volume;
}

struct SoundSpec {
  std::string tag;
  int atMs;        // where in the movie
  int length;      // the record's playing length
  int duration;    // the file's own length from the offset
  // Defaults let table rows give only tag, start, length and duration; the third case spells out
  // all eight fields to set offset 250 and volume 80.
  bool loop = false, muted = false;
  int offset = 0, volume = 100;
};

// A 10,000 ms movie at 25 fps (250 frames) with the sounds placed.
std::vector<Placed> Mix(const std::vector<SoundSpec>& specs) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF000000u)};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  int t = 0;
  size_t next = 0;
  std::vector<const SoundSpec*> order;
  // The screen image is frame 0, and 249 rectangles of 40 ms make 250 frames, with t the end time
  // of the frame just added.
  for (int f = 1; f < 250; ++f) {
    b.Add(rec::Rectangle(FrameColour(f), 4, 4, 0, 0).Delay(40));
    t += 40;
    // Specs must be sorted by atMs. A sound is recorded right after the rectangle whose t first
    // reaches its start, e.g. atMs 1000 after the 25th rectangle. A start past 9960 ms is never
    // added.
    for (; next < specs.size() && specs[next].atMs <= t; ++next) {
      const SoundSpec& s = specs[next];
      // Each sound its own data, so that each has its own file.
      b.Add(rec::Sound(s.tag + ".wav", b.AddData("data of " + s.tag), 8)
                .I32(572, s.length)
                .I32(576, s.loop ? 1 : 0)
                .I32(588, s.offset)
                .I32(596, s.muted ? 1 : 0)
                .I32(600, s.volume)
                .Delay(0));
      // Keeps record order so sounds can be matched to specs by index below.
      order.push_back(&s);
    }
  }
  PlayerRig rig;
  EXPECT_TRUE(rig.Load(b));
  EXPECT_EQ(rig.fm()->GetNumFrames(), 250);
  engine::ZoMovie& movie = *rig.player->GetMovie();
  std::map<std::string, const SoundSpec*> byFile;
  size_t i = 0;
  // Assumes movie.sounds() lists the sounds in record order, pairing the i-th sound's file with
  // the i-th spec added.
  for (auto& s : movie.sounds()) byFile[s->file->fileName] = order[i++];
  // The callback answers each file's duration from its spec, so loop periods come from the table
  // and no real sound file is read.
  auto items = engine::BuildSoundMixList(movie, *rig.fm(), 40, [&](const std::string& f, int32_t) {
    return int64_t(byFile.at(f)->duration);
  });
  std::vector<Placed> out;
  for (auto& it : items) out.push_back({it.start, it.offset, it.length, it.volume, byFile.at(it.name)->tag});
  return out;
}

// A 4,000 ms loop from 1,000 ms gets copies at 5,000 and 9,000. The last is cut to 10,000 - 9,000
// = 1,000 ms.
TEST(SoundMix, LoopTable) {
  struct Case {
    const char* what;
    std::vector<SoundSpec> sounds;
    std::vector<Placed> placed;
  } cases[] = {
      {"4,000 ms loop from 1,000 ms: the last copy is cut",
       {{"a", 1000, 4000, 4000, true}},
       {{1000, 0, 4000, 100, "a"}, {5000, 0, 4000, 100, "a"}, {9000, 0, 1000, 100, "a"}}},
      {"3,000 ms loop from 1,000 ms: two whole copies",
       {{"a", 1000, 3000, 3000, true}},
       {{1000, 0, 3000, 100, "a"}, {4000, 0, 3000, 100, "a"}, {7000, 0, 3000, 100, "a"}}},
      {"the period is the file's own duration, not the record's length",
       {{"a", 2000, 500, 3000, true, false, 250, 80}},
       {{2000, 250, 500, 80, "a"}, {5000, 250, 3000, 80, "a"}, {8000, 250, 2000, 80, "a"}}},
      {"a loop that already reaches the end repeats nothing",
       {{"a", 6000, 4000, 4000, true}},
       {{6000, 0, 4000, 100, "a"}}},
      {"a loop of length 0 repeats nothing",
       {{"a", 1000, 0, 0, true}},
       {{1000, 0, 0, 100, "a"}}},
      {"muted sounds contribute nothing, looping or not",
       {{"m", 1000, 2000, 2000, true, true}, {"n", 1000, 2000, 2000, false, true}, {"a", 2000, 1000, 1000}},
       {{2000, 0, 1000, 100, "a"}}},
      {"same start: record order; a copy goes after a sound starting with it",
       {{"a", 1000, 4000, 4000, true}, {"b", 1000, 500, 500}, {"c", 5000, 700, 700}},
       {{1000, 0, 4000, 100, "a"},
        {1000, 0, 500, 100, "b"},
        {5000, 0, 700, 100, "c"},
        {5000, 0, 4000, 100, "a"},
        {9000, 0, 1000, 100, "a"}}},
  };
  // SCOPED_TRACE tags any failure with the case's description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Mix(c.sounds), c.placed);
  }
}

TEST(SoundMix, PrepareSoundMixMakesOneFileAsLongAsTheMovie) {
  PlayerRig rig;
  // 50 frames: 2,000 ms; a looping 300 ms sound from the start.
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF000000u)};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  const std::string tone = ToneWave(300);
  b.Add(rec::Sound("tone.wav", b.AddData(tone), uint32_t(tone.size())).I32(572, 300).I32(576, 1).Delay(0));
  // With the screen frame, 49 rectangles make 50 frames of 40 ms, 2.0 s in all; the check below
  // allows 2 ms.
  for (int i = 0; i < 49; ++i) b.Add(rec::Rectangle(FrameColour(i), 4, 4, 0, 0).Delay(40));
  ASSERT_TRUE(rig.Load(b));
  UnpackSounds(*rig.player->GetMovie(), tone);
  std::string mixed;
  ASSERT_TRUE(rig.player->PrepareSoundMix(&mixed, 0, true, true, 3, 1));
  std::string out;
  ASSERT_EQ(RunCapture("soxi -D '" + mixed + "'", &out), 0) << out;
  EXPECT_NEAR(std::stod(out), rig.fm()->GetNumFrames() * 0.04, 0.002);
  // Silence after the sound would show as a zero stretch: the loop fills it.
  ASSERT_EQ(RunCapture("sox '" + mixed + "' -n trim 1.7 0.25 stat 2>&1 | grep 'Maximum amplitude'", &out), 0);
  EXPECT_GT(std::stod(out.substr(out.find(':') + 1)), 0.2) << out;
  unlink(mixed.c_str());

  // A movie with no sound gives no mix, and PrepareSoundMix returns false.
  PlayerRig silent;
  ASSERT_TRUE(silent.Load(ColourMovie(3)));
  EXPECT_FALSE(silent.player->PrepareSoundMix(&mixed, 0, true, true, 3, 1));
}

}  // namespace
}  // namespace qx::test
