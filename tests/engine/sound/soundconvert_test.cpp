// MP3 <-> WAVE conversion: the codec 3 configuration as the LAME library
// takes it and as the stream's first frame shows it, the format ladder of
// codec 1, and the decoder. Outputs are checked with ffprobe, mpg123 and sox.
#include "engine/sound/soundconvert.h"
#include "engine/sound/soundplayer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

// A sine tone of `freq` Hz in every channel, written byte by byte.
std::string ToneWave(uint16_t ch, uint32_t rate, uint16_t bits, double seconds, double freq) {
  std::string data;
  const size_t frames = static_cast<size_t>(rate * seconds);
  for (size_t j = 0; j < frames; ++j) {
    double v = 0.5 * std::sin(2 * M_PI * freq * static_cast<double>(j) / rate);
    for (uint16_t c = 0; c < ch; ++c) {
      if (bits == 8) data.push_back(static_cast<char>(static_cast<uint8_t>(128 + v * 127)));
      else if (bits == 16) Put16(data, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
      else {  // 24
        int32_t s = static_cast<int32_t>(v * 8388607);
        data.push_back(static_cast<char>(s & 0xFF));
        data.push_back(static_cast<char>((s >> 8) & 0xFF));
        data.push_back(static_cast<char>((s >> 16) & 0xFF));
      }
    }
  }
  return PcmWave(ch, rate, bits, data);
}

// The first MPEG audio frame header of a file: version, rate and bit rate
// read from its bits.
struct FrameHeader {
  std::string version;
  int rate = 0, kbits = 0, channels = 0;
};
FrameHeader FirstFrame(const std::string& bytes) {
  FrameHeader h;
  size_t i = 0;
  while (i + 4 <= bytes.size() &&
         !(static_cast<uint8_t>(bytes[i]) == 0xFF && (static_cast<uint8_t>(bytes[i + 1]) & 0xE0) == 0xE0))
    ++i;
  if (i + 4 > bytes.size()) return h;
  const uint8_t b1 = bytes[i + 1], b2 = bytes[i + 2], b3 = bytes[i + 3];
  const int ver = (b1 >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int bri = b2 >> 4, sri = (b2 >> 2) & 3;
  static const int kRates1[] = {44100, 48000, 32000};
  static const int kBr1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kBr2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  if (sri == 3 || bri == 0 || bri == 15 || ver == 1) return h;
  h.version = ver == 3 ? "MPEG-1" : ver == 2 ? "MPEG-2" : "MPEG-2.5";
  h.rate = kRates1[sri] / (ver == 3 ? 1 : ver == 2 ? 2 : 4);
  h.kbits = ver == 3 ? kBr1[bri] : kBr2[bri];
  h.channels = (b3 >> 6) == 3 ? 1 : 2;
  return h;
}

std::string Probe(const std::string& path, const char* entries) {
  return Sh(std::string("ffprobe -v error -select_streams a:0 -show_entries stream=") + entries +
            " -of default=nw=1 '" + path + "'");
}

// The frequency sox finds in the first channel of a WAVE file.
double RoughFrequency(const std::string& wav) {
  std::string out = Sh("sox '" + wav + "' -n remix 1 stat 2>&1");
  auto p = out.find("Rough   frequency:");
  if (p == std::string::npos) return -1;
  return std::stod(out.substr(p + 18));
}

TEST(SoundConvert, CodecNamesSayWhichEncoderIsUsed) {
  EXPECT_EQ(CodecName(1), "Shine MP3 Encoder (fixed-point)");
  EXPECT_EQ(CodecName(2), "LAME MP3 Encoder");
  EXPECT_EQ(CodecName(3), "LAME MP3 Encoder (DLL)");
  EXPECT_EQ(CodecName(0), "");
  EXPECT_EQ(CodecName(4), "");
  for (int id : {1, 2, 3}) EXPECT_TRUE(EncoderAvailable(id)) << id;
}

// What codec 3 asks of the library, what the library then encodes with, and
// what the first frame of the file says.
TEST(SoundConvert, LameLibraryConfigurationTable) {
  struct Case {
    uint16_t ch;
    uint32_t rate;
    uint32_t kbits;
    int askedVersion;  // 1 MPEG-1, 0 MPEG-2
    int mode;          // 0 stereo, 3 mono
    int lameVersion;   // 1 MPEG-1, 0 the lower rates (MPEG-2 and 2.5)
    const char* stream;
  } cases[] = {
      {2, 22050, 64, 1, 0, 0, "MPEG-2"},   {1, 11025, 24, 0, 3, 0, "MPEG-2.5"},
      {1, 22050, 32, 1, 3, 0, "MPEG-2"},   {2, 11025, 32, 0, 0, 0, "MPEG-2.5"},
      {1, 44100, 64, 1, 3, 1, "MPEG-1"},   {2, 44100, 128, 1, 0, 1, "MPEG-1"},
      {1, 8000, 24, 0, 3, 0, "MPEG-2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.ch) + " channel(s)");
    LameConfig cfg = LameConfigFor(WaveFormat::Pcm(c.ch, c.rate, 16));
    EXPECT_EQ(cfg.sampleRate, c.rate);
    EXPECT_EQ(cfg.reSampleRate, 0u);
    EXPECT_EQ(cfg.bitrate, c.kbits);
    EXPECT_EQ(cfg.mode, c.mode);
    EXPECT_EQ(cfg.mpegVersion, c.askedVersion);
    EXPECT_EQ(cfg.vbrMethod, -1);
    EXPECT_EQ(cfg.quality, 0xFC03);
    EXPECT_EQ(cfg.preset, 2);
    EXPECT_TRUE(cfg.strictIso);

    LameSettings s;
    ASSERT_TRUE(DescribeLameEncoder(cfg, c.ch, &s));
    EXPECT_EQ(s.inRate, static_cast<int>(c.rate));
    EXPECT_EQ(s.outRate, static_cast<int>(c.rate));
    EXPECT_EQ(s.bitrate, static_cast<int>(c.kbits));
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.quality, 3);
    EXPECT_EQ(s.vbr, 0);
    EXPECT_EQ(s.version, c.lameVersion);
    EXPECT_EQ(s.strictIso, 1);

    const std::string wav = TestPath("in.wav"), mp3 = TestPath("out.mp3");
    ASSERT_TRUE(WriteFile(wav, ToneWave(c.ch, c.rate, 16, 1.0, 440)));
    ASSERT_TRUE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, 3));
    FrameHeader h = FirstFrame(ReadFile(mp3));
    EXPECT_EQ(h.version, c.stream);
    EXPECT_EQ(h.rate, static_cast<int>(c.rate));
    EXPECT_EQ(h.kbits, static_cast<int>(c.kbits));
    EXPECT_EQ(h.channels, c.ch);
    EXPECT_EQ(Probe(mp3, "sample_rate,channels,bit_rate"),
              "sample_rate=" + std::to_string(c.rate) + "\nchannels=" + std::to_string(c.ch) +
                  "\nbit_rate=" + std::to_string(c.kbits * 1000) + "\n");
    ExpectDecodesCleanly(mp3);
  }
}

