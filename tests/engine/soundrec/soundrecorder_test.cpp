// The sound recorder: the format table and error texts, the recording paths
// (WAVE, MP3 on the fly, WAVE converted at Stop) from the tone source, and
// recording from a real PulseAudio server with a null sink. Files are
// checked with soxi, sox, ffprobe and mpg123.
#include "engine/sound/soundrecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "tests/engine/sound/sound_fixtures.h"
#include "tests/engine/soundrec/soundrec_support.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::ReadFile;
using qx::test::TestPath;

double RoughFrequency(const std::string& file) {
  std::string out = Sh("sox '" + file + "' -n remix 1 stat 2>&1");
  auto p = out.find("Rough   frequency:");
  return p == std::string::npos ? -1 : std::stod(out.substr(p + 18));
}
double RmsAmplitude(const std::string& file) {
  std::string out = Sh("sox '" + file + "' -n remix 1 stat 2>&1");
  auto p = out.find("RMS     amplitude:");
  return p == std::string::npos ? -1 : std::stod(out.substr(p + 18));
}

// Records until the file holds `bytes`.
void RecordUntil(TSoundRecorder& r, int64_t bytes) {
  ASSERT_TRUE(test::WaitUntil([&] { return r.GetCurrentSize() >= bytes; }, 10000))
      << "size " << r.GetCurrentSize();
}

TEST(SoundRecorder, FormatFlagTable) {
  struct Case {
    int32_t flag;
    uint32_t rate;
    uint16_t ch, bits;
  } cases[] = {
      {0x1, 11025, 1, 8},    {0x2, 11025, 2, 8},    {0x4, 11025, 1, 16},  {0x8, 11025, 2, 16},
      {0x10, 22050, 1, 8},   {0x20, 22050, 2, 8},   {0x40, 22050, 1, 16}, {0x80, 22050, 2, 16},
      {0x100, 44100, 1, 8},  {0x200, 44100, 2, 8},  {0x400, 44100, 1, 16}, {0x800, 44100, 2, 16},
      {0, 22050, 1, 16},     {0x1000, 22050, 1, 16}, {0x41, 22050, 1, 16}, {-1, 22050, 1, 16},
  };
  for (const Case& c : cases) {
    WaveFormat f;
    TSoundRecorder::SetFormatToWFX(&f, c.flag);
    EXPECT_EQ(f.formatTag, 1) << c.flag;
    EXPECT_EQ(f.samplesPerSec, c.rate) << c.flag;
    EXPECT_EQ(f.channels, c.ch) << c.flag;
    EXPECT_EQ(f.bitsPerSample, c.bits) << c.flag;
    EXPECT_EQ(f.blockAlign, c.ch * c.bits / 8) << c.flag;
    EXPECT_EQ(f.avgBytesPerSec, c.rate * c.ch * c.bits / 8) << c.flag;
    EXPECT_EQ(f.cbSize, 0) << c.flag;
  }
}

TEST(SoundRecorder, ErrorTexts) {
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(1), "No sound capture device found");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(2, "Capture", "Audio Capture"),
            "Failed creating pin \"Capture\" on filter \"Audio Capture\"");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(3, "Capture", "Audio Capture"),
            "Failed creating IStreamConfig on pin \"Capture\" of filter \"Audio Capture\"");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(4), "Unable to find MPEG Layer-3 Encoder");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(5, "Dump"), "Failed creating filter \"Dump\"");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(6, "/x/a.snd"), "Failed creating file \"/x/a.snd\"");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(7), "Failed creating DirectShow Filter Graph");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(8), "Failed connecting filters");
  EXPECT_EQ(TSoundRecorder::ErrorTextOf(9), "Failed converting wave to mp3");
}

TEST(SoundRecorder, EncoderListIsWhatThisMachineHas) {
  ScopedEnv none("QX_AUDIO_CAPTURE", "none");
  std::vector<CodecEntry> list = {{"stale", 7}};
  ASSERT_TRUE(TSoundRecorder::CanRecordMP3(&list));
  EXPECT_EQ(list, (std::vector<CodecEntry>{{"Shine MP3 Encoder (fixed-point)", 1},
                                           {"LAME MP3 Encoder", 2},
                                           {"LAME MP3 Encoder (DLL)", 3}}));
  EXPECT_TRUE(TSoundRecorder::CanRecordMP3(nullptr));
}

