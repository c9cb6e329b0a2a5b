/*
 * Tests MPEG audio header decoding and TMP3Editor, the class that indexes the constant-bit-rate
 * frames of a file and cuts, splits, joins and reads them. Small files are made from synthesized
 * headers and zero-filled frames, and real ones by running sox, lame and ffmpeg through Sh. The
 * editor's frame index is compared with what ffprobe reports. Edited files are checked byte by
 * byte against the expected splice, and decoded with ffmpeg and mpg123 to find bursts. A file-size
 * limit checks that failed edits leave everything untouched.
 */
#include "engine/sound/mp3editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

// Four header bytes. version 1, 2 or 25 (MPEG-2.5), or 0 for the reserved one.
std::string Header(int version, int layer, int brIdx, int srIdx, int pad = 0, int mode = 0) {
  // The two version bits are 3 for MPEG-1, 2 for MPEG-2, 0 for MPEG-2.5 and 1, the reserved value,
  // for anything else.
  const int vb = version == 1 ? 3 : version == 2 ? 2 : version == 25 ? 0 : 1;
  std::string h(4, '\0');
  h[0] = '\xFF';
  // 0xE0 completes the 11 sync bits after 0xFF; layer n is coded as (4 - n) % 4, so layer 3 gives
  // 1 and layer 0 gives the reserved 0; the low bit 1 means no CRC.
  h[1] = static_cast<char>(0xE0 | vb << 3 | (4 - layer) % 4 << 1 | 1);
  // Bit-rate index in the high nibble, then the two sample-rate bits, then the padding bit.
  h[2] = static_cast<char>(brIdx << 4 | srIdx << 2 | pad << 1);
  // The channel mode takes the top two bits; mode 3 is mono, as m1 and m2 below use.
  h[3] = static_cast<char>(mode << 6);
  return h;
}

MP3FrameInfo Decode(const std::string& h) {
  return DecodeHeader(reinterpret_cast<const uint8_t*>(h.data()));
}

// A frame of the given header filled with zeros.
std::string Frame(const std::string& header) {
  std::string f = header;
  // The length comes from DecodeHeader itself, so each frame is exactly as long as the editor
  // expects.
  f.resize(static_cast<size_t>(Decode(header).frameLength), '\0');
  return f;
}

std::string Frames(int n, const std::string& header) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Frame(header);
  return s;
}

std::string Id3v1(const std::string& title) {
  std::string t = "TAG" + title;
  t.resize(128, '\0');
  // Byte 127 of an ID3v1 tag is the genre, which LoadRefusals reads back as 12.
  t[127] = 12;
  return t;
}

