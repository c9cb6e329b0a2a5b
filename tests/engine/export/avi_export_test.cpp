// AVI export: frame counts and rates as ffprobe counts them, lossless
// codecs give back exactly the frames the player shows, the mixed sound is
// there and as long as the movie, and every compressor of the list writes
// a file that FFmpeg reads.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine/export/resample.h"
#include "engine/export/soundmix.h"
#include "engine/format/qxrfile.h"
#include "engine/sound/soundrecorder.h"
#include "platform/vfw/vfw.h"
#include "tests/engine/export/export_fixture.h"
#include "tests/engine/export/flash_tones.h"

namespace qx::test {
namespace {

using vfw::COMPVARS;

struct AviRig : PlayerRig {
  bool LoadAt(const MovieBuilder& b, int fps) {
    if (!Load(b)) return false;
    player->SetFramesPerSec(fps);
    return fm()->GetNumFrames() > 0;
  }
  // A movie file, at the player's rate.
  bool LoadFile(const std::string& qxr) {
    const std::string bdm = TestPath(file);
    if (!engine::DecompressQXRFile(qxr, bdm)) return false;
    player = std::make_unique<engine::ZoPlayer>(&panel, &doc);
    bool seq = false;
    if (player->LoadMovie(bdm, bdm + ".tse", &seq) != 0) return false;
    player->GetCacheManager()->SetCacheSize(0);
    player->SetFramesPerSec(25);  // the player's own rate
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
    return player->ExportToAVI(file, progress,
                               {.compressor = &cv,
                                .width = w,
                                .height = h,
                                .aviRate = rate,
                                .withSound = sound,
                                .compression = compression});
  }
  // What the player paints for each frame, as raw 24-bit rows of w x h.
  bool PaintedFrames(int w, int h, std::string* raw) {
    for (int f = 0; f < fm()->GetNumFrames(); ++f) {
      player->SetCurrentFrame(f);
      int32_t frame = -1;
      engine::ZoSurfacePaint paint;
      if (!player->DrawSurface(frame, {0, 0, w, h}, w, h, 0, 0, paint) || frame != f) return false;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t p = paint.image->pixel(x, y);
          *raw += {char(p & 0xFF), char((p >> 8) & 0xFF), char((p >> 16) & 0xFF)};
        }
    }
    return true;
  }
};

// ffmpeg's input arguments for raw 24-bit frames at 25 per second.
std::string RawBgrInput(int w, int h, const std::string& file) {
  return "-f rawvideo -pix_fmt bgr24 -s " + std::to_string(w) + "x" + std::to_string(h) + " -r 25 -i '" + file + "'";
}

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
  std::string raw;
  ASSERT_TRUE(rig.PaintedFrames(kW, kH, &raw));
  const std::string rawFile = TestPath("frames.bgr");
  WriteFile(rawFile, raw);
  const std::string rawInput = RawBgrInput(kW, kH, rawFile);
  const auto expected = FrameMd5({rawInput});
  ASSERT_EQ(int(expected.size()), n);
  // Distinct pictures: a hash match means something.
  EXPECT_GT(std::set<std::string>(expected.begin(), expected.end()).size(), size_t(5));

  for (uint32_t fcc : {0u, vfw::MakeFourCC('F', 'F', 'V', '1'), vfw::MakeFourCC('H', 'F', 'Y', 'U')}) {
    SCOPED_TRACE(vfw::FourCCText(fcc));
    const std::string f = TestPath("lossless.avi");
    ASSERT_TRUE(rig.Export(f, 25, fcc));
    EXPECT_EQ(FrameMd5({"-i '" + f + "'"}), expected);
  }

  // The same frames given to ffmpeg: FFV1 packets with the same bytes, and
  // MPEG-4 at the same quantiser as close to the frames as ffmpeg's own.
  auto packetMd5 = [](const std::string& input) {
    std::string out;
    EXPECT_EQ(RunCapture("ffmpeg -v error " + input + " -f framemd5 -", &out), 0) << out;
    std::vector<std::string> h;
    for (const std::string& l : Lines(out))
      if (l[0] != '#') h.push_back(l.substr(l.rfind(',') + 2));
    return h;
  };
  const std::string ffv1 = TestPath("ours-ffv1.avi");
  ASSERT_TRUE(rig.Export(ffv1, 25, vfw::MakeFourCC('F', 'F', 'V', '1')));
  const auto ours = packetMd5("-i '" + ffv1 + "' -c copy");
  EXPECT_EQ(int(ours.size()), n);
  EXPECT_EQ(ours, packetMd5(rawInput + " -threads 1 -c:v ffv1 -pix_fmt bgr0"));

