// Statistics mode: counting and tabulating built statistics files, and the
// capture device's statistics file from a recording.
#include "recorder/core/statistics.h"

#include <filesystem>

#include "tests/recorder/recorder_fixture.h"
#include "tests/support/message_capture.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Copies the bytes of v into s at off in host byte order; memcpy keeps odd offsets such as 3 or 11
// legal, and off + sizeof v must lie within s.
template <class T>
void Put(std::string& s, size_t off, T v) {
  std::memcpy(&s[off], &v, sizeof v);
}

// Builds a 32-byte CopyBits record: kind 1, the screen flag, an unread byte, the 64-bit time at 3,
// left/top/right/bottom at 11 to 26, the process at 27 and the changed flag last.
std::string CopyBits(bool screen, uint64_t time, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t process,
                     bool changed) {
  std::string s(32, '\0');
  s[0] = 1;
  s[1] = screen;
  s[2] = 9;  // not read
  Put(s, 3, time);
  Put(s, 11, l), Put(s, 15, t), Put(s, 19, r), Put(s, 23, b);
  Put(s, 27, process);
  s[31] = changed;
  return s;
}
// Builds a 41-byte BitBlt record: kind 2, the screen flag, byte 2 left zero, the brush flag at 3,
// colour and rop at 4 and 8, time at 12, the rectangle at 20, the process at 36 and the changed
// flag at 40.
std::string BitBlt(bool screen, bool brush, uint32_t colour, uint32_t rop, uint64_t time, int32_t l, int32_t t,
                   int32_t r, int32_t b, uint32_t process, bool changed) {
  std::string s(41, '\0');
  s[0] = 2;
  s[1] = screen;
  s[3] = brush;
  Put(s, 4, colour), Put(s, 8, rop), Put(s, 12, time);
  Put(s, 20, l), Put(s, 24, t), Put(s, 28, r), Put(s, 32, b);
  Put(s, 36, process);
  s[40] = changed;
  return s;
}
// Builds a 39-byte LineTo record, which has no screen flag: kind 3, the brush flag, colour and mix
// at 2 and 6, time at 10, the rectangle at 18, the process at 34 and the changed flag at 38.
std::string LineTo(bool brush, uint32_t colour, uint32_t mix, uint64_t time, int32_t l, int32_t t, int32_t r,
                   int32_t b, uint32_t process, bool changed) {
  std::string s(39, '\0');
  s[0] = 3;
  s[1] = brush;
  Put(s, 2, colour), Put(s, 6, mix), Put(s, 10, time);
  Put(s, 18, l), Put(s, 22, t), Put(s, 26, r), Put(s, 30, b);
  Put(s, 34, process);
  s[38] = changed;
  return s;
}

const std::string kHeader =
    "Highword time\tLowword time\tLowword time dec\tOperation\tSource\tIs Brush\tBrush color if solid\trop4\trop4 "
    "name\tr.left\tr.top\tr.right\tr.bottom\tProcess handle\tScreen was changed\t\n";

TEST(Statistics, RopIndexTable) {
  const std::pair<uint32_t, const char*> table[] = {
      {0xCCCC, "SRCCOPY"},    {0xEEEE, "SRCPAINT"},  {0x8888, "SRCAND"},      {0x6666, "SRCINVERT"},
      {0x4444, "SRCERASE"},   {0x3333, "NOTSRCCOPY"}, {0x1111, "NOTSRCERASE"}, {0xC0C0, "MERGECOPY"},
      {0xBBBB, "MERGEPAINT"}, {0xF0F0, "PATCOPY"},   {0xFBFB, "PATPAINT"},    {0x5A5A, "PATINVERT"},
      {0x5555, "DSTINVERT"},  {0x0000, "BLACKNESS"}, {0xFFFF, "WHITENESS"},   {0x00CC0020, "UNKNOWN"},
      {0xCCCC0000, "UNKNOWN"}, {0x1234, "UNKNOWN"}};
  for (int i = 0; i < int(std::size(table)); ++i) {
    // The first fifteen rops take indices 0 to 14 in table order; std::min folds the last three
    // onto 15, whose name is UNKNOWN, so neither 0x00CC0020 nor 0xCCCC0000 counts as SRCCOPY's
    // 0xCCCC.
    EXPECT_EQ(recorder::RopIndex(table[i].first), std::min(i, 15)) << std::hex << table[i].first;
    EXPECT_STREQ(recorder::RopName(recorder::RopIndex(table[i].first)), table[i].second);
  }
}