// Every encoder's output decodes back to the tone it was given.
TEST(SoundConvert, RoundTripKeepsTheTone) {
  struct Case {
    int codec;
    uint16_t ch;
    uint32_t rate;
    uint16_t bits;
    int outRate;
  } cases[] = {
      {3, 2, 44100, 16, 44100}, {3, 1, 22050, 16, 22050}, {2, 1, 22050, 16, 22050},
      {2, 2, 16000, 8, 16000},  {2, 1, 44100, 24, 44100}, {1, 2, 44100, 16, 44100},
      {1, 1, 48000, 16, 48000}, {1, 1, 22050, 16, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + ", " + std::to_string(c.rate) + " Hz " +
                 std::to_string(c.bits) + " bits " + std::to_string(c.ch) + " ch");
    const std::string wav = TestPath("in.wav"), mp3 = TestPath("out.mp3"),
                      back = TestPath("back.wav");
    ASSERT_TRUE(WriteFile(wav, ToneWave(c.ch, c.rate, c.bits, 1.5, 1000)));
    ASSERT_TRUE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, c.codec));
    ExpectDecodesCleanly(mp3);
    EXPECT_EQ(Probe(mp3, "sample_rate"), "sample_rate=" + std::to_string(c.outRate) + "\n");
    ASSERT_TRUE(TSoundPlayer::ConvertMP3ToWave(mp3, back));
    EXPECT_EQ(Soxi(back).substr(0, Soxi(back).rfind(' ')),
              std::to_string(c.outRate) + " " + std::to_string(c.ch) + " 16");
    EXPECT_NEAR(RoughFrequency(back), 1000, 30);
  }
}

