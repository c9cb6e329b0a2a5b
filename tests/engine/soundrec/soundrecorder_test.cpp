// The sound recorder: the format table and error texts, the recording paths
// (WAVE, MP3 on the fly, WAVE converted at Stop) from the tone source, and
// recording from a real PulseAudio server with a null sink. Files are
// checked with soxi, sox, ffprobe and mpg123.
#include "engine/sound/soundrecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "tests/engine/sound/sound_fixtures.h"
#include "tests/engine/soundrec/soundrec_support.h"
#include "platform/audio/capture/capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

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

// Pause and resume leave out the paused time and nothing else: the file
// lasts as long as the recording ran less its pauses (bounded by the times
// the test took around each call), and the tone in it breaks only where
// the recording paused.
TEST(SoundRecorder, PauseResumeLeavesOutThePausedTime) {
  ScopedEnv src("QX_AUDIO_CAPTURE", "tone:1000");
  TSoundRecorder r;
  r.Format = 0x400;  // 44100 Hz mono 16-bit
  const std::string wav = TestPath("rec.wav");
  using Clock = std::chrono::steady_clock;
  auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double shortest = 0, longest = 0;  // the time recorded, at least and at most
  const auto startBefore = Clock::now();
  ASSERT_TRUE(r.StartRecordingAsWaveFile(wav));
  const auto startAfter = Clock::now();
  for (int pause = 0; pause < 2; ++pause) {
    RecordUntil(r, r.GetCurrentSize() + 2 * 44100 * 3 / 10);
    const auto pauseBefore = Clock::now();
    r.Pause();
    const auto pauseAfter = Clock::now();
    EXPECT_TRUE(r.IsPaused());
    const int64_t paused = r.GetCurrentSize();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the length of the pause
    EXPECT_EQ(r.GetCurrentSize(), paused);
    const auto resumeBefore = Clock::now();
    r.Resume();
    const auto resumeAfter = Clock::now();
    EXPECT_FALSE(r.IsPaused());
    shortest -= secs(resumeAfter - pauseBefore);
    longest -= secs(resumeBefore - pauseAfter);
  }
  RecordUntil(r, r.GetCurrentSize() + 2 * 44100 / 10);
  const auto stopBefore = Clock::now();
  r.Stop();
  const auto stopAfter = Clock::now();
  EXPECT_EQ(r.GetErrorCode(), 0);
  shortest += secs(stopBefore - startAfter);
  longest += secs(stopAfter - startBefore);

  EXPECT_EQ(Soxi(wav).substr(0, 11), "44100 1 16 ");
  std::vector<int16_t> s = Samples16Of(ReadFile(wav));
  const double seconds = static_cast<double>(s.size()) / 44100;
  EXPECT_GE(seconds, shortest - 0.005);
  EXPECT_LE(seconds, longest + 0.005);
  // A sine follows s[n] = 2 cos(w) s[n-1] - s[n-2]; count the places (at
  // least 10 samples apart) where it does not.
  const double c = 2 * std::cos(2 * M_PI * 1000.0 / 44100);
  int breaks = 0;
  size_t last = 0;
  for (size_t n = 2; n < s.size(); ++n) {
    if (std::abs(s[n] - (c * s[n - 1] - s[n - 2])) > 200 && (breaks == 0 || n > last + 10)) ++breaks;
    if (std::abs(s[n] - (c * s[n - 1] - s[n - 2])) > 200) last = n;
  }
  EXPECT_GE(s.size(), 44100u * 7 / 10);
  EXPECT_LE(breaks, 4) << "a pause and a resume break the tone at most once each";
}