TEST(Statistics, EmptyFileShowsZerosAndTablesTheSummary) {
  const std::string stt = TestPath("movie.qxr.stt");
  WriteFile(stt, "");
  MessageCapture boxes;
  recorder::ShowStatistics(stt, nullptr);
  const std::string summary =
      "Total: 0\nCopyBits: 0\n  Screen2Screen: 0\nBitBlt: 0\n  Screen2Screen: 0\n  Solid Brush: 0\n  ROP4: \n"
      "LineTo: 0\n  Solid Brush: 0\n";
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "Result");
  EXPECT_EQ(boxes.Texts()[0], summary);
  // The table is written beside the input with .stt swapped for .txt: the header, no rows, two
  // newlines, then the same summary the box shows.
  EXPECT_EQ(ReadFile(TestPath("movie.qxr.txt")), kHeader + "\n\n" + summary);
}

TEST(Statistics, RecordsAreCountedAndTabulatedUpToAnUnknownKind) {
  std::string f;
  // The 64-bit time is tabulated as its high and low words in hex and the low word again in
  // decimal, right-aligned in ten places: 0x0000000700000005 gives 00000007, 00000005 and 5.
  f += CopyBits(true, 0x0000000700000005ull, 1, 2, 3, 4, 77, true);
  // Negative coordinates stay signed, the process prints unsigned as 4000000000, and a false
  // changed flag leaves its column empty.
  f += CopyBits(false, 0xFFFFFFFFull, -1, -2, 30, 40, 4000000000u, false);
  f += BitBlt(false, true, 0xFFFFFFFF, 0x00CC0020, 3, 0, 0, 8, 8, 5, true);  // brush, not solid
  f += BitBlt(true, false, 0x123456, 0xCCCC, 4, 0, 0, 8, 8, 5, true);
  // The only solid BitBlt brush: brush set with a colour other than 0xFFFFFFFF; the summary lists
  // only non-zero ROP4 counts, in index order SRCCOPY, PATCOPY, UNKNOWN.
  f += BitBlt(false, true, 0x00ABCDEF, 0xF0F0, 5, 0, 0, 8, 8, 5, false);
  // LineTo rows leave the source and rop name empty and show the mix, 13, as 0000000D in the rop4
  // column.
  f += LineTo(true, 0x0000FF, 13, 6, 2, 2, 9, 9, 5, true);
  f += LineTo(false, 0, 13, 7, 2, 2, 9, 9, 5, true);
  f += "\x04" + CopyBits(true, 8, 0, 0, 1, 1, 1, true);  // kind 4 ends reading
  const std::string stt = TestPath("m.stt");
  WriteFile(stt, f);
  MessageCapture boxes;
  recorder::ShowStatistics(stt, nullptr);
  const std::string summary =
      "Total: 7\nCopyBits: 2\n  Screen2Screen: 1\nBitBlt: 3\n  Screen2Screen: 1\n  Solid Brush: 1\n  ROP4: \n"
      "    SRCCOPY: 1\n    PATCOPY: 1\n    UNKNOWN: 1\nLineTo: 2\n  Solid Brush: 1\n";
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Texts()[0], summary);
  const std::string rows =
      "00000007\t00000005\t         5\tCopyBits\tscreen\t\t\t\t\t1\t2\t3\t4\t77\tyes\t\n"
      "00000000\tFFFFFFFF\t4294967295\tCopyBits\tmemory\t\t\t\t\t-1\t-2\t30\t40\t4000000000\t\t\n"
      "00000000\t00000003\t         3\tBitBlt\tmemory\tyes\tFFFFFFFF\t00CC0020\tUNKNOWN\t0\t0\t8\t8\t5\tyes\t\n"
      "00000000\t00000004\t         4\tBitBlt\tscreen\t\t\t0000CCCC\tSRCCOPY\t0\t0\t8\t8\t5\tyes\t\n"
      "00000000\t00000005\t         5\tBitBlt\tmemory\tyes\t00ABCDEF\t0000F0F0\tPATCOPY\t0\t0\t8\t8\t5\t\t\n"
      "00000000\t00000006\t         6\tLineTo\t\tyes\t000000FF\t0000000D\t\t2\t2\t9\t9\t5\tyes\t\n"
      "00000000\t00000007\t         7\tLineTo\t\t\t\t0000000D\t\t2\t2\t9\t9\t5\tyes\t\n";
  EXPECT_EQ(ReadFile(TestPath("m.txt")), kHeader + rows + "\n\n" + summary);
}

