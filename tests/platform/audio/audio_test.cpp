#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/capture/capture.h"
#include "platform/audio/decoder.h"
#include "platform/audio/playback.h"
#include "platform/timer/clock.h"
#include "tests/support/audio/pulse_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::audio {
namespace {

using qx::test::RunCapture;
using qx::test::TestPath;

std::string Sh(const std::string& cmd) {
  std::string out;
  EXPECT_EQ(RunCapture(cmd, &out), 0) << cmd << "\n" << out;
  return out;
}

// A sox tone: `seconds` of 440 Hz at `rate`, `channels`, written as `name`.
std::string Tone(const std::string& name, double seconds, int rate = 44100, int channels = 2,
                 const std::string& extra = "-b 16") {
  std::string path = TestPath(name);
  Sh("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + extra + " '" + path +
     "' synth " + std::to_string(seconds) + " sine 440");
  return path;
}

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// A PCM WAVE file written byte by byte, with a chunk before "fmt " and an
// odd-sized chunk between "fmt " and "data".
std::string HandWave(uint16_t ch, uint32_t rate, uint16_t bits, const std::string& data) {
  std::string fmt;
  Put16(fmt, 1);
  Put16(fmt, ch);
  Put32(fmt, rate);
  Put32(fmt, rate * ch * bits / 8);
  Put16(fmt, static_cast<uint16_t>(ch * bits / 8));
  Put16(fmt, bits);
  std::string body = "WAVE";
  body += "LIST";
  Put32(body, 4);
  body += "abcd";
  body += "fmt ";
  Put32(body, 16);
  body += fmt;
  body += "odd ";
  Put32(body, 3);
  body += std::string("xyz") + '\0';
  body += "data";
  Put32(body, static_cast<uint32_t>(data.size()));
  body += data;
  std::string s = "RIFF";
  Put32(s, static_cast<uint32_t>(body.size()));
  return s + body;
}

int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QX_AUDIO_OUTPUT", "null", 1); }
};

TEST_F(AudioTest, WavDecoderReadsPcmAndRefusesTheRest) {
  std::string d16;
  for (int16_t v : {100, -100, 32767, -32768, 5, 6}) Put16(d16, static_cast<uint16_t>(v));
  std::string p16 = TestPath("a16.wav");
  ASSERT_TRUE(qx::test::WriteFile(p16, HandWave(2, 8000, 16, d16)));
  qx::Error why;
  auto d = OpenWavDecoder(p16, &why);
  ASSERT_TRUE(d) << why.Message();
  EXPECT_EQ(d->Rate(), 8000);
  EXPECT_EQ(d->Channels(), 2);
  EXPECT_EQ(d->Frames(), 3);
  int16_t out[8] = {};
  ASSERT_TRUE(d->Seek(1));
  EXPECT_EQ(d->Read(out, 8), 2);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[3], 6);
  EXPECT_EQ(d->Read(out, 8), 0);

  std::string p8 = TestPath("a8.wav");
  ASSERT_TRUE(qx::test::WriteFile(p8, HandWave(1, 11025, 8, std::string("\x80\xff\x00", 3))));
  d = OpenWavDecoder(p8, &why);
  ASSERT_TRUE(d) << why.Message();
  ASSERT_EQ(d->Read(out, 8), 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127 << 8);
  EXPECT_EQ(out[2], -32768);

  // Floating point, a truncated header, not RIFF at all.
  std::string fl = Tone("float.wav", 0.2, 44100, 1, "-e floating-point -b 32");
  EXPECT_FALSE(OpenWavDecoder(fl, &why));
  EXPECT_EQ(why.Message(), "not PCM");
  ASSERT_TRUE(qx::test::WriteFile(TestPath("short.wav"), HandWave(1, 8000, 16, "").substr(0, 30)));
  EXPECT_FALSE(OpenWavDecoder(TestPath("short.wav"), &why));
  ASSERT_TRUE(qx::test::WriteFile(TestPath("text.wav"), "just some words, no sound\n"));
  EXPECT_FALSE(OpenWavDecoder(TestPath("text.wav"), &why));
}

