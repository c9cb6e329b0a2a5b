/*
 * Tests of how ZoMovie loads an action stream and keeps its model consistent under edits. Load
 * tests build streams with MovieBuilder and check the record types kept, the sound and external
 * temp file entries, the warnings, and the sequence file written from an Editor File record. Model
 * tests cover the clipping rect, the screen size, action rectangles and the text boxes in effect.
 * Edit tests check that deletes and inserts pass delays on so later action times hold, and that
 * sound entries follow their records; temp file names are checked to stay in the private temp
 * folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "engine/format/actions.h"
#include "engine/movie/tempfiles.h"
#include "engine/movie/zomovie.h"
#include "platform/common/paths.h"
#include "tests/engine/movie/movie_test_util.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using namespace qx::engine;
using namespace movietest;
using qx::test::ReadFile;
using qx::test::TestPath;

namespace {

// Every movie here starts with a Movie Description record; by default 1024×768 at 32 with version
// 0x30002, which the loader accepts, while 0x20005 is refused below.
MovieBuilder Described(int32_t w = 1024, int32_t h = 768, uint32_t version = 0x30002) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(w, h, 32, version));
  return m;
}

// Path where the movie is expected to unpack a stored file: inside the private temp folder.
std::string InTemp(const std::string& name) { return qx::paths::Join(qx::paths::PrivateTempDir(), name); }

}  // namespace

TEST(MovieLoad, MainSoundTrackBecomesSoundAfterDescription) {
  struct Case {
    int32_t format;
    const char* name;
  } cases[] = {{1, "maintrack.wav"}, {2, "maintrack.mp3"}, {7, "maintrack.snd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieBuilder m = Described();
    m.AddImage(rec::ScreenImage(0, 0), Noise(8, 4, 1), true);
    m.Add(rec::CursorPosition(3, 4).Delay(40));
    m.AddMainSoundTrack(Bytes(3000, 'S'), c.format).Delay(10);
    m.Add(rec::Bookmark("end").Delay(20));
    // Records()[3] is the main sound track (description 0, image 1, cursor 2, track 3); its 32-bit
    // field at byte 40 is the data offset the Sound record must keep.
    const uint32_t soundOffset = m.Records()[3].GetU32(40);

    ZoMovie movie;
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m, std::string("m") + c.name), "", nullptr), 0);
    // The track moves to index 1 as a Sound record (26), so the image, the cursor and the bookmark
    // each shift up by one.
    EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 26, 3, 1, 9}));
    const ActionRecord& s = *movie.actions()[1];
    // The Sound record made from the track is 608 bytes, with the fields below filled in by the
    // conversion.
    EXPECT_EQ(s.Size(), 608);
    EXPECT_EQ(s.GetString(act::Sound::Name), c.name);
    EXPECT_EQ(s.Get(act::Sound::Size), 3000u);
    EXPECT_EQ(s.Get(act::Sound::OldSize), 3000u);
    EXPECT_EQ(s.Get(act::Sound::DataOffset), soundOffset);
    EXPECT_EQ(s.Get(act::Sound::Format), c.format);
    EXPECT_EQ(s.Get(act::Sound::Length), -1);
    EXPECT_EQ(s.Get(act::Sound::Volume), 100);
    EXPECT_EQ(s.Get(act::Sound::Track), 0);
    EXPECT_EQ(s.Delay(), 0u);
    // The converted record's own delay is not carried over: the times of
    // the records that follow stay as recorded.
    EXPECT_EQ(movie.GetActionTime(4, true), 60);

    ASSERT_EQ(movie.sounds().size(), 1u);
    ASSERT_EQ(movie.externals().size(), 1u);
    const ExtSoundFile& e = *movie.sounds()[0];
    EXPECT_EQ(e.actionIndex, 1);
    // The sound entry points at the record's index, and its frame is -1 after a load.
    EXPECT_EQ(e.frame, -1);
    EXPECT_EQ(movie.SoundEntryOf(&s), &e);
    ASSERT_EQ(e.file, movie.externals()[0].get());
    EXPECT_EQ(e.file->actionType, 26);
    EXPECT_EQ(e.file->dataOffset, soundOffset);
    std::string ext = std::string(c.name).substr(9);
    EXPECT_EQ(e.file->fileName, InTemp("(stored_sound)" + ext));
    EXPECT_TRUE(Exists(e.file->fileName));  // reserved, empty until the document unpacks it
  }
}

TEST(MovieLoad, SoundsSharingAnOffsetShareOneFileUntilTheLastGoes) {
  MovieBuilder m = Described();
  // AddData places the bytes in the data part and returns their offset, used by both sounds below.
  uint32_t off = m.AddData(Bytes(100, 'a'));
  m.Add(rec::Sound("one.wav", off, 100).Delay(5));
  m.Add(rec::CursorPosition(1, 1).Delay(5));
  m.Add(rec::Sound("two.wav", off, 100).Delay(7));
  // A sound at another offset with format 2 gets its own temp file, with the .mp3 extension.
  m.Add(rec::Sound("other.mp3", 0x10000, 100, 2).Delay(1));
  m.Add(rec::CursorPosition(2, 2).Delay(9));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  ASSERT_EQ(movie.sounds().size(), 3u);
  // Three sounds but only two files: one.wav and two.wav share the offset off.
  ASSERT_EQ(movie.externals().size(), 2u);
  ExternalTempFile* shared = movie.sounds()[0]->file;
  EXPECT_EQ(movie.sounds()[1]->file, shared);
  EXPECT_EQ(shared->fileName, InTemp("(stored_sound).wav"));
  EXPECT_EQ(movie.sounds()[2]->file->fileName, InTemp("(stored_sound).mp3"));
  const std::string sharedName = shared->fileName;

  // Sounds are protected from an unforced delete.
  EXPECT_FALSE(movie.DeleteAction(1, false, false));
  // Index 1 is one.wav; only a forced delete removes it, and the shared file stays because two.wav
  // still uses it.
  EXPECT_TRUE(movie.DeleteAction(1, false, true));
  EXPECT_TRUE(Exists(sharedName));
  // NeedsCompacting turns true only once the last sound using the shared file is gone, as checked
  // below.
  EXPECT_FALSE(movie.NeedsCompacting());
  ASSERT_EQ(movie.sounds().size(), 2u);
  EXPECT_EQ(movie.sounds()[0]->actionIndex, 2);  // shifted down with its record
  // The cursor from old index 2 is now at 1 and adds the deleted record's 5 to its own 5, giving
  // 10.
  EXPECT_EQ(movie.actions()[1]->Delay(), 10u);   // the deleted delay passed on

  // Index 2 is now two.wav, the last user of the shared file; deleting it removes the file and its
  // external entry.
  EXPECT_TRUE(movie.DeleteAction(2, false, true));
  EXPECT_FALSE(Exists(sharedName));
  EXPECT_TRUE(movie.NeedsCompacting());
  ASSERT_EQ(movie.externals().size(), 1u);
  ASSERT_EQ(movie.sounds().size(), 1u);
  // other.mp3 was at index 4; the two deletes before it bring it to 2.
  EXPECT_EQ(movie.sounds()[0]->actionIndex, 2);
  EXPECT_EQ(movie.actions()[2]->GetString(act::Sound::Name), "other.mp3");

  // Closing the movie deletes what it unpacked.
  std::string last = movie.externals()[0]->fileName;
  // ClearExternals deletes the one unpacked file that is left.
  movie.ClearExternals();
  EXPECT_FALSE(Exists(last));
}

TEST(MovieLoad, ResultsAndEmptyMovies) {
  {
    SCOPED_TRACE("wrong major version");
    // Major version 2 is refused with result 1 and the movie stays empty; an action time asked of
    // the empty movie is 0.
    MovieBuilder m = Described(800, 600, 0x20005);
    m.Add(rec::CursorPosition(1, 1));
    m.AddMainSoundTrack(Bytes(10, 's'), 1);
    ZoMovie movie;
    EXPECT_EQ(movie.LoadMovie(WriteUncompressed(m, "v2.bdm"), "", nullptr), 1);
    EXPECT_EQ(movie.Count(), 0);
    EXPECT_TRUE(movie.sounds().empty());
    EXPECT_EQ(movie.GetScreenSize(), (TPoint{0, 0}));
    EXPECT_EQ(movie.GetActionTime(3, true), 0);
  }
  {
    SCOPED_TRACE("no action stream");
    qx::test::WriteFile(TestPath("lonely.bdm"), "data");
    ZoMovie movie;
    // The action stream is looked for at the given name plus ".tsc", as the empty case below
    // shows; none exists here, so the result is 2.
    EXPECT_EQ(movie.LoadMovie(TestPath("lonely.bdm"), "", nullptr), 2);
  }
  {
    SCOPED_TRACE("first record not a description");
    MovieBuilder m;
    m.Add(rec::Sound("a.wav", 0, 4));
    m.Add(rec::MovieDescription(640, 480));
    ZoMovie movie;
    // A stream whose first record is not a description loads with result 0 but keeps nothing, not
    // even the sound.
    EXPECT_EQ(movie.LoadMovie(WriteUncompressed(m, "nodesc.bdm"), "", nullptr), 0);
    EXPECT_EQ(movie.Count(), 0);
    EXPECT_TRUE(movie.sounds().empty());
    EXPECT_TRUE(movie.externals().empty());
    EXPECT_EQ(movie.GetScreenSize(), (TPoint{0, 0}));
  }
  {
    SCOPED_TRACE("an empty stream");
    ASSERT_TRUE(qx::test::WriteBytes(TestPath("empty.bdm.tsc"), qx::test::Gzip("")));
    ZoMovie movie;
    // A gzip file holding no bytes is an empty stream: result 0, no actions and an all-zero
    // clipping rect.
    EXPECT_EQ(movie.LoadMovie(TestPath("empty.bdm"), "", nullptr), 0);
    EXPECT_EQ(movie.Count(), 0);
    EXPECT_EQ(movie.GetClippingRect(), (TRect{0, 0, 0, 0}));
  }
}

TEST(MovieLoad, StreamNamesRecordRulesAndOldSounds) {
  MovieBuilder m = Described(640, 480, 0x30001);
  // A record of type 0 is not kept; it is missing from the loaded types.
  m.Add(rec::Raw(0, 48));
  m.Add(rec::ScreenImage(0, 0, 1, 1, 0, 0, 70, 32));  // full-screen stream only
  // An old Sound whose size field is 0 takes its size from the 32-bit value at byte 584, here
  // 1234.
  m.Add(rec::Sound("old.wav", 0, 0).U32(584, 1234));
  // This delay does not survive the load: the record at index 2 comes back with 0.
  m.Add(rec::Raw(12, 40).Delay(4100000000u));
  m.Add(rec::Group(1, "Unnamed"));
  m.Add(rec::CursorPosition(1, 2).Group(1).Delay(3));
  Bytes stream = m.ActionBytes();
  stream += Bytes("\x10\x00\x00\x00", 4) + Bytes(60, 'x');  // a size below 40 ends the stream

  // A ".TSC" name (any case) is the stream itself.
  ASSERT_TRUE(qx::test::WriteBytes(TestPath("direct.TSC"), qx::test::Gzip(stream)));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(TestPath("direct.TSC"), "", nullptr), 0);
  // Kept are the description, the old Sound, the type-12 record and the cursor; the type-0 record,
  // the screen image and the Group record are not in the list, and nothing after the short size is
  // read.
  EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 26, 12, 1}));
  EXPECT_EQ(movie.actions()[1]->Get(act::Sound::Size), 1234u);
  EXPECT_EQ(movie.actions()[2]->Delay(), 0u);
  ASSERT_EQ(movie.groups().size(), 1u);
  // The Group record makes group 1 known, so the cursor keeps its group id.
  EXPECT_EQ(movie.actions()[3]->GroupId(), 1);

  // Without Group records every group id is cleared.
  MovieBuilder g = Described();
  g.Add(rec::CursorPosition(1, 2).Group(5));
  ZoMovie plain;
  ASSERT_EQ(plain.LoadMovie(WriteUncompressed(g, "plain.qxr"), "", nullptr), 0);
  EXPECT_EQ(plain.actions()[1]->GroupId(), 0);
}

TEST(MovieLoad, PauseImagesAreUnpackedNeverTakenFromDisk) {
  // A file of the stored name and length exists; the movie's own bytes win.
  const Bytes stored = "PNGDATA-123";
  const std::string local = TestPath("pause.png");
  ASSERT_TRUE(qx::test::WriteFile(local, Bytes(stored.size(), 'L')));

  MovieBuilder m = Described();
  // The record names the existing local file and carries its own bytes of the same length.
  m.Add(rec::PauseGraphics(local, stored, 5, 6));
  // A stored name with path parts and shell characters gets no extension, as SafeExtension shows
  // at the end, so its temp file is plain "(stored_image)".
  m.Add(rec::PauseGraphics("C:\\x\\..\\evil.sh;rm -rf", "abc", 1, 1));
  m.Add(rec::PauseGraphics("second.png", "zz", 1, 1));
  m.Add(rec::CursorPosition(1, 1).Delay(4));
  qx::test::MessageCapture boxes;
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 24, 24, 24, 1}));
  ASSERT_EQ(movie.externals().size(), 3u);
  // The third file also ends in .png, so it is numbered "_1" to stay apart from the first.
  const std::string names[] = {"(stored_image).png", "(stored_image)", "(stored_image)_1.png"};
  const Bytes contents[] = {stored, "abc", "zz"};
  for (int i = 0; i < 3; ++i) {
    const ExternalTempFile& e = *movie.externals()[static_cast<size_t>(i)];
    EXPECT_EQ(e.actionType, 24);
    EXPECT_EQ(e.actionIndex, i + 1);
    EXPECT_EQ(e.fileName, InTemp(names[i]));
    EXPECT_EQ(ReadFile(e.fileName), contents[i]);
    // Each loaded Pause Graphics record has its stored file name cleared.
    EXPECT_EQ(movie.actions()[static_cast<size_t>(i + 1)]->GetString(act::PauseGraphics::FileName), "");
  }
  // The local file of the same name and length is left unchanged.
  EXPECT_EQ(ReadFile(local), Bytes(stored.size(), 'L'));
  // Index 4 is the cursor; the description and the three pause records add no time, so its time is
  // its own delay of 4.
  EXPECT_EQ(movie.GetActionTime(4, true), 4);
}

// What the load goes on past comes back as warnings; the engine shows no box.
TEST(MovieLoad, BrokenStoredFiles) {
  qx::test::MessageCapture boxes;
  {
    SCOPED_TRACE("size -1");
    MovieBuilder m = Described();
    // A byte count of 0xFFFFFFFF at byte 40 makes both this record and the next one be dropped,
    // each with its own warning, and the load goes on to the cursor.
    m.Add(rec::PauseGraphics("p.bmp", "", 0, 0).U32(40, 0xFFFFFFFFu));
    m.Add(rec::Raw(25, 568).U32(40, 0xFFFFFFFFu));
    m.Add(rec::CursorPosition(1, 1));
    ZoMovie movie;
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m, "neg.bdm"), "", nullptr), 0);
    EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 1}));
    EXPECT_EQ(movie.Warnings(),
              (std::vector<std::string>{"Error loading pause image, use default", "Error loading, event skipped"}));
  }
  {
    SCOPED_TRACE("bytes cut short by the end of the stream");
    MovieBuilder m = Described();
    // A byte count of 100000 runs past the end of the stream; the record is kept with its count
    // set to 0, and no temp file is made.
    m.Add(rec::PauseGraphics("p.bmp", "abc", 0, 0).U32(40, 100000));
    ZoMovie movie;
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m, "short.bdm"), "", nullptr), 0);
    EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 24}));
    EXPECT_EQ(movie.actions()[1]->Get(act::PauseGraphics::FileBytes), 0u);  // no bytes follow it now
    EXPECT_TRUE(movie.externals().empty());
    EXPECT_FALSE(Exists(InTemp("(stored_image).bmp")));
  }
  {
    SCOPED_TRACE("a cut editor file leaves the sequence file there alone");
    const std::string seq = TestPath("keep.tse");
    ASSERT_TRUE(qx::test::WriteFile(seq, "OLD"));
    MovieBuilder m = Described();
    // A byte count of 1000 is more than the three bytes given, so found comes back false.
    m.Add(rec::EditorFile("NEW").U32(40, 1000));
    ZoMovie movie;
    bool found = true;
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m, "cut.bdm"), seq, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadFile(seq), "OLD");
    EXPECT_FALSE(Exists(seq + ".part"));
  }
  {
    SCOPED_TRACE("editor file whose target cannot be made");
    MovieBuilder m = Described();
    m.Add(rec::EditorFile("SEQ"));
    m.Add(rec::CursorPosition(1, 1));
    ZoMovie movie;
    bool found = true;
    // A target inside folders that do not exist cannot be made; the warning names it and the
    // record after it still loads.
    const std::string target = TestPath("no/such/dir/seq.tse");
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m, "ed.bdm"), target, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 1}));  // the stream stayed in step
    EXPECT_EQ(movie.Warnings(), (std::vector<std::string>{"Error create file " + target}));
  }
  {
    SCOPED_TRACE("editor file whose target is a folder");
    MovieBuilder m = Described();
    m.Add(rec::EditorFile("SEQ"));
    m.Add(rec::CursorPosition(1, 1));
    const std::string target = TestPath("folder.tse");
    // The target name is taken by a folder that holds a file, so no file can be made at that name.
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(qx::test::WriteFile(target + "/inside", "x"));
    ZoMovie movie;
    bool found = true;
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m, "ed2.bdm"), target, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 1}));
    EXPECT_EQ(movie.Warnings(), (std::vector<std::string>{"Error create file " + target}));
    EXPECT_TRUE(movie.externals().empty());
    // No half-made file is left beside it.
    size_t left = 0;
    // Counts the entries whose names start with "folder.tse"; only the folder itself may be there.
    for (const auto& e : std::filesystem::directory_iterator(qx::test::TestDir()))
      left += e.path().filename().string().rfind("folder.tse", 0) == 0;
    EXPECT_EQ(left, 1u);
    // A good load after it reports nothing left over.
    ASSERT_EQ(movie.LoadMovie(WriteUncompressed(Described(), "good.bdm"), "", nullptr), 0);
    EXPECT_TRUE(movie.Warnings().empty());
  }
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST(MovieLoad, EditorFileGoesToTheSequenceFile) {
  MovieBuilder m;
  // The Editor File record comes before the description, yet its bytes still go to the sequence
  // path, and it does not appear in the action list.
  m.Add(rec::EditorFile("SEQUENCE-BYTES"));
  m.Add(rec::MovieDescription(320, 200));
  m.Add(rec::CursorPosition(1, 1).Delay(8));
  ZoMovie movie;
  bool found = false;
  const std::string seq = TestPath("movie.tse");
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), seq, &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(ReadFile(seq), "SEQUENCE-BYTES");
  EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 1}));

  // The engine's own reload skips it quietly and writes nothing.
  qx::test::MessageCapture boxes;
  ASSERT_TRUE(qx::test::WriteFile(seq, "EDITED"));
  ZoMovie again;
  // ReloadMovie passes over the Editor File record, so the edited sequence file keeps "EDITED".
  ASSERT_EQ(again.ReloadMovie(WriteUncompressed(m, "m2.bdm")), 0);
  EXPECT_EQ(Types(again), (std::vector<int32_t>{4, 1}));
  EXPECT_TRUE(again.Warnings().empty());
  EXPECT_EQ(ReadFile(seq), "EDITED");
  EXPECT_TRUE(again.externals().empty());
  // An open without a name for it cannot make the file: the user is told.
  ZoMovie opened;
  // With an empty sequence name the warning ends in that empty name.
  ASSERT_EQ(opened.LoadMovie(WriteUncompressed(m, "m3.bdm"), "", &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(Types(opened), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(opened.Warnings(), (std::vector<std::string>{"Error create file "}));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST(MovieModel, ClippingRectDefaultAndClamping) {
  MovieBuilder m = Described(1024, 768);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  // The default is the middle half of the screen: 1024 / 4 = 256 and 768 / 4 = 192, up to 768 and
  // 576.
  EXPECT_EQ(movie.GetClippingRect(), (TRect{256, 192, 768, 576}));

  struct Case {
    TRect in, out;
  } cases[] = {
      {{-10, -20, 90, 80}, {0, 0, 100, 100}},
      {{1000, 700, 1100, 800}, {924, 668, 1024, 768}},
      {{-5, 10, 2000, 20}, {0, 10, 1024, 20}},
      {{INT32_MIN, 0, INT32_MAX, 5}, {0, 0, 1024, 5}},
  };
  // A rect that fits is shifted back onto the screen with its size kept, as {-10,-20,90,80}
  // becomes {0,0,100,100}; one wider than the screen is cut to 0 and 1024, with the INT32 limits
  // giving the same and no overflow.
  for (const Case& c : cases) {
    movie.SetClippingRect(c.in.left, c.in.top, c.in.right, c.in.bottom);
    EXPECT_EQ(movie.GetClippingRect(), c.out);
  }

  // A Clipping Rect record of the movie takes the result too.
  MovieBuilder k = Described(640, 480);
  k.Add(rec::ClippingRect(10, 20, 30, 40));
  ZoMovie clipped;
  ASSERT_EQ(clipped.LoadMovie(WriteUncompressed(k, "k.bdm"), "", nullptr), 0);
  EXPECT_EQ(clipped.GetClippingRect(), (TRect{10, 20, 30, 40}));
  clipped.SetClippingRect(600, 0, 700, 10);
  // The Clipping Rect record is updated too: 600 to 700 is shifted left by 60 to end at the
  // screen's 640.
  EXPECT_EQ(clipped.actions()[1]->Get(act::ClippingRect::Left), 540);
  EXPECT_EQ(clipped.actions()[1]->Get(act::ClippingRect::Right), 640);
}

TEST(MovieModel, ScreenSizePrefersEditorInformation) {
  MovieBuilder m = Described(800, 600);
  m.Add(rec::EditorInformation(1280, 1024));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  // EditorInformation's 1280×1024 wins over the description's 800×600.
  EXPECT_EQ(movie.GetScreenSize(), (TPoint{1280, 1024}));
  ASSERT_NE(movie.GetEditorInfo(), nullptr);
}

TEST(MovieModel, ActionRects) {
  MovieBuilder m = Described();
  m.Add(rec::CursorPosition(5, 6));
  m.Add(rec::ScreenImage(10, 20, 30, 40));
  m.Add(rec::OutputFrame(7, 8, 1, 2));
  m.Add(rec::Text(1, "hi", 100, 50, 60, 20));
  m.Add(rec::Rectangle(0, 11, 12, 13, 14));
  m.Add(rec::Line(0, 9, 8, 2, 3));
  m.Add(rec::Point(0, 40, 41));
  m.Add(rec::ShiftImage(0, 0, 1, 2, 3, 4));
  m.Add(rec::MouseClick(513, 1, 1));
  m.Add(rec::KeyPress('a', 0, 0, 65, 30));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  // The cursor gets a 20×20 box from its point, 5,6 to 25,26; Output Frame (7,8,1,2) gives 1 to
  // 1+7 by 2 to 2+8; a Line's corners are kept as given, unsorted; a Point gets a 4×4 box.
  const TRect want[] = {{5, 6, 25, 26},    {10, 20, 40, 60}, {1, 2, 8, 10}, {100, 50, 160, 70},
                        {13, 14, 24, 26}, {9, 8, 2, 3},     {40, 41, 44, 45}, {1, 2, 3, 4}};
  for (int i = 0; i < 8; ++i) {
    TRect r{-1, -1, -1, -1};
    EXPECT_TRUE(movie.GetActionRect(i + 1, r)) << i;
    EXPECT_EQ(r, want[i]) << i;
  }
  TRect untouched{1, 2, 3, 4};
  // The mouse click at index 9 returns true but leaves the rect unchanged.
  EXPECT_TRUE(movie.GetActionRect(9, untouched));
  EXPECT_EQ(untouched, (TRect{1, 2, 3, 4}));
  // The key press at 10 gives no rect, nor does the description at 0 or index 99 past the end.
  EXPECT_FALSE(movie.GetActionRect(10, untouched));
  EXPECT_FALSE(movie.GetActionRect(0, untouched));
  EXPECT_FALSE(movie.GetActionRect(99, untouched));
  // The right and bottom edges count as inside.
  EXPECT_TRUE(PointInRect({0, 0, 10, 10}, 10, 10));
  EXPECT_FALSE(PointInRect({0, 0, 10, 10}, 11, 0));
}

TEST(MovieModel, TextBoxesInEffect) {
  MovieBuilder m = Described();
  m.Add(rec::Text(1, "a", 0, 0, 1, 1));
  m.Add(rec::Text(2, "b", 0, 0, 1, 1));
  m.Add(rec::Text(1, "a again", 0, 0, 1, 1));
  m.Add(rec::RemoveText(1));
  m.Add(rec::Text(3, "c", 0, 0, 1, 1));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  auto* b = movie.GetAction(2);
  auto* c = movie.GetAction(5);

  // Over indexes 0 to 3 all three Text records are in effect, both id-1 records among them.
  auto first = movie.CollectTextBoxes(0, 3, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), 3u);
  // Going on from first over 4 to 5, RemoveText(1) takes out both id-1 boxes and Text 3 is added,
  // leaving b and c in a new list.
  auto all = movie.CollectTextBoxes(4, 5, first.get());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(*all, (TextBoxList{b, c}));
  EXPECT_EQ(first->size(), 3u);  // the starting list is not touched by a copy
  // With no list given and only the RemoveText in range, the result is nullptr.
  EXPECT_EQ(movie.CollectTextBoxes(4, 4, nullptr), nullptr);

  TextBoxList inPlace;
  movie.CollectTextBoxes(0, 100, inPlace);
  EXPECT_EQ(inPlace, (TextBoxList{b, c}));

  // The record's index comes back when it lies at or before the given index, and -1 when it lies
  // after it.
  EXPECT_EQ(movie.FindActionBackwards(100, c), 5);
  EXPECT_EQ(movie.FindActionBackwards(4, c), -1);
  EXPECT_EQ(movie.FindActionBackwards(3, b), 2);
}

TEST(MovieEdit, DeletedCursorShapeStaysAndTimesHold) {
  MovieBuilder m = Described();
  m.Add(rec::CursorPosition(1, 1).Delay(10));
  m.AddCursor(1, 2, Bytes(70, 'm'), "", false).Delay(25);
  m.Add(rec::CursorPosition(2, 2).Delay(5));
  m.Add(rec::MouseClick(513, 2, 2).Delay(7));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  std::vector<int64_t> before;
  for (int i = 0; i < movie.Count(); ++i) before.push_back(movie.GetActionTime(i, true));

  // Deleting the cursor shape is refused, yet its 25 goes to the next record (5 + 25 = 30) and its
  // own delay becomes 0, so times from index 3 on are unchanged.
  EXPECT_FALSE(movie.DeleteAction(2, false, false));
  EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 1, 19, 1, 23}));
  EXPECT_EQ(movie.actions()[2]->Delay(), 0u);
  EXPECT_EQ(movie.actions()[3]->Delay(), 30u);
  for (int i = 3; i < movie.Count(); ++i) EXPECT_EQ(movie.GetActionTime(i, true), before[static_cast<size_t>(i)]);
  // The removed shape is protected; other records go, their delay passed on.
  EXPECT_FALSE(movie.DeleteAction(2, false, false));
  // The cursor at index 3, with delay 30, goes; the click moves to 3 with 30 + 7 and keeps its
  // time.
  EXPECT_TRUE(movie.DeleteAction(3, false, false));
  EXPECT_EQ(movie.GetActionTime(3, true), before[4]);
  // Keeping the delay drops it from the movie time.
  EXPECT_TRUE(movie.DeleteAction(1, true, false));
  // Dropping the first cursor's 10 makes the click, now at index 2, 10 earlier.
  EXPECT_EQ(movie.GetActionTime(2, true), before[4] - 10);
  // The description at 0 cannot be deleted, and index 7 past the end is refused even when forced.
  EXPECT_FALSE(movie.DeleteAction(0, false, false));
  EXPECT_FALSE(movie.DeleteAction(7, false, true));
}

TEST(MovieEdit, InsertSplitsTheDelayOfTheActionItPrecedes) {
  MovieBuilder m = Described();
  // Fill sets 8 bytes from byte 32 to 0xAB; the inserted record takes this record's tag and those
  // bytes, as checked below.
  m.Add(rec::CursorPosition(1, 1).Delay(100).Time(100000).Group(3).Tag(9).Fill(32, 8, 0xAB));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  auto text = std::make_unique<ActionRecord>(kText, act::Text::kSize);
  // Inserting before the cursor with 30: the new record gets 100 - 30 = 70 and the cursor keeps
  // 30, so the cursor's time stays 100, and the Time field becomes 100000 - 30000 = 70000.
  ActionRecord* t = movie.InsertAction(1, std::move(text), 30, true);
  ASSERT_EQ(t, movie.GetAction(1));
  EXPECT_EQ(t->Delay(), 70u);
  EXPECT_EQ(t->Time(), 70000);
  EXPECT_EQ(t->CaptureTag(), 9);
  EXPECT_EQ(t->Bytes()[32], 0xAB);
  EXPECT_EQ(movie.GetAction(2)->Delay(), 30u);
  EXPECT_EQ(movie.GetActionTime(1, true), 70);
  EXPECT_EQ(movie.GetActionTime(2, true), 100);
  // A delay longer than the action's own: the record lands at its time.
  ActionRecord* u = movie.InsertAction(2, std::make_unique<ActionRecord>(kRemoveText, 48), 500, true);
  EXPECT_EQ(u->Delay(), 0u);
  // The cursor now carries the whole 500, so its time is 70 + 0 + 500 = 570, 470 later than
  // before.
  EXPECT_EQ(movie.GetActionTime(3, true), 570);
  // Index 9 lies past the end of the three records, so nothing is inserted.
  EXPECT_EQ(movie.InsertAction(9, std::make_unique<ActionRecord>(kRemoveText, 48), 0, false), nullptr);
}

// The cached movie time never goes stale: after any mix of edits and
// lookups it equals the sum of the delays.
TEST(MovieEdit, TimeCacheFollowsEveryEdit) {
  MovieBuilder m = Described();
  // Forty cursor records with delays i*7 mod 23, from 0 to 22.
  for (int i = 0; i < 40; ++i) m.Add(rec::CursorPosition(i, i).Delay(static_cast<uint32_t>(i * 7 % 23)));
  // The sound makes the check at the end meaningful: its entry must follow every insert and
  // delete.
  m.AddMainSoundTrack(Bytes(10, 's'), 1);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  std::mt19937 rng(5);
  for (int step = 0; step < 400; ++step) {
    const int n = movie.Count();
    switch (rng() % 5) {
      case 0:
        // The index may be n, so records are also added at the end.
        ASSERT_NE(movie.InsertAction(static_cast<int>(rng() % (n + 1)),
                                     std::make_unique<ActionRecord>(kCursorPosition, 48), rng() % 50, rng() % 2),
                  nullptr);
        break;
      case 1:
        // A refused delete (a record that must stay) is one of the moves.
        (void)movie.DeleteAction(static_cast<int>(rng() % n), rng() % 2, false);
        break;
      case 2:
        movie.SetActionDelay(static_cast<int>(rng() % n), rng() % 100);
        break;
      default: {
        // A run of sequential lookups, as the frame building does.
        int from = static_cast<int>(rng() % n);
        for (int i = from; i < std::min(n, from + 5); ++i)
          ASSERT_EQ(movie.GetActionTime(i, true), static_cast<int64_t>(DelaySum(movie, i))) << step;
      }
    }
    // After every step one random index is checked as well.
    int probe = static_cast<int>(rng() % movie.Count());
    ASSERT_EQ(movie.GetActionTime(probe, true), static_cast<int64_t>(DelaySum(movie, probe))) << step;
  }
  // The sound entry still points at its record.
  ASSERT_EQ(movie.sounds().size(), 1u);
  EXPECT_EQ(movie.GetAction(movie.sounds()[0]->actionIndex)->Type(), kSound);
}

TEST(MovieTempFiles, NamesStayInThePrivateFolder) {
  // The extension of a Windows path is kept with its case; one with a slash or shell characters
  // after the dot, no dot at all, or an 11-letter extension gives "".
  EXPECT_EQ(SafeExtension("C:\\movies\\pause.JPG"), ".JPG");
  EXPECT_EQ(SafeExtension("../../etc/x.sh;rm"), "");
  EXPECT_EQ(SafeExtension("a.b/c"), "");
  EXPECT_EQ(SafeExtension("noext"), "");
  EXPECT_EQ(SafeExtension("x.abcdefghijk"), "");
  ActionRecord other(kCursorPosition, 48);
  // Records of other types, and nullptr, get "(temp_file)" names ending in .tmp, numbered "_1"
  // once the first name is taken.
  const std::string a = MakeActionTempFileName(&other);
  const std::string b = MakeActionTempFileName(nullptr);
  EXPECT_EQ(a, InTemp("(temp_file).tmp"));
  EXPECT_EQ(b, InTemp("(temp_file)_1.tmp"));
  ActionRecord ed(kEditorFile, 568);
  // An Editor File record gets no temp file name.
  EXPECT_EQ(MakeActionTempFileName(&ed), "");
}
