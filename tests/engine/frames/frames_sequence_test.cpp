// The editor sequence file: its bytes, a round trip, and files that must be
// refused without touching the movie.
#include <cstring>
#include <functional>

#include "platform/common/bytes.h"
#include "tests/engine/frames/frames_fixture.h"

namespace qx::test {
namespace {

using engine::ZoFrameManager;

// Reads the little-endian int32 at byte off of the saved file, passing -999 to ReadLE as its
// default. The spoilers below use it to read a field before changing it.
int32_t I32(const std::string& b, size_t off) {
  return ReadLE<int32_t>(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()), off, -999);
}
// Writes v in host byte order over four bytes at off, which match the file's little-endian form on
// a little-endian host. off + 4 must lie within b.
void PutI32(std::string& b, size_t off, int32_t v) { std::memcpy(b.data() + off, &v, 4); }

// Offset of frame i's record.
size_t FrameOffset(const std::string& b, int32_t i) {
  // Records start after the 53-byte header. Each takes 61 fixed bytes plus its marker text, whose
  // length sits 53 bytes into the record. Extra data is not counted, so the result holds only
  // while earlier frames carry none. Example: for frame 2, with texts of 5 and 0 bytes before it,
  // the offset is 53 + (61 + 5) + 61 = 180.
  size_t off = 53;
  for (int32_t k = 0; k < i; ++k) off += 61 + static_cast<size_t>(I32(b, off + 53));
  return off;
}

// Four actions, the last at 40 + 45 = 85 in movie time. Three frames without marker text give 53 +
// 3 × 61 = 236 bytes.
TEST(SequenceFile, ThreeFramesWithoutMarkersTake236Bytes) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(12, 34), 40);
  m.Add(rec::HideCursor(), 45);
  Built b = Build(m);
  // Each end is one past the frame's last action, so the three ranges cover actions 0 to 3 with no
  // gap.
  ASSERT_EQ(Table(*b.fm), (std::vector<FrameRow>{{R, 0, 2}, {R, 2, 3}, {R, 3, 4}}));
  const std::string path = TestPath("seq.tse");
  ASSERT_TRUE(b.fm->Save(path));
  const std::string f = ReadFile(path);
  ASSERT_EQ(f.size(), 236u);
  EXPECT_EQ(I32(f, 0), 1);    // version
  EXPECT_EQ(I32(f, 4), 4);    // actions
  EXPECT_EQ(I32(f, 8), 85);   // movie time of the last action (int64)
  EXPECT_EQ(I32(f, 12), 0);
  EXPECT_EQ(I32(f, 16), 1);   // method
  EXPECT_EQ(I32(f, 20), 0);
  EXPECT_EQ(I32(f, 24), 25);  // frames per second
  // The byte at 28, the int32 at 29 and the sixteen zero bytes through 48 are checked only for
  // their saved values. The frame count follows at 49.
  EXPECT_EQ(f[28], 0);
  EXPECT_EQ(I32(f, 29), 1);
  for (size_t off = 33; off < 49; ++off) EXPECT_EQ(f[off], 0) << off;
  EXPECT_EQ(I32(f, 49), 3);
  // Frame 1: real, actions 2..3, cursor 12,34, shown, no marker.
  const size_t r = 53 + 61;
  // The record's first four bytes are zero, and its first byte is the dummy flag. The end action
  // comes at 4, before the first action at 8. The cursor follows at 12 and 16, then the click byte
  // at 20, hidden at 24 and the marker frame at 28 (-1 for none). Then come 21 zero bytes, the
  // last of which, at 52, is the flags byte.
  EXPECT_EQ(f.substr(r, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(I32(f, r + 4), 3);
  EXPECT_EQ(I32(f, r + 8), 2);
  EXPECT_EQ(I32(f, r + 12), 12);
  EXPECT_EQ(I32(f, r + 16), 34);
  EXPECT_EQ(I32(f, r + 20), 0);
  EXPECT_EQ(I32(f, r + 24), 0);
  EXPECT_EQ(I32(f, r + 28), -1);
  EXPECT_EQ(f.substr(r + 32, 21), std::string(21, '\0'));
  EXPECT_EQ(I32(f, r + 53), 0);  // marker text length
  EXPECT_EQ(I32(f, r + 57), 0);  // extra data
  // Frame 2 holds the Hide Cursor.
  EXPECT_EQ(I32(f, r + 61 + 24), 1);
}

// A movie with markers, dummies, text boxes and a hidden cursor.
TestMovie SequenceMovie() {
  // The two bookmarks, of 5 and 13 characters, are the only marker texts. The size checks later
  // add them to the 61-byte records.
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(3, 4), 40);
  m.Add(rec::Bookmark("Start"), 40);
  m.Add(rec::Text(1, "box", 0, 0, 50, 50), 130);
  m.Add(rec::MouseClick(513, 9, 9), 40);
  m.Add(rec::HideCursor(), 1);
  m.Add(rec::Bookmark("Second marker"), 60);
  m.Add(rec::RemoveText(1), 40);
  m.Add(rec::KeyPress('x', 0, 0, 'X', 0x2D), 2);
  m.Add(rec::ShowCursor(), 300);
  m.Add(rec::CursorPosition(5, 6), 40);
  return m;
}

