// The part joiner on movies made by the test builder, checked by reading
// the joined file back with zlib and by replaying it with the engine.
#include "recorder/core/joiner.h"
#include "recorder/core/recovery.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "diagnostics/journix_client.h"
#include "diagnostics/log.h"
#include "platform/common/error.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/engine/movie_builder.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using recorder::ConcatenateQXRFiles;

// Tests how recorded movie parts are joined by ConcatenateQXRFiles, and the stop and recovery
// steps built on it. Each test builds parts with MovieBuilder, writes them under the test
// directory and joins them, with or without a length limit in milliseconds. It then reads the
// result back with ReadMovie and compares record types, delays, times and data. Some tests also
// render the joined movie with the engine and compare pixels, or run sox, soxi and ImageMagick's
// compare, so those programs must be on the path. After each join the parts are read again to
// check the joiner left them unchanged.
constexpr int32_t W = 64, H = 48;

// Each pixel depends only on its 4-pixel column block, its 3-row block and the seed, kept to 24
// bits. For example, x=5, y=0, seed=1 gives (1+1)*0x1F3D5B = 0x3E7AB6.
Image Pattern(int32_t w, int32_t h, uint32_t seed) {
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.px[size_t(y) * w + x] = ((x / 4 + seed) * 0x1F3D5B + (y / 3) * 0x0A0B0C) & 0xFFFFFF;
  return img;
}

// desc, author, full image, then the given records.
MovieBuilder Part(const std::string& title, int32_t w = W, int32_t h = H) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(w, h));
  m.Add(rec::AuthorInfo(title, "by", "notes"));
  // The seed is the title's length, so parts titled "A" and "B" carry the same picture.
  m.AddImage(rec::ScreenImage(0, 0), Pattern(w, h, title.size()), true);
  return m;
}

// A failed write is recorded as a test failure, but the path is still returned.
std::string Write(const std::string& name, const MovieBuilder& m) {
  std::string p = TestPath(name);
  EXPECT_TRUE(m.WriteQXR(p));
  return p;
}

// Reads the NUL-terminated text that starts at byte 40 of a record; the cases compare it with the
// first argument given to AuthorInfo.
std::string Title(const Action& a) { return std::string(a.b.c_str() + 40); }

// Decodes the run words of a coded picture (bottom row first) into
// top-down 0x00RRGGBB pixels.
std::vector<uint32_t> DecodePicture(const std::string& payload, int32_t w, int32_t h) {
  std::vector<uint32_t> up;
  // Skips the 66-byte head of the payload. Each 4-byte word is a run: the top byte is the repeat
  // count and the low 24 bits the colour, so 0x03FF0000 adds three 0xFF0000 pixels. A trailing
  // piece shorter than a word is ignored.
  for (size_t p = 66; p + 4 <= payload.size(); p += 4) {
    uint32_t word = U32(payload, p);
    up.insert(up.end(), word >> 24, word & 0xFFFFFF);
  }
  // Drops surplus pixels or pads missing ones with zero, so the row flip below never reads past
  // the end.
  up.resize(size_t(w) * h);
  std::vector<uint32_t> down(up.size());
  // Row y of the result is row h-1-y of the decoded bottom-up data.
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(&up[size_t(h - 1 - y) * w], w, &down[size_t(y) * w]);
  return down;
}

// One row of the CaseTable test. parts writes the input files and returns their paths in join
// order, limit is the length to keep in milliseconds (-1 keeps all), ok is the expected result,
// and check, if set, makes further checks.
struct JoinCase {
  const char* name;
  std::function<std::vector<std::string>()> parts;
  int64_t limit;
  bool ok;
  std::vector<int32_t> types;  // of the joined movie
  // Compared both with the tail's length field and with the sum of the record delays.
  uint64_t length;
  // Run only when the record count matched, so its fixed indexes stay in range.
  std::function<void(const MovieParts&)> check;
};