// Each row is checked against the standard formulas; for layer 3 MPEG-1 the length is 144 * 128000
// / 44100 = 417.96, which truncates to 417, plus 1 with padding, and the duration is 1152 * 1000 /
// 44100 = 26.12 ms.
TEST(MP3Header, StandardTables) {
  struct Case {
    int version, layer, brIdx, srIdx, pad;
    int bitRate, sampleRate, length;
    double duration;
  } cases[] = {
      {1, 3, 9, 0, 0, 128, 44100, 417, 1152000.0 / 44100},
      {1, 3, 9, 0, 1, 128, 44100, 418, 1152000.0 / 44100},
      {1, 3, 14, 1, 0, 320, 48000, 960, 24},
      {1, 2, 10, 1, 0, 192, 48000, 576, 24},
      {1, 2, 1, 2, 1, 32, 32000, 145, 36},
      {1, 1, 1, 2, 0, 32, 32000, 48, 12},
      {1, 1, 14, 0, 1, 448, 44100, 488, 384000.0 / 44100},
      {2, 3, 8, 0, 0, 64, 22050, 208, 576000.0 / 22050},
      {2, 3, 14, 2, 1, 160, 16000, 721, 36},
      {2, 2, 8, 1, 0, 64, 24000, 384, 48},
      {2, 1, 1, 2, 0, 32, 16000, 96, 24},
      {2, 1, 14, 1, 0, 256, 24000, 512, 16},
      {25, 3, 1, 2, 0, 8, 8000, 72, 72},
      {25, 3, 14, 1, 0, 160, 12000, 960, 48},
      {25, 2, 5, 0, 0, 40, 11025, 522, 1152000.0 / 11025},
      {25, 1, 14, 0, 0, 256, 11025, 1112, 384000.0 / 11025},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " L" << c.layer << " br" << c.brIdx);
    // Mode 1 is passed so the channelMode check below has a non-zero value to find.
    MP3FrameInfo fi = Decode(Header(c.version, c.layer, c.brIdx, c.srIdx, c.pad, 1));
    EXPECT_TRUE(IsHeaderValid(fi));
    // MPEG-2.5 is reported as version 3.
    EXPECT_EQ(fi.version, c.version == 25 ? 3 : c.version);
    EXPECT_EQ(fi.layer, c.layer);
    EXPECT_EQ(fi.bitRate, c.bitRate);
    EXPECT_EQ(fi.sampleRate, c.sampleRate);
    EXPECT_EQ(fi.frameLength, c.length);
    EXPECT_EQ(CalcFrameLength(fi), c.length);
    EXPECT_FLOAT_EQ(fi.frameDuration, static_cast<float>(c.duration));
    EXPECT_EQ(fi.padding, c.pad);
    EXPECT_EQ(fi.channelMode, 1);
    EXPECT_EQ(fi.crcProtected, 0);
  }
  // Free-format and forbidden bit rates, the reserved rate, version and layer.
  for (const std::string& h : {Header(1, 3, 0, 0), Header(1, 3, 15, 0), Header(2, 3, 5, 3),
                               Header(0, 3, 5, 0), Header(1, 0, 5, 0)})
    EXPECT_FALSE(IsHeaderValid(Decode(h)));
  EXPECT_EQ(Decode(Header(0, 3, 5, 0)).version, 0);
  EXPECT_EQ(Decode(Header(0, 3, 5, 0)).layer, 0);
  MP3FrameInfo bad = Decode(std::string("\xFF\xC0\x90\x00", 4));
  EXPECT_EQ(bad.version, 0);
  EXPECT_EQ(bad.sampleRate, 0);
  std::string crc = Header(1, 3, 9, 0);
  // Clearing the low bit of byte 1 marks the frame as CRC-protected.
  crc[1] = static_cast<char>(crc[1] & ~1);
  EXPECT_EQ(Decode(crc).crcProtected, 1);
}