  // The mean PSNR of a file's frames against the drawn ones.
  auto psnr = [&](const std::string& file) {
    std::string out;
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -i '" + file + "' " + rawInput +
                             " -lavfi '[0:v]format=bgr24[a];[a][1:v]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'",
                         &out),
              0)
        << out;
    return out.size() > 8 ? std::atof(out.c_str() + 8) : 0.0;
  };
  const std::string mpeg4 = TestPath("ours-mpeg4.avi"), peer = TestPath("peer-mpeg4.avi");
  ASSERT_TRUE(rig.Export(mpeg4, 25, vfw::MakeFourCC('F', 'M', 'P', '4')));
  std::string out;
  ASSERT_EQ(RunCapture("ffmpeg -v error -y " + rawInput + " -threads 1 -c:v mpeg4 -q:v 9 -bf 0 '" + peer + "'", &out), 0)
      << out;
  const double ourPsnr = psnr(mpeg4), peerPsnr = psnr(peer);
  EXPECT_GT(peerPsnr, 25.0);
  EXPECT_GT(ourPsnr, peerPsnr - 1.0) << "ffmpeg's own: " << peerPsnr;
}

// The cursor and text boxes of one frame leave nothing behind on the next:
// a moving cursor (also half outside the picture), a callout with a thick
// border that comes, moves and goes, played whole and clipped, and on a
// picture large enough that FFV1's first packet buffer is 64 MB and more.
// Every frame of the FFV1 file is the one the player paints.
TEST(AviExport, CursorAndTextBoxesLeaveNoTraceOnLaterFrames) {
  auto movie = [](int w, int h, bool clipped) {
    MovieBuilder b;
    b.Add(rec::MovieDescription(w, h));
    Image img{w, h, std::vector<uint32_t>(size_t(w) * h, gdi::PixelFromColorRef(kBackground))};
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] += uint32_t(i * 37 % 251);  // no two rows alike
    b.AddImage(rec::ScreenImage(0, 0), img, true);
    std::vector<uint32_t> arrow(36, 0xFF00FF00u);
    for (int i = 0; i < 6; ++i) arrow[size_t(i * 7 % 36)] = 0xFFFF00FFu;
    b.AddCursor(1, 1, "", MakeBmp(6, 6, 32, arrow), true);
    auto callout = [](int left, int top) {
      return rec::Text(7, "Save it", left, top, 30, 16)
          .I8(2196, 1)            // solid
          .I8(2197, 1)            // border
          .I32(2200, 3)           // border width
          .U32(2112, 0x00F0E0D0)  // back colour
          .U32(2116, 0x000000C0)  // border colour
          .I8(3016, 1)            // callout, its tip below the box
          .I32(3020, left + 4).I32(3024, top + 26)
          .I32(3028, left + 8).I32(3032, top + 15)
          .I32(3036, left + 14).I32(3040, top + 15);
    };
    const struct {
      int x, y;
    } moves[] = {{10, 10}, {20, 12}, {w - 3, 30}, {-3, h - 4}, {30, 20}, {31, 21}, {5, 40}, {40, 5}, {40, 6}, {2, 2}};
    for (int i = 0; i < 10; ++i) {
      b.Add(rec::Rectangle(FrameColour(i), 6, 6, 0, 0).Delay(40));
      b.Add(rec::CursorPosition(moves[i].x, moves[i].y));
      if (i == 2) b.Add(callout(20, 8));
      if (i == 5) b.Add(callout(34, 20));  // moved
      if (i == 8) b.Add(rec::RemoveText(7));
    }
    if (clipped) b.Add(rec::ClippingRect(8, 4, 56, 44));
    return b;
  };
  const struct {
    const char* name;
    int w, h;
    bool clipped;
  } cases[] = {{"whole", kW, kH, false}, {"clipped", kW, kH, true}, {"large", 720, 640, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AviRig rig;
    ASSERT_TRUE(rig.LoadAt(movie(c.w, c.h, c.clipped), 25));
    rig.player->SetDrawInClippingRect(c.clipped);
    const int w = c.clipped ? 48 : c.w, h = c.clipped ? 40 : c.h;
    std::string raw;
    ASSERT_TRUE(rig.PaintedFrames(w, h, &raw));
    const std::string rawFile = TestPath("overlays.bgr");
    WriteFile(rawFile, raw);
    const auto expected = FrameMd5({RawBgrInput(w, h, rawFile)});
    ASSERT_EQ(int(expected.size()), rig.fm()->GetNumFrames());
    const std::string f = TestPath("overlays.avi");
    ASSERT_TRUE(rig.Export(f, 25, vfw::MakeFourCC('F', 'F', 'V', '1'), w, h));
    EXPECT_EQ(FrameMd5({"-i '" + f + "'"}), expected);
  }
}