TEST(Joiner, CaseTable) {
  // Older part: 2000 ms; newer part: 1000 ms.
  auto older = [] {
    MovieBuilder a = Part("A");
    // Time grows by 1000 per millisecond of accumulated delay: 1000 ms gives 1000000 and 2000 ms
    // gives 2000000.
    a.Add(rec::Rectangle(0xFF, 10, 10, 0, 0).Delay(1000).Time(1000000));
    a.Add(rec::Rectangle(0xFF00, 10, 10, 5, 5).Delay(1000).Time(2000000));
    return a;
  };
  auto newer = [] {
    MovieBuilder b = Part("B");
    b.Add(rec::Rectangle(0xFF0000, 4, 4, 1, 1).Delay(500).Time(500000));
    b.Add(rec::Point(0xFFFFFF, 3, 3).Delay(500).Time(1000000));
    return b;
  };
  // Every call writes both files afresh, so a case that overwrote a.qxr leaves nothing behind for
  // the next one.
  auto both = [&] { return std::vector<std::string>{Write("a.qxr", older()), Write("b.qxr", newer())}; };
  // With no limit, the newest part's description and author come first, then the older part whole,
  // then the newer part from its image on.
  const std::vector<int32_t> all = {4, 20, 4, 20, 3, 15, 15, 3, 15, 17};

  // The cut cases keep the end of the movie. A 2500 ms limit drops the first 500 ms of the 3000 ms
  // join; that lies inside the older part's first 1000 ms rectangle, which keeps 500 ms. A 1500 ms
  // limit drops 1500 ms, which removes that rectangle and leaves 500 ms of the second one.
  std::vector<JoinCase> cases = {
      {"no limit: everything, newest description first, its author in front", both, -1, true, all, 3000,
       [](const MovieParts& m) {
         EXPECT_EQ(Title(m.actions[1]), "B");
         EXPECT_EQ(Title(m.actions[3]), "A");
         // Times run on across the parts: the newer part starts where the older ended.
         EXPECT_EQ(m.actions[8].Time(), 2500000);
         // 3000000 is the newer part's 1000 ms added to the older part's 2000 ms.
         EXPECT_EQ(m.actions[9].Time(), 3000000);
       }},
      {"total equal to the limit: nothing cut", both, 3000, true, all, 3000, nullptr},
      {"newest alone over the limit: only it is read, cut at the front",
       [&] {
         // Junk stands in for the older part, so the case passes only if the joiner never needs
         // that file.
         WriteFile(TestPath("a.qxr"), "not a movie at all");
         return std::vector<std::string>{TestPath("a.qxr"), Write("b.qxr", newer())};
       },
       600, true, {4, 3, 15, 17}, 600,
       [](const MovieParts& m) {
         EXPECT_EQ(m.actions[2].Delay(), 100u);  // the overshoot beyond the cut
         // Keeping 600 of the newer part's 1000 ms puts the cut 400 ms in, inside the rectangle's
         // 500 ms delay, so 100 + 500 = 600 remain. The picture made for the cut carries the
         // screen's width and height at offsets 40 and 44.
         EXPECT_EQ(m.actions[1].I(40), W);
         EXPECT_EQ(m.actions[1].I(44), H);
         // Times start again at the first kept record.
         EXPECT_EQ(m.actions[2].Time(), 0);
         EXPECT_EQ(m.actions[3].Time(), 500000);
       }},
      {"cut inside the older part of two", both, 2500, true, {4, 20, 3, 15, 15, 3, 15, 17}, 2500,
       [](const MovieParts& m) { EXPECT_EQ(m.actions[3].Delay(), 500u); }},
      {"cut inside the last record's delay", both, 1500, true, {4, 20, 3, 15, 3, 15, 17}, 1500,
       [](const MovieParts& m) { EXPECT_EQ(m.actions[3].Delay(), 500u); }},
      {"other screen size fails",
       [&] {
         // Half the width of the newer part, so the screen sizes differ and the join must fail and
         // write nothing.
         MovieBuilder a = Part("A", 32, 48);
         return std::vector<std::string>{Write("a.qxr", a), Write("b.qxr", newer())};
       },
       -1, false, {}, 0, nullptr},
      {"other colour depth fails",
       [&] {
         MovieBuilder a;
         // The 16 is the only difference from the newer part's description.
         a.Add(rec::MovieDescription(W, H, 16));
         return std::vector<std::string>{Write("a.qxr", a), Write("b.qxr", newer())};
       },
       -1, false, {}, 0, nullptr},
      {"nothing drawable before the cut: no picture",
       [] {
         MovieBuilder b;
         b.Add(rec::MovieDescription(W, H));
         // With a 400 ms limit the cut falls 200 ms into this record's 300 ms delay, leaving 100 +
         // 300 = 400. No image comes before the cut, so no picture record is made.
         b.Add(rec::CursorPosition(1, 1).Delay(300));
         b.Add(rec::Rectangle(0xFF, 2, 2, 0, 0).Delay(300));
         return std::vector<std::string>{Write("b.qxr", b)};
       },
       400, true, {4, 1, 15}, 400, nullptr},
      {"author infos and clipping of the newest part reversed at the front",
       [&] {
         MovieBuilder b = newer();
         // These records come last in the newest part, so their move to the front shows the
         // reversal: B2 ends up before B.
         b.Add(rec::AuthorInfo("B2", "", ""));
         b.Add(rec::ClippingRect(0, 0, 8, 8));
         return std::vector<std::string>{Write("a.qxr", older()), Write("b.qxr", b)};
       },
       -1, true, {4, 27, 20, 20, 4, 20, 3, 15, 15, 3, 15, 17}, 3000,
       [](const MovieParts& m) {
         EXPECT_EQ(Title(m.actions[2]), "B2");
         EXPECT_EQ(Title(m.actions[3]), "B");
       }},
      {"track keys of later parts shifted past the earlier ones",
       [&] {
         MovieBuilder a = older();
         // The older part uses key 2 and the newer part keys 1 and 0; each sound's data sits in
         // its own part's data stream.
         a.Add(rec::Sound("a.wav", a.AddData("RIFFaaaa"), 8, 1, 2));
         MovieBuilder b = newer();
         b.Add(rec::Sound("b.wav", b.AddData("RIFFbbbb"), 8, 1, 1));
         b.Add(rec::Sound("c.wav", b.AddData("RIFFcccc"), 8, 1, 0));
         return std::vector<std::string>{Write("a.qxr", a), Write("b.qxr", b)};
       },
       -1, true, {4, 20, 4, 20, 3, 15, 15, 26, 3, 15, 17, 26, 26}, 3000,
       [](const MovieParts& m) {
         // Offset 604 holds the key given last to Sound. The older part's 2 is kept, the newer
         // part's 1 moves past it to 1 + 2 = 3, and 0 stays 0.
         EXPECT_EQ(m.actions[7].I(604), 2);
         EXPECT_EQ(m.actions[11].I(604), 3);
         EXPECT_EQ(m.actions[12].I(604), 0);
         // Each sound's bytes moved with it.
         EXPECT_EQ(m.bdm.substr(m.actions[11].I(568), 8), "RIFFbbbb");
         EXPECT_EQ(m.bdm.substr(m.actions[12].I(568), 8), "RIFFcccc");
       }},
      {"a record claiming 1.7 MB ends its part; what came before is joined",
       [&] {
         MovieBuilder b = newer();
         // This record claims 1,700,000 bytes. It and the point after it are left out, so their 7
         // and 9 ms do not count and the length stays at the newer part's 1000.
         b.Add(rec::Rectangle(0, 1, 1, 0, 0).Delay(7).SizeField(1700000));
         b.Add(rec::Point(0, 1, 1).Delay(9));
         return std::vector<std::string>{Write("b.qxr", b)};
       },
       -1, true, {4, 4, 20, 3, 15, 17}, 1000, nullptr},
      {"data outside the part's data and raw images of the wrong size are dropped",
       [&] {
         MovieBuilder b = newer();
         // A data offset of 1 << 30 lies far beyond the part's data.
         b.Add(rec::CursorShape(0, 0, 1u << 30, 10, 10, 1));
         // A raw 4x4 image needs the 66-byte head plus 16 pixels of 4 bytes; the stated size is
         // one byte short.
         b.Add(rec::ScreenImage(0, 0, 4, 4, 0, 0, 66 + 4 * 4 * 4 - 1));
         return std::vector<std::string>{Write("b.qxr", b)};
       },
       -1, true, {4, 4, 20, 3, 15, 17}, 1000, nullptr},
      {"type 25, 28 without a description, and 32 are not written",
       [&] {
         MovieBuilder b;
         b.Add(rec::MainSoundTrack(0, 1, 0));
         b.Add(rec::MovieDescription(W, H));
         b.Add(rec::Raw(25, 568));
         b.Add(rec::ScreenImage(0, 0, W, H, 1, 0, 70, 32));
         // Only this point's 9 ms remains, so the length is 9.
         b.Add(rec::Point(0, 1, 1).Delay(9));
         return std::vector<std::string>{Write("b.qxr", b)};
       },
       -1, true, {4, 4, 17}, 9, nullptr},
  };

  // Each case starts with an empty out directory, so the failure check below can tell whether the
  // joiner left anything there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(TestPath("out"));
    fs::create_directories(TestPath("out"));
    const std::string out = TestPath("out/joined.qxr");
    std::vector<std::string> parts = c.parts();
    std::vector<std::string> before;
    // Keeps the parts' bytes from before the join, to show afterwards that no part was changed.
    for (auto& p : parts) before.push_back(ReadFile(p));
    std::vector<std::pair<int64_t, int64_t>> calls;
    // The progress callback only records (total, done) pairs; the other arguments, the bool
    // pointer included, are ignored.
    const bool ok = ConcatenateQXRFiles(
        out, parts, [&](int64_t total, int64_t done, int, int, bool*) { calls.emplace_back(total, done); }, c.limit);
    ASSERT_EQ(ok, c.ok);
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(ReadFile(parts[i]), before[i]) << "part changed";
    ASSERT_GE(calls.size(), 2u);
    // Every case, failing ones included, must report at least twice and start with (3, 0).
    EXPECT_EQ(calls.front(), std::make_pair(int64_t(3), int64_t(0)));
    if (!ok) {
      // A failed join must leave neither the output nor any side file in the directory.
      EXPECT_TRUE(fs::is_empty(TestPath("out")));
      continue;
    }
    // The last report's done count equals the number of records written.
    EXPECT_EQ(calls.back().second, int64_t(c.types.size()));
    EXPECT_GE(calls.back().first, calls.back().second);
    // No .tsc side file may remain beside a finished output.
    EXPECT_FALSE(fs::exists(out + ".tsc"));
    MovieParts m = ReadMovie(out);
    ASSERT_TRUE(m.ok) << m.why;
    EXPECT_EQ(m.Types(), c.types);
    EXPECT_EQ(m.length, c.length);
    // The length field must match the delays written; DelaySum counts any delay above
    // 4,000,000,000 as zero.
    EXPECT_EQ(m.DelaySum(), c.length);
    // The data length stated in the tail must match the inflated data stream.
    EXPECT_EQ(m.bdmLength, m.bdm.size());
    if (c.check && m.actions.size() == c.types.size()) c.check(m);
  }
}

