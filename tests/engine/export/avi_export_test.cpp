// AVI export: frame counts and rates as ffprobe counts them, lossless
// codecs give back exactly the frames the player shows, the mixed sound is
// there and as long as the movie, and every compressor of the list writes
// a file that FFmpeg reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/export/resample.h"
#include "engine/export/soundmix.h"
#include "platform/vfw/vfw.h"
#include "tests/engine/export/export_fixture.h"

namespace qx::test {
namespace {

using vfw::COMPVARS;

struct AviRig : PlayerRig {
  bool LoadAt(const MovieBuilder& b, int fps) {
    if (!Load(b)) return false;
    player->SetFramesPerSec(fps);
    return fm()->GetNumFrames() > 0;
  }
  // Uncompressed unless a four-character code is given.
  bool Export(const std::string& file, int rate, uint32_t fcc = 0, int w = kW, int h = kH,
              bool sound = false, int compression = 1, engine::ProgressCallback progress = {}) {
    COMPVARS cv;
    if (fcc) {
      cv.hic = vfw::Compressor::Open(fcc);
      if (!cv.hic) return false;
      cv.fccHandler = fcc;
      cv.lQ = 7500;
    }
    return player->ExportToAVI(file, progress, &cv, w, h, rate, sound, 0, compression, 3, true, true);
  }
};

// The hash column of ffmpeg's framemd5 lines.
std::vector<std::string> FrameMd5(const std::vector<std::string>& input) {
  std::string out;
  std::vector<std::string> cmd = {"ffmpeg -v error"};
  std::string c = "ffmpeg -v error";
  for (const auto& i : input) c += " " + i;
  c += " -pix_fmt bgr24 -f framemd5 -";
  EXPECT_EQ(RunCapture(c, &out), 0) << out;
  std::vector<std::string> h;
  for (const std::string& l : Lines(out))
    if (l[0] != '#') h.push_back(l.substr(l.rfind(',') + 2));
  return h;
}

TEST(AviExport, FrameCountAndRateFollowTheSkipRule) {
  struct Case {
    int fps, rects, rate;
    int frames;  // what the skip rule writes, worked out by hand
  } cases[] = {
      {25, 49, 25, 50},  // every frame once
      {25, 49, 12, 25},  // 0..24 by 2, then 25..47 by 2, then the jump to 50 ends it
      {10, 29, 5, 15},   // every second frame
      {2, 5, 0, 3},      // a rate of 0 (a 2 fps movie at quarter rate) becomes 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps at " << c.rate);
    AviRig rig;
    // One Rectangle per frame at this rate.
    MovieBuilder b;
    b.Add(rec::MovieDescription(kW, kH));
    Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, gdi::PixelFromColorRef(kBackground))};
    b.AddImage(rec::ScreenImage(0, 0), img, true);
    for (int i = 0; i < c.rects; ++i) b.Add(rec::Rectangle(FrameColour(i), 16, 16, 0, 0).Delay(1000 / c.fps));
    ASSERT_TRUE(rig.LoadAt(b, c.fps));
    ASSERT_EQ(rig.fm()->GetNumFrames(), c.rects + 1);
    const std::string f = TestPath("rule.avi");
    ASSERT_TRUE(rig.Export(f, c.rate));
    EXPECT_EQ(Lines(Probe(f, "stream=nb_read_frames")), std::vector<std::string>{std::to_string(c.frames)});
    EXPECT_EQ(Lines(Probe(f, "stream=r_frame_rate")),
              std::vector<std::string>{std::to_string(std::max(c.rate, 1)) + "/1"});
  }
}

