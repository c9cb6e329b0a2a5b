// SWF export: the file read back tag by tag by a reader of its own, and by
// FFmpeg (which reads SWF): header, frames, definitions and placements,
// shapes, actions and the streaming sound.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/export/swfexport.h"
#include "engine/export/swfwriter.h"
#include "engine/format/qxrfile.h"
#include "engine/sound/soundconvert.h"
#include "tests/engine/export/export_fixture.h"
#include "tests/engine/sound/sound_fixtures.h"

namespace qx::test {
namespace {

// ---------------------------------------------------------------- reader

struct SwfTag {
  int code = 0;
  std::string body;
};
struct SwfFile {
  std::string sig;
  int version = 0;
  uint32_t length = 0;
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  double rate = 0;
  int frameCount = 0;
  std::vector<SwfTag> tags;
  bool ok = false;
  // Tags of each frame (ShowFrame ends a frame).
  std::vector<std::vector<SwfTag>> Frames() const {
    std::vector<std::vector<SwfTag>> f(1);
    for (const SwfTag& t : tags) {
      if (t.code == 1)
        f.emplace_back();
      else if (t.code != 0)
        f.back().push_back(t);
    }
    f.pop_back();
    return f;
  }
  int Count(int code) const {
    int n = 0;
    for (const SwfTag& t : tags) n += t.code == code;
    return n;
  }
};

struct BitReader {
  const std::string& s;
  size_t pos;
  int bit = 0;
  uint32_t UB(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const uint8_t byte = uint8_t(s.at(pos));
      v = v << 1 | ((byte >> (7 - bit)) & 1);
      if (++bit == 8) bit = 0, ++pos;
    }
    return v;
  }
  int32_t SB(int n) {
    uint32_t v = UB(n);
    if (n && (v >> (n - 1)) & 1) v |= ~0u << n;
    return int32_t(v);
  }
  void Align() {
    if (bit) bit = 0, ++pos;
  }
};

uint16_t U16(const std::string& s, size_t p) { return uint16_t(uint8_t(s.at(p)) | uint8_t(s.at(p + 1)) << 8); }
uint32_t U32(const std::string& s, size_t p) { return U16(s, p) | uint32_t(U16(s, p + 2)) << 16; }

SwfFile ReadSwf(const std::string& bytes) {
  SwfFile f;
  if (bytes.size() < 21) return f;
  f.sig = bytes.substr(0, 3);
  f.version = uint8_t(bytes[3]);
  f.length = U32(bytes, 4);
  BitReader br{bytes, 8};
  const int n = int(br.UB(5));
  f.xmin = br.SB(n), f.xmax = br.SB(n), f.ymin = br.SB(n), f.ymax = br.SB(n);
  br.Align();
  size_t p = br.pos;
  f.rate = U16(bytes, p) / 256.0;
  f.frameCount = U16(bytes, p + 2);
  p += 4;
  while (p + 2 <= bytes.size()) {
    const uint16_t h = U16(bytes, p);
    p += 2;
    uint32_t len = h & 0x3F;
    if (len == 0x3F) {
      if (p + 4 > bytes.size()) return f;
      len = U32(bytes, p);
      p += 4;
    }
    if (p + len > bytes.size()) return f;  // a tag cut off
    f.tags.push_back({h >> 6, bytes.substr(p, len)});
    p += len;
    if ((h >> 6) == 0) {
      f.ok = p == bytes.size();
      return f;
    }
  }
  return f;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bounds of a DefineShape3 body.
std::array<int32_t, 4> ShapeBounds(const std::string& body) {
  BitReader br{body, 2};
  const int n = int(br.UB(5));
  return {br.SB(n), br.SB(n), br.SB(n), br.SB(n)};
}

// ---------------------------------------------------------------- rig

struct SwfRig : PlayerRig {
  std::string file = TestPath("out.swf");
  qx::Error error;
  SwfFile Export(const MovieBuilder& b, const std::vector<int32_t>* dups = nullptr, bool sound = false,
                 int compression = 1) {
    EXPECT_TRUE(Load(b));
    return ExportLoaded(dups, sound, compression);
  }
  SwfFile ExportLoaded(const std::vector<int32_t>* dups = nullptr, bool sound = false, int compression = 1,
                       int codec = 3) {
    EXPECT_TRUE(player->ExportToSwf(file, {},
                                    {.frameRate = 25,
                                     .withSound = sound,
                                     .compression = compression,
                                     .codecId = codec,
                                     .duplicates = dups},
                                    &error))
        << error.Message();
    SwfFile f = ReadSwf(ReadAll(file));
    EXPECT_TRUE(f.ok);
    return f;
  }
};

MovieBuilder OneImage(int w = kW, int h = kH) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(w, h));
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h, 0xFF336699u)};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  return b;
}