TEST(Statistics, RecordCutShortIsNotCountedAndMissingFileShowsNothing) {
  const std::string stt = TestPath("cut.stt");
  // A full 39-byte LineTo followed by a BitBlt one byte short of its 41: counting still succeeds,
  // but only the complete record is counted.
  WriteFile(stt, LineTo(true, 1, 13, 6, 2, 2, 9, 9, 5, true) + BitBlt(true, false, 0, 0xCCCC, 4, 0, 0, 8, 8, 5, true).substr(0, 40));
  recorder::StatCounts c;
  ASSERT_TRUE(recorder::CountStatistics(stt, c));
  EXPECT_EQ(c.total, 1u);
  EXPECT_EQ(c.bitBlt, 0u);

  MessageCapture boxes;
  recorder::ShowStatistics(TestPath("none.stt"), nullptr);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_FALSE(fs::exists(TestPath("none.txt")));
}

TEST(Statistics, DeviceWritesWhatItSawInStatisticsMode) {
  const std::string script =
      "screen 64 48\ndraw 1 1 10 10 FF0000\nfill 0 0 5 5 00FF00\ncopy 20 20 30 30 0 0\nmove 3 3\n";
  setenv("QX_ZOCAP", ("script:" + TestPath("s.script")).c_str(), 1);
  WriteFile(TestPath("s.script"), script);
  const std::string movie = TestPath("stat.qxr");
  recorder::ZoCapturer c;
  ASSERT_TRUE(c.Init());
  c.Start({.movieName = movie,
           .messagePump =
               [&] {
                 // Stop is called from the message pump, only once the capture has started and
                 // WaitRecords(c, 4) holds; the script has four steps after its screen line.
                 if (c.Started() && WaitRecords(c, 4)) c.Stop(true);
               },
           .gzMode = "wb4f",
           .statistics = true});
  c.Done();
  recorder::StatCounts n;
  ASSERT_TRUE(recorder::CountStatistics(movie + ".stt", n));
  EXPECT_EQ(n.total, 3u);  // the pointer move is no drawing
  EXPECT_EQ(n.copyBits, 1u);
  EXPECT_EQ(n.bitBlt, 2u);
  EXPECT_EQ(n.bitBltScreen, 1u);
  EXPECT_EQ(n.bitBltSolid, 1u);
  EXPECT_EQ(n.rop[0], 1u);  // SRCCOPY: the copy
  EXPECT_EQ(n.rop[9], 1u);  // PATCOPY: the fill
  // Writes stat.qxr.txt, the .stt name with .txt; the draw shows up as a CopyBits from memory, the
  // fill and copy as BitBlts, all with process 0.
  ASSERT_TRUE(recorder::WriteStatisticsTable(movie + ".stt", recorder::StatisticsSummary(n)));
  const std::string table = ReadFile(TestPath("stat.qxr.txt"));
  EXPECT_NE(table.find("\tCopyBits\tmemory\t\t\t\t\t1\t1\t10\t10\t0\tyes\t\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\tBitBlt\tmemory\tyes\t0000FF00\t0000F0F0\tPATCOPY\t0\t0\t5\t5\t0\tyes\t\n"), std::string::npos)
      << table;
  EXPECT_NE(table.find("\tBitBlt\tscreen\t\t\t0000CCCC\tSRCCOPY\t20\t20\t30\t30\t0\tyes\t\n"), std::string::npos)
      << table;
}

}  // namespace
}  // namespace qx::test