// Shine takes 32000, 44100 and 48000 Hz only: a 16000 Hz file climbs to
// 22050 (refused), then 44100, in a copy; the caller's file keeps its bytes.
TEST(SoundConvert, RefusedFormatClimbsTheLadderInACopy) {
  const std::string wav = TestPath("in.wav"), mp3 = TestPath("out.mp3");
  const std::string original = ToneWave(1, 16000, 8, 1.0, 500);
  ASSERT_TRUE(WriteFile(wav, original));
  const auto before = TempFolderEntries();
  ASSERT_TRUE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, 1));
  EXPECT_TRUE(SameBytes(ReadFile(wav), original));
  EXPECT_EQ(Probe(mp3, "sample_rate,channels"), "sample_rate=44100\nchannels=1\n");
  FrameHeader h = FirstFrame(ReadFile(mp3));
  EXPECT_EQ(h.version, "MPEG-1");
  EXPECT_EQ(h.kbits, 64);
  ExpectDecodesCleanly(mp3);
  EXPECT_EQ(TempFolderEntries(), before);
}

// A rate above 44100 is never lowered: the ladder ends without a format,
// the conversion fails, and neither file nor the temporary folder changes.
TEST(SoundConvert, NoFormatSatisfiesTheEncoder) {
  const std::string wav = TestPath("in.wav"), mp3 = TestPath("out.mp3");
  const std::string original = ToneWave(1, 96000, 8, 0.2, 500);
  ASSERT_TRUE(WriteFile(wav, original));
  const auto before = TempFolderEntries();
  EXPECT_FALSE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, 1));
  EXPECT_TRUE(SameBytes(ReadFile(wav), original));
  EXPECT_FALSE(FileExists(mp3));
  EXPECT_EQ(TempFolderEntries(), before);
}

TEST(SoundConvert, LadderOrder) {
  WaveFormat f = WaveFormat::Pcm(1, 8000, 8);
  std::vector<std::string> steps;
  while (RaiseFormat(&f)) {
    EXPECT_TRUE(f.IsConsistentPcm());
    steps.push_back(std::to_string(f.samplesPerSec) + "x" + std::to_string(f.bitsPerSample) +
                    "x" + std::to_string(f.channels));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"11025x8x1", "22050x8x1", "44100x8x1", "44100x16x1",
                                             "44100x16x2"}));
  f = WaveFormat::Pcm(1, 48000, 8);
  ASSERT_TRUE(RaiseFormat(&f));
  EXPECT_EQ(f.samplesPerSec, 48000u);
  EXPECT_EQ(f.bitsPerSample, 16);
}