std::vector<int> Codes(const std::vector<SwfTag>& tags) {
  std::vector<int> v;
  for (const SwfTag& t : tags) v.push_back(t.code);
  return v;
}

TEST(SwfExport, OneImageMovieTagByTag) {
  SwfRig rig;
  // A second frame of a record the export leaves out.
  MovieBuilder b = OneImage();
  b.Add(rec::Message("end").Delay(40));
  const SwfFile f = rig.Export(b);
  EXPECT_EQ(f.sig, "FWS");
  EXPECT_EQ(f.version, 4);
  EXPECT_EQ(f.length, ReadAll(rig.file).size());
  EXPECT_EQ((std::array<int32_t, 4>{f.xmin, f.xmax, f.ymin, f.ymax}), (std::array<int32_t, 4>{0, kW * 20, 0, kH * 20}));
  EXPECT_EQ(f.rate, 25.0);
  const auto frames = f.Frames();
  ASSERT_EQ(int(frames.size()), f.frameCount);
  ASSERT_EQ(frames.size(), 4u);  // the first cursor, two movie frames, the final Stop
  // Background; cursor bitmap with alpha, its shape and placement; the
  // start actions.
  EXPECT_EQ(Codes(frames[0]), (std::vector<int>{9, 36, 32, 26, 12}));
  EXPECT_EQ(Codes(frames[1]), (std::vector<int>{20, 32, 26}));
  EXPECT_EQ(Codes(frames[2]), (std::vector<int>{}));
  EXPECT_EQ(Codes(frames[3]), (std::vector<int>{12}));
  // WaitForFrame(3, 0), SetTarget "_level0", Play, SetTarget "".
  EXPECT_EQ(frames[0][4].body, std::string("\x8A\x03\x00\x03\x00\x00\x8B\x08\x00_level0\x00\x06\x8B\x01\x00\x00\x00", 23));
  EXPECT_EQ(frames[3][0].body, std::string("\x07\x00", 2));
  // The image's shape covers the screen, edges on whole pixels.
  EXPECT_EQ(ShapeBounds(frames[1][1].body), (std::array<int32_t, 4>{0, kW * 20, 0, kH * 20}));
  std::string out;
  EXPECT_EQ(RunCapture("ffprobe -v fatal -show_entries format=format_name -of csv=p=0 '" + rig.file + "'", &out), 0);
  EXPECT_EQ(out, "swf\n");
}

TEST(SwfExport, ShapesOfRectanglesAndLines) {
  MovieBuilder b = OneImage(100, 80);
  b.Add(rec::Rectangle(0x0000FF, 7, 5, 3, 4).Delay(40));
  b.Add(rec::Line(0x00FF00, 10, 10, 10, 20).Delay(40));
  b.Add(rec::Line(0x00FF00, 30, 20, 12, 20).Delay(40));
  b.Add(rec::Line(0xFF0000, 0, 0, 50, 30).Delay(40));
  SwfRig rig;
  const SwfFile f = rig.Export(b);
  std::vector<std::array<int32_t, 4>> solid;
  std::string lineShape;
  for (const SwfTag& t : f.tags)
    if (t.code == 32) solid.push_back(ShapeBounds(t.body));
  ASSERT_GE(solid.size(), 5u);
  // (xmin, xmax, ymin, ymax) in twips.
  EXPECT_EQ(solid[2], (std::array<int32_t, 4>{60, 200, 80, 180}));   // 7 x 5 at (3, 4)
  EXPECT_EQ(solid[3], (std::array<int32_t, 4>{200, 220, 200, 400}));  // vertical: (10,10)..(10,19)
  EXPECT_EQ(solid[4], (std::array<int32_t, 4>{260, 620, 400, 420}));  // leftward: (13,20)..(30,20)
  // The diagonal stays a line: its shape has a line style and no fill.
  ASSERT_EQ(solid.size(), 6u);
  const SwfTag* diag = nullptr;
  int seen = 0;
  for (const SwfTag& t : f.tags)
    if (t.code == 32 && ++seen == 6) diag = &t;
  ASSERT_NE(diag, nullptr);
  EXPECT_EQ(ShapeBounds(diag->body), (std::array<int32_t, 4>{0, 1020, 0, 620}));
}

