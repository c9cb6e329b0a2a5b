/*
 * Tests TWaveEditor on RIFF files built byte by byte with the sound_fixtures helpers (Riff, Chunk,
 * FmtBody, PcmWave) and on files made by sox. It covers header validation, data sizes, cutting,
 * splitting, joining, format conversion and streamed reads. Many cases append kList after the data
 * chunk to check that trailing chunks survive each rewrite. Fixed offsets assume the canonical
 * layout: RIFF size at 4, fmt chunk from 12, data size at 40 and samples from 44. Failure cases
 * check that the source is unchanged and that no output or temporary file remains.
 */
#include "engine/sound/waveeditor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

// The length 18 is given explicitly because the literal holds NUL bytes: 4 ("INFO") + 4 ("ISFT") +
// 4 (size 6) + 6 bytes of text.
const std::string kList = Chunk("LIST", std::string("INFOISFT\x06\0\0\0Quellx", 18));

// Locates the samples through the parsed header's offset and size instead of assuming byte 44.
std::string DataOf(const std::string& file) {
  WaveHeader h;
  EXPECT_TRUE(ReadWaveHeader(file, &h));
  return ReadFile(file).substr(h.data.dataOffset, h.data.size);
}

// Only regular files count, so the result shows leftover temporaries in the test folder.
size_t FileCount(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(WaveHeader, LoadsOnlyWellFormedFiles) {
  // For "block align 0", bytes 32..33 are the fmt blockAlign field (12 RIFF bytes + 8 chunk header
  // + 12). 16-bit stereo needs 2 * 16 / 8 = 4, so 3 fails. The JUNK chunk has odd size 3 and is
  // followed by one pad byte, and the file still loads.
  struct Case { const char* what; std::string bytes; bool loads; } cases[] = {
      {"pcm", PcmWave(2, 44100, 16, Ramp16(10, 2)), true},
      {"fmt of 14 bytes", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16).substr(0, 14)) + Chunk("data", "abcd")), false},
      {"no data chunk", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16))), false},
      {"not WAVE", "RIFF\x10\0\0\0AVI " + Chunk("fmt ", FmtBody(1, 1, 8000, 8)), false},
      {"block align 0", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16, 0xFFFF)) + Chunk("data", "abcd")).replace(32, 2, std::string(2, '\0')), false},
      {"block align 3 for 16-bit stereo", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16, 3)) + Chunk("data", "abcdef")), false},
      {"zero channels", Riff(Chunk("fmt ", FmtBody(1, 0, 44100, 16, 2)) + Chunk("data", "ab")), false},
      {"chunk before fmt", Riff(Chunk("JUNK", "xyz") + std::string(1, '\0') + Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + Chunk("data", "ab")), true},
  };
  for (auto& c : cases) {
    std::string f = TestPath("h.wav");
    ASSERT_TRUE(WriteFile(f, c.bytes));
    TWaveEditor ed(f);
    EXPECT_EQ(ed.IsLoaded(), c.loads) << c.what;
  }
}

TEST(WaveHeader, NonPcmLoadsButIsRefusedByStaticFormatAndConversion) {
  // The fmt body gets format tag 0x55, then cbSize 10 and these 10 extra bytes.
  std::string extra = "\x01\x00\x02\x00\x00\x00\x01\x00\x71\x05";  // 10 bytes
  std::string fmt = FmtBody(0x55, 2, 44100, 0, 1, 16000);
  Put16(fmt, 10);
  fmt += std::string(extra.data(), 10);
  std::string f = TestPath("mp3in.wav");
  ASSERT_TRUE(WriteFile(f, Riff(Chunk("fmt ", fmt) + Chunk("data", std::string(100, 'x')))));
  TWaveEditor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  std::vector<uint8_t> bytes;
  // The instance GetFormat still returns 18 bytes with the tag at 0 and cbSize at 16 set to 0,
  // dropping the extra bytes. The static GetFormat and ConvertToFormat reject this non-PCM file.
  ASSERT_TRUE(ed.GetFormat(&bytes));
  ASSERT_EQ(bytes.size(), 18u);
  EXPECT_EQ(bytes[0], 0x55);
  EXPECT_EQ(bytes[16], 0);  // cbSize cleared
  WaveFormat wf;
  EXPECT_FALSE(TWaveEditor::GetFormat(f, &wf));
  EXPECT_FALSE(TWaveEditor::ConvertToFormat(f, TestPath("o.wav"), WaveFormat::Pcm(2, 22050, 16)));
  EXPECT_FALSE(std::filesystem::exists(TestPath("o.wav")));
}