// The window goes on painting the frame it stood at, not the last frame the
// export drew; and a second export starts from the movie's first frame.
TEST(AviExport, ThePlayerShowsItsOwnFrameAfterAnExport) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(12, 4), 25));
  auto paintAt = [&](std::string* px) {
    int32_t frame = -1;
    engine::ZoSurfacePaint paint;
    if (!rig.player->DrawSurface(frame, {0, 0, kW, kH}, kW, kH, 0, 0, paint)) return -1;
    px->assign(reinterpret_cast<const char*>(paint.image->bits()), paint.image->byteSize());
    return int(frame);
  };
  rig.player->SetCurrentFrame(0);
  std::string before, after;
  ASSERT_EQ(paintAt(&before), 0);
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    const std::string f = TestPath("again" + std::to_string(i) + ".avi");
    ASSERT_TRUE(rig.Export(f, 12));
    // Painted afresh, as after a change of zoom.
    rig.player->Redraw();
    ASSERT_EQ(paintAt(&after), 0);
    EXPECT_TRUE(after == before) << "export " << i;
    files[i] = ReadFile(f);
  }
  EXPECT_TRUE(files[0] == files[1]);
}

// Neither export lets the frame cache render key frames beside it or keep
// its pictures (memory and time), and both hold few pictures in the buffer
// while the encoder's memory comes on top: the AVI export, which draws its
// frames itself once the first is drawn, none, and it shows none either,
// nor keeps a composed picture for the window when it paints meanwhile.
// All runs as before afterwards, also after a cancel.
TEST(AviExport, TheFrameCacheRestsDuringEitherExport) {
  AviRig rig;
  // Several key frames the export runs past.
  ASSERT_TRUE(rig.Load(ColourMovie(60), 6, 8));
  ASSERT_TRUE(rig.cache()->WaitIdle(20000));
  ASSERT_FALSE(rig.cache()->CachedFrames().empty());
  struct Case {
    const char* name;
    bool cancel;
  } cases[] = {{"avi", false}, {"avi", true}, {"swf", false}, {"swf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.cancel ? " cancelled" : ""));
    int calls = 0, running = 0, held = 0, cached = 0, onRecords = 0, shown = 0;
    size_t composed = 0;
    auto paint = [&] {
      int32_t frame = -1;
      engine::ZoSurfacePaint out;
      (void)rig.player->DrawSurface(frame, {0, 0, kW, kH}, kW, kH, 0, 0, out);  // ComposedBytes tells what it kept
    };
    rig.player->SetCurrentFrame(0);
    paint();
    ASSERT_GT(rig.player->ComposedBytes(), 0u);
    engine::ProgressCallback progress = [&](int64_t, int64_t, int64_t, int64_t, bool* cancel) {
      ++calls;
      if (rig.cache()->StopCount() == 0) ++running;
      cached = std::max(cached, int(rig.cache()->CachedFrames().size()));
      int pictured = 0;  // pictures on frame records, wherever they are kept
      for (int f = 0; f < rig.fm()->GetNumFrames(); ++f)
        if (rig.fm()->GetFrame(f)->DrawItem()) ++pictured;
      onRecords = std::max(onRecords, pictured);
      held = std::max(held, rig.buffer()->GetBufferSize() + int(rig.cache()->CachedFrames().size()));
      bool changed = false;
      if (rig.player->GetDrawItem(changed).item) ++shown;
      paint();
      composed = std::max(composed, rig.player->ComposedBytes());
      *cancel = c.cancel;
    };
    const std::string f = TestPath(std::string("rest.") + c.name);
    if (std::string(c.name) == "avi")
      rig.Export(f, 25, 0, kW, kH, false, 1, progress);
    else
      (void)rig.player->ExportToSwf(f, progress, {.frameRate = 25});
    EXPECT_GT(calls, 0);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(cached, 0);
    const int most = std::string(c.name) == "avi" ? 0 : 3;
    EXPECT_LE(held, most);
    EXPECT_LE(onRecords, most);
    if (most == 0) {
      EXPECT_EQ(shown, 0);
      EXPECT_EQ(composed, 0u);
    }
    EXPECT_EQ(rig.cache()->StopCount(), 0);
    EXPECT_EQ(rig.buffer()->GetBufferSize(), 6);
    EXPECT_EQ(rig.cache()->GetCacheSize(), 8);
    EXPECT_TRUE(rig.cache()->WaitIdle(20000));
    EXPECT_FALSE(rig.cache()->CachedFrames().empty());
  }
}

TEST(AviExport, EveryListedCompressorWritesAFileFfprobeReads) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(20), 25));
  const auto list = vfw::InstalledCompressors();
  ASSERT_GE(list.size(), 9u);
  EXPECT_EQ(list.front().encoder, "mpeg4");
  // Uncompressed frames are the dialog's own last row, not a compressor.
  for (const vfw::CompressorInfo& c : list) EXPECT_NE(c.fccHandler, vfw::kHandlerDib) << c.description;
  for (const vfw::CompressorInfo& c : list) {
    SCOPED_TRACE(c.description);
    const std::string f = TestPath("codec.avi");
    ASSERT_TRUE(rig.Export(f, 25, c.fccHandler, 96, 72));
    const auto tag = Lines(Probe(f, "stream=codec_tag_string,width,height,nb_read_frames"));
    EXPECT_EQ(tag, (std::vector<std::string>{vfw::FourCCText(c.fccHandler), "96", "72", "21"}));
    std::string err;
    EXPECT_EQ(RunCapture("ffmpeg -v error -i '" + f + "' -f null -", &err), 0);
    EXPECT_EQ(err, "");
  }
}