TEST(SwfExport, DuplicateImagesShareOneDefinition) {
  MovieBuilder b = OneImage(100, 80);
  Image win{10, 8, std::vector<uint32_t>(80, 0xFF00FF00u)};
  b.AddImage(rec::ScreenImage(5, 5), win, true).Delay(40);
  b.AddImage(rec::ScreenImage(40, 30), win, true).Delay(40);
  SwfRig rig;
  ASSERT_TRUE(rig.Load(b));
  std::vector<int32_t> map(size_t(rig.player->GetMovie()->Count()), 0);
  map[3] = 2;
  const SwfFile f = rig.ExportLoaded(&map);
  EXPECT_EQ(f.Count(20), 2);  // the screen and the window, once
  const auto frames = f.Frames();
  // The second window is a placement of the first's shape, moved by
  // (35, 25) pixels.
  const SwfTag& last = frames[3].back();
  ASSERT_EQ(last.code, 26);
  BitReader br{last.body, 5};
  ASSERT_EQ(br.UB(1), 0u);  // no scale
  ASSERT_EQ(br.UB(1), 0u);  // no rotation
  const int n = int(br.UB(5));
  EXPECT_EQ(br.SB(n), 700);
  EXPECT_EQ(br.SB(n), 500);
}

TEST(SwfExport, CoveredObjectsLeaveTheStage) {
  MovieBuilder b = OneImage(100, 80);
  b.Add(rec::Rectangle(0x0000FF, 10, 10, 0, 0).Delay(40));
  Image full{100, 80, std::vector<uint32_t>(8000, 0xFF112233u)};
  b.AddImage(rec::ScreenImage(0, 0), full, true).Delay(40);
  SwfRig rig;
  const auto frames = rig.Export(b).Frames();
  // The full-screen image removes the first image and the rectangle.
  EXPECT_EQ(Codes(frames[3]), (std::vector<int>{20, 32, 26, 28, 28}));
}