TEST(AviExport, LosslessFilesHoldThePlayersFrames) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(12, 4), 25));
  const int n = rig.fm()->GetNumFrames();
  // What the player paints for each frame, as raw 24-bit rows.
  std::string raw;
  for (int f = 0; f < n; ++f) {
    rig.player->SetCurrentFrame(f);
    int32_t frame = -1;
    engine::ZoSurfacePaint paint;
    ASSERT_TRUE(rig.player->DrawSurface(frame, {0, 0, kW, kH}, kW, kH, 0, 0, paint));
    ASSERT_EQ(frame, f);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t p = paint.image->pixel(x, y);
        raw += char(p & 0xFF);
        raw += char((p >> 8) & 0xFF);
        raw += char((p >> 16) & 0xFF);
      }
  }
  const std::string rawFile = TestPath("frames.bgr");
  WriteFile(rawFile, raw);
  const auto expected = FrameMd5({"-f rawvideo -pix_fmt bgr24 -s " + std::to_string(kW) + "x" +
                                  std::to_string(kH) + " -r 25 -i '" + rawFile + "'"});
  ASSERT_EQ(int(expected.size()), n);
  // Distinct pictures: a hash match means something.
  EXPECT_GT(std::set<std::string>(expected.begin(), expected.end()).size(), size_t(5));

  for (uint32_t fcc : {0u, vfw::kHandlerDib, vfw::MakeFourCC('F', 'F', 'V', '1'), vfw::MakeFourCC('H', 'F', 'Y', 'U')}) {
    SCOPED_TRACE(vfw::FourCCText(fcc));
    const std::string f = TestPath("lossless.avi");
    ASSERT_TRUE(rig.Export(f, 25, fcc));
    EXPECT_EQ(FrameMd5({"-i '" + f + "'"}), expected);
  }
}

TEST(AviExport, EveryListedCompressorWritesAFileFfprobeReads) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(20), 25));
  const auto list = vfw::InstalledCompressors();
  ASSERT_GE(list.size(), 9u);
  EXPECT_EQ(list.front().encoder, "mpeg4");
  EXPECT_EQ(list.back().fccHandler, vfw::kHandlerDib);
  for (const vfw::CompressorInfo& c : list) {
    SCOPED_TRACE(c.description);
    const std::string f = TestPath("codec.avi");
    ASSERT_TRUE(rig.Export(f, 25, c.fccHandler, 96, 72));
    const auto tag = Lines(Probe(f, "stream=codec_tag_string,width,height,nb_read_frames"));
    const std::string want = c.fccHandler == vfw::kHandlerDib ? "[0][0][0][0]" : vfw::FourCCText(c.fccHandler);
    EXPECT_EQ(tag, (std::vector<std::string>{want, "96", "72", "21"}));
    std::string err;
    EXPECT_EQ(RunCapture("ffmpeg -v error -i '" + f + "' -f null -", &err), 0);
    EXPECT_EQ(err, "");
  }
}

TEST(AviExport, KeyFramesComeFromTheEncoder) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(30), 25));
  const std::string f = TestPath("keys.avi");
  COMPVARS cv;
  cv.hic = vfw::Compressor::Open(vfw::MakeFourCC('F', 'M', 'P', '4'));
  cv.lKey = 10;
  ASSERT_TRUE(rig.player->ExportToAVI(f, {}, &cv, kW, kH, 25, false, 0, 1, 3, true, true));
  EXPECT_EQ(cv.hic, nullptr);  // the export ends the compressor's use
  std::string out;
  RunCapture("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + f + "'", &out);
  const auto flags = Lines(out);
  ASSERT_EQ(flags.size(), 31u);
  for (size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i][0] == 'K', i % 10 == 0) << i;
}