TEST(MP3Editor, LoadRefusals) {
  const std::string s1 = Header(1, 3, 9, 0, 0, 0), m1 = Header(1, 3, 9, 0, 0, 3),
                    s2 = Header(2, 3, 8, 0, 0, 0), m2 = Header(2, 3, 8, 0, 0, 3);
  // Puts a four-byte marker into the first of five frames at a given offset.
  auto withXing = [](const std::string& h, int at) {
    std::string s = Frames(5, h);
    s.replace(static_cast<size_t>(at), 4, "Xing");
    return s;
  };
  std::string padded = Frame(s1) + Frame(Header(1, 3, 9, 0, 1)) + Frame(s1) + Frame(Header(1, 3, 9, 0, 1));
  // A Xing marker right after the side information (36 for MPEG-1 stereo, 21 for MPEG-1 mono or
  // MPEG-2 stereo, 13 for MPEG-2 mono) blocks loading, while the same marker elsewhere or an Info
  // marker does not; a bit-rate change blocks it too, a padding difference does not, and leading
  // junk is skipped.
  struct Case { const char* what; std::string bytes; bool loads; } cases[] = {
      {"5 bytes", Frame(s1).substr(0, 5), false},
      {"one frame", Frame(s1) + std::string(600, 'x'), false},
      {"garbage", std::string(5000, '\x17'), false},
      {"Xing MPEG-1 stereo", withXing(s1, 36), false},
      {"Xing MPEG-1 mono", withXing(m1, 21), false},
      {"Xing MPEG-2 stereo", withXing(s2, 21), false},
      {"Xing MPEG-2 mono", withXing(m2, 13), false},
      {"Xing at another offset", withXing(s1, 21), true},
      {"Info marker", [&] { std::string s = Frames(5, s1); s.replace(36, 4, "Info"); return s; }(), true},
      {"bit rate change", Frames(3, s1) + Frames(3, Header(1, 3, 10, 0)), false},
      {"padding differs", padded, true},
      {"leading garbage", std::string(333, '\x01') + Frames(4, s2), true},
  };
  for (const auto& c : cases) {
    std::string f = TestPath("x.mp3");
    ASSERT_TRUE(WriteFile(f, c.bytes));
    TMP3Editor ed(f);
    EXPECT_EQ(ed.IsLoaded(), c.loads) << c.what;
  }
  // 77 leading zero bytes and a trailing ID3v1 tag: the data size covers only the frames, and the
  // first frame is found at 77.
  ASSERT_TRUE(WriteFile(TestPath("p.mp3"), std::string(77, '\0') + padded + Id3v1("Song")));
  TMP3Editor ed(TestPath("p.mp3"));
  int32_t n = 0;
  ASSERT_TRUE(ed.GetFrameCount(&n));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(ed.FirstFrameOffset(), 77);
  EXPECT_EQ(ed.Frames()[1].length, 418);
  uint32_t size = 0;
  ASSERT_TRUE(ed.GetDataSize(&size));
  EXPECT_EQ(size, padded.size());
  EXPECT_TRUE(ed.Tag().present);
  EXPECT_EQ(std::string(ed.Tag().title, 4), "Song");
  EXPECT_EQ(ed.Tag().genre, 12);
  // The format comes from the second frame: padded, 418 bytes.
  std::vector<uint8_t> fmt;
  ASSERT_TRUE(ed.GetFormat(&fmt));
  ASSERT_EQ(fmt.size(), 32u);
  std::string fs(fmt.begin(), fmt.end());
  EXPECT_EQ(Get16(fs, 0), 0x55);
  EXPECT_EQ(Get16(fs, 2), 2);
  EXPECT_EQ(Get32(fs, 4), 44100u);
  // 16000 bytes per second is 128000 bit/s divided by 8.
  EXPECT_EQ(Get32(fs, 8), 16000u);
  EXPECT_EQ(Get16(fs, 12), 1152);
  EXPECT_EQ(Get16(fs, 16), 12);
  EXPECT_EQ(Get16(fs, 18), 1);
  EXPECT_EQ(Get32(fs, 20), 1u);
  EXPECT_EQ(Get16(fs, 24), 418);
  EXPECT_EQ(Get16(fs, 26), 1);

  // With no file, loading fails and every later call returns false.
  TMP3Editor none(TestPath("missing.mp3"));
  EXPECT_FALSE(none.IsLoaded());
  EXPECT_FALSE(none.GetFormat(&fmt));
  EXPECT_FALSE(none.DeleteSample(0, -1));
}

// Tones encoded by lame (MPEG-1, -2, -2.5 layer 3) and ffmpeg (layer 2):
// our index matches the packets ffprobe finds (ffprobe skips a LAME info
// frame at the start).
TEST(MP3Editor, IndexMatchesFfprobe) {
  struct Case { const char* make; int version, spf; } cases[] = {
      {"sox -n -r 44100 -c 2 -t wav - synth 1.3 sine 440 | lame --quiet -b 128 --cbr - ", 1, 1152},
      {"sox -n -r 22050 -c 1 -t wav - synth 1.3 sine 440 | lame --quiet -b 64 --cbr - ", 2, 576},
      {"sox -n -r 8000 -c 1 -t wav - synth 1.3 sine 440 | lame --quiet -b 16 --cbr - ", 3, 576},
      {"ffmpeg -v error -f lavfi -i sine=f=300:d=1.3:sample_rate=48000 -ac 2 -c:a mp2 -b:a 192k -y -f mp2 ", 1, 1152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    std::string f = TestPath("t.mp3");
    // The command ends in "- ", so the quoted path becomes its output file.
    Sh(std::string(c.make) + "'" + f + "'");
    TMP3Editor ed(f);
    ASSERT_TRUE(ed.IsLoaded());
    auto packets = FfprobePackets(f);
    const auto& frames = ed.Frames();
    ASSERT_GE(frames.size(), packets.size());
    ASSERT_LE(frames.size(), packets.size() + 1);
    // skip is 0, or 1 when the editor indexed a leading info frame that ffprobe leaves out.
    const size_t skip = frames.size() - packets.size();
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(frames[i + skip].offset, packets[i].pos) << i;
      EXPECT_EQ(frames[i + skip].length, packets[i].size) << i;
    }
    EXPECT_EQ(ed.FrameInfo().version, c.version);
    std::vector<uint8_t> fmt;
    ASSERT_TRUE(ed.GetFormat(&fmt));
    // Samples per frame: 1152 for MPEG-1, 576 for MPEG-2 and MPEG-2.5.
    EXPECT_EQ(fmt[12] | fmt[13] << 8, c.spf);
  }
}