TEST(Joiner, TruncatedActionStreamJoinsWhatCameBefore) {
  MovieBuilder b = Part("B");
  // 400 rectangles of 10 ms each, with the i-th placed at i % 60, i % 40, so that records differ.
  for (int i = 0; i < 400; ++i) b.Add(rec::Rectangle(i * 7919u, 3, 3, i % 60, i % 40).Delay(10));
  Bytes data = Gzip(b.Bdm(), 6), actions = Gzip(b.ActionBytes(), 6);
  // Half of the compressed action stream is cut off. The tail written below describes this shorter
  // stream, so the damage shows only when the actions are inflated.
  actions.resize(actions.size() / 2);
  const std::string part = TestPath("b.qxr");
  WriteBytes(part, data + actions +
                       Tail(4000, static_cast<uint32_t>(b.Bdm().size()), static_cast<uint32_t>(data.size()),
                            static_cast<uint32_t>(actions.size())));
  const std::string out = TestPath("joined.qxr");
  ASSERT_TRUE(ConcatenateQXRFiles(out, {part}, nullptr, -1));
  MovieParts m = ReadMovie(out);
  ASSERT_TRUE(m.ok) << m.why;
  // Bounds rather than an exact count, since the number of records that inflate from half a stream
  // depends on zlib's output.
  ASSERT_GT(m.actions.size(), 40u);
  ASSERT_LT(m.actions.size(), 380u);
  // The newest description in front, then the part as it was up to the damage.
  std::vector<int32_t> want = {4, 4, 20, 3};
  // Front description, then the part's description, author and image, then as many rectangles as
  // came through.
  want.resize(m.actions.size(), 15);
  EXPECT_EQ(m.Types(), want);
  // Record k holds rectangle k - 4, so the last is rectangle size - 5, whose fourth Rectangle
  // argument was i % 60. For example, 205 records end on rectangle 200, which gives 20.
  EXPECT_EQ(m.actions.back().I(52), int(m.actions.size() - 5) % 60);
}