// Checks that both frames have a marker text, or neither does, before comparing the texts with
// STREQ. The same holds for text-box lists, which are compared by content, not by pointer.
void ExpectSameFrames(const ZoFrameManager& a, const ZoFrameManager& b) {
  ASSERT_EQ(a.GetNumFrames(), b.GetNumFrames());
  for (int32_t i = 0; i < a.GetNumFrames(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i);
    const auto& x = *a.GetFrame(i);
    const auto& y = *b.GetFrame(i);
    EXPECT_EQ(x.bDummy, y.bDummy);
    EXPECT_EQ(x.nFirstAction, y.nFirstAction);
    EXPECT_EQ(x.nEndAction, y.nEndAction);
    EXPECT_EQ(x.ptCursor, y.ptCursor);
    EXPECT_EQ(x.bClick, y.bClick);
    EXPECT_EQ(x.bCursorHidden, y.bCursorHidden);
    EXPECT_EQ(x.nMarkerFrame, y.nMarkerFrame);
    EXPECT_EQ(x.nFlags, y.nFlags);
    EXPECT_EQ(x.MarkerText() == nullptr, y.MarkerText() == nullptr);
    if (x.MarkerText() && y.MarkerText()) {
      EXPECT_STREQ(x.MarkerText(), y.MarkerText());
    }
    EXPECT_EQ(x.pTextBoxes == nullptr, y.pTextBoxes == nullptr);
    if (x.pTextBoxes && y.pTextBoxes) {
      EXPECT_EQ(*x.pTextBoxes, *y.pTextBoxes);
    }
    EXPECT_EQ(x.nComplexity, y.nComplexity);
  }
}

TEST(SequenceFile, RoundTripKeepsFramesFlagsAndMarkers) {
  // Both methods in turn. The loading manager is first set to the other one (3 - method, so 1
  // becomes 2) and to 10 fps, so that 25 and the method can only come from the file.
  for (int method : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "method " << method);
    TestMovie m = SequenceMovie();
    Built b = Build(m, 25, method);
    const std::string path = TestPath("seq.tse");
    ASSERT_TRUE(b.fm->Save(path));
    int32_t markers = 0;
    for (int32_t i = 0; i < b.fm->GetNumFrames(); ++i) markers += b.fm->GetFrame(i)->MarkerText() != nullptr;
    ASSERT_EQ(markers, 2);
    // 53 header bytes, 61 per frame, and the marker texts "Start" (5) and "Second marker" (13).
    EXPECT_EQ(ReadFile(path).size(), 53u + 61u * b.fm->GetNumFrames() + 5 + 13);

    // Into a manager of the same movie with other settings: the file's win.
    ZoFrameManager loaded(b.movie.get());
    loaded.SetPrepMetod(3 - method);
    loaded.SetFramesPerSec(10);
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.GetFramesPerSec(), 25);
    EXPECT_EQ(loaded.GetPrepMetod(), method);
    EXPECT_EQ(loaded.GetLastTextId(), 2);
    ExpectSameFrames(*b.fm, loaded);
    EXPECT_TRUE(FramesValid(loaded));
  }
}