TEST(SoundRecorder, SettingsDialogOnlyForEncodersWithSettings) {
  std::vector<std::pair<int, std::string>> asked;
  TSoundRecorder::SetCodecPagesHandler([&](void*, int id, const std::string& caption) {
    asked.push_back({id, caption});
    return true;
  });
  EXPECT_TRUE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 1));
  EXPECT_TRUE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 2));
  EXPECT_FALSE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 3));
  EXPECT_FALSE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 0));
  EXPECT_FALSE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 4));
  EXPECT_EQ(asked, (std::vector<std::pair<int, std::string>>{
                       {1, "Shine MP3 Encoder (fixed-point)"}, {2, "LAME MP3 Encoder"}}));
  TSoundRecorder::SetCodecPagesHandler({});
  EXPECT_FALSE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 2));
}

// Without a device every start fails with error 1; a server that is not
// there is found out quickly.
TEST(SoundRecorder, NoDeviceIsError1) {
  for (const char* mode : {"none", "pulse"}) {
    SCOPED_TRACE(mode);
    ScopedEnv src("QX_AUDIO_CAPTURE", mode);
    ScopedEnv server("PULSE_SERVER", ("unix:" + TestPath("no-server")).c_str());
    auto t0 = std::chrono::steady_clock::now();
    TSoundRecorder r;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(r.GetErrorCode(), 1);
    EXPECT_EQ(r.GetErrorText(), "No sound capture device found");
    EXPECT_FALSE(r.StartRecordingAsWaveFile(TestPath("a.wav")));
    EXPECT_EQ(r.GetErrorCode(), 1);
    EXPECT_EQ(r.GetErrorText(), "No sound capture device found");
    for (int codec : {1, 2, 3}) {
      EXPECT_FALSE(r.StartRecordingAsMP3File(TestPath("a.mp3"), codec, false));
      EXPECT_EQ(r.GetErrorCode(), 1);
    }
    EXPECT_FALSE(r.IsRecording());
    EXPECT_FALSE(FileExists(TestPath("a.wav")));
    EXPECT_FALSE(FileExists(TestPath("a.mp3")));
  }
}

TEST(SoundRecorder, IdleCallsAndUndefinedCodec) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone");
  TSoundRecorder r;
  EXPECT_EQ(r.GetErrorCode(), 0);
  r.Stop();
  r.Pause();
  EXPECT_FALSE(r.IsPaused());
  r.Resume();
  EXPECT_EQ(r.GetCurrentSize(), 0);
  for (int codec : {0, 4, -3}) EXPECT_FALSE(r.StartRecordingAsMP3File(TestPath("a.mp3"), codec, true));
  EXPECT_EQ(r.GetErrorCode(), 0);
  EXPECT_FALSE(FileExists(TestPath("a.mp3")));
  // Resume without a pause does nothing.
  ASSERT_TRUE(r.StartRecordingAsWaveFile(TestPath("a.wav")));
  r.Resume();
  EXPECT_FALSE(r.IsPaused());
  r.Stop();
  EXPECT_FALSE(r.IsRecording());
  EXPECT_EQ(r.GetCurrentSize(), 0);
}

TEST(SoundRecorder, UnwritableFileIsError6) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone");
  TSoundRecorder r;
  const std::string name = TestPath("no/such/folder/a.wav");
  EXPECT_FALSE(r.StartRecordingAsWaveFile(name));
  EXPECT_EQ(r.GetErrorCode(), 6);
  EXPECT_EQ(r.GetErrorText(), "Failed creating file \"" + name + "\"");
  EXPECT_FALSE(r.IsRecording());
}