TEST(WaveHeader, DataPastTheEndOfTheFileCountsOnlyWhatIsThere) {
  // A writer that died: the data chunk claims far more than the file holds.
  std::string bytes = PcmWave(1, 1000, 16, Samples16({1, 2, 3, 4}));
  // Offset 40 is the data chunk's size; it is set to 0xFFFFFFF0 while only 4 samples (8 bytes)
  // exist.
  bytes.replace(40, 4, "\xF0\xFF\xFF\xFF");
  std::string f = TestPath("short.wav");
  ASSERT_TRUE(WriteFile(f, bytes));
  TWaveEditor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  uint32_t size = 0;
  ASSERT_TRUE(ed.GetDataSize(&size));
  EXPECT_EQ(size, 8u);
  // A cut rewrites consistent sizes.
  ASSERT_TRUE(ed.DeleteSample(0, 2));  // frames [0, 2) at 1000 Hz
  std::string out = ReadFile(f);
  EXPECT_EQ(Get32(out, 40), 4u);
  EXPECT_EQ(out.substr(44), Samples16({3, 4}));
  EXPECT_EQ(Get32(out, 4), out.size() - 8);
}

TEST(WaveEditor, CreateEmptyFileWritesThe44ByteHeader) {
  std::string f = TestPath("empty.wav");
  // With no format given, a missing file is not created; with one, a 44-byte header with an empty
  // data chunk is written.
  TWaveEditor ed(f, nullptr);
  EXPECT_FALSE(ed.IsLoaded());
  WaveFormat fmt = WaveFormat::Pcm(2, 22050, 16);
  TWaveEditor made(f, &fmt);
  ASSERT_TRUE(made.IsLoaded());
  EXPECT_EQ(ReadFile(f), Riff(Chunk("fmt ", FmtBody(1, 2, 22050, 16)) + Chunk("data", "")));
  Sh("soxi '" + f + "'");
}

TEST(WaveEditor, CutOfOneSecondToTheEndKeeps44100FramesAndTrailingChunk) {
  std::string f = TestPath("cut.wav");
  Sh("sox -n -r 44100 -c 2 -b 16 -t wavpcm '" + TestPath("tone.wav") + "' synth 2.5 sine 440");
  std::string tone = DataOf(TestPath("tone.wav"));
  ASSERT_TRUE(WriteFile(f, PcmWave(2, 44100, 16, tone, kList)));
  TWaveEditor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  // End -1 means to the end of the data: of 2.5 s only the first 44100 frames of 4 bytes remain,
  // and the LIST chunk still follows the data.
  ASSERT_TRUE(ed.DeleteSample(1000, -1));
  std::string out = ReadFile(f);
  EXPECT_EQ(Get32(out, 4), out.size() - 8);
  EXPECT_EQ(DataOf(f), tone.substr(0, 44100 * 4));
  EXPECT_EQ(out.substr(out.size() - kList.size()), kList);
  EXPECT_EQ(Sh("soxi -s '" + f + "'"), "44100\n");
  uint32_t size = 0;
  ASSERT_TRUE(ed.GetDataSize(&size));
  EXPECT_EQ(size, 44100u * 4);

  // A range in the middle: frames [frame(100), frame(300)) go.
  std::string before = DataOf(f);
  // The range ends at 300 ms: frames 4410 (100 ms) to 13230 (300 ms) at 44100 Hz are removed.
  ASSERT_TRUE(ed.DeleteSample(100, 300));
  EXPECT_EQ(DataOf(f), before.substr(0, 4410 * 4) + before.substr(13230 * 4));
  out = ReadFile(f);
  EXPECT_EQ(out.substr(out.size() - kList.size()), kList);

  // Starting beyond the data, or an empty range: true and nothing changes.
  before = ReadFile(f);
  // The data now lasts about 800 ms, so a start at 5000 is beyond it; (300, 200) has its end
  // before its start.
  EXPECT_TRUE(ed.DeleteSample(5000, -1));
  EXPECT_TRUE(ed.DeleteSample(300, 200));
  EXPECT_EQ(ReadFile(f), before);
  // Only tone.wav and cut.wav remain in the folder.
  EXPECT_EQ(FileCount(qx::test::TestDir()), 2u);  // no temporary file left
}