// The player makes its frame manager before the movie loads, so the file
// meets no frames: a spoiled file leaves none, a good one loads whole.
TEST(SequenceFile, LoadsIntoAManagerMadeBeforeTheMovie) {
  TestMovie m = SequenceMovie();
  Built b = Build(m, 25, 2);
  const std::string path = TestPath("seq.tse");
  ASSERT_TRUE(b.fm->Save(path));
  const std::string good = ReadFile(path);
  for (bool spoiled : {true, false}) {
    SCOPED_TRACE(spoiled ? "spoiled" : "good");
    // A fresh movie on each pass. The manager is made before LoadMovie, so it starts with zero
    // frames.
    auto movie = std::make_unique<engine::ZoMovie>();
    ZoFrameManager early(movie.get());
    bool found = false;
    ASSERT_EQ(movie->LoadMovie(TestPath("movie.qxr"), TestPath("unused.tse"), &found), 0);
    ASSERT_EQ(early.GetNumFrames(), 0);
    // The spoiled copy stops 20 bytes into frame 3's record.
    ASSERT_TRUE(WriteFile(path, spoiled ? good.substr(0, FrameOffset(good, 3) + 20) : good));
    EXPECT_EQ(early.Load(path), !spoiled);
    if (spoiled) {
      EXPECT_EQ(early.GetNumFrames(), 0);
      continue;
    }
    EXPECT_EQ(early.GetPrepMetod(), 2);
    // A manager built on this movie supplies the reference frames. b.fm's text boxes belong to the
    // other movie, so b.fm is compared only through Table.
    ZoFrameManager built(movie.get());  // text boxes point into their own movie
    built.SetPrepMetod(2);
    built.SetFramesPerSec(25);
    ASSERT_EQ(Table(built), Table(*b.fm));
    ExpectSameFrames(built, early);
    EXPECT_TRUE(FramesValid(early));
  }
}

TEST(SequenceFile, ExtraDataAfterAFrameIsSkipped) {
  TestMovie m = SequenceMovie();
  Built b = Build(m);
  const std::string path = TestPath("seq.tse");
  ASSERT_TRUE(b.fm->Save(path));
  std::string f = ReadFile(path);
  // e is frame 1's extra-data length field, after its 53 fixed bytes, the 4-byte text length and
  // the text. Writing 3 there and inserting three bytes after it shows that the loader steps over
  // extra data.
  const size_t e = FrameOffset(f, 1) + 57 + static_cast<size_t>(I32(f, FrameOffset(f, 1) + 53));
  PutI32(f, e, 3);
  f.insert(e + 4, "xyz");
  ASSERT_TRUE(WriteFile(path, f));
  ZoFrameManager loaded(b.movie.get());
  ASSERT_TRUE(loaded.Load(path));
  ExpectSameFrames(*b.fm, loaded);
}

// The file is read in pieces: a marker text and extra data each longer
// than a piece, and frames after them, come through whole.
TEST(SequenceFile, TextAndExtraDataLongerThanAReadPiece) {
  TestMovie m = SequenceMovie();
  Built b = Build(m);
  const std::string path = TestPath("seq.tse");
  ASSERT_TRUE(b.fm->Save(path));
  std::string f = ReadFile(path);
  int32_t k = 0;  // a frame with a marker
  while (k < b.fm->GetNumFrames() && !b.fm->GetFrame(k)->MarkerText()) ++k;
  ASSERT_LT(k + 1, b.fm->GetNumFrames());
  // 700001 bytes, with a different letter every 997. Any piece dropped, repeated or misplaced by
  // the chunked read changes the text.
  std::string longText(700001, 'm');
  for (size_t i = 0; i < longText.size(); i += 997) longText[i] = static_cast<char>('a' + i % 26);
  // t is frame k's marker-length field. The old text is replaced and its new length written before
  // FrameOffset(f, k + 1) is taken, so that offset already counts the long text.
  const size_t t = FrameOffset(f, k) + 53;
  f.replace(t + 4, static_cast<size_t>(I32(f, t)), longText);
  PutI32(f, t, static_cast<int32_t>(longText.size()));
  const size_t e = FrameOffset(f, k + 1) + 57 + static_cast<size_t>(I32(f, FrameOffset(f, k + 1) + 53));
  // Frame k+1 gets 600000 bytes of extra data, again longer than a read piece, and the frames
  // after it must still line up.
  PutI32(f, e, 600000);
  f.insert(e + 4, std::string(600000, 'x'));
  ASSERT_TRUE(WriteFile(path, f));

  ZoFrameManager loaded(b.movie.get());
  ASSERT_TRUE(loaded.Load(path));
  ASSERT_EQ(loaded.GetNumFrames(), b.fm->GetNumFrames());
  ASSERT_NE(loaded.GetFrame(k)->MarkerText(), nullptr);
  EXPECT_TRUE(loaded.GetFrame(k)->MarkerText() == longText);  // (not printed: 700 KB)
  for (int32_t i = k + 1; i < loaded.GetNumFrames(); ++i) {
    EXPECT_EQ(loaded.GetFrame(i)->nFirstAction, b.fm->GetFrame(i)->nFirstAction) << i;
    EXPECT_EQ(loaded.GetFrame(i)->nMarkerFrame, b.fm->GetFrame(i)->nMarkerFrame) << i;
    EXPECT_EQ(loaded.GetFrame(i)->MarkerText() == nullptr, b.fm->GetFrame(i)->MarkerText() == nullptr) << i;
  }

  // Cut inside the long extra data: refused.
  f.resize(e + 4 + 300000);
  ASSERT_TRUE(WriteFile(path, f));
  EXPECT_FALSE(loaded.Load(path));
}