TEST(SoundConvert, FailuresLeaveTheFilesAlone) {
  const std::string wav = TestPath("in.wav"), mp3 = TestPath("out.mp3");
  const std::string original = ToneWave(2, 22050, 16, 0.2, 500);
  ASSERT_TRUE(WriteFile(wav, original));
  for (int codec : {0, 4, -1}) {
    EXPECT_FALSE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, codec)) << codec;
    EXPECT_FALSE(FileExists(mp3));
  }
  // Codec 3 takes 16-bit samples only.
  ASSERT_TRUE(WriteFile(wav, ToneWave(1, 22050, 8, 0.2, 500)));
  EXPECT_FALSE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, 3));
  EXPECT_FALSE(FileExists(mp3));
  // Not a WAVE file, or no file.
  ASSERT_TRUE(WriteFile(wav, "RIFF but not really"));
  for (int codec : {1, 2, 3}) EXPECT_FALSE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, codec)) << codec;
  EXPECT_FALSE(TSoundPlayer::ConvertWaveToMP3(TestPath("missing.wav"), mp3, 2));
  EXPECT_FALSE(FileExists(mp3));
  // An existing output is replaced only by a complete file.
  ASSERT_TRUE(WriteFile(mp3, "keep"));
  EXPECT_FALSE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, 3));
  EXPECT_EQ(ReadFile(mp3), "keep");
}

// A WAVE file whose writing fails (here over the process's file size limit,
// as a full disk fails it) keeps every whole frame that reached the disk,
// and its sizes say so: an MP3 made from it has that sound.
TEST(SoundConvert, WaveCutShortKeepsTheWholeFramesOnDisk) {
  if (!qx::test::HaveProgram("soxi")) GTEST_SKIP() << "no sox";
  const std::string wav = TestPath("cut.wav");
  const std::string pcm = ToneWave(2, 22050, 16, 0.1, 500).substr(44, 4000);
  constexpr rlim_t kLimit = 44 + 10002;  // the third write ends inside a frame
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  WaveFileWriter w;
  bool created = w.Create(wav, WaveFormat::Pcm(2, 22050, 16));
  rlimit l = old;
  l.rlim_cur = kLimit;
  setrlimit(RLIMIT_FSIZE, &l);
  int appended = 0;
  while (created && appended < 10 && w.Append(pcm.data(), pcm.size())) ++appended;
  const bool finished = w.Finish();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(created);
  EXPECT_EQ(appended, 2);
  EXPECT_FALSE(finished);  // the failure is still reported
  EXPECT_EQ(std::filesystem::file_size(wav), 44u + 10000u);
  std::string samples;
  ASSERT_EQ(qx::test::RunCapture("soxi -s '" + wav + "'", &samples), 0);
  EXPECT_EQ(samples, "2500\n");
}

TEST(SoundConvert, DecoderRefusesWhatIsNotMP3) {
  const std::string back = TestPath("back.wav");
  EXPECT_FALSE(TSoundPlayer::ConvertMP3ToWave(TestPath("missing.mp3"), back));
  ASSERT_TRUE(WriteFile(TestPath("empty.mp3"), ""));
  EXPECT_FALSE(TSoundPlayer::ConvertMP3ToWave(TestPath("empty.mp3"), back));
  ASSERT_TRUE(WriteFile(TestPath("text.mp3"), std::string(5000, 'x')));
  EXPECT_FALSE(TSoundPlayer::ConvertMP3ToWave(TestPath("text.mp3"), back));
  EXPECT_FALSE(FileExists(back));
}

// A file of lame's own making decodes to the length and tone it holds.
TEST(SoundConvert, DecodesAPeerEncodedFile) {
  const std::string mp3 = TestPath("peer.mp3"), back = TestPath("back.wav");
  Sh("sox -n -r 44100 -c 2 -b 16 '" + TestPath("peer.wav") + "' synth 2 sine 700");
  Sh("lame --quiet -b 128 '" + TestPath("peer.wav") + "' '" + mp3 + "'");
  ASSERT_TRUE(TSoundPlayer::ConvertMP3ToWave(mp3, back));
  std::istringstream in(Soxi(back));
  int rate = 0, ch = 0, bits = 0;
  long samples = 0;
  in >> rate >> ch >> bits >> samples;
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(bits, 16);
  EXPECT_NEAR(samples, 88200, 2400);
  EXPECT_NEAR(RoughFrequency(back), 700, 25);
}

}  // namespace
}  // namespace qx::sound