// A damaged part's sound record too short for its data offset is joined as
// it is; the log says its sound is lost.
TEST(Joiner, ASoundRecordWithoutRoomForItsDataIsLogged) {
  // The log goes to the fallback file, read back below.
  {
    // Sets the log server key's disable value, so LogInfo writes to the fallback file read below.
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), reg::Status::Ok);
    ASSERT_EQ(k.SetDword("Disable Journix", 1), reg::Status::Ok);
  }
  const std::string logFile = paths::StateHome() + "/" + paths::ProgramFileName() + "_log.txt";
  LogInfo("joiner test starts");
  // A log client made before this test does not follow the new setting, and then the line never
  // reaches the file.
  if (ReadFile(logFile).find("joiner test starts") == std::string::npos)
    GTEST_SKIP() << "the log client was made before this test (run it on its own, as ctest does)";
  MovieBuilder m = Part("A");
  // A sound record of only 48 bytes with 16 at offset 40. The join must still succeed and only log
  // that the sound is lost.
  m.Add(rec::Raw(engine::kSound, 48).U32(40, 16).Delay(100));
  const std::string out = TestPath("joined.qxr");
  ASSERT_TRUE(ConcatenateQXRFiles(out, {Write("short.qxr", m)}, nullptr, -1));
  EXPECT_NE(ReadFile(logFile).find("WriteRecordData sound record of 48 bytes has no data offset: its sound is lost"),
            std::string::npos);
}