// Pause and resume leave no gap and repeat nothing: the tone source goes on
// where it stopped, so the file must be one unbroken sine from its first
// sample to its last, and shorter than the time that passed by the pause.
TEST(SoundRecorder, PauseResumeKeepsTheSoundContinuous) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone:1000");
  TSoundRecorder r;
  r.Format = 0x400;  // 44100 Hz mono 16-bit
  const std::string wav = TestPath("rec.wav");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.StartRecordingAsWaveFile(wav));
  RecordUntil(r, 44 + 2 * 44100 * 3 / 10);
  r.Pause();
  EXPECT_TRUE(r.IsPaused());
  const int64_t paused = r.GetCurrentSize();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the length of the pause
  EXPECT_EQ(r.GetCurrentSize(), paused);
  r.Resume();
  EXPECT_FALSE(r.IsPaused());
  RecordUntil(r, paused + 2 * 44100 * 3 / 10);
  r.Pause();
  r.Resume();
  RecordUntil(r, r.GetCurrentSize() + 2 * 44100 / 10);
  r.Stop();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.GetErrorCode(), 0);

  EXPECT_EQ(Soxi(wav).substr(0, 11), "44100 1 16 ");
  std::vector<int16_t> s = Samples16Of(ReadFile(wav));
  ASSERT_GT(s.size(), 44100u * 7 / 10);
  size_t bad = 0, firstBad = 0;
  for (size_t n = 0; n < s.size(); ++n) {
    const double want = 0.5 * 32767 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / 44100);
    if (std::abs(s[n] - want) > 2 && bad++ == 0) firstBad = n;
  }
  EXPECT_EQ(bad, 0u) << "first break at sample " << firstBad << " of " << s.size();
  // The pause of 0.4 s was not recorded.
  EXPECT_LT(static_cast<double>(s.size()), (elapsed - 0.3) * 44100);
}

// Every path to an MP3 file: on the fly (codecs 1 and 2, with the format
// raised where the encoder wants it), and cached as WAVE then converted at
// Stop (codec 3 always, codecs 1 and 2 when asked).
TEST(SoundRecorder, MP3RecordingPaths) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone:800");
  struct Case {
    int codec;
    bool cache;
    int32_t flag;
    uint32_t pcmRate;
    uint16_t pcmBits;
    int mp3Rate;
  } cases[] = {
      {2, false, 0x40, 22050, 16, 22050},  // taken as it is
      {1, false, 0x10, 44100, 8, 44100},   // Shine: 22050 raised to 44100
      {1, false, 0x800, 44100, 16, 44100},
      {3, false, 0x10, 22050, 16, 22050},  // cached; 16 bits whatever the flag
      {2, true, 0x1, 11025, 16, 11025},
      {1, true, 0x10, 22050, 8, 44100},    // cached with the flag's bits, raised at Stop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("codec " + std::to_string(c.codec) + (c.cache ? " cached" : " on the fly"));
    const std::string mp3 = TestPath("rec.mp3");
    std::remove(mp3.c_str());
    const auto before = TempFolderEntries();
    TSoundRecorder r;
    r.Format = c.flag;
    ASSERT_TRUE(r.StartRecordingAsMP3File(mp3, c.codec, c.cache));
    EXPECT_EQ(r.PcmFormat().samplesPerSec, c.pcmRate);
    EXPECT_EQ(r.PcmFormat().bitsPerSample, c.pcmBits);
    const bool cached = c.cache || c.codec == 3;
    // A cached recording grows in the temporary folder, not in the target.
    EXPECT_EQ(FileExists(mp3), !cached);
    RecordUntil(r, cached ? 44 + r.PcmFormat().avgBytesPerSec : 4000);
    r.Stop();
    EXPECT_EQ(r.GetErrorCode(), 0) << r.GetErrorText();
    EXPECT_EQ(TempFolderEntries(), before);
    ASSERT_TRUE(FileExists(mp3));
    ExpectDecodesCleanly(mp3);
    EXPECT_EQ(Sh("ffprobe -v error -show_entries stream=sample_rate,channels -of default=nw=1 '" +
                 mp3 + "'"),
              "sample_rate=" + std::to_string(c.mp3Rate) +
                  "\nchannels=" + std::to_string(c.flag == 0x800 ? 2 : 1) + "\n");
    Sh("sox '" + mp3 + "' '" + TestPath("back.wav") + "'");
    EXPECT_NEAR(RoughFrequency(TestPath("back.wav")), 800, 40);
  }
}