// Quality 100, 75, 50, 25 and 0 as the codec dialog's bar gives them (0 is
// stored as 1): each lower step a smaller file for a lossy codec, the same
// file for the others. On a noisy picture that moves, and on the example
// movie, a screen recording whose frames mostly repeat what was there.
TEST(AviExport, LowerQualityGivesASmallerFile) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  Image noise{kW, kH, std::vector<uint32_t>(size_t(kW) * kH)};
  uint32_t r = 1;
  for (uint32_t& p : noise.px) p = 0xFF000000u | ((r = r * 1103515245u + 12345u) >> 8);
  b.AddImage(rec::ScreenImage(0, 0), noise, true);
  for (int i = 0; i < 10; ++i) b.Add(rec::Rectangle(FrameColour(i), 16, 16, 4 * i, 2 * i).Delay(40));
  // The example's text box is drawn with the system's fonts.
  int argc = 1;
  char name[] = "export_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);
  AviRig noisy, example;
  example.file = "example.bdm";
  ASSERT_TRUE(noisy.LoadAt(b, 25));
  ASSERT_TRUE(example.LoadFile(QX_EXAMPLE_MOVIE));
  auto size = [&](AviRig& rig, uint32_t fcc, int quality) {
    COMPVARS cv;
    cv.hic = vfw::Compressor::Open(fcc);
    if (!cv.hic) return int64_t(-1);
    cv.lQ = quality;
    const std::string f = TestPath("quality.avi");
    const engine::TPoint s = rig.player->GetMovie()->GetScreenSize();
    // The example at a quarter of its rate: a shorter file that still
    // holds frames repeating the one before.
    const int rate = &rig == &example ? rig.fm()->GetFramesPerSec() / 4 : rig.fm()->GetFramesPerSec();
    if (!rig.player->ExportToAVI(f, {}, {.compressor = &cv, .width = s.x, .height = s.y, .aviRate = rate}))
      return int64_t(-1);
    return int64_t(ReadFile(f).size());
  };
  for (const vfw::CompressorInfo& c : vfw::InstalledCompressors()) {
    for (AviRig* rig : {&noisy, &example}) {
      if (rig == &example && !c.quality) continue;  // lossless: the noisy movie shows it
      SCOPED_TRACE(testing::Message() << c.description << (rig == &example ? ", the example" : ", noise"));
      std::vector<int64_t> sizes;
      for (int q : {10000, 7500, 5000, 2500, 1}) sizes.push_back(size(*rig, c.fccHandler, q));
      for (int64_t s : sizes) ASSERT_GT(s, 0);
      for (size_t i = 1; i < sizes.size(); ++i) {
        if (c.quality)
          EXPECT_LT(sizes[i], sizes[i - 1]) << "quality " << (100 - 25 * int(i)) << " of " << testing::PrintToString(sizes);
        else
          EXPECT_EQ(sizes[i], sizes[0]) << i;
      }
    }
  }
}