// Writes top-down 0x00RRGGBB pixels as a PPM for ImageMagick.
void WritePpm(const std::string& path, int w, int h, const std::vector<uint32_t>& px) {
  // A binary PPM: a text head with width, height and maximum 255, then 3 bytes per pixel.
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (uint32_t p : px) {
    // Red, green and blue come from bits 23-16, 15-8 and 7-0; the char conversion keeps only the
    // low 8 bits of each shift.
    s += char(p >> 16);
    s += char(p >> 8);
    s += char(p);
  }
  WriteFile(path, s);
}

TEST(Joiner, PictureAtTheCutIsTheScreenAsItWas) {
  // Before the cut: a full image, an image from the ".exb" stream, drawing
  // of every kind and a partial image; after it, more drawing.
  auto before = [](MovieBuilder& m, bool exbAsImage, Bytes* exb) {
    m.Add(rec::MovieDescription(W, H));
    m.Add(rec::AuthorInfo("t", "", ""));
    m.AddImage(rec::ScreenImage(0, 0), Pattern(W, H, 1), true);
    m.Add(rec::Rectangle(0x0000FF, 20, 10, 5, 5).Delay(100));
    Image ex = Pattern(30, 20, 7);
    if (exbAsImage) {
      // The same picture as a plain image, for the reference movies the engine loads.
      m.AddImage(rec::ScreenImage(10, 12), ex, true).Delay(100);
    } else {
      *exb = ImagePayload(ex, true);
      m.Add(rec::ScreenImage(10, 12, 30, 20, 1, 0, static_cast<uint32_t>(exb->size()), 32));
      // Sets the delay on the record just added, as the other branch does through what AddImage
      // returns.
      m.Records().back().Delay(100);
    }
    m.Add(rec::ShiftImage(0, 0, 30, 20, 50, 40).Delay(100));
    m.Add(rec::Line(0x00FF00, 0, 47, 63, 0).Delay(100));
    m.Add(rec::Point(0xFFFFFF, 1, 1).Delay(100));
    m.Add(rec::Rectangle(0x11FFFFFF, 4, 4, 60, 0).Delay(100));
    // This partial image ends the 700 ms before the cut: seven delays of 100 ms.
    m.AddImage(rec::ScreenImage(2, 30), Pattern(8, 8, 3), false).Delay(100);
  };
  // The engine's loader skips images of the ".exb" stream; the reference
  // movies hold that image as a plain one.
  MovieBuilder part, prefix, whole;
  Bytes exb;
  before(part, false, &exb);
  // prefix is the screen expected at the cut. whole is the part with the .exb picture inlined, and
  // is the reference for the joined movie's last frame.
  before(prefix, true, nullptr);
  before(whole, true, nullptr);
  for (MovieBuilder* m : {&part, &whole}) {
    // Two 500 ms records bring part and whole to 1700 ms.
    m->Add(rec::Rectangle(0x123456, 9, 9, 40, 30).Delay(500));
    m->Add(rec::Point(0xABCDEF, 2, 2).Delay(500));
  }
  const std::string partFile = Write("part.qxr", part);
  // The side stream is gzipped on its own next to the part.
  WriteBytes(partFile + ".exb", Gzip(exb));
  const std::string prefixFile = Write("prefix.qxr", prefix);
  const std::string wholeFile = Write("whole.qxr", whole);

  // 1700 ms long; keep 800 ms: the cut lies 200 ms into the 500 ms delay
  // of the first rectangle after the prefix.
  const std::string out = TestPath("joined.qxr");
  ASSERT_TRUE(ConcatenateQXRFiles(out, {partFile}, nullptr, 800));
  MovieParts m = ReadMovie(out);
  ASSERT_TRUE(m.ok) << m.why;
  ASSERT_EQ(m.Types(), (std::vector<int32_t>{4, 3, 15, 17}));
  EXPECT_EQ(m.actions[2].Delay(), 300u);
  const Action& pic = m.actions[1];
  EXPECT_EQ(pic.I(40), W);
  EXPECT_EQ(pic.I(44), H);
  EXPECT_EQ(pic.I(48), 1);
  EXPECT_EQ(pic.I(60), 0);
  EXPECT_EQ(pic.I(64), 0);
  // Offsets 52 and 56 of the picture record select its payload within the inflated data stream.
  std::vector<uint32_t> rebuilt = DecodePicture(m.bdm.substr(pic.I(52), pic.I(56)), W, H);

  int w = 0, h = 0;
  std::vector<uint32_t> expected;
  // The engine's rendering of the movie that stops at the cut is the screen the picture must
  // reproduce.
  ASSERT_TRUE(RenderLastFrame(prefixFile, w, h, expected));
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  EXPECT_EQ(rebuilt, expected);

  // The whole joined movie ends on the same screen as the part.
  std::vector<uint32_t> joinedLast, partLast;
  ASSERT_TRUE(RenderLastFrame(out, w, h, joinedLast));
  ASSERT_TRUE(RenderLastFrame(wholeFile, w, h, partLast));
  EXPECT_EQ(joinedLast, partLast);
  WritePpm(TestPath("joined.ppm"), w, h, joinedLast);
  WritePpm(TestPath("part.ppm"), w, h, partLast);
  WritePpm(TestPath("rebuilt.ppm"), W, H, rebuilt);
  WritePpm(TestPath("prefix.ppm"), W, H, expected);
  for (auto [a, b] : {std::pair{"joined.ppm", "part.ppm"}, std::pair{"rebuilt.ppm", "prefix.ppm"}}) {
    std::string metric;
    // With AE, compare prints the count of differing pixels on stderr, which 2>&1 folds into the
    // captured text; the null: output discards the diff image, and a count of 0 passes.
    RunCapture("compare -metric AE '" + TestPath(a) + "' '" + TestPath(b) + "' null: 2>&1", &metric);
    EXPECT_EQ(metric.substr(0, 1), "0") << a << " vs " << b << ": " << metric;
  }
}