TEST(AviExport, SoundIsMixedInAndAsLongAsTheMovie) {
  for (int compression : {1, 2}) {
    SCOPED_TRACE(compression);
    AviRig rig;
    MovieBuilder b = ColourMovie(49);  // 50 frames at 25 fps: 2 s
    const std::string tone = ToneWave(700);
    b.Add(rec::Sound("tone.wav", b.AddData(Bytes(tone.begin(), tone.end())), uint32_t(tone.size())).Delay(0));
    ASSERT_TRUE(rig.LoadAt(b, 25));
    UnpackSounds(*rig.player->GetMovie(), tone);
    const std::string f = TestPath("sound.avi");
    ASSERT_TRUE(rig.Export(f, 25, 0, kW, kH, true, compression));
    EXPECT_EQ(Lines(Probe(f, "stream=codec_name", "a:0")),
              std::vector<std::string>{compression == 2 ? "mp3" : "pcm_s16le"});
    // Decoded length, not the header's word for it.
    std::string out;
    const std::string wav = TestPath("sound.wav");
    ASSERT_EQ(RunCapture("ffmpeg -v error -y -i '" + f + "' -map 0:a '" + wav + "' && soxi -D '" + wav + "'", &out), 0) << out;
    const double seconds = std::stod(out);
    const double movie = rig.fm()->GetNumFrames() * 0.04;
    EXPECT_NEAR(seconds, movie, compression == 2 ? 0.08 : 0.002);
    // The file interleaves: sound starts within the first second of data.
    RunCapture("ffprobe -v error -show_entries packet=stream_index -of csv=p=0 -read_intervals %+1 '" + f + "'", &out);
    EXPECT_NE(out.find('1'), std::string::npos);
  }
}

TEST(AviExport, CancelAndFailureLeaveNoFile) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(20), 25));
  const std::string f = TestPath("cancel.avi");
  int calls = 0;
  ASSERT_TRUE(rig.Export(f, 25, 0, kW, kH, false, 1, [&](int64_t, int64_t, int64_t, int64_t, bool* c) {
    ++calls;
    *c = true;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(FileExists(f));

  const std::string bad = TestPath("no-such-folder/x.avi");
  EXPECT_FALSE(rig.Export(bad, 25, vfw::MakeFourCC('F', 'M', 'P', '4')));
  EXPECT_FALSE(FileExists(bad));
}

TEST(AviExport, ScaledOutputHasTheChosenSize) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(5), 25));
  struct {
    int w, h;
  } sizes[] = {{96, 24}, {32, 24}, {128, 96}, {40, 72}};
  for (auto s : sizes) {
    const std::string f = TestPath("scaled.avi");
    ASSERT_TRUE(rig.Export(f, 25, 0, s.w, s.h));
    EXPECT_EQ(Lines(Probe(f, "stream=width,height")),
              (std::vector<std::string>{std::to_string(s.w), std::to_string(s.h)}));
  }
}

TEST(Resampler, WeightsAndTruncation) {
  // 3 onto 2: each source pixel carries 2/3; the middle one is split.
  EXPECT_EQ(engine::MakeResampleWeights(3, 2),
            (std::vector<std::pair<int32_t, int32_t>>{{2730, 0}, {1365, 1365}, {2730, -1}}));
  // 2 onto 4: every output pixel lies in one source pixel.
  EXPECT_EQ(engine::MakeResampleWeights(2, 4),
            (std::vector<std::pair<int32_t, int32_t>>{{4096, 0}, {4096, -1}, {4096, 0}, {4096, -1}}));
  // A white area shrunk by 2/3 comes out one level darker; no channel
  // overflows into black.
  gdi::Image32 white;
  ASSERT_TRUE(white.Create(30, 30, false, 0xFFFFFFFFu));
  engine::Dib24 out, src, mid;
  ASSERT_TRUE(engine::ResampleBitmapToDib(20, 20, white, out, src, mid));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_GE(out.Pixel(x, y)[c], 254) << x << "," << y;
}

TEST(Compressors, CinepakRefusesSidesThatAreNotMultiplesOfFour) {
  auto c = vfw::Compressor::Open(vfw::MakeFourCC('c', 'v', 'i', 'd'));
  if (!c) GTEST_SKIP() << "no Cinepak encoder here";
  vfw::BitmapInfoHeader h;
  h.biWidth = 1024;
  h.biHeight = 768;
  EXPECT_TRUE(c->Query(h));
  h.biHeight = 769;
  EXPECT_FALSE(c->Query(h));
}

}  // namespace
}  // namespace qx::test