// A conversion that fails at Stop reports error 9 and keeps the recording
// beside the MP3 name it was meant for.
TEST(SoundRecorder, FailedConversionKeepsTheRecording) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone:600");
  const std::string mp3 = TestPath("rec.mp3");
  ASSERT_EQ(mkdir(mp3.c_str(), 0700), 0);  // nothing can be renamed over a folder
  const std::string taken = mp3 + ".wav";
  ASSERT_TRUE(qx::test::WriteFile(taken, "someone else's"));
  const auto before = TempFolderEntries();
  TSoundRecorder r;
  ASSERT_TRUE(r.StartRecordingAsMP3File(mp3, 3, false));
  RecordUntil(r, 44 + 44100 / 2);
  r.Stop();
  EXPECT_EQ(r.GetErrorCode(), 9);
  EXPECT_EQ(r.GetErrorText(), "Failed converting wave to mp3");
  EXPECT_EQ(ReadFile(taken), "someone else's");
  const std::string kept = mp3 + ".1.wav";
  ASSERT_TRUE(FileExists(kept));
  EXPECT_EQ(Soxi(kept).substr(0, 11), "22050 1 16 ");
  EXPECT_NEAR(RoughFrequency(kept), 600, 20);
  EXPECT_EQ(TempFolderEntries(), before);
}

// A real server: a tone played into the null sink is found in the file
// recorded from its monitor, by its frequency; a server that dies during
// the recording ends it with error 1 and keeps what was recorded.
TEST(SoundRecorder, RecordsFromPulseAudio) {
  if (Which("pulseaudio").empty() || Which("paplay").empty()) GTEST_SKIP() << "no pulseaudio";
  ScopedEnv src("QX_AUDIO_CAPTURE", nullptr);
  PulseServer server;
  ASSERT_TRUE(server.Start());
  const std::string tone = TestPath("tone.wav");
  Sh("sox -n -r 48000 -c 2 -b 16 '" + tone + "' synth 1.5 sine 880 gain -6");

  for (int codec : {0, 2}) {
    SCOPED_TRACE(codec ? "MP3 on the fly" : "WAVE");
    TSoundRecorder r;
    ASSERT_EQ(r.GetErrorCode(), 0) << r.GetErrorText();
    r.Format = 0x800;
    const std::string out = TestPath(codec ? "rec.mp3" : "rec.wav");
    ASSERT_TRUE(codec ? r.StartRecordingAsMP3File(out, codec, false) : r.StartRecordingAsWaveFile(out));
    EXPECT_EQ(Sh("paplay --latency-msec=20 -d test_sink '" + tone + "' 2>&1"), "");
    RecordUntil(r, codec ? 8000 : 44 + 44100 * 4);
    r.Stop();
    EXPECT_EQ(r.GetErrorCode(), 0) << r.GetErrorText();
    const std::string wav = codec ? TestPath("back.wav") : out;
    if (codec) {
      ExpectDecodesCleanly(out);
      Sh("sox '" + out + "' '" + wav + "'");
    }
    EXPECT_NEAR(RoughFrequency(wav), 880, 40);
    EXPECT_GT(RmsAmplitude(wav), 0.05);
  }

  TSoundRecorder r;
  const std::string out = TestPath("cut.wav");
  ASSERT_TRUE(r.StartRecordingAsWaveFile(out));
  RecordUntil(r, 44 + 4410);
  server.Kill();
  auto t0 = std::chrono::steady_clock::now();
  r.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // A lost server is named as such, not as a missing device.
  EXPECT_EQ(r.GetErrorCode(), 11);
  EXPECT_EQ(r.GetErrorText(), "The sound capture stopped: Connection terminated");
  EXPECT_EQ(Soxi(out).substr(0, 10), "22050 1 16");
}

}  // namespace
}  // namespace qx::sound