std::string MakeWav(const std::string& name, int seconds) {
  const std::string p = TestPath(name);
  // sox writes a 440 Hz sine at 8000 samples per second, mono, 16 bits; 10 s is 160,000 bytes of
  // samples, which the size check below relies on.
  EXPECT_EQ(RunCapture("sox -n -r 8000 -c 1 -b 16 '" + p + "' synth " + std::to_string(seconds) + " sine 440"), 0);
  return ReadFile(p);
}

TEST(Joiner, SoundThatStartedBeforeTheCutIsTrimmed) {
  ASSERT_TRUE(HaveProgram("sox") && HaveProgram("soxi"));
  const Bytes wav = MakeWav("tone.wav", 10);
  ASSERT_GT(wav.size(), 100000u);
  // The same cut is applied to a corrupt sound, whose bytes must be kept as they are, and to a
  // main track, whose bytes must be cut.
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "corrupt sound" : "main track");
    MovieBuilder m;
    m.Add(rec::MovieDescription(W, H));
    if (corrupt) {
      Bytes junk(wav.size(), '\x5a');
      // 0x5a bytes are no sound file. Offset 572 starts at 10000 and must read 6000 after the cut.
      m.Add(rec::Sound("voice.wav", m.AddData(junk), static_cast<uint32_t>(junk.size()), 1, 0).I32(572, 10000));
    } else {
      m.AddMainSoundTrack(wav, 1);
    }
    m.AddImage(rec::ScreenImage(0, 0), Pattern(W, H, 2), true);
    // Four 2500 ms rectangles make 10,000 ms. Keeping 6000 cuts at 4000, which drops the first
    // rectangle, leaves the second 1000 ms and keeps the last two whole.
    for (int i = 0; i < 4; ++i) m.Add(rec::Rectangle(i, 2, 2, i, i).Delay(2500));
    const std::string part = Write("sound.qxr", m);
    const std::string out = TestPath("joined.qxr");
    ASSERT_TRUE(ConcatenateQXRFiles(out, {part}, nullptr, 6000));
    MovieParts j = ReadMovie(out);
    ASSERT_TRUE(j.ok) << j.why;
    ASSERT_EQ(j.Types(), (std::vector<int32_t>{4, 3, 26, 15, 15, 15}));
    EXPECT_EQ(j.length, 6000u);
    const Action& s = j.actions[2];
    // The sound began before the cut, so it is placed at the start of the kept movie with no
    // delay.
    EXPECT_EQ(s.Delay(), 0u);
    EXPECT_EQ(s.Time(), 0);
    const Bytes data = j.bdm.substr(s.I(568), s.I(40));
    ASSERT_EQ(size_t(s.I(40)), data.size());
    if (corrupt) {
      EXPECT_EQ(data, Bytes(wav.size(), '\x5a'));
      // 588 is expected to hold the 4000 ms cut away, and 572 the 6000 ms that remain.
      EXPECT_EQ(s.I(588), 4000);
      EXPECT_EQ(s.I(572), 6000);
    } else {
      // Here the track's bytes themselves are cut, so no start offset is kept and 572 reads -1.
      EXPECT_EQ(s.I(588), 0);
      EXPECT_EQ(s.I(572), -1);
      EXPECT_EQ(std::string(s.b.c_str() + 44), "maintrack.wav");
      WriteFile(TestPath("cut.wav"), data);
      std::string d;
      ASSERT_EQ(RunCapture("soxi -D '" + TestPath("cut.wav") + "'", &d), 0);
      // The 10 s tone cut at 4 s must last 6 s to within 1 ms.
      EXPECT_NEAR(std::stod(d), 6.0, 0.001) << d;
    }
  }
  // No temporary copies are left behind.
  for (const auto& e : fs::recursive_directory_iterator(TestDir()))
    EXPECT_EQ(e.path().filename().string().find("$$"), std::string::npos) << e.path();
}