TEST_F(AudioTest, Mp3AndFfmpegDecodersMatchSoxOnLengthAndSamples) {
  std::string wav = Tone("t.wav", 1.5, 22050, 2);
  Sh("lame --quiet -b 64 '" + wav + "' '" + TestPath("t.mp3") + "'");
  Sh("sox '" + wav + "' '" + TestPath("t.flac") + "'");
  qx::Error why;
  auto mp3 = OpenMp3Decoder(TestPath("t.mp3"), &why);
  ASSERT_TRUE(mp3) << why.Message();
  EXPECT_EQ(mp3->Rate(), 22050);
  EXPECT_EQ(mp3->Channels(), 2);
  // The encoder's padding aside, the length is the tone's.
  EXPECT_NEAR(mp3->Frames(), 33075, 1200);
  std::vector<int16_t> buf(4096 * 2);
  int64_t total = 0, n;
  while ((n = mp3->Read(buf.data(), 4096)) > 0) total += n;
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, mp3->Frames());
  EXPECT_FALSE(OpenMp3Decoder(TestPath("t.flac"), &why));

  // FLAC is lossless: after a seek FFmpeg hands out the WAV's own samples.
  auto any = OpenAnyDecoder(TestPath("t.flac"), &why);
  auto ref = OpenWavDecoder(wav, &why);
  ASSERT_TRUE(any && ref) << why.Message();
  EXPECT_EQ(any->Frames(), 33075);
  for (int64_t at : {0, 12345, 33000}) {
    ASSERT_TRUE(any->Seek(at));
    ASSERT_TRUE(ref->Seek(at));
    std::vector<int16_t> a(200 * 2), b(200 * 2);
    int64_t na = any->Read(a.data(), 200), nb = ref->Read(b.data(), 200);
    ASSERT_EQ(na, nb) << at;
    a.resize(static_cast<size_t>(na) * 2);
    b.resize(a.size());
    EXPECT_EQ(a, b) << "at frame " << at;
  }
  ASSERT_TRUE(qx::test::WriteFile(TestPath("text.bin"), std::string(5000, 'z')));
  EXPECT_FALSE(OpenAnyDecoder(TestPath("text.bin"), &why));
}

TEST_F(AudioTest, NullOutputFollowsTheClockExactly) {
  qx::test::FakeClock clock;
  timer::SetClock(&clock);
  qx::Error why;
  auto p = Playback::Open(Tone("t.wav", 3, 44100, 2), SourceKind::Wav, &why);
  ASSERT_TRUE(p) << why.Message();
  EXPECT_STREQ(p->OutputName(), "null");
  EXPECT_EQ(p->DurationMs(), 3000);
  EXPECT_EQ(p->PositionMs(), 0);
  clock.AdvanceMs(500);
  EXPECT_EQ(p->PositionMs(), 0) << "stopped";
  ASSERT_TRUE(p->Run());
  clock.AdvanceMs(250);
  EXPECT_EQ(p->PositionMs(), 250);
  ASSERT_TRUE(p->Pause());
  clock.AdvanceMs(400);
  EXPECT_EQ(p->PositionMs(), 250);
  ASSERT_TRUE(p->SetPositionMs(1000));
  EXPECT_EQ(p->PositionMs(), 1000);
  ASSERT_TRUE(p->Run());
  clock.AdvanceMs(120);
  EXPECT_EQ(p->PositionMs(), 1120);
  ASSERT_TRUE(p->SetStopPositionMs(1500));
  clock.AdvanceMs(1000);
  EXPECT_EQ(p->PositionMs(), 1500);
  EXPECT_EQ(p->State(), PlayState::Running);
  ASSERT_TRUE(p->Stop());
  EXPECT_EQ(p->State(), PlayState::Stopped);
  p.reset();
  timer::SetClock(nullptr);
}