// name labels the case in failure messages through PrintTo and becomes the test's name through the
// name generator of INSTANTIATE_TEST_SUITE_P.
struct BadFile {
  const char* name;
  std::function<void(std::string&)> spoil;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class RefusedSequence : public ::testing::TestWithParam<BadFile> {};

// Each spoiled file is refused: the frames stay as they were, the movie
// keeps every action, and nothing restarts the drawing threads.
TEST_P(RefusedSequence, LeavesFramesAndMovieAlone) {
  TestMovie m = SequenceMovie();
  Built b = Build(m);
  const std::string path = TestPath("seq.tse");
  ASSERT_TRUE(b.fm->Save(path));
  std::string f = ReadFile(path);
  GetParam().spoil(f);
  ASSERT_TRUE(WriteFile(path, f));

  const auto before = Table(*b.fm);
  const int32_t actions = b.movie->Count();
  // Switching to 10 fps first makes the table differ from the file's frames. A load that took any
  // part of the file would then show in the table, the rate or the method.
  b.fm->SetFramesPerSec(10);
  const auto at10 = Table(*b.fm);
  ASSERT_NE(at10, before);
  EXPECT_FALSE(b.fm->Load(path));
  EXPECT_EQ(b.movie->Count(), actions);
  EXPECT_EQ(Table(*b.fm), at10);
  EXPECT_EQ(b.fm->GetFramesPerSec(), 10);
  // The method Build used for the file, which the refused file must not change.
  EXPECT_EQ(b.fm->GetPrepMetod(), 1);
  EXPECT_TRUE(FramesValid(*b.fm));
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, RefusedSequence,
    ::testing::Values(
        BadFile{"Version2", [](std::string& f) { PutI32(f, 0, 2); }},
        BadFile{"Empty", [](std::string& f) { f.clear(); }},
        BadFile{"ShortHeader", [](std::string& f) { f.resize(40); }},
        BadFile{"Fps0", [](std::string& f) { PutI32(f, 24, 0); }},
        BadFile{"Fps1001", [](std::string& f) { PutI32(f, 24, 1001); }},
        BadFile{"FpsNegative", [](std::string& f) { PutI32(f, 24, -25); }},
        BadFile{"Method0", [](std::string& f) { PutI32(f, 16, 0); }},
        BadFile{"Method3", [](std::string& f) { PutI32(f, 16, 3); }},
        BadFile{"NegativeCount", [](std::string& f) { PutI32(f, 49, -1); }},
        BadFile{"HugeCount", [](std::string& f) { PutI32(f, 49, 0x7FFFFFFF); }},
        BadFile{"CountBeyondTheRecords", [](std::string& f) { PutI32(f, 49, I32(f, 49) + 1); }},
        BadFile{"CountShortOfTheActions",  // the last range stops before the movie's end
                [](std::string& f) { PutI32(f, 49, I32(f, 49) - 1); }},
        BadFile{"NoFrames", [](std::string& f) { PutI32(f, 49, 0); }},
        BadFile{"TruncatedFrame", [](std::string& f) { f.resize(FrameOffset(f, 2) + 30); }},
        BadFile{"HugeMarkerLength", [](std::string& f) { PutI32(f, FrameOffset(f, 0) + 53, 0x7FFFFFF0); }},
        BadFile{"NegativeMarkerLength", [](std::string& f) { PutI32(f, FrameOffset(f, 0) + 53, -5); }},
        BadFile{"HugeExtraLength", [](std::string& f) { PutI32(f, FrameOffset(f, 0) + 57, 0x7FFFFFF0); }},
        BadFile{"NegativeExtraLength", [](std::string& f) { PutI32(f, FrameOffset(f, 0) + 57, -61); }},
        BadFile{"RangePastTheActions",
                [](std::string& f) {
                  // Moves the last frame's end action five past the movie's actions.
                  const int32_t n = I32(f, 49);
                  PutI32(f, FrameOffset(f, n - 1) + 4, I32(f, FrameOffset(f, n - 1) + 4) + 5);
                }},
        BadFile{"NegativeFirst", [](std::string& f) { PutI32(f, FrameOffset(f, 0) + 8, -1); }},
        BadFile{"Gap",
                [](std::string& f) { PutI32(f, FrameOffset(f, 1) + 8, I32(f, FrameOffset(f, 1) + 8) + 1); }},
        BadFile{"Overlap",
                [](std::string& f) { PutI32(f, FrameOffset(f, 1) + 8, I32(f, FrameOffset(f, 1) + 8) - 1); }},
        BadFile{"FirstFrameNotAtZero", [](std::string& f) { PutI32(f, FrameOffset(f, 0) + 8, 1); }},
        BadFile{"FirstFrameDummy", [](std::string& f) { f[FrameOffset(f, 0)] = 1; }},
        BadFile{"DummyWithItsOwnRange",
                [](std::string& f) {
                  // Frame 3 is a dummy of frame 2.
                  PutI32(f, FrameOffset(f, 3) + 4, I32(f, FrameOffset(f, 3) + 4) + 1);
                }},
        BadFile{"DummyFlagNotBoolean", [](std::string& f) { f[FrameOffset(f, 1)] = 2; }},
        BadFile{"ClickNotBoolean", [](std::string& f) { f[FrameOffset(f, 1) + 20] = 7; }},
        BadFile{"HiddenNotBoolean", [](std::string& f) { PutI32(f, FrameOffset(f, 1) + 24, 9); }},
        BadFile{"UnknownFlag", [](std::string& f) { f[FrameOffset(f, 1) + 52] = 0x40; }},
        BadFile{"MarkerFrameOutside", [](std::string& f) { PutI32(f, FrameOffset(f, 1) + 28, I32(f, 49)); }},
        BadFile{"MarkerFrameBelowNone", [](std::string& f) { PutI32(f, FrameOffset(f, 1) + 28, -2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty path, a missing folder, a missing file and a directory must all fail. FramesValid then
// shows that the failed calls left the frames intact.
TEST(SequenceFile, MissingAndUnwritableFiles) {
  TestMovie m = SequenceMovie();
  Built b = Build(m);
  EXPECT_FALSE(b.fm->Save(""));
  EXPECT_FALSE(b.fm->Save(TestPath("no/such/folder/seq.tse")));
  EXPECT_FALSE(b.fm->Load(""));
  EXPECT_FALSE(b.fm->Load(TestPath("absent.tse")));
  EXPECT_FALSE(b.fm->Load(TestDir()));  // a folder
  EXPECT_TRUE(FramesValid(*b.fm));
}

TEST(SequenceFile, SaveReplacesTheOldFileWhole) {
  TestMovie m = SequenceMovie();
  Built b = Build(m);
  const std::string path = TestPath("seq.tse");
  // 100000 bytes, far longer than the save, so a write that kept the old file would leave a tail
  // and the size check would fail.
  ASSERT_TRUE(WriteFile(path, std::string(100000, 'x')));
  ASSERT_TRUE(b.fm->Save(path));
  const std::string f = ReadFile(path);
  EXPECT_EQ(f.size(), 53u + 61u * b.fm->GetNumFrames() + 5 + 13);
  std::string names;
  // ls -A lists hidden names too. Any name containing ".tse." would be a file left beside seq.tse.
  RunCapture("ls -A " + TestDir(), &names);
  EXPECT_EQ(names.find(".tse."), std::string::npos) << names;  // no temporary left
}

}  // namespace
}  // namespace qx::test