// A device whose clock runs 0.1 % fast or slow against the recording's, and
// one that sends its first sound 1.3 s after the start (a slow server):
// after ten minutes (on a fake clock) each beep it made is still where it
// was captured, within a frame of the movie (40 ms), and the sound lasts
// from time zero to the stop. The source beeps at every whole second of the clock it
// is captured on; what the recorder writes must put beep n at n seconds.
class DriftingSource : public audio::CaptureStream {
 public:
  // Sound is captured from lateNs after the start until untilNs on the
  // clock.
  DriftingSource(test::FakeClock* clock, const audio::PcmFormat& f, double speed, int64_t lateNs, int64_t untilNs)
      : clock_(clock), f_(f), speed_(speed), start_(clock->NowNs()), until_(untilNs),
        made_(static_cast<int64_t>(static_cast<double>(lateNs) * f.rate * speed / 1e9)) {}
  int64_t Read(uint8_t* dst, size_t n, int timeoutMs, int64_t* firstNs) override {
    // 20 ms of the device's sound a read; the clock goes on by what that
    // lasts on the recording's clock.
    const int64_t frames = std::min<int64_t>(static_cast<int64_t>(n / 2), f_.rate / 50);
    const int64_t endNs = start_ + static_cast<int64_t>(static_cast<double>(made_ + frames) * 1e9 / (f_.rate * speed_));
    if (endNs > until_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 20)));
      return 0;
    }
    clock_->SleepUntilNs(endNs);
    if (firstNs) *firstNs = start_ + static_cast<int64_t>(static_cast<double>(made_) * 1e9 / (f_.rate * speed_));
    auto* out = reinterpret_cast<int16_t*>(dst);
    for (int64_t i = 0; i < frames; ++i, ++made_) {
      const double t = static_cast<double>(made_) / (f_.rate * speed_);  // when it is captured, in s
      const bool beep = t - std::floor(t) < 0.1;
      out[i] = beep ? static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * t)) : 0;
    }
    return frames * 2;
  }
  bool SetPaused(bool, int) override { return true; }
  std::string ErrorText() const override { return {}; }

 private:
  test::FakeClock* clock_;
  audio::PcmFormat f_;
  double speed_;
  int64_t start_, until_;
  int64_t made_;
};

TEST(SoundRecorder, DeviceStartingLateOrRunningApartIsPutInPlace) {
  struct Case {
    double speed;
    int64_t lateMs;
  } cases[] = {{1.001, 0}, {0.999, 0}, {1.0, 1300}};
  for (const Case& k : cases) {
    const double speed = k.speed;
    SCOPED_TRACE("device clock x " + std::to_string(speed) + ", first sound after " + std::to_string(k.lateMs) + " ms");
    test::FakeClock clock;
    test::ScopedClock useClock(&clock);
    clock.SetAutoAdvance(true);
    const int64_t end = clock.NowNs() + 600'000'000'000LL;
    audio::SetCaptureFactory([&](const audio::PcmFormat& f) {
      return std::make_unique<DriftingSource>(&clock, f, speed, k.lateMs * 1'000'000, end + 500'000'000);
    });
    const std::string wav = TestPath("drift.wav");
    {
      TSoundRecorder r;
      r.DeferTimeZero = true;
      ASSERT_TRUE(r.StartRecordingAsWaveFile(wav));
      r.SetTimeZero(end - 600'000'000'000LL);
      r.EndAt(end);  // the movie stops at ten minutes; its Stop comes later
      ASSERT_TRUE(qx::test::WaitUntil([&] { return clock.NowNs() >= end; }, 120000));
      r.Stop();
      EXPECT_EQ(r.GetErrorCode(), 0);
    }
    audio::SetCaptureFactory({});
    std::vector<int16_t> s = Samples16Of(ReadFile(wav));
    EXPECT_NEAR(static_cast<double>(s.size()) / 22050, 600.0, 0.04);
    // The onset of every beep: the first loud sample after a silence.
    std::vector<double> onsets;
    for (size_t n = 1; n < s.size(); ++n)
      if (std::abs(s[n]) > 1000 && (onsets.empty() || n / 22050.0 > onsets.back() + 0.5))
        onsets.push_back(n / 22050.0);
    ASSERT_GE(onsets.size(), 590u);
    EXPECT_NEAR(onsets.front(), k.lateMs ? 2.0 : 0.0, 0.040);
    double worst = 0;
    for (double t : onsets) worst = std::max(worst, std::fabs(t - std::round(t)));
    EXPECT_LT(worst, 0.040) << "the farthest beep from its second";
    std::printf("device clock x %.3f, late %lld ms: farthest beep %.1f ms from its place\n", speed,
                static_cast<long long>(k.lateMs), worst * 1000);
    EXPECT_LT(std::fabs(onsets.back() - std::round(onsets.back())), 0.040);
  }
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