TEST(AviExport, KeyFramesComeFromTheEncoder) {
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(ColourMovie(30), 25));
  const std::string f = TestPath("keys.avi");
  COMPVARS cv;
  cv.hic = vfw::Compressor::Open(vfw::MakeFourCC('F', 'M', 'P', '4'));
  cv.lKey = 10;
  ASSERT_TRUE(rig.player->ExportToAVI(f, {}, {.compressor = &cv, .width = kW, .height = kH, .aviRate = 25}));
  EXPECT_EQ(cv.hic, nullptr);  // the export ends the compressor's use
  std::string out;
  RunCapture("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + f + "'", &out);
  const auto flags = Lines(out);
  ASSERT_EQ(flags.size(), 31u);
  for (size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i][0] == 'K', i % 10 == 0) << i;
}

// H.264 as players show it: 4:2:0 in the High profile, also for a picture
// with odd sides, which grows by a repeated last column and row. The
// picture is that of the player within what halved colour resolution
// allows: the brightness of every pixel, the colour of every 2 x 2 block.
TEST(AviExport, H264IsHighProfile420AndShowsThePlayersPicture) {
  int argc = 1;
  char name[] = "export_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);
  const std::string rawFile = TestPath("h264.bgr");
  for (const std::pair<int, int>& size : {std::pair{1024, 768}, std::pair{1023, 767}}) {
    const int w = size.first, h = size.second;
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // Coloured text of a few sizes on light and dark grounds.
    QImage pic(w, h, QImage::Format_RGB32);
    pic.fill(QColor(250, 250, 245));
    {
      QPainter p(&pic);
      p.fillRect(0, h / 2, w, h - h / 2, QColor(30, 40, 90));
      const QColor inks[] = {Qt::black, QColor(200, 0, 0), QColor(0, 90, 200), QColor(255, 220, 0), Qt::white};
      for (int line = 0; line < 28; ++line) {
        QFont f("DejaVu Sans");
        f.setPixelSize(9 + line % 4 * 3);
        p.setFont(f);
        p.setPen(inks[line % 5]);
        p.drawText(4 + line % 3, 22 + line * 26, "Quellix 0123456789 The quick brown fox jumps over the lazy dog");
      }
    }
    MovieBuilder b;
    b.Add(rec::MovieDescription(w, h));
    Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.px[size_t(y) * w + x] = pic.pixel(x, y);
    b.AddImage(rec::ScreenImage(0, 0), img, true);
    b.Add(rec::Rectangle(0x000000FF, 40, 20, w - 40, h - 20).Delay(40));
    AviRig rig;
    ASSERT_TRUE(rig.LoadAt(b, 25));
    std::string raw;
    ASSERT_TRUE(rig.PaintedFrames(w, h, &raw));
    WriteFile(rawFile, raw);
    const std::string f = TestPath("h264.avi");
    ASSERT_TRUE(rig.Export(f, 25, vfw::MakeFourCC('H', '2', '6', '4'), w, h));
    const int cw = w + w % 2, ch = h + h % 2;
    EXPECT_EQ(Lines(Probe(f, "stream=codec_name,profile,pix_fmt,width,height,nb_read_frames")),
              (std::vector<std::string>{"h264", "High", std::to_string(cw), std::to_string(ch), "yuv420p", "2"}));
    // Mean PSNR of a file's frames (cut to the picture) against the drawn
    // ones, both in `format` and then through `filter`.
    auto psnr = [&](const std::string& file, const std::string& format, const std::string& filter) {
      std::string out;
      const std::string crop = ",crop=" + std::to_string(w) + ":" + std::to_string(h) + ":0:0";
      EXPECT_EQ(RunCapture("ffmpeg -hide_banner -i '" + file + "' " + RawBgrInput(w, h, rawFile) + " -lavfi '[0:v]format=" +
                               format + crop + filter + "[a];[1:v]format=" + format + filter +
                               "[b];[a][b]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'",
                           &out),
                0)
          << out;
      return out.size() > 8 ? std::atof(out.c_str() + 8) : 0.0;
    };
    // ffmpeg's own 4:2:0 H.264 of the same frames at the same rate factor
    // (the dialog's 75 %), padded with black to even sides.
    const std::string peer = TestPath("h264-peer.avi");
    std::string out;
    ASSERT_EQ(RunCapture("ffmpeg -v error -y " + RawBgrInput(w, h, rawFile) +
                             " -vf 'pad=ceil(iw/2)*2:ceil(ih/2)*2' -c:v libx264 -pix_fmt yuv420p -crf 13 "
                             "-preset veryfast -tune zerolatency '" + peer + "'",
                         &out),
              0)
        << out;
    const std::string blocks = ",scale=iw/2:ih/2:flags=area";
    const double luma = psnr(f, "gray", ""), colour = psnr(f, "bgr24", blocks);
    const double peerLuma = psnr(peer, "gray", ""), peerColour = psnr(peer, "bgr24", blocks);
    std::printf("%dx%d: luma %.1f dB (ffmpeg's %.1f), colour of 2x2 blocks %.1f dB (ffmpeg's %.1f)\n", w, h, luma,
                peerLuma, colour, peerColour);
    EXPECT_GT(luma, 40.0);
    EXPECT_GT(luma, peerLuma - 1.0);
    EXPECT_GT(colour, peerColour - 1.0);
    if (cw != w || ch != h) {
      // The added column and row repeat the picture's last ones.
      ASSERT_EQ(RunCapture("ffmpeg -v error -i '" + f + "' -frames:v 1 -f rawvideo -pix_fmt gray -", &out), 0);
      ASSERT_EQ(out.size(), size_t(cw) * ch);
      double col = 0, row = 0;
      for (int y = 0; y < ch; ++y) col += std::abs(uint8_t(out[size_t(y) * cw + w]) - uint8_t(out[size_t(y) * cw + w - 1]));
      for (int x = 0; x < cw; ++x) row += std::abs(uint8_t(out[size_t(h) * cw + x]) - uint8_t(out[size_t(h - 1) * cw + x]));
      EXPECT_LT(col / ch, 3.0);
      EXPECT_LT(row / cw, 3.0);
    }
  }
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

// The chunks of one stream in the file: those in the movie list and the
// index entries that point at them.
struct ChunkCount {
  int movi = 0, index = 0;
};
ChunkCount CountChunks(const std::string& file, const char* id) {
  const std::string d = ReadFile(file);
  auto u32 = [&](size_t o) {
    return uint32_t(uint8_t(d[o])) | uint32_t(uint8_t(d[o + 1])) << 8 | uint32_t(uint8_t(d[o + 2])) << 16 |
           uint32_t(uint8_t(d[o + 3])) << 24;
  };
  ChunkCount c;
  const size_t movi = d.find("LIST", d.find("movi") - 8);
  const size_t moviEnd = movi + 8 + u32(movi + 4);
  for (size_t o = movi + 12; o + 8 <= moviEnd; o += 8 + ((u32(o + 4) + 1) & ~1u))
    if (d.compare(o, 4, id) == 0) ++c.movi;
  const size_t idx = d.find("idx1", moviEnd);
  if (idx != std::string::npos)
    for (size_t o = idx + 8; o + 16 <= idx + 8 + u32(idx + 4); o += 16)
      if (d.compare(o, 4, id) == 0) ++c.index;
  return c;
}

// A stream's length as ffprobe reads it: the header's, or where its last
// packet ends when the header gives none (PCM).
double StreamSeconds(const std::string& file, const std::string& stream) {
  const auto d = Lines(Probe(file, "stream=duration", stream));
  if (d.size() == 1 && d[0] != "N/A") return std::stod(d[0]);
  std::string out;
  RunCapture("ffprobe -v error -select_streams " + stream +
                 " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'",
             &out);
  const auto packets = Lines(out);
  if (packets.empty()) return -1;
  const std::string& last = packets.back();
  return std::stod(last) + std::stod(last.substr(last.find(',') + 1));
}

TEST(AviExport, SoundTimingAgreesInEveryOfferedFormat) {
  struct Case {
    int32_t flag;  // 0: the tracks' best format
    int compression;
    int codec;
  };
  std::vector<Case> cases;
  for (int32_t flag : {0, 1, 4, 2, 8, 16, 64, 32, 128, 256, 1024, 512, 2048}) cases.push_back({flag, 1, 3});
  std::vector<sound::CodecEntry> encoders;
  sound::TSoundRecorder::CanRecordMP3(&encoders);
  ASSERT_FALSE(encoders.empty());
  for (const auto& e : encoders)
    for (int32_t flag : {0, 4, 2048}) cases.push_back({flag, 2, e.codecId});
  AviRig rig;
  MovieBuilder b = ColourMovie(84);  // 85 frames at 25 fps: 3.4 s
  const std::string tone = ToneWave(2500);
  b.Add(rec::Sound("tone.wav", b.AddData(Bytes(tone.begin(), tone.end())), uint32_t(tone.size())).Delay(0));
  ASSERT_TRUE(rig.LoadAt(b, 25));
  UnpackSounds(*rig.player->GetMovie(), tone);
  const double movie = rig.fm()->GetNumFrames() * 0.04;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.flag << " compression " << c.compression << " codec " << c.codec);
    const std::string f = TestPath("timing.avi");
    COMPVARS cv;
    ASSERT_TRUE(rig.player->ExportToAVI(f, {},
                                        {.compressor = &cv,
                                         .width = kW,
                                         .height = kH,
                                         .aviRate = 25,
                                         .withSound = true,
                                         .soundFormat = c.flag,
                                         .compression = c.compression,
                                         .codecId = c.codec}));
    // The header's word for the lengths: the file's and each stream's.
    std::string out;
    RunCapture("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + f + "'", &out);
    EXPECT_NEAR(std::stod(out), movie, 0.04) << out;
    for (const char* s : {"v:0", "a:0"}) EXPECT_NEAR(StreamSeconds(f, s), movie, 0.04) << s;
    EXPECT_EQ(Lines(Probe(f, "stream=codec_name", "a:0")),
              std::vector<std::string>{c.compression == 2 ? "mp3" : c.flag == 0 || c.flag & 0xCCC ? "pcm_s16le" : "pcm_u8"});
    // One index entry per chunk in the file; MP3: one packet per chunk as
    // the demuxer reads them (not split into MP3 frames by a parser; it
    // splits PCM chunks of more than 1024 samples).
    const ChunkCount chunks = CountChunks(f, "01wb");
    EXPECT_GT(chunks.movi, 1);
    EXPECT_EQ(chunks.index, chunks.movi);
    if (c.compression == 2) {
      RunCapture("ffprobe -v error -fflags +noparse -select_streams a:0 -count_packets -show_entries "
               "stream=nb_read_packets -of default=nw=1:nk=1 '" + f + "'", &out);
      EXPECT_EQ(out, std::to_string(chunks.movi) + "\n");
    }
    // mpv: the length it shows.
    RunCapture("mpv --no-config --vo=null --ao=null --frames=1 "
               "--term-playing-msg='LENGTH=${=duration}' '" + f + "' 2>&1", &out);
    const size_t at = out.find("LENGTH=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(at + 7)), movie, 0.04) << out;
  }
}

// A screen flash and a tone burst start together five times: ffmpeg finds
// them together in the exported file, whether the sound goes in as PCM or
// MP3 (every encoder offered; AVI players skip no encoder's delay) and
// whether the movie's track is a WAVE file or an MP3 file that carries its
// encoder's delay in its header.
TEST(AviExport, TonesStartWithTheirFlashes) {
  const std::string wav = FlashTones(), mp3File = TestPath("tones.mp3");
  WriteFile(TestPath("tones.wav"), wav);
  std::string out;
  ASSERT_EQ(RunCapture("ffmpeg -v error -y -i '" + TestPath("tones.wav") + "' -c:a libmp3lame -b:a 64k '" + mp3File +
                           "'",
                       &out),
            0)
      << out;
  const std::string mp3 = ReadFile(mp3File);

  struct Case {
    bool mp3Track;
    int compression, codec;
  };
  std::vector<Case> cases = {{false, 1, 3}, {true, 1, 3}, {true, 2, 3}};
  std::vector<sound::CodecEntry> encoders;
  sound::TSoundRecorder::CanRecordMP3(&encoders);
  for (const auto& e : encoders) cases.push_back({false, 2, e.codecId});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mp3Track ? "MP3" : "WAVE") << " track, compression " << c.compression
                                    << " codec " << c.codec);
    const std::string& track = c.mp3Track ? mp3 : wav;
    AviRig rig;
    ASSERT_TRUE(rig.LoadAt(FlashToneMovie(kW, kH, c.mp3Track ? "tones.mp3" : "tones.wav", track), 25));
    UnpackSounds(*rig.player->GetMovie(), track);
    const std::string f = TestPath("marks.avi");
    COMPVARS cv;
    ASSERT_TRUE(rig.player->ExportToAVI(f, {},
                                        {.compressor = &cv,
                                         .width = kW,
                                         .height = kH,
                                         .aviRate = 25,
                                         .withSound = true,
                                         .compression = c.compression,
                                         .codecId = c.codec}));
    ExpectTonesOnFlashes(f, kW, kH);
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