// A fresh stream on an idle null sink waits for the sink's next wake-up
// (up to its 2 s block) before the sound moves: wait until it does.
bool WaitUntilMoving(Playback& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int64_t last = p.PositionMs();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t now = p.PositionMs();
    if (now - last >= 30) return true;
    last = now;
  }
  return false;
}

// A position read with the clock read just before and just after it: the
// true elapsed time lies between the two, however long the test thread was
// kept off the processor in between.
struct Reading {
  int64_t before, pos, after;
};
Reading Read(Playback& p) {
  Reading r;
  r.before = timer::NowMs();
  r.pos = p.PositionMs();
  r.after = timer::NowMs();
  return r;
}

// The position moved as far as the clock between two readings, within
// `slack` ms beyond what the readings' own brackets allow.
void ExpectMovedWithClock(const Reading& a, const Reading& b, int64_t slack, const std::string& what) {
  int64_t moved = b.pos - a.pos;
  EXPECT_GE(moved, b.before - a.after - slack) << what;
  EXPECT_LE(moved, b.after - a.before + slack) << what;
}

// Samples (clock, position) pairs while playing; the position moves with
// the clock within 20 ms.
void ExpectPositionFollowsClock(Playback& p) {
  ASSERT_TRUE(WaitUntilMoving(p)) << p.PositionMs();
  Reading first = Read(p);
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ExpectMovedWithClock(first, Read(p), 20, "sample " + std::to_string(i));
  }
}

TEST_F(AudioTest, NullOutputPositionFollowsTheRealClock) {
  qx::Error why;
  auto p = Playback::Open(Tone("t.wav", 5), SourceKind::Wav, &why);
  ASSERT_TRUE(p) << why.Message();
  ASSERT_TRUE(p->Run());
  ExpectPositionFollowsClock(*p);
}

TEST_F(AudioTest, WithoutAServerAutoFallsBackAndPulseFails) {
  // The test's runtime folder has no server in it.
  unsetenv("PULSE_SERVER");
  std::string wav = Tone("t.wav", 0.5);
  qx::Error why;
  setenv("QX_AUDIO_OUTPUT", "auto", 1);
  auto p = Playback::Open(wav, SourceKind::Wav, &why);
  ASSERT_TRUE(p) << why.Message();
  EXPECT_STREQ(p->OutputName(), "null");
  setenv("QX_AUDIO_OUTPUT", "pulse", 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Playback::Open(wav, SourceKind::Wav, &why));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

class PulseTest : public AudioTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << qx::test::ReadFile(TestPath("pulse/pulse.log"));
    setenv("QX_AUDIO_OUTPUT", "pulse", 1);
  }
  void TearDown() override { server_.Stop(); }
  qx::test::PulseServer server_;
};

TEST_F(PulseTest, PositionFollowsTheClockOnANullSink) {
  qx::Error why;
  auto p = Playback::Open(Tone("t.wav", 5), SourceKind::Wav, &why);
  ASSERT_TRUE(p) << why.Message();
  EXPECT_STREQ(p->OutputName(), "pulse");
  ASSERT_TRUE(p->Run());
  ExpectPositionFollowsClock(*p);
  // A seek while paused restarts the count from the new place.
  ASSERT_TRUE(p->Pause());
  ASSERT_TRUE(p->SetPositionMs(3000));
  EXPECT_EQ(p->PositionMs(), 3000);
  ASSERT_TRUE(p->Run());
  ExpectPositionFollowsClock(*p);
  EXPECT_GT(p->PositionMs(), 3000);
}

// A stream started a while after it was opened (as a movie's sound is when
// the user presses Play) starts from 0, never ahead of what was heard.
TEST_F(PulseTest, LateStartCountsFromTheStart) {
  qx::Error why;
  auto p = Playback::Open(Tone("t.wav", 4), SourceKind::Wav, &why);
  ASSERT_TRUE(p) << why.Message();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // opened, not yet started
  const int64_t start = timer::NowMs();
  ASSERT_TRUE(p->Run());
  ASSERT_TRUE(WaitUntilMoving(*p));
  const Reading r = Read(*p);
  EXPECT_LE(r.pos, r.after - start + 20);
  ExpectPositionFollowsClock(*p);
}