TEST(WaveEditor, FailedCutLeavesTheFileWhole) {
  std::string f = TestPath("big.wav");
  std::string original = PcmWave(1, 44100, 16, Ramp16(44100, 1), kList);
  ASSERT_TRUE(WriteFile(f, original));
  TWaveEditor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  bool cut = true, split = true;
  std::string second = TestPath("second.wav");
  qx::Error cutErr;
  // Writes beyond 4096 bytes fail with EFBIG, so the roughly 88 KB rewrite of big.wav and the
  // split output cannot be written.
  WithFileSizeLimit(4096, [&] {
    cut = ed.DeleteSample(10, 20, &cutErr);
    split = ed.SplitFile(second, 500);
  });
  EXPECT_FALSE(cut);
  EXPECT_FALSE(split);
  // The caller learns why.
  EXPECT_EQ(cutErr.what, "unable to write the cut file");
  EXPECT_EQ(cutErr.sysErrno, EFBIG);
  EXPECT_EQ(ReadFile(f), original);
  EXPECT_FALSE(std::filesystem::exists(second));
  // Only big.wav is left: neither a temporary file nor the split's second file remains.
  EXPECT_EQ(FileCount(qx::test::TestDir()), 1u);
}

TEST(WaveEditor, SplitKeepsTrailingChunkInBothFiles) {
  std::string f = TestPath("a.wav"), g = TestPath("b.wav");
  std::string data = Ramp16(22050, 2);
  ASSERT_TRUE(WriteFile(f, PcmWave(2, 22050, 16, data, kList)));
  {
    TWaveEditor ed(f);
    ASSERT_TRUE(ed.IsLoaded());
    // Split points at 0 ms, at 1000 ms (the end of 22050 frames at 22050 Hz) or past the end are
    // refused and create no file.
    EXPECT_FALSE(ed.SplitFile(g, 0));      // frame 0
    EXPECT_FALSE(ed.SplitFile(g, 1000));   // the last frame's end
    EXPECT_FALSE(ed.SplitFile(g, 5000));   // beyond
    EXPECT_FALSE(std::filesystem::exists(g));
    ASSERT_TRUE(ed.SplitFile(g, 400));
  }
  // k = 22050 * 400 / 1000 = 8820 frames, each 4 bytes of 16-bit stereo.
  const size_t k = 22050 * 400 / 1000;
  EXPECT_EQ(DataOf(f), data.substr(0, k * 4));
  EXPECT_EQ(DataOf(g), data.substr(k * 4));
  for (const std::string& p : {f, g}) {
    std::string out = ReadFile(p);
    EXPECT_EQ(Get32(out, 4), out.size() - 8) << p;
    EXPECT_EQ(out.substr(out.size() - kList.size()), kList) << p;
    // Bytes 8..35 (WAVE id and fmt chunk) are the same in both halves.
    EXPECT_EQ(out.substr(8, 28), ReadFile(f).substr(8, 28));
  }
  EXPECT_EQ(Sh("soxi -s '" + g + "'"), std::to_string(22050 - k) + "\n");
}

TEST(WaveEditor, JoinChecksFormatsAndConcatenatesData) {
  std::string a = TestPath("a.wav"), b = TestPath("b.wav"), c = TestPath("c.wav"),
              out = TestPath("out.wav");
  // Dropping 40 bytes skips the first 10 frames, so b's 767 frames differ from the start of a.
  std::string da = Ramp16(1000, 2), db = Ramp16(777, 2).substr(40);
  ASSERT_TRUE(WriteFile(a, PcmWave(2, 44100, 16, da, kList)));
  ASSERT_TRUE(WriteFile(b, PcmWave(2, 44100, 16, db)));
  ASSERT_TRUE(WriteFile(c, PcmWave(2, 22050, 16, db)));
  qx::Error err;
  // c differs only in sample rate, and the error names that file.
  EXPECT_FALSE(TWaveEditor::JoinFiles({a, c}, out, &err));
  EXPECT_EQ(err.Message(), c + " has a different format");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(TWaveEditor::JoinFiles({a, TestPath("missing.wav")}, out));
  EXPECT_FALSE(std::filesystem::exists(out));

  ASSERT_TRUE(TWaveEditor::JoinFiles({a, b, a}, out));
  std::string joined = ReadFile(out);
  EXPECT_EQ(DataOf(out), da + db + da);
  EXPECT_EQ(joined.substr(8, 28), ReadFile(a).substr(8, 28));
  EXPECT_EQ(joined.substr(joined.size() - kList.size()), kList);
  EXPECT_EQ(Get32(joined, 4), joined.size() - 8);
  // (4000 * 2 + 3068) / 4 = 2767 frames.
  EXPECT_EQ(Sh("soxi -s '" + out + "'"), std::to_string((da.size() * 2 + db.size()) / 4) + "\n");

  // The output may be one of the inputs.
  ASSERT_TRUE(TWaveEditor::JoinFiles({a, b}, a));
  EXPECT_EQ(DataOf(a), da + db);
}