// Text boxes are pictures in the file, drawn from their Windows-1252 text:
// each Western European character keeps its own glyph, none drawn as '?',
// an empty box or one shared stand-in.
TEST(SwfExport, TextBoxesDrawTheirWindowsCharacters) {
  int argc = 1;
  char name[] = "export_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);
  const std::vector<std::string> texts = {"\xe9", "\x80", "\x93", "\x94", "\x96", "\xbd", "\x99", "\xdf", "?", ""};
  MovieBuilder b = OneImage(int(texts.size()) * 40, 40);
  for (size_t i = 0; i < texts.size(); ++i)
    b.Add(rec::Text(int32_t(i) + 1, texts[i], int32_t(i) * 40, 0, 40, 40).Delay(i ? 0 : 40));
  SwfRig rig;
  const SwfFile swf = rig.Export(b);
  std::vector<std::string> boxes;  // the boxes' bitmaps, without their ids
  for (const SwfTag& t : swf.tags)
    if ((t.code == 20 || t.code == 36) && U16(t.body, 3) == 40 && U16(t.body, 5) == 40)
      boxes.push_back(t.body.substr(2));
  ASSERT_EQ(boxes.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_NE(boxes[i], boxes[j]) << "box " << i << " and box " << j << " look alike";
}

TEST(SwfExport, CursorMovesReuseOneDefinition) {
  MovieBuilder b = OneImage();
  for (int i = 0; i < 100; ++i) b.Add(rec::CursorPosition(i % 50, i % 40).Delay(40));
  SwfRig rig;
  const SwfFile f = rig.Export(b);
  EXPECT_EQ(f.Count(36), 1);        // one cursor bitmap
  EXPECT_EQ(f.Count(26), 1 + 1 + 100);  // first cursor, the image, every move
  EXPECT_EQ(f.Count(28), 100);      // each move removes the placement before
}

TEST(SwfExport, FlashControlActions) {
  struct Case {
    const char* what;
    bool load;
    const char* url;
    const char* target;
    const char* level;
    const char* x;
    std::vector<uint8_t> firstOps;  // the action codes, in order
  } cases[] = {
      {"load with a target: variables first", true, "http://example.com/a.swf", "clip1", "2", "10",
       {0x96, 0x96, 0x1D, 0x83, 0x07}},
      {"a script address is never loaded", true, "javascript:alert(1)", "", "0", "", {}},
      {"target without load: properties", false, "", "clip1", "abc", "5", {0x96, 0x96, 0x96, 0x23}},
      {"empty target, no load: nothing", false, "", "", "1", "5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::ActionRecord rec(18, 420);
    auto bytes = rec.Bytes();
    bytes[40] = c.load ? 1 : 0;
    std::memcpy(&bytes[41], c.url, strlen(c.url));
    std::memcpy(&bytes[141], c.target, strlen(c.target));
    std::memcpy(&bytes[241], c.level, strlen(c.level));
    std::memcpy(&bytes[251], c.x, strlen(c.x));
    engine::swf::ActionList list;
    list.AddFlashControl(3, rec);
    std::vector<uint8_t> ops;
    std::string all;
    if (list.Frames().size() > 3)
      for (const auto& a : list.Frames()[3]) {
        ops.push_back(a.bytes[0]);
        all.append(a.bytes.begin(), a.bytes.end());
      }
    EXPECT_EQ(ops, c.firstOps);
    if (!c.load && !ops.empty()) { EXPECT_NE(all.find("_level0/clip1"), std::string::npos); }
    if (c.load && !ops.empty()) {
      EXPECT_NE(all.find("clip1_X"), std::string::npos);
      EXPECT_NE(all.find(std::string("http://example.com/a.swf\0_level2", 33)), std::string::npos);
    }
  }
}

TEST(SwfExport, SixteenBitLimitsEndWithAnError) {
  engine::swf::Movie m(2000, 2000, 25);
  m.Add(70000, engine::swf::MakeRectangle(0, 0, 1, 1, {}, 1));
  ASSERT_TRUE(m.Begin(TestPath("limits.swf")));
  qx::Error err;
  EXPECT_FALSE(m.Finish(&err));
  EXPECT_EQ(err.Message(), "the movie has more frames than SWF can hold (65535)");
}

// The bar is full only once the file is whole under its name, and never
// before. A cancel at any point, the last call included, leaves no file and
// no half-written one beside it; so does a write that fails, whose reason
// the caller gets.
TEST(SwfExport, CancelOrFailureLeavesNoFile) {
  MovieBuilder b = OneImage(100, 80);
  for (int i = 0; i < 6; ++i) {
    Image win{20, 20, std::vector<uint32_t>(400, 0xFF000000u | uint32_t(0x102030 * (i + 1)))};
    b.AddImage(rec::ScreenImage(4 * i, 3 * i), win, true).Delay(40);
  }
  b.Add(rec::Message("end").Delay(400));  // frames of sound alone after the last picture
  SwfRig rig;
  ASSERT_TRUE(rig.Load(b));
  auto leftovers = [&] {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(TestDir()))
      if (e.path().filename().string().rfind("out.swf", 0) == 0) v.push_back(e.path().filename());
    return v;
  };
  auto run = [&](const engine::ProgressCallback& progress) {
    return rig.player->ExportToSwf(rig.file, progress, {.frameRate = 25}, &rig.error);
  };
  std::vector<int64_t> done;
  std::vector<bool> complete;
  int64_t total = 0;
  ASSERT_TRUE(run([&](int64_t t, int64_t d, int64_t, int64_t, bool*) {
    total = t, done.push_back(d);
    complete.push_back(FileExists(rig.file) && ReadSwf(ReadAll(rig.file)).ok);
  }));
  ASSERT_GT(done.size(), 2u);
  for (size_t i = 0; i + 1 < done.size(); ++i) {
    EXPECT_LT(done[i], total) << "call " << i << " of " << done.size();
    EXPECT_FALSE(complete[i]) << "call " << i;
  }
  EXPECT_EQ(done.back(), total);
  EXPECT_TRUE(complete.back());
  for (size_t at : {size_t(0), done.size() / 2, done.size() - 2, done.size() - 1}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(unlink(rig.file.c_str()), 0);
    size_t calls = 0;
    EXPECT_TRUE(run([&](int64_t, int64_t, int64_t, int64_t, bool* cancel) { *cancel = calls++ == at; }));
    EXPECT_EQ(calls, at + 1) << "the export goes on after the cancel";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    ASSERT_TRUE(run({}));
  }
  // A disk that takes no more: the reason comes with the failure.
  const size_t whole = ReadAll(rig.file).size();
  ASSERT_EQ(unlink(rig.file.c_str()), 0);
  bool ok = true;
  sound::testing::WithFileSizeLimit(whole / 2, [&] { ok = run({}); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(rig.error.Message(), "unable to write " + rig.file + ": File too large");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The example movie, exported in two settings (PCM sound, the duplicate
// map and a pause button; no sound, level 9 and the preview), gives the very
// bytes the writer gave when it still built the whole file in memory at the
// end. The sums hold for zlib 1.2.13 and the fonts scripts/install-deps.sh
// puts in place; a change meant to alter what the export writes takes the
// new sums from the failure.
TEST(SwfExport, ExampleMovieKeepsItsBytes) {
  int argc = 1;
  char name[] = "export_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);
  SwfRig rig;
  const std::string bdm = TestPath("example.bdm");
  ASSERT_TRUE(engine::DecompressQXRFile(QX_EXAMPLE_MOVIE, bdm));
  rig.player = std::make_unique<engine::ZoPlayer>(&rig.panel, &rig.doc);
  bool seq = false;
  ASSERT_EQ(rig.player->LoadMovie(bdm, bdm + ".tse", &seq), 0);
  rig.player->GetCacheManager()->SetCacheSize(0);
  rig.player->SetFramesPerSec(25);
  // The sound files as the document unpacks them from the data file.
  engine::ZoMovie& movie = *rig.player->GetMovie();
  const std::string data = ReadAll(movie.GetDataFileName());
  for (auto& ext : movie.externals()) {
    const engine::ActionRecord* rec = movie.GetAction(ext->actionIndex);
    if (ext->actionType == engine::kSound && rec && !ext->fileName.empty())
      WriteFile(ext->fileName, data.substr(rec->Get(engine::act::Sound::DataOffset), rec->Get(engine::act::Sound::Size)));
  }
  std::vector<int32_t> map;
  int dups = 0, seen = 0;
  ASSERT_TRUE(rig.player->SearchDuplicates(bdm, {}, &dups, &seen, &map, true));
  gdi::Image32 pause;
  ASSERT_TRUE(pause.Create(20, 10, false, 0xFF808080u));
  struct Case {
    int level;
    bool sound, dups, preview;
    const char* sha256;
  } cases[] = {{6, true, true, false, "faa208d8be0af6dc49c25e49f580bed18f9343ddc3461f5c4d1d817937468dea"},
               {9, false, false, true, "95c667c4a60a42dff4f0750135ddaf4935fe6bcb3283e9e553cba2cb9dbc380b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    ASSERT_TRUE(rig.player->ExportToSwf(rig.file, {},
                                        {.frameRate = 25,
                                         .compressionLevel = c.level,
                                         .withSound = c.sound,
                                         .duplicates = c.dups ? &map : nullptr,
                                         .preview = c.preview,
                                         .previewThreshold = 5000,
                                         .pauseGraphic = &pause,
                                         .pauseX = 10,
                                         .pauseY = 10},
                                        &rig.error))
        << rig.error.Message();
    const SwfFile f = ReadSwf(ReadAll(rig.file));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.Count(45), c.sound ? 1 : 0);
    std::string sum;
    ASSERT_EQ(RunCapture("sha256sum '" + rig.file + "'", &sum), 0);
    EXPECT_EQ(sum.substr(0, 64), c.sha256);
  }
}

// A screen flash and a tone burst start together five times; exported to
// SWF with MP3 sound by every encoder offered, each tone starts within 40 ms
// of its flash by the file's own timing: SWF frame f shows at f / rate, the
// stream sound starts with frame 1, and a player skips the first block's
// seek samples or (as ffmpeg and Ruffle do) nothing: both must hold.
TEST(SwfExport, Mp3TonesStartWithTheirFlashes) {
  constexpr int kRects = 125;  // 126 frames: 5.04 s
  const std::vector<int> flashFrames = {13, 38, 63, 88, 113};
  struct Case {
    int codec, rate;
  } cases[] = {{sound::kCodecLameLib, 22050},
               {sound::kCodecLameFilter, 22050},
               {sound::kCodecLameLib, 44100},
               {sound::kCodecShine, 22050}};  // Shine raises the mix to 44,100 Hz
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " at " << c.rate);
    if (!sound::EncoderAvailable(c.codec)) continue;
    std::vector<int16_t> tone(size_t(c.rate) * (kRects + 1) * 40 / 1000);
    for (int f : flashFrames)
      for (size_t i = 0; i < size_t(c.rate) / 5; ++i)
        tone[size_t(f) * size_t(c.rate) * 40 / 1000 + i] =
            int16_t(12000 * std::sin(2 * M_PI * 1000 * double(i) / c.rate));
    const std::string wav = sound::testing::PcmWave(1, uint32_t(c.rate), 16, sound::testing::Samples16(tone));
    MovieBuilder movie;
    movie.Add(rec::MovieDescription(kW, kH));
    movie.AddImage(rec::ScreenImage(0, 0), Image{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF204060u)}, true);
    movie.Add(rec::Sound("tones.wav", movie.AddData(wav), uint32_t(wav.size())).I32(572, (kRects + 1) * 40));
    // Frame f shows rectangle f - 1.
    for (int i = 0; i < kRects; ++i) {
      const bool flash = std::find(flashFrames.begin(), flashFrames.end(), i + 1) != flashFrames.end();
      movie.Add(rec::Rectangle(flash ? 0x00FFFFFF : kBackground, kW, kH, 0, 0).Delay(40));
    }
    SwfRig rig;
    ASSERT_TRUE(rig.Load(movie));
    UnpackSounds(*rig.player->GetMovie(), wav);
    const SwfFile f = rig.ExportLoaded(nullptr, true, 2, c.codec);
    // Flashes: the frames that define a white shape, in ms of the movie
    // (SWF frame 1 is the movie's frame 0).
    std::vector<double> flashes;
    const auto frames = f.Frames();
    for (size_t i = 0; i < frames.size(); ++i)
      for (const SwfTag& t : frames[i]) {
        if (t.code != 32) continue;
        const size_t rect = (5 + 4 * (uint8_t(t.body.at(2)) >> 3) + 7) / 8;
        const size_t fill = 2 + rect + 2;  // id, bounds, style count, style type
        if (t.body.substr(fill, 3) == "\xFF\xFF\xFF") flashes.push_back((double(i) - 1) * 40);
      }
    ASSERT_EQ(flashes.size(), flashFrames.size());
    int seek = -1;
    for (const SwfTag& t : f.tags)
      if (t.code == 19 && seek < 0) seek = int16_t(U16(t.body, 2));
    ASSERT_GE(seek, 0);
    // Tone onsets in the decoded stream: 1 ms steps whose 4 ms around reach
    // half the tone's strength after 50 ms of quiet.
    std::string out;
    ASSERT_EQ(RunCapture("ffmpeg -v error -i '" + rig.file + "' -map 0:a -ac 1 -f s16le - 2>/dev/null", &out), 0);
    std::string probed;
    ASSERT_EQ(RunCapture("ffprobe -v fatal -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 '" +
                             rig.file + "'",
                         &probed),
              0);
    const int rate = std::atoi(probed.c_str());
    ASSERT_GT(rate, 0) << probed;
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    std::vector<double> tones;
    const size_t step = size_t(rate) / 1000, window = 4 * step;
    int quietMs = 0;
    for (size_t at = 0; at + window <= pcm.size(); at += step) {
      double energy = 0;
      for (size_t i = at; i < at + window; ++i) energy += double(pcm[i]) * pcm[i];
      const bool loud = std::sqrt(energy / double(window)) > 0.5 * 12000 / std::sqrt(2.0);
      if (loud && quietMs >= 50) tones.push_back(double(at + window / 2) * 1000 / rate);
      quietMs = loud ? 0 : quietMs + 1;
    }
    ASSERT_EQ(tones.size(), flashFrames.size());
    for (size_t i = 0; i < flashes.size(); ++i) {
      EXPECT_EQ(flashes[i], flashFrames[i] * 40.0);
      const double skipping = tones[i] - double(seek) * 1000 / rate - flashes[i], plain = tones[i] - flashes[i];
      EXPECT_LT(std::abs(skipping), 40.0) << "flash " << i << " skipping " << seek << " samples";
      EXPECT_LT(std::abs(plain), 40.0) << "flash " << i << " skipping nothing";
    }
  }
}