TEST_F(PulseTest, SeveralStreamsPlayAtOnce) {
  qx::Error why;
  std::string wav = Tone("t.wav", 4);
  Sh("lame --quiet '" + wav + "' '" + TestPath("t.mp3") + "'");
  auto a = Playback::Open(wav, SourceKind::Wav, &why);
  auto b = Playback::Open(TestPath("t.mp3"), SourceKind::Mp3, &why);
  auto c = Playback::Open(wav, SourceKind::Any, &why);
  ASSERT_TRUE(a && b && c) << why.Message();
  ASSERT_TRUE(a->Run() && b->Run() && c->Run());
  // The server lists three more streams beside the fixture's, none of them
  // corked, and all three move.
  std::string inputs = Sh("pactl list sink-inputs");
  EXPECT_EQ(CountOf(inputs, "Corked: no"), 4) << inputs;
  for (Playback* p : {a.get(), b.get(), c.get()}) EXPECT_TRUE(WaitUntilMoving(*p));
  Reading a0 = Read(*a), b0 = Read(*b), c0 = Read(*c);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ExpectMovedWithClock(a0, Read(*a), 40, "wav");
  ExpectMovedWithClock(b0, Read(*b), 40, "mp3");
  ExpectMovedWithClock(c0, Read(*c), 40, "any");
}

TEST_F(PulseTest, AServerThatGoesAwayEndsThePlayWithAnError) {
  qx::Error why;
  auto p = Playback::Open(Tone("t.wav", 5), SourceKind::Wav, &why);
  ASSERT_TRUE(p) << why.Message();
  ASSERT_TRUE(p->Run());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_.Kill();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!p->Failed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(p->Failed(&why));
  EXPECT_FALSE(why.Empty());
  EXPECT_EQ(p->State(), PlayState::Stopped);
  // Commands still answer at once; nothing waits for the lost server.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->Run(1000));
  EXPECT_TRUE(p->SetPositionMs(100, 1000));
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(AudioVolume, HundredthsOfADecibel) {
  EXPECT_EQ(GainOfVolume(0), 1.0);
  EXPECT_EQ(GainOfVolume(-10000), 0.0);
  EXPECT_NEAR(GainOfVolume(-2000), 0.1, 1e-12);
  EXPECT_NEAR(GainOfVolume(-600), 0.501, 0.001);
}

// A sound server that takes the connection and never answers holds the
// device question for the caller's whole wait, unless the caller stops it
// (as a window that closes does).
TEST(CaptureDevice, AStopEndsTheQuestionToAServerThatNeverAnswers) {
  unsetenv("QX_AUDIO_CAPTURE");
  qx::test::SilentPulseServer server;
  ASSERT_TRUE(server.Start());
  std::atomic<bool> done{false};
  bool found = true;
  qx::Error err;
  std::jthread probe([&](std::stop_token stop) {
    found = FindCaptureDevice(&err, 60000, stop);
    done = true;
  });
  ASSERT_TRUE(server.WaitAccepted(1, 20000));
  probe.request_stop();
  ASSERT_TRUE(qx::test::WaitUntil([&] { return done.load(); }, 20000));
  probe.join();
  EXPECT_FALSE(found);
  EXPECT_EQ(err.Message(), "cancelled");
  // The connection is given up, not left to the server.
  EXPECT_TRUE(qx::test::WaitUntil([&] { return server.Closed() == 1; }, 20000));

  // Stopped before it asks: no connection at all.
  std::stop_source stopped;
  stopped.request_stop();
  qx::Error early;
  EXPECT_FALSE(FindCaptureDevice(&early, 60000, stopped.get_token()));
  EXPECT_EQ(early.Message(), "cancelled");
  EXPECT_EQ(server.Accepted(), 1);
}

}  // namespace
}  // namespace qx::audio