TEST(Joiner, FullDiskFailsAndLeavesThePartsAlone) {
  // Incompressible raw images make the output larger than the child may write.
  auto noise = [](uint32_t seed) {
    // 4W x 4H pixels, so W * H * 16 of them.
    Image img{W * 4, H * 4, std::vector<uint32_t>(size_t(W) * H * 16)};
    // One linear congruential step per pixel; the shift keeps the top 24 bits, so the raw images
    // hardly compress.
    for (auto& p : img.px) p = (seed = seed * 1664525u + 1013904223u) >> 8;
    return img;
  };
  MovieBuilder a, b;
  a.Add(rec::MovieDescription(W * 4, H * 4));
  b.Add(rec::MovieDescription(W * 4, H * 4));
  for (int i = 0; i < 4; ++i) {
    a.AddImage(rec::ScreenImage(0, 0), noise(i), false).Delay(10);
    b.AddImage(rec::ScreenImage(0, 0), noise(100 + i), false).Delay(10);
  }
  const std::string pa = Write("a.qxr", a), pb = Write("b.qxr", b);
  const Bytes beforeA = ReadFile(pa), beforeB = ReadFile(pb);
  ASSERT_GT(beforeA.size(), 300000u);
  const std::string out = TestPath("a_new.qxr");

  // The file size limit is set only in a child, so the test process itself keeps writing freely.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, writes past the limit fail with an error instead of killing the child,
    // so the joiner's own failure path runs.
    signal(SIGXFSZ, SIG_IGN);
    // 200,000 bytes, below the size of part a alone.
    rlimit rl{200000, 200000};
    setrlimit(RLIMIT_FSIZE, &rl);
    // _exit leaves the child without running the test framework's exit handlers; the exit code
    // carries the join's result.
    _exit(ConcatenateQXRFiles(out, {pa, pb}, nullptr, -1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".tsc"));
  EXPECT_EQ(ReadFile(pa), beforeA);
  EXPECT_EQ(ReadFile(pb), beforeB);
  // Without the limit the same join succeeds.
  EXPECT_TRUE(ConcatenateQXRFiles(out, {pa, pb}, nullptr, -1));
}