TEST(WaveEditor, ConvertToFormat) {
  std::string src = TestPath("src.wav"), dst = TestPath("dst.wav");
  ASSERT_TRUE(WriteFile(src, PcmWave(2, 44100, 16, Ramp16(4410, 2))));
  // Each of these targets is refused for the 44100 Hz stereo source, and no output is left behind.
  for (const WaveFormat& t : {WaveFormat::Pcm(2, 8000, 16), WaveFormat::Pcm(3, 22050, 16),
                              WaveFormat::Pcm(2, 22050, 24), WaveFormat::Pcm(2, 48000, 16)}) {
    EXPECT_FALSE(TWaveEditor::ConvertToFormat(src, dst, t)) << t.samplesPerSec << " " << t.channels;
    EXPECT_FALSE(std::filesystem::exists(dst));
  }
  // A target whose block align contradicts its channels and width.
  WaveFormat bad = WaveFormat::Pcm(1, 22050, 16);
  bad.blockAlign = 4;
  EXPECT_FALSE(TWaveEditor::ConvertToFormat(src, dst, bad));

  // Only the block align differs: a plain copy.
  WaveFormat same = WaveFormat::Pcm(2, 44100, 16);
  same.blockAlign = 7;
  ASSERT_TRUE(TWaveEditor::ConvertToFormat(src, dst, same));
  EXPECT_EQ(ReadFile(dst), ReadFile(src));

  // 24- and 32-bit sources to 16-bit mono 22050 Hz, checked by sox.
  for (int bits : {24, 32}) {
    std::string hi = TestPath("hi.wav"), lo = TestPath("lo.wav");
    Sh("sox -n -r 44100 -c 2 -b " + std::to_string(bits) + " -t wavpcm '" + hi +
        "' synth 0.2 sine 300 sine 600");
    WaveFormat t = WaveFormat::Pcm(1, 22050, 16);
    ASSERT_TRUE(TWaveEditor::ConvertToFormat(hi, lo, t)) << bits;
    std::string out = ReadFile(lo);
    // Offset 16 holds the fmt chunk size 18 (with cbSize), so the data id sits at 12 + 8 + 18 =
    // 38.
    EXPECT_EQ(Get32(out, 16), 18u);
    EXPECT_EQ(out.substr(38, 4), "data");
    EXPECT_EQ(Get32(out, 4), out.size() - 8);
    EXPECT_EQ(Soxi(lo), "22050 1 16 4410");
    // The first frame is the average of the source's upper 16 bits.
    std::string hb = DataOf(hi);
    const size_t w = bits / 8;
    // Reads the top two bytes of little-endian source sample k, which are its upper 16 bits.
    auto up = [&](size_t k) { return static_cast<int16_t>(Get16(hb, k * w + w - 2)); };
    // Output frame 1 comes from source frame 2: halving the rate takes every second frame, and the
    // stereo pair (samples 4 and 5) is averaged to mono.
    EXPECT_EQ(To16(DataOf(lo))[1] , (up(4) + up(5)) / 2) << bits;
  }

  // In place: the same file becomes 8-bit mono.
  ASSERT_TRUE(TWaveEditor::ConvertToFormat(src, src, WaveFormat::Pcm(1, 44100, 8)));
  EXPECT_EQ(Soxi(src), "44100 1 8 4410");
}

TEST(WaveEditor, ReadDataForExport) {
  std::string f = TestPath("r.wav");
  std::string data = Ramp16(100, 1);
  ASSERT_TRUE(WriteFile(f, PcmWave(1, 11025, 16, data)));
  TWaveEditor ed(f);
  char buf[300];
  EXPECT_EQ(ed.ReadData(buf, 0, 10), -1);  // no read stream yet
  ASSERT_TRUE(ed.OpenForRead());
  // Offsets count bytes within the data: 100 samples are 200 bytes, so reading at 190 returns only
  // the last 10 bytes.
  EXPECT_EQ(ed.ReadData(buf, 190, 100), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(190));
  EXPECT_EQ(ed.ReadData(buf, 200, 10), 0);
  EXPECT_EQ(ed.ReadData(buf, 500, 10), 0);
  ed.CloseRead();
  EXPECT_EQ(ed.ReadData(buf, 0, 10), -1);
  // The file does not exist, so the editor is not loaded and reading, cutting and splitting all
  // fail.
  TWaveEditor none(TestPath("none.wav"));
  EXPECT_EQ(none.ReadData(buf, 0, 1), -1);
  EXPECT_FALSE(none.DeleteSample(0, -1));
  EXPECT_FALSE(none.SplitFile(TestPath("x.wav"), 10));
}

}  // namespace
}  // namespace qx::sound