// main_data_begin of the MP3 frame at the start of `s`: how many bytes of
// the frames before it the frame needs (-1: no frame header there).
int MainDataBegin(const std::string& s) {
  if (s.size() < 7 || uint8_t(s[0]) != 0xFF || (uint8_t(s[1]) & 0xE0) != 0xE0) return -1;
  const bool mpeg1 = ((uint8_t(s[1]) >> 3) & 3) == 3;
  const size_t side = (uint8_t(s[1]) & 1) ? 4 : 6;  // after the CRC, when there is one
  return mpeg1 ? (uint8_t(s[side]) << 1 | uint8_t(s[side + 1]) >> 7) : uint8_t(s[side]);
}

TEST(SwfExport, StreamingSound) {
  // Shine takes no rate below 32,000 Hz: its mix is raised to 44,100.
  struct Case {
    int compression, codec, rate;
  } cases[] = {{1, 3, 22050},
               {2, sound::kCodecShine, 44100},
               {2, sound::kCodecLameFilter, 22050},
               {2, sound::kCodecLameLib, 22050}};
  for (const Case& c : cases) {
    const int compression = c.compression;
    SCOPED_TRACE(testing::Message() << compression << " " << c.codec);
    if (!sound::EncoderAvailable(c.codec)) continue;
    MovieBuilder b = OneImage();
    const std::string tone = ToneWave(2000);
    b.Add(rec::Sound("tone.wav", b.AddData(tone), uint32_t(tone.size())).I32(572, 2000).Delay(0));
    for (int i = 0; i < 49; ++i) b.Add(rec::Rectangle(FrameColour(i), 4, 4, 0, 0).Delay(40));
    SwfRig rig;
    ASSERT_TRUE(rig.Load(b));
    UnpackSounds(*rig.player->GetMovie(), tone);
    const SwfFile f = rig.ExportLoaded(nullptr, true, compression, c.codec);
    ASSERT_EQ(f.Count(45), 1);
    const auto frames = f.Frames();
    const SwfTag* head = nullptr;
    for (const SwfTag& t : frames[1])
      if (t.code == 45) head = &t;
    ASSERT_NE(head, nullptr);
    // The rate, 16-bit, mono; PCM as uncompressed little-endian (3).
    EXPECT_EQ(uint8_t(head->body[1]), uint8_t((compression == 2 ? 2 : 3) << 4 | (c.rate == 22050 ? 2 : 3) << 2 | 1 << 1));
    EXPECT_EQ(U16(head->body, 2), c.rate / 25);
    if (compression == 2) {
      // The sound starts with frame 1, nothing to skip: the first block
      // holds 1 MP3 frame of 576 samples, seek 0; the second 2 frames, and
      // frame 2's sound starts 882 - 576 = 306 samples into them.
      std::vector<const SwfTag*> blocks;
      for (const SwfTag& t : f.tags)
        if (t.code == 19) blocks.push_back(&t);
      ASSERT_GE(blocks.size(), 2u);
      if (c.rate == 22050) {
        EXPECT_EQ(U16(blocks[0]->body, 0), 576);
        EXPECT_EQ(U16(blocks[0]->body, 2), 0);
        EXPECT_EQ(U16(blocks[1]->body, 0), 1152);
        EXPECT_EQ(U16(blocks[1]->body, 2), 306);
      }
      // A player decodes each block as it comes: none may start with a
      // frame that needs bytes of the block before.
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i]->body.size() > 4) {
          EXPECT_EQ(MainDataBegin(blocks[i]->body.substr(4)), 0) << "block " << i;
        }
      }
    } else {
      // One block a frame, 882 16-bit samples each (the last may be cut).
      EXPECT_GE(f.Count(19), 49);
      for (const SwfTag& t : frames[1])
        if (t.code == 19) { EXPECT_EQ(t.body.size(), 882u * 2); }
    }
    std::string out;
    EXPECT_EQ(RunCapture("ffprobe -v fatal -select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 '" +
                             rig.file + "'",
                         &out),
              0);
    EXPECT_EQ(out, (compression == 2 ? "mp3," : "pcm_s16le,") + std::to_string(c.rate) + "\n");
    EXPECT_EQ(RunCapture("ffmpeg -v error -i '" + rig.file + "' -map 0:a -f null -", &out), 0) << out;
  }
}

}  // namespace
}  // namespace qx::test