TEST(Joiner, StopJoinReplacesTheMovieOnlyForARotatedRecording) {
  EXPECT_EQ(recorder::PrevPartName("/m/demo.qxr"), "/m/demo_prev.qxr");
  EXPECT_EQ(recorder::NewPartName("/m/demo.qxr"), "/m/demo_new.qxr");
  struct Case {
    const char* name;
    bool rotated;
    int32_t prevWidth;  // 0: no previous part
    bool joined;
  } cases[] = {
      {"rotated: joined", true, W, true},
      {"not rotated: a stale previous part is left alone", false, W, false},
      {"rotated, join fails: both parts kept", true, W / 2, false},
      {"rotated, no previous part", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(TestPath("m"));
    fs::create_directories(TestPath("m"));
    const std::string movie = TestPath("m/demo.qxr"), prev = TestPath("m/demo_prev.qxr");
    MovieBuilder cur = Part("cur");
    // Both parts last 1000 ms, so with the 1500 ms limit a successful join is 1500 ms long.
    cur.Add(rec::Point(0, 1, 1).Delay(1000));
    Write("m/demo.qxr", cur);
    // The .exb side files beside both parts must be gone afterwards in every case.
    WriteFile(movie + ".exb", "x");
    const Bytes movieBefore = ReadFile(movie);
    Bytes prevBefore;
    if (c.prevWidth) {
      MovieBuilder p = Part("prev", c.prevWidth);
      p.Add(rec::Point(0, 1, 1).Delay(500));
      p.Add(rec::Point(0, 2, 2).Delay(500));
      Write("m/demo_prev.qxr", p);
      WriteFile(prev + ".exb", "x");
      prevBefore = ReadFile(prev);
    }
    std::vector<std::string> shown;
    int closed = 0;
    // The first callback records captions and the third counts closes; the second is left empty.
    recorder::JoinWindow win{[&](const std::string& caption) { shown.push_back(caption); }, nullptr,
                             [&] { ++closed; }};
    EXPECT_EQ(recorder::JoinRecordingParts(movie, c.rotated, 1500, win), c.joined);
    EXPECT_FALSE(fs::exists(movie + ".exb"));
    EXPECT_FALSE(fs::exists(prev + ".exb"));
    EXPECT_FALSE(fs::exists(TestPath("m/demo_new.qxr")));
    // The window is used only when a join is tried, which takes a rotated recording with a
    // previous part.
    const bool tried = c.rotated && c.prevWidth;
    EXPECT_EQ(shown, tried ? std::vector<std::string>{"Saving movie file..."} : std::vector<std::string>{});
    EXPECT_EQ(closed, tried ? 1 : 0);
    if (c.joined) {
      EXPECT_FALSE(fs::exists(prev));
      MovieParts m = ReadMovie(movie);
      ASSERT_TRUE(m.ok) << m.why;
      EXPECT_EQ(m.length, 1500u);
    } else {
      EXPECT_EQ(ReadFile(movie), movieBefore);
      // In the failing case the half-width previous part makes the join fail, and neither file
      // changes.
      if (c.prevWidth) { EXPECT_EQ(ReadFile(prev), prevBefore); }
    }
  }
}

// The next start after a kill inside a keep-only-last rotation, at each
// point of it: the recording comes back whole under its name.
TEST(Joiner, KillInsideARotationRecoversTheLastWholePart) {
  struct Case {
    const char* name;
    bool noted;          // the rotation was noted
    const char* movie;   // "whole", "empty" (a new part with nothing in it) or "" (missing)
    bool ok;
    uint64_t length;
    bool fromPrev;       // the movie is the previous part's bytes
  } cases[] = {
      {"part finished, not yet moved aside: joined", true, "whole", true, 1500, false},
      {"part moved aside, no new part yet", true, "", true, 1000, true},
      {"new part made, nothing in it yet", true, "empty", true, 1000, true},
      {"not a rotated recording: the missing movie is reported", false, "", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(TestPath("k"));
    fs::create_directories(TestPath("k"));
    const std::string movie = TestPath("k/demo.qxr"), prev = TestPath("k/demo_prev.qxr");
    MovieBuilder p = Part("prev");
    p.Add(rec::Point(0, 1, 1).Delay(500));
    p.Add(rec::Point(0, 2, 2).Delay(500));
    Write("k/demo_prev.qxr", p);
    const Bytes prevBefore = ReadFile(prev);
    if (std::string(c.movie) == "whole") {
      MovieBuilder cur = Part("cur");
      cur.Add(rec::Point(0, 1, 1).Delay(1000));
      Write("k/demo.qxr", cur);
    } else if (std::string(c.movie) == "empty") {
      // An empty movie with an empty .tsc file: a new part just made.
      WriteFile(movie, "");
      WriteFile(movie + ".tsc", "");
    }
    // Clears any rotation noted by an earlier case; the second call after recovery keeps this
    // case's note from carrying on.
    recorder::ForgetRecording(movie);
    // The 1500 ms given here is the length the joined case expects.
    if (c.noted) recorder::NoteRotation(movie, 1500);
    Error why;
    const std::optional<uint64_t> length = recorder::RecoverMovie(movie, {}, &why);
    recorder::ForgetRecording(movie);
    EXPECT_EQ(length.has_value(), c.ok) << why.Message();
    if (!c.ok) {
      EXPECT_EQ(why.Message(), "the movie file is missing");
      EXPECT_TRUE(ReadFile(prev) == prevBefore) << "the previous part was changed";
      continue;
    }
    EXPECT_EQ(length.value_or(0), c.length);
    EXPECT_FALSE(fs::exists(prev));
    EXPECT_FALSE(fs::exists(movie + ".tsc"));
    if (c.fromPrev) {
      // When the movie was missing or empty, the previous part's bytes come back unchanged under
      // the movie's name.
      EXPECT_TRUE(ReadFile(movie) == prevBefore) << "the previous part was not taken back as it was";
    }
    MovieParts m = ReadMovie(movie);
    ASSERT_TRUE(m.ok) << m.why;
    EXPECT_EQ(m.length, c.length);
  }
}

TEST(Joiner, TempCopyNamesAreTakenOnce) {
  const std::string dir = TestPath("tmp");
  fs::create_directories(dir);
  EXPECT_EQ(recorder::GetTempCopyName(dir, "/x/y/movie.qxr"), dir + "/$$movie.qxr");
  EXPECT_EQ(recorder::GetTempCopyName(dir, "C:\\m\\movie.qxr"), dir + "/$$1movie.qxr");
  EXPECT_EQ(recorder::GetTempCopyName(dir, "movie.qxr"), dir + "/$$2movie.qxr");
  // The first name was made as a file that only its owner may read and write.
  EXPECT_EQ(fs::status(dir + "/$$movie.qxr").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace qx::test