std::string MakeTaggedMp3(const std::string& name, const char* title, double seconds, int rate = 44100) {
  std::string f = TestPath(name);
  // The title goes unquoted onto the shell line, so it must be one word; the tests take the last
  // 128 bytes of the result as its ID3v1 tag.
  Sh("sox -n -r " + std::to_string(rate) + " -c 2 -t wav - synth " + std::to_string(seconds) +
     " sine 440 | lame --quiet -b 128 --cbr --add-id3v2 --tt " + title + " - '" + f + "'");
  return f;
}

std::string Range(const std::string& s, int64_t from, int64_t to) {
  // Bytes [from, to) of s.
  return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// Equal bytes except in the encoder's info frame (frame 0), which states
// the counts of the file that holds it.
::testing::AssertionResult SameBesideInfo(const std::string& a, const std::string& b, const MP3FrameEntry& info) {
  // With different sizes, SameBytes reports the mismatch without any erasing.
  if (a.size() != b.size()) return SameBytes(a, b);
  std::string x = a, y = b;
  x.erase(static_cast<size_t>(info.offset), static_cast<size_t>(info.length));
  y.erase(static_cast<size_t>(info.offset), static_cast<size_t>(info.length));
  return SameBytes(x, y);
}

// The bytes with the side information of the two 128 kbit/s stereo frames
// from `at` on blanked: a cut rewrites it where it took away the bit
// reservoir they draw on (which reaches back at most two frames).
std::string BesideCutSideInfo(std::string s, int64_t at, int frameLength) {
  // Bytes 4 to 35 of a frame are the 32 side-information bytes of MPEG-1 stereo; the loop stops
  // once a frame's side information would pass the end of s.
  for (int i = 0; i < 2 && at + 36 <= static_cast<int64_t>(s.size()); ++i, at += frameLength)
    s.replace(static_cast<size_t>(at) + 4, 32, 32, '\0');
  return s;
}

// What other players read as the length agrees with the frames the file
// holds (the info frame itself is no music).
void ExpectLength(const std::string& path, size_t framesWithInfo, double frameMs) {
  const double s = FfprobeSeconds(path);
  // The tolerance is one frame; for example, 100 frames with the info frame at 26.12 ms expect
  // 2.586 s plus or minus 0.026 s.
  EXPECT_NEAR(s, static_cast<double>(framesWithInfo - 1) * frameMs / 1000.0, frameMs / 1000.0) << path;
}

TEST(MP3Editor, CutKeepsTagsAndDecodes) {
  std::string f = MakeTaggedMp3("cut.mp3", "Cutting", 3);
  const std::string orig = ReadFile(f);
  TMP3Editor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  ASSERT_GT(ed.FirstFrameOffset(), 10);  // behind the ID3v2 block
  ASSERT_TRUE(ed.Tag().present);
  const auto before = ed.Frames();
  const size_t packetsBefore = FfprobePackets(f).size();
  // At 26.12 ms per frame, 500 ms falls in frame 19.
  const int first = ed.TimeToFrame(500), last = ed.TimeToFrame(1500);
  EXPECT_EQ(first, static_cast<int>(500 / (1152000.0 / 44100)));
  const double frameMs = 1152000.0 / 44100;
  ExpectLength(f, before.size(), frameMs);
  ASSERT_TRUE(ed.DeleteSample(500, 1500));
  const std::string out = ReadFile(f);
  // The expected bytes are the original with frames [first, last) removed, from
  // before[first].offset up to before[last].offset, compared outside the info frame and the two
  // rewritten frames at the join.
  EXPECT_TRUE(SameBesideInfo(BesideCutSideInfo(out, before[first].offset, before[last].length),
                             BesideCutSideInfo(orig.substr(0, static_cast<size_t>(before[first].offset)) +
                                                   orig.substr(static_cast<size_t>(before[last].offset)),
                                               before[first].offset, before[last].length),
                             before[0]));
  ExpectLength(f, ed.Frames().size(), frameMs);
  EXPECT_TRUE(SameBytes(out.substr(out.size() - 128), orig.substr(orig.size() - 128)));
  // ffprobe finds exactly last - first fewer packets.
  EXPECT_EQ(FfprobePackets(f).size(), packetsBefore - static_cast<size_t>(last - first));
  ExpectDecodesCleanly(f);
  // The index follows the file.
  TMP3Editor again(f);
  ASSERT_TRUE(again.IsLoaded());
  EXPECT_EQ(again.Frames().size(), ed.Frames().size());
  EXPECT_EQ(again.Frames().back().offset, ed.Frames().back().offset);

  // Less than a frame: nothing changes.
  EXPECT_TRUE(ed.DeleteSample(100, 104));  // both in frame 3
  EXPECT_TRUE(SameBytes(ReadFile(f), out));
  // To the end (negative end, or past it) keeps the last frame.
  ASSERT_TRUE(ed.DeleteSample(1000, 999999));
  // Everything from the 1000 ms frame on goes except the final frame.
  ASSERT_EQ(ed.Frames().size(), static_cast<size_t>(ed.TimeToFrame(1000)) + 1);
  ASSERT_TRUE(ed.DeleteSample(0, -1));
  ASSERT_EQ(ed.Frames().size(), 1u);
  const std::string tiny = ReadFile(f);
  // Only the prefix before frame 0 and the bytes from the last frame's offset on, tag included,
  // remain.
  EXPECT_TRUE(SameBytes(BesideCutSideInfo(tiny, before[0].offset, before.back().length),
                        BesideCutSideInfo(orig.substr(0, static_cast<size_t>(before[0].offset)) +
                                              orig.substr(static_cast<size_t>(before.back().offset)),
                                          before[0].offset, before.back().length)));
}

TEST(MP3Editor, SplitLeavesTheTagOnBothFiles) {
  std::string f = MakeTaggedMp3("split.mp3", "Splitting", 2.5), g = TestPath("second.mp3");
  const std::string orig = ReadFile(f);
  TMP3Editor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  const auto frames = ed.Frames();
  const size_t packets = FfprobePackets(f).size();
  // Neither a split inside frame 0 nor one past the last frame creates the second file.
  EXPECT_FALSE(ed.SplitFile(g, 10));      // inside the first frame
  EXPECT_FALSE(ed.SplitFile(g, 60000));   // beyond the last
  EXPECT_FALSE(std::filesystem::exists(g));
  const int k = ed.TimeToFrame(1000);
  ASSERT_TRUE(ed.SplitFile(g, 1000));
  const std::string tag = orig.substr(orig.size() - 128);
  // The first file keeps frames [0, k) followed by the original ID3v1 tag.
  EXPECT_TRUE(SameBesideInfo(ReadFile(f), orig.substr(0, static_cast<size_t>(frames[k].offset)) + tag, frames[0]));
  ExpectLength(f, static_cast<size_t>(k), 1152000.0 / 44100);
  // The second file gets the prefix before frame 0, which is the ID3v2 block, then frames from k
  // on and the tag.
  EXPECT_TRUE(SameBytes(BesideCutSideInfo(ReadFile(g), frames[0].offset, frames[k].length),
                        BesideCutSideInfo(orig.substr(0, static_cast<size_t>(frames[0].offset)) +
                                              orig.substr(static_cast<size_t>(frames[k].offset)),
                                          frames[0].offset, frames[k].length)));
  EXPECT_EQ(FfprobePackets(f).size() + FfprobePackets(g).size(), packets);
  ExpectDecodesCleanly(f);
  ExpectDecodesCleanly(g);
  int32_t n = 0;
  ASSERT_TRUE(ed.GetFrameCount(&n));
  EXPECT_EQ(n, k);
}

TEST(MP3Editor, JoinKeepsTheFirstTagAtTheEnd) {
  std::string a = MakeTaggedMp3("a.mp3", "First", 1.2), b = MakeTaggedMp3("b.mp3", "Second", 0.8),
              out = TestPath("joined.mp3");
  TMP3Editor ea(a), eb(b);
  ASSERT_TRUE(ea.IsLoaded() && eb.IsLoaded());
  const std::string sa = ReadFile(a), sb = ReadFile(b);
  ASSERT_TRUE(TMP3Editor::JoinFiles({a, b}, out));
  const std::string joined = ReadFile(out);
  // The expected result is a's frames without either tag, then b's frames, then a's ID3v1 tag; the
  // output's info frame is a's first frame, now at offset 0.
  EXPECT_TRUE(SameBesideInfo(joined,
                             Range(sa, ea.FirstFrameOffset(), sa.size() - 128) +
                                 Range(sb, eb.FirstFrameOffset(), sb.size() - 128) + sa.substr(sa.size() - 128),
                             {0, ea.Frames()[0].length}));
  ExpectLength(out, ea.Frames().size() + eb.Frames().size(), 1152000.0 / 44100);
  TMP3Editor ej(out);
  ASSERT_TRUE(ej.IsLoaded());
  // The output starts directly with a frame, so a's leading ID3v2 block is not carried over.
  EXPECT_EQ(ej.FirstFrameOffset(), 0);
  EXPECT_EQ(ej.Frames().size(), ea.Frames().size() + eb.Frames().size());
  EXPECT_EQ(std::string(ej.Tag().title, 5), "First");
  EXPECT_GE(FfprobePackets(out).size(), ea.Frames().size() + eb.Frames().size() - 1);
  ExpectDecodesCleanly(out);

  // Other formats are refused, and nothing is left behind.
  std::string slow = MakeTaggedMp3("c.mp3", "Other", 0.5, 32000), bad = TestPath("bad.mp3");
  // A sample rate of 32000, a bit rate of 96 kbit/s, a file made at a variable bit rate, and a
  // missing input each make the join fail.
  EXPECT_FALSE(TMP3Editor::JoinFiles({a, slow}, bad));
  std::string low = TestPath("low.mp3");
  Sh("sox -n -r 44100 -c 2 -t wav - synth 0.5 sine 440 | lame --quiet -b 96 --cbr - '" + low + "'");
  EXPECT_FALSE(TMP3Editor::JoinFiles({a, low}, bad));
  std::string vbr = TestPath("vbr.mp3");
  Sh("sox -n -r 44100 -c 2 -t wav - synth 0.5 sine 440 | lame --quiet -V 2 - '" + vbr + "'");
  EXPECT_FALSE(TMP3Editor(vbr).IsLoaded());
  EXPECT_FALSE(TMP3Editor::JoinFiles({a, vbr}, bad));
  EXPECT_FALSE(TMP3Editor::JoinFiles({a, TestPath("nothing.mp3")}, bad));
  EXPECT_FALSE(std::filesystem::exists(bad));
  // The output may be one of the inputs.
  ASSERT_TRUE(TMP3Editor::JoinFiles({a, b}, a));
  EXPECT_TRUE(SameBytes(ReadFile(a), joined));
}

// The samples (all channels) one decoder makes of a file; ffmpeg also
// checks the CRC of protected frames and must not complain.
std::vector<int16_t> DecodePcm(const std::string& mp3, bool mpg123) {
  // Each decoder writes to its own raw file next to the MP3, so the two runs do not overwrite each
  // other.
  const std::string raw = mp3 + (mpg123 ? ".mpg123.raw" : ".ffmpeg.raw");
  const std::string said =
      Sh(mpg123 ? "mpg123 -q -e s16 -O '" + raw + "' '" + mp3 + "'"
                : "ffmpeg -v error -err_detect crccheck -i '" + mp3 + "' -f s16le -c:a pcm_s16le -y '" + raw + "'");
  // Any output from the decoder, including ffmpeg's CRC complaints, fails the test.
  EXPECT_EQ(said, "") << mp3;
  return To16(ReadFile(raw));
}

// Over sample frames [from, to) of `ch` channels: the largest magnitude,
// how many samples reach full scale, and the largest second difference
// (high frequencies: little in a 1 kHz beep, much in noise).
struct Level {
  int peak = 0;
  int clipped = 0;
  int rough = 0;
};
Level LevelOf(const std::vector<int16_t>& s, int ch, size_t from = 0, size_t to = SIZE_MAX) {
  Level l;
  // to is clamped to the number of whole sample frames.
  to = std::min(to, s.size() / ch);
  for (size_t i = from; i < to; ++i) {
    for (int c = 0; c < ch; ++c) {
      const int v = s[i * ch + c];
      l.peak = std::max(l.peak, std::abs(v));
      l.clipped += std::abs(v) >= 32767;
      // The second difference |v - 2 * previous + the one before| is taken only from from + 2 on,
      // so it never reads outside the range.
      if (i >= from + 2) l.rough = std::max(l.rough, std::abs(v - 2 * s[(i - 1) * ch + c] + s[(i - 2) * ch + c]));
    }
  }
  return l;
}

// Beeps of 600 ms every second. A cut or split inside a beep leaves frames
// whose bit reservoir lay in the frames taken away: they must decode as
// silence, not as noise, and the beep must come back right after them.
// A granule next to a silenced one is decoded without the granule it
// overlaps, which can rise above the sound by up to (1 + sqrt 2) / 2; no
// more than that, no clipping, and no more high frequencies than the beeps
// have.
TEST(MP3Editor, CutInsideSoundMakesNoBurst) {
  struct Case {
    const char* name;
    int rate, channels;
    const char* lame;
  } cases[] = {
      {"recorder", 22050, 1, "-b 32 --cbr -m m"},  // the recorder's MP3: 22.05 kHz mono
      {"cd", 44100, 2, "-b 128 --cbr"},
      {"cd-crc", 44100, 2, "-b 128 --cbr -p"},
      {"low-crc", 8000, 1, "-b 16 --cbr -m m -p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = TestPath(std::string(c.name) + ".mp3"), wav = TestPath("beeps.wav");
    // 0.6 s of 1 kHz sine at -3 dB followed by 0.4 s of silence, repeated; -3 dB is about 23200,
    // hence the 16000 bound below.
    Sh("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 '" + wav +
       "' synth 0.6 sine 1000 gain -3 pad 0 0.4 repeat 4");
    Sh("lame --quiet " + std::string(c.lame) + " '" + wav + "' '" + src + "'");
    TMP3Editor probe(src);
    ASSERT_TRUE(probe.IsLoaded());
    // Converts ms to a sample frame; for example, 1300 ms at 22050 Hz is sample 28665.
    const auto sample = [&](double ms) { return static_cast<size_t>(ms * c.rate / 1000); };
    Level orig[2];
    // orig[0] comes from ffmpeg and orig[1] from mpg123.
    for (bool mpg123 : {false, true}) orig[mpg123] = LevelOf(DecodePcm(src, mpg123), c.channels);
    ASSERT_GT(orig[0].peak, 16000);

    // Each edit, and where in its result the beep goes on (ms; negative:
    // it does not).
    const std::string second = TestPath(std::string(c.name) + "-second.mp3");
    // The start, in ms, of the frame that holds ms, which is where the kept sound resumes after a
    // cut starting there.
    const auto frameAt = [&](int64_t ms) { return probe.TimeToFrame(ms) * probe.FrameInfo().frameDuration; };
    struct Edit {
      const char* what;
      std::function<bool(TMP3Editor&)> run;
      double resumeMs, secondResumeMs;
    } edits[] = {
        {"cut from a pause", [](TMP3Editor& e) { return e.DeleteSample(950, 2150); }, frameAt(950), -1},
        {"cut inside beeps", [](TMP3Editor& e) { return e.DeleteSample(1300, 2150); }, frameAt(1300), -1},
        {"front cut", [](TMP3Editor& e) { return e.DeleteSample(0, 2150); }, 0, -1},
        {"end cut", [](TMP3Editor& e) { return e.DeleteSample(950, -1); }, -1, -1},
        {"split", [&](TMP3Editor& e) { return e.SplitFile(second, 2150); }, -1, 0},
    };
    for (const Edit& e : edits) {
      SCOPED_TRACE(e.what);
      const std::string f = TestPath(std::string(c.name) + "-" + e.what + ".mp3");
      std::filesystem::copy_file(src, f, std::filesystem::copy_options::overwrite_existing);
      TMP3Editor ed(f);
      ASSERT_TRUE(e.run(ed));
      std::vector<std::pair<std::string, double>> results = {{f, e.resumeMs}};
      if (e.secondResumeMs >= 0) results.push_back({second, e.secondResumeMs});
      for (const auto& [out, resume] : results) {
        for (bool mpg123 : {false, true}) {
          SCOPED_TRACE(out + (mpg123 ? " by mpg123" : " by ffmpeg"));
          const Level& was = orig[mpg123];
          const std::vector<int16_t> pcm = DecodePcm(out, mpg123);
          const Level all = LevelOf(pcm, c.channels);
          EXPECT_EQ(all.clipped, 0);
          // 1.21 is (1 + 1.414) / 2 = 1.207, rounded up.
          EXPECT_LE(all.peak, was.peak * 1.21);
          EXPECT_LE(all.rough, was.rough * 1.25);
          if (resume >= 0) {
            // From 200 to 400 ms after the resume point, the beep must be back at more than half
            // its original peak.
            EXPECT_GT(LevelOf(pcm, c.channels, sample(resume + 200), sample(resume + 400)).peak, was.peak / 2);
          }
        }
      }
    }
  }
}

TEST(MP3Editor, FailedCutOrSplitLeavesTheFileWhole) {
  std::string f = TestPath("keep.mp3"), g = TestPath("second.mp3");
  const std::string orig = "ID3xxxxxxx" + Frames(40, Header(1, 3, 9, 0)) + Id3v1("Keep");
  ASSERT_TRUE(WriteFile(f, orig));
  TMP3Editor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  bool cut = true, split = true;
  // 40 frames of 417 bytes exceed the 4096-byte limit, so writing the edited file fails.
  WithFileSizeLimit(4096, [&] {
    cut = ed.DeleteSample(0, 100);
    split = ed.SplitFile(g, 200);
  });
  EXPECT_FALSE(cut);
  EXPECT_FALSE(split);
  EXPECT_TRUE(SameBytes(ReadFile(f), orig));
  EXPECT_FALSE(std::filesystem::exists(g));
  EXPECT_EQ(ed.Frames().size(), 40u);  // the index is unchanged too
  size_t files = 0;
  // Only keep.mp3 may remain in the test directory, so no temporary file is left over.
  for (auto& e : std::filesystem::directory_iterator(qx::test::TestDir())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(MP3Editor, ReadDataAndFramesForExport) {
  const std::string h = Header(1, 3, 9, 0);
  std::string body = Frames(6, h);
  // Byte 4 of frame n is set to n + 1, so each frame can be identified in what is read back.
  for (size_t i = 4; i < body.size(); i += 417) body[i] = static_cast<char>(i / 417 + 1);
  std::string f = TestPath("r.mp3");
  ASSERT_TRUE(WriteFile(f, "ID3xxxxxxx" + body + Id3v1("R")));
  TMP3Editor ed(f);
  ASSERT_TRUE(ed.IsLoaded());
  std::vector<uint8_t> out;
  char buf[1000];
  // Before OpenForRead, both reads return -1.
  EXPECT_EQ(ed.ReadFrames(&out, 0, 1), -1);
  EXPECT_EQ(ed.ReadData(buf, 0, 10), -1);
  ASSERT_TRUE(ed.OpenForRead());
  // Frame 6 lies past the last of frames 0 to 5, so nothing is read.
  EXPECT_EQ(ed.ReadFrames(&out, 6, 1), 0);
  // The count is clamped to the two frames that remain, 2 * 417 bytes.
  EXPECT_EQ(ed.ReadFrames(&out, 4, 10), 2 * 417);
  EXPECT_TRUE(SameBytes(std::string(out.begin(), out.end()), body.substr(4 * 417)));
  EXPECT_EQ(ed.ReadFrames(&out, 1, 2), 2 * 417);
  // Byte 4 holds 2, so out was replaced rather than appended to, and starts at frame 1.
  EXPECT_EQ(out[4], 2);
  // Offsets count from the first frame; only 7 bytes come back for 1000 asked, so the read stops
  // before the ID3v1 tag.
  EXPECT_EQ(ed.ReadData(buf, static_cast<int32_t>(body.size()) - 7, 1000), 7);
  EXPECT_EQ(std::string(buf, 7), body.substr(body.size() - 7));
  EXPECT_EQ(ed.ReadData(buf, static_cast<int32_t>(body.size()), 10), 0);
  ed.CloseRead();
  EXPECT_EQ(ed.ReadFrames(&out, 0, 1), -1);
}

}  // namespace
}  // namespace qx::sound