// A frame's compression does not hold a cancel up: FFV1's first 1080p
// frame takes seconds on a loaded machine (it clears a worst-case packet
// buffer of some 300 MB). The progress callback is asked while the frame is
// compressed, and a cancel then ends the export before that frame is
// written; nothing stays.
TEST(AviExport, CancelDuringTheFirstFramesCompression) {
  constexpr int W = 1920, H = 1080;
  MovieBuilder b;
  b.Add(rec::MovieDescription(W, H));
  Image img{W, H, std::vector<uint32_t>(size_t(W) * H)};
  uint32_t r = 1;
  for (uint32_t& p : img.px) p = 0xFF000000u | ((r = r * 1103515245u + 12345u) >> 8);
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  for (int i = 0; i < 3; ++i) b.Add(rec::Rectangle(FrameColour(i), 16, 16, 4 * i, 2 * i).Delay(40));
  AviRig rig;
  ASSERT_TRUE(rig.LoadAt(b, 25));
  const std::string f = TestPath("cancel.avi");
  auto written = [&] {
    std::vector<std::filesystem::path> v;
    for (const auto& e : std::filesystem::directory_iterator(TestDir()))
      if (e.path().filename().string().rfind("cancel.avi", 0) == 0) v.push_back(e.path());
    return v;
  };
  int calls = 0;
  uintmax_t atCancel = 0;
  ASSERT_TRUE(rig.Export(f, 25, vfw::MakeFourCC('F', 'F', 'V', '1'), W, H, false, 1,
                         [&](int64_t, int64_t done, int64_t, int64_t, bool* cancel) {
                           if (calls++ > 0) return;
                           EXPECT_EQ(done, 0);
                           for (const auto& p : written()) atCancel += std::filesystem::file_size(p);
                           *cancel = true;
                         }));
  EXPECT_EQ(calls, 1);
  // The AVI header at most: the first frame (megabytes) never came.
  EXPECT_LT(atCancel, 64u * 1024);
  EXPECT_EQ(written(), std::vector<std::filesystem::path>{});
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
