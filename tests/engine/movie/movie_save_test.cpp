/*
 * Tests of saving and compacting a ZoMovie. Each test builds a movie with MovieBuilder, writes it
 * and decompresses it into a working bdm file, loads it, edits it, and then calls SaveMovie or
 * CompactMovie. The written file is then checked through its tail, its raw data part and a fresh
 * load of a second decompression. The helpers in the anonymous namespace read the tail and collect
 * what each record points at (payload bytes, decoded pictures, raw record bytes), so a movie
 * before and after a save can be compared value by value. The failure tests check that a save
 * which cannot finish leaves the old movie file byte for byte as it was.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/format/actions.h"
#include "engine/format/qxrfile.h"
#include "engine/format/stream.h"
#include "engine/frames/zoframemanager.h"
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

// A 320x200 movie with records that carry payloads (a full-screen image, a cursor shape, two
// partial images and a sound) and records that carry none, each with its own delay. Once loaded,
// its type order is [4, 26, 3, 1, 2, 3, 3, 10, 9], so the sound sits right after the description.
MovieBuilder RichMovie() {
  MovieBuilder m;
  m.Add(rec::MovieDescription(320, 200));
  m.AddImage(rec::ScreenImage(0, 0), Noise(320, 200, 1), true);           // 1
  m.Add(rec::CursorPosition(5, 6).Delay(40));                             // 2
  m.AddCursor(2, 3, Bytes(200, 'M'), Bytes(300, 'I'), false).Delay(10);   // 3
  m.AddImage(rec::ScreenImage(10, 10).Delay(33), Noise(50, 20, 2), false); // 4
  m.AddImage(rec::ScreenImage(20, 30).Delay(12), Noise(40, 40, 3), true);  // 5
  m.AddMainSoundTrack(Bytes(5000, 'S'), 1);                               // becomes 1
  m.Add(rec::Text(7, "hello", 1, 2, 30, 40).Delay(100));
  m.Add(rec::Bookmark("end").Delay(1000));
  return m;
}

// The four tail values that the tests compare, copied out of QXRTail so that two reads can be
// compared field by field.
struct Tail {
  uint64_t length;
  uint32_t bdmLength, offset, actionLength;
};
Tail ReadTail(const std::string& file) {
  QXRTail t;
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value; on failure the test goes on with whatever the tail holds.
  EXPECT_TRUE(ReadQXRTail(file, t));
  return {t.MovieLength(), t.BdmLength(), t.ActionOffset(), t.ActionLength()};
}

// The payload bytes each record addresses, in list order, with the sounds'.
std::vector<Bytes> Payloads(const ZoMovie& m) {
  // The data file is read once, and every offset below is checked against its size.
  Bytes bdm = ReadFile(m.GetDataFileName());
  std::vector<Bytes> out;
  auto take = [&](uint64_t off, uint64_t size) {
    // A slice past the end becomes the "<outside>" marker instead of throwing from substr, so a
    // bad offset shows up as a mismatch in the compared vectors.
    out.push_back(off + size <= bdm.size() ? bdm.substr(off, size) : Bytes("<outside>"));
  };
  for (auto& a : m.actions()) {
    switch (a->Type()) {
      case kScreenImage:
        take(a->Get(act::ScreenImage::DataOffset), a->Get(act::ScreenImage::DataSize));
        break;
      case kCursorShape:
      case kRemovedCursorShape:
        // The mask and the image form one block; the first size is widened to 64 bits so that the
        // sum cannot wrap.
        take(a->Get(act::CursorShape::DataOffset),
             uint64_t{a->Get(act::CursorShape::MaskSize)} + a->Get(act::CursorShape::ImageSize));
        break;
      case kSound:
        take(a->Get(act::Sound::DataOffset), a->Get(act::Sound::Size));
        break;
      // Records without a payload add nothing, so the result lines up only with the payload
      // records, in list order.
      default:
        break;
    }
  }
  return out;
}

// Every image and cursor of the movie as a reader decodes it.
std::vector<std::vector<uint32_t>> Decoded(ZoMovie& m) {
  std::vector<std::vector<uint32_t>> out;
  // One read stream, shared by every LoadScreenImage call in the loop.
  TFileStream data(m.GetDataFileName(), TFileStream::kRead);
  for (int i = 0; i < m.Count(); ++i) {
    const int32_t type = m.GetAction(i)->Type();
    if (type == kScreenImage) {
      Dib32 img;
      EXPECT_TRUE(m.LoadScreenImage(i, data, img)) << i;
      out.push_back(img.pixels);
    } else if (type == kCursorShape || type == kRemovedCursorShape) {
      int32_t x, y;
      bool found;
      // The cursor as it stands at record i; the position and the found flag are not checked.
      out.push_back(m.GetLatestCursor(i, x, y, true, found).image.pixels);
    }
  }
  return out;
}

// The raw bytes of each record, for exact comparison between a movie in memory and a reloaded one.
std::vector<Bytes> RecordBytes(const ZoMovie& m) {
  std::vector<Bytes> out;
  for (auto& a : m.actions()) {
    ActionRecord copy = *a;
    // The copy is made first so that the original record is never changed.
    copy.Set(act::Sound::ListEntry, 0u);  // in memory only
    // For any other type the copy is taken again from the original, so only sound records lose
    // that field.
    if (copy.Type() != kSound) copy = *a;
    out.emplace_back(reinterpret_cast<const char*>(copy.Bytes().data()), copy.Bytes().size());
  }
  return out;
}

// A peer check of the data part: the bytes before the action part are one
// valid gzip member.
void ExpectDataPartIsGzip(const std::string& movieFile) {
  // Returns without checking when no gzip program is installed.
  if (!qx::test::HaveProgram("gzip")) return;
  Tail t = ReadTail(movieFile);
  // "head -c" passes exactly the bytes before the action part, and "gzip -t" exits with 0 only for
  // a valid stream. With an offset of 1234 the command is: head -c 1234 'file' | gzip -t.
  std::string cmd = "head -c " + std::to_string(t.offset) + " '" + movieFile + "' | gzip -t";
  EXPECT_EQ(qx::test::RunCapture(cmd), 0) << cmd;
}

}  // namespace

// Fifty key presses make the written action part longer. Deleting them and changing one delay,
// with no payload touched, lets the save rewrite only the action part after the unchanged data
// part.
TEST(MovieSave, ActionsOnlyKeepsTheDataPartAndCutsAfterTheTail) {
  MovieBuilder m = RichMovie();
  for (int i = 0; i < 50; ++i) m.Add(rec::KeyPress('a', 0, 0, 65, 30).Delay(1));
  OpenedMovie o = WriteAndDecompress(m);
  const Bytes original = ReadFile(o.movieFile);
  const Tail before = ReadTail(o.movieFile);

  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  while (movie.GetAction(movie.Count() - 1)->Type() == kKeyPress) ASSERT_TRUE(movie.DeleteAction(movie.Count() - 1, false, false));
  // One kept record changes too, so the saved records differ from the written ones in more than
  // length.
  movie.SetActionDelay(2, 41);
  ASSERT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false));

  const Bytes saved = ReadFile(o.movieFile);
  const Tail after = ReadTail(o.movieFile);
  // The side file passed as the first argument does not remain after the save.
  EXPECT_FALSE(Exists(o.movieFile + ".tsc"));
  EXPECT_EQ(after.offset, before.offset);
  EXPECT_EQ(after.bdmLength, before.bdmLength);
  EXPECT_LT(after.actionLength, before.actionLength);
  // The file ends right after the new action part and the 32-byte tail, so nothing of the longer
  // old action part is left. With an offset of 1000 and an action length of 200, the size is 1232.
  EXPECT_EQ(saved.size(), size_t{after.offset} + after.actionLength + 32);
  EXPECT_EQ(saved.substr(0, before.offset), original.substr(0, before.offset));
  // The movie length is the sum of the delays of all kept records.
  EXPECT_EQ(after.length, DelaySum(movie, movie.Count() - 1));
  ExpectDataPartIsGzip(o.movieFile);

  OpenedMovie again = Decompress(o.movieFile, "again.bdm");
  ZoMovie reloaded;
  ASSERT_EQ(reloaded.LoadMovie(again.bdmFile, "", nullptr), 0);
  // Records and payloads come back unchanged from a fresh load of the saved file.
  EXPECT_EQ(RecordBytes(reloaded), RecordBytes(movie));
  EXPECT_EQ(Payloads(reloaded), Payloads(movie));
}

// Deleting index 5 (a screen image, type 3) leaves its bytes unreferenced, which sets
// NeedsCompacting, so the save must compact the data part.
TEST(MovieSave, CompactionDropsDeletedPayloads) {
  MovieBuilder m = RichMovie();
  OpenedMovie o = WriteAndDecompress(m);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  // [4 Description, 26 Sound, 3, 1, 2, 3, 3, 10, 9]
  ASSERT_EQ(Types(movie), (std::vector<int32_t>{4, 26, 3, 1, 2, 3, 3, 10, 9}));
  // Read before the delete, while the record is still there.
  const uint32_t dropped = movie.GetAction(5)->Get(act::ScreenImage::DataSize);
  const uint32_t before = static_cast<uint32_t>(m.Bdm().size());
  ASSERT_TRUE(movie.DeleteAction(5, false, false));
  EXPECT_TRUE(movie.NeedsCompacting());
  // Taken before the save so they can be compared after it. The decoded pictures are the two
  // remaining screen images and the one cursor shape.
  std::vector<Bytes> payloads = Payloads(movie);
  auto decoded = Decoded(movie);
  ASSERT_EQ(decoded.size(), 3u);

  std::vector<std::pair<int64_t, int64_t>> progress;
  ASSERT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false,
                              [&](int64_t total, int64_t done, int64_t, int64_t, bool* cancel) {
                                EXPECT_NE(cancel, nullptr);
                                progress.push_back({total, done});
                              }));
  EXPECT_FALSE(movie.NeedsCompacting());
  EXPECT_FALSE(movie.ImagesModified());
  EXPECT_EQ(Payloads(movie), payloads);
  const Tail t = ReadTail(o.movieFile);
  // The new data part is shorter by exactly the dropped image's bytes, so nothing else was removed
  // or added.
  EXPECT_EQ(t.bdmLength, before - dropped);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{t.bdmLength, t.bdmLength}));
  ExpectDataPartIsGzip(o.movieFile);

  OpenedMovie again = Decompress(o.movieFile, "again.bdm");
  ZoMovie reloaded;
  ASSERT_EQ(reloaded.LoadMovie(again.bdmFile, "", nullptr), 0);
  EXPECT_EQ(Types(reloaded), Types(movie));
  EXPECT_EQ(Payloads(reloaded), payloads);
  EXPECT_EQ(Decoded(reloaded), decoded);
  EXPECT_EQ(ReadFile(again.bdmFile).size(), size_t{before - dropped});
  EXPECT_FALSE(Exists(o.movieFile + ".tsc"));
}

TEST(MovieSave, CompactionStoresASharedSoundOnceAndDropsUnusedOnes) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(64, 64));
  // This block is referenced by no record, so compaction must leave it out.
  uint32_t junk = m.AddData(Bytes(1000, 'j'));
  uint32_t a = m.AddData(Bytes(400, 'a'));
  uint32_t b = m.AddData(Bytes(300, 'b'));
  // Two sound records point at the same offset and size.
  m.Add(rec::Sound("a.wav", a, 400).Delay(1));
  m.Add(rec::Sound("a2.wav", a, 400).Delay(1));
  m.Add(rec::Sound("b.mp3", b, 300, 2).Delay(1));
  (void)junk;
  OpenedMovie o = WriteAndDecompress(m);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  ASSERT_TRUE(movie.DeleteAction(3, false, true));  // b goes with its only record
  // Compacts the working data in place, without writing a movie file.
  ASSERT_TRUE(movie.CompactMovie());
  EXPECT_TRUE(movie.ImagesModified());  // the movie file must be rewritten now
  // Only the 400 shared bytes remain: the unreferenced 1000 bytes and b's 300 bytes are gone, and
  // a is stored once.
  EXPECT_EQ(ReadFile(movie.GetDataFileName()), Bytes(400, 'a'));
  EXPECT_EQ(movie.GetAction(1)->Get(act::Sound::DataOffset), 0u);
  EXPECT_EQ(movie.GetAction(2)->Get(act::Sound::DataOffset), 0u);
  EXPECT_EQ(movie.GetDataFileName(), o.bdmFile);  // the working copy is replaced in place
}

TEST(MovieSave, FullSaveWritesVersionSequenceAndDropsType12) {
  MovieBuilder m;
  // Version 0x30001 is written here; after the save the reload reads 0x30002.
  m.Add(rec::MovieDescription(64, 48, 32, 0x30001));
  // A type 12 record with a delay of 3, which the full save must leave out.
  m.Add(rec::Raw(12, 40).Delay(3));
  m.Add(rec::CursorPosition(1, 2).Delay(4));
  m.Add(rec::Group(1, "Unnamed").Delay(2));
  OpenedMovie o = WriteAndDecompress(m);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  // The sequence file whose bytes the save embeds in the action stream.
  ASSERT_TRUE(qx::test::WriteFile(TestPath("seq.tse"), "FRAMES"));
  ASSERT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, TestPath("seq.tse"), true));

  // The stream begins with the Editor File record and its bytes.
  Tail t = ReadTail(o.movieFile);
  Bytes file = ReadFile(o.movieFile);
  Bytes stream;
  // The action part is its own gzip stream, cut out of the file by the tail's offset and length.
  ASSERT_TRUE(qx::test::Gunzip(file.substr(t.offset, t.actionLength), stream));
  // The sequence bytes start at offset 568 of the unzipped stream, so the stream must hold at
  // least 568 + 6 bytes before they are compared.
  ASSERT_GE(stream.size(), 568u + 6);
  EXPECT_EQ(stream.substr(0, 8), Bytes("\x38\x02\x00\x00\x19\x00\x00\x00", 8));
  EXPECT_EQ(stream.substr(568, 6), "FRAMES");
  EXPECT_EQ(t.length, 4u + 2u);  // every written delay, the group's included; type 12 is not written

  OpenedMovie again = Decompress(o.movieFile, "again.bdm");
  ZoMovie reloaded;
  bool found = false;
  // The second argument gets the embedded sequence back, and found reports that there was one.
  ASSERT_EQ(reloaded.LoadMovie(again.bdmFile, TestPath("out.tse"), &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(ReadFile(TestPath("out.tse")), "FRAMES");
  // Only the description and the cursor move remain as actions; the group comes back in groups()
  // instead.
  EXPECT_EQ(Types(reloaded), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(reloaded.GetAction(0)->Get(act::MovieDescription::Version), 0x30002u);
  EXPECT_EQ(reloaded.groups().size(), 1u);
}

TEST(MovieSave, PauseImageStoredAgainOrMissingWithAMessage) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(64, 48));
  // The pause record carries an image, which on load is unpacked into a file listed in
  // externals().
  m.Add(rec::PauseGraphics("p.png", "IMAGE", 3, 4));
  m.Add(rec::CursorPosition(1, 2).Delay(4));
  OpenedMovie o = WriteAndDecompress(m);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  ASSERT_EQ(movie.externals().size(), 1u);
  const std::string unpacked = movie.externals()[0]->fileName;

  // The document names the unpacked file before a save.
  (void)movie.GetAction(1)->SetString(act::PauseGraphics::FileName, unpacked);
  // The save reads the unpacked file and stores its bytes again.
  ASSERT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false));
  {
    OpenedMovie again = Decompress(o.movieFile, "again.bdm");
    ZoMovie reloaded;
    ASSERT_EQ(reloaded.LoadMovie(again.bdmFile, "", nullptr), 0);
    ASSERT_EQ(reloaded.externals().size(), 1u);
    EXPECT_EQ(ReadFile(reloaded.externals()[0]->fileName), "IMAGE");
  }

  // The file is gone before the next save: the record is left out.
  qx::test::MessageCapture boxes;
  ::unlink(unpacked.c_str());
  // The save still succeeds after the file has been removed; the failure is only recorded in
  // Warnings().
  ASSERT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false));
  EXPECT_EQ(movie.Warnings(), (std::vector<std::string>{"Error open file " + unpacked}));
  EXPECT_EQ(boxes.Count(), 0u) << "the engine shows no box";
  OpenedMovie again = Decompress(o.movieFile, "again2.bdm");
  ZoMovie reloaded;
  ASSERT_EQ(reloaded.LoadMovie(again.bdmFile, "", nullptr), 0);
  // The reload has no pause record, only the description and the cursor move.
  EXPECT_EQ(Types(reloaded), (std::vector<int32_t>{4, 1}));
}

// An uncompressed movie (bdm file + ".tsc") whose payloads changed becomes
// a movie file under its own name; the editor goes on with a copy.
TEST(MovieSave, UncompressedMovieSavedWhole) {
  MovieBuilder m = RichMovie();
  // Only the bdm file and its ".tsc" side file exist; the ".qxr" name does not make it compressed.
  const std::string bdm = WriteUncompressed(m, "plain.qxr");
  auto movie = std::make_unique<ZoMovie>();
  ASSERT_EQ(movie->LoadMovie(bdm, "", nullptr), 0);
  std::vector<Bytes> payloads = Payloads(*movie);
  // Marks the payloads as changed, which the uncompressed movie needs to be written whole.
  movie->SetImagesModified(true);
  ASSERT_TRUE(movie->SaveMovie(bdm + ".tsc", bdm, "", false));
  EXPECT_FALSE(Exists(bdm + ".tsc"));
  // The movie now works from a copy, because the bdm path has become the compressed movie file.
  EXPECT_NE(movie->GetDataFileName(), bdm);
  EXPECT_EQ(ReadFile(movie->GetDataFileName()), m.Bdm());
  EXPECT_EQ(Payloads(*movie), payloads);
  // The old bdm path now holds a movie file with a gzip data part.
  ExpectDataPartIsGzip(bdm);

  OpenedMovie again = Decompress(bdm, "again.bdm");
  ZoMovie reloaded;
  ASSERT_EQ(reloaded.LoadMovie(again.bdmFile, "", nullptr), 0);
  EXPECT_EQ(Payloads(reloaded), payloads);
  // The copy is the movie's own and goes with it.
  const std::string copy = movie->GetDataFileName();
  movie.reset();
  // The working copy is deleted when the movie is destroyed.
  EXPECT_FALSE(Exists(copy));
}

TEST(MovieSave, UncompressedActionsOnlyReplacesTheSideFile) {
  MovieBuilder m = RichMovie();
  const std::string bdm = WriteUncompressed(m, "plain.bdm");
  const Bytes data = ReadFile(bdm);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(bdm, "", nullptr), 0);
  // No payload changes, so only the record list differs.
  ASSERT_TRUE(movie.DeleteAction(movie.Count() - 1, false, false));
  ASSERT_TRUE(movie.SaveMovie(bdm + ".tsc", bdm, "", false));
  // The bdm file is byte for byte the same; the deletion lives only in the rewritten side file.
  EXPECT_EQ(ReadFile(bdm), data);
  ZoMovie reloaded;
  ASSERT_EQ(reloaded.LoadMovie(bdm, "", nullptr), 0);
  EXPECT_EQ(Types(reloaded), Types(movie));
}

// Saves that cannot complete leave the previous movie file as it was.
TEST(MovieSaveFailure, ActionStreamToAFullDevice) {
  MovieBuilder m = RichMovie();
  OpenedMovie o = WriteAndDecompress(m);
  const Bytes original = ReadFile(o.movieFile);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  ASSERT_TRUE(movie.DeleteAction(movie.Count() - 1, false, false));
  // Writing to /dev/full always fails for lack of space, so the temporary file cannot be written.
  EXPECT_FALSE(movie.SaveMovie("/dev/full", o.movieFile, "", false));
  movie.SetImagesModified(true);
  // The full-save path fails in the same way.
  EXPECT_FALSE(movie.SaveMovie("/dev/full", o.movieFile, "", true));
  EXPECT_EQ(ReadFile(o.movieFile), original);
  // The movie still saves once the target works.
  EXPECT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false));
}

TEST(MovieSaveFailure, NoFolderForTheTemporaryFile) {
  MovieBuilder m = RichMovie();
  OpenedMovie o = WriteAndDecompress(m);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  movie.SetImagesModified(true);
  // A parent that is a file fails for root too.
  ASSERT_TRUE(qx::test::WriteFile(TestPath("afile"), "x"));
  // A path under a regular file fails with ENOTDIR, whatever the user's rights.
  const std::string bad = TestPath("afile/movie.qxr");
  qx::Error err;
  EXPECT_FALSE(movie.SaveMovie(TestPath("side.tsc"), bad, "", false, {}, &err));
  // The caller learns why, to show it.
  EXPECT_EQ(err.Message(), "cannot create a file beside " + bad + ": Not a directory");
  // No side file is created when the folder cannot take the temporary file.
  EXPECT_FALSE(Exists(TestPath("side.tsc")));
  // The modified flag stays set, so the next save still writes the movie whole.
  EXPECT_TRUE(movie.ImagesModified());
  // Fails the same way without an error object.
  EXPECT_FALSE(movie.SaveMovie(bad + ".tsc", bad, "", false));
  EXPECT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false));
}

// A folder that takes no new file while the movie in it is still there: a
// read-only mount (needs the right to mount; skipped without it).
TEST(MovieSaveFailure, ReadOnlyFolder) {
  const std::string dir = TestPath("ro");
  // The folder is created before the mount; a failed mount skips the test.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8m") != 0) GTEST_SKIP() << "cannot mount here";
  // Detaches the mount on every exit from the test, ASSERT failures included.
  struct Unmount {
    std::string d;
    ~Unmount() { ::umount2(d.c_str(), MNT_DETACH); }
  } unmount{dir};
  MovieBuilder m = RichMovie();
  OpenedMovie o = WriteAndDecompress(m, "ro/movie.qxr");
  const Bytes original = ReadFile(o.movieFile);
  // Made read-only only after the movie has been written into it.
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);

  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  // Deleting an image makes the save need compaction and so a new file beside the movie, which the
  // read-only folder refuses.
  ASSERT_TRUE(movie.DeleteAction(5, false, false));
  EXPECT_FALSE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", false));  // full: compaction needed
  EXPECT_EQ(ReadFile(o.movieFile), original);
  OpenedMovie again = Decompress(o.movieFile, "again.bdm");
  ZoMovie reloaded;
  EXPECT_EQ(reloaded.LoadMovie(again.bdmFile, "", nullptr), 0);
  // The unchanged file still holds the deleted record.
  EXPECT_EQ(reloaded.Count(), movie.Count() + 1);
}

TEST(MovieSaveFailure, ShortReadWhileCompacting) {
  MovieBuilder m = RichMovie();
  OpenedMovie o = WriteAndDecompress(m);
  const Bytes original = ReadFile(o.movieFile);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  // Index 2 is a screen image, so compaction has to copy the payloads of all the other records.
  ASSERT_TRUE(movie.DeleteAction(2, false, false));
  std::vector<Bytes> records = RecordBytes(movie);
  // The working data loses its end: the sound's bytes are no longer there.
  ASSERT_EQ(::truncate(o.bdmFile.c_str(), static_cast<off_t>(m.Bdm().size() - 100)), 0);
  // The shortened bytes, kept to show that the failed compaction does not touch them.
  const Bytes cut = ReadFile(o.bdmFile);

  // Fails because the sound's bytes cannot be read in full; the data file, its name and the
  // records all stay as they were.
  EXPECT_FALSE(movie.CompactMovie());
  EXPECT_EQ(ReadFile(o.bdmFile), cut);
  EXPECT_EQ(RecordBytes(movie), records);
  EXPECT_EQ(movie.GetDataFileName(), o.bdmFile);
  // A full save fails for the same reason and leaves the movie file untouched.
  EXPECT_FALSE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, "", true));
  EXPECT_EQ(ReadFile(o.movieFile), original);
  EXPECT_EQ(RecordBytes(movie), records);
  // Nothing was left behind in the temporary folder but the working data.
  std::string out;
  qx::test::RunCapture("ls '" + qx::paths::PrivateTempDir() + "'", &out);
  // A leftover temporary file would appear in this listing.
  EXPECT_EQ(out.find("temp_file"), std::string::npos) << out;
}

// A saved movie file keeps the permissions it had; a new one gets the
// user's umask. The sequence file beside it follows the same rule.
TEST(MovieSave, ReplacedFilesKeepTheirModeAndNewOnesFollowTheUmask) {
  struct Umask {
    // Sets the umask to 022 for this test and restores the old one when the guard goes out of
    // scope.
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } umaskGuard;
  auto mode = [](const std::string& p) {
    struct stat st {};
    // Only the permission bits are compared, and 0 means that stat failed.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  OpenedMovie o = WriteAndDecompress(RichMovie());
  ASSERT_EQ(::chmod(o.movieFile.c_str(), 0640), 0);
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(o.bdmFile, "", nullptr), 0);
  ZoFrameManager frames(&movie);
  frames.PrepareSequence();
  const std::string tse = TestPath("movie.tse"), fresh = TestPath("fresh.qxr");
  ASSERT_TRUE(frames.Save(tse));
  // A new file gets 0666 masked by 022, which is 0644.
  EXPECT_EQ(mode(tse), 0644u);
  ASSERT_EQ(::chmod(tse.c_str(), 0660), 0);
  ASSERT_TRUE(frames.Save(tse));
  // A second save over an existing file keeps its mode, 0660.
  EXPECT_EQ(mode(tse), 0660u);

  movie.SetImagesModified(true);
  ASSERT_TRUE(movie.SaveMovie(o.movieFile + ".tsc", o.movieFile, tse, false));
  // The replaced movie keeps the 0640 set before.
  EXPECT_EQ(mode(o.movieFile), 0640u);
  movie.SetImagesModified(true);
  ASSERT_TRUE(movie.SaveMovie(fresh + ".tsc", fresh, tse, false));
  // A movie under a new name follows the umask.
  EXPECT_EQ(mode(fresh), 0644u);
  // The new file decompresses, so it is a complete movie file.
  EXPECT_TRUE(DecompressQXRFile(fresh, TestPath("fresh.bdm")));

  qx::Error err;
  EXPECT_FALSE(frames.Save(TestPath("no/such/folder.tse"), &err));
  // A missing folder is reported through sysErrno as ENOENT.
  EXPECT_EQ(err.sysErrno, ENOENT);
}
