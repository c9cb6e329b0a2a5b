// Sound and pictures in step. The test paints a flash on its own Xvfb and
// starts a tone in its own PulseAudio null sink at the same moment, a few
// times before and after a pause, while the engine records the screen and
// the sink's monitor. Each flash is found in the movie's records, each
// tone's onset in the movie's sound (decoded as the player decodes it), and
// every pair must be as far apart in the movie as it was when it was made
// (a few ms, taken by the test), within a frame (40 ms).
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/audio/decoder.h"
#include "platform/timer/clock.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/audio/pulse_server.h"
#include "tests/support/x11/x_server.h"

// Last: its macros take names the movie format uses.
#include <X11/Xlib.h>

using namespace qx::test;
using qx::recorder::ZoCapturer;

namespace {

int64_t NowNs() { return qx::timer::RealClock().NowNs(); }

// Plays silence into the null sink without a break and, when asked, a
// 150 ms tone of 1000 Hz right after what is queued.
class TonePlayer {
 public:
  ~TonePlayer() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (s_) pa_simple_free(s_);
  }
  bool Open(std::string* why) {
    pa_sample_spec ss{PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr a{};
    a.maxlength = a.prebuf = a.fragsize = static_cast<uint32_t>(-1);
    a.tlength = static_cast<uint32_t>(pa_usec_to_bytes(30000, &ss));
    a.minreq = static_cast<uint32_t>(pa_usec_to_bytes(5000, &ss));
    int err = 0;
    s_ = pa_simple_new(nullptr, "sound-sync-test", PA_STREAM_PLAYBACK, "test_sink", "marks", &ss, nullptr, &a, &err);
    if (!s_) {
      *why = pa_strerror(err);
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  // Starts a tone; when its first sample is heard, on the monotonic clock.
  int64_t Beep() {
    std::unique_lock<std::mutex> l(mu_);
    onset_ = 0;
    asked_ = true;
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return onset_ != 0; });
    return onset_;
  }

 private:
  void Run() {
    std::vector<int16_t> block(240);  // 5 ms
    int toneLeft = 0;
    int64_t phase = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (stop_) return;
        if (asked_) {
          int err = 0;
          const pa_usec_t queued = pa_simple_get_latency(s_, &err);
          onset_ = NowNs() + static_cast<int64_t>(queued) * 1000;
          asked_ = false;
          toneLeft = 48000 * 15 / 100;
          phase = 0;
          cv_.notify_all();
        }
      }
      for (auto& v : block) {
        v = toneLeft > 0 ? static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * double(phase++) / 48000)) : 0;
        if (toneLeft > 0) --toneLeft;
      }
      int err = 0;
      if (pa_simple_write(s_, block.data(), block.size() * 2, &err) < 0) return;
    }
  }

  pa_simple* s_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false, asked_ = false;
  int64_t onset_ = 0;
};

// A window of its own at the top left, filled with one colour per flash.
class Flasher {
 public:
  ~Flasher() {
    if (gc_) XFreeGC(d_, gc_);
    if (d_) XCloseDisplay(d_);
  }
  bool Open(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return false;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x808080;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 160, 120, 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, w_);
    gc_ = XCreateGC(d_, w_, 0, nullptr);
    XSync(d_, False);
    return true;
  }
  // Fills the window with 0xRRGGBB; when the server had done it.
  int64_t Flash(uint32_t rgb) {
    XSetForeground(d_, gc_, rgb);
    XFillRectangle(d_, w_, gc_, 0, 0, 160, 120);
    XSync(d_, False);
    return NowNs();
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
  GC gc_ = nullptr;
};

uint32_t ColourRef(uint32_t rgb) { return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF); }

// The onsets (s) of the tones in 16-bit samples: the first loud sample
// after at least 0.3 s of quiet.
std::vector<double> Onsets(const std::vector<int16_t>& s, int rate, int channels) {
  std::vector<double> out;
  int64_t quiet = 0;
  for (size_t i = 0; i + channels <= s.size(); i += channels) {
    if (std::abs(s[i]) > 4000) {
      if (quiet >= rate * 3 / 10) out.push_back(double(i / channels) / rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

class SoundSync : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "pulseaudio", "pacat"})
      if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    unsetenv("QX_AUDIO_CAPTURE");
    ASSERT_TRUE(xvfb_.Start({.width = 640, .height = 480, .setDisplay = true})) << xvfb_.Error();
    setenv("QX_ZOCAP", "x11", 1);
    ASSERT_TRUE(pulse_.Start()) << "the test's sound server did not start";
    std::string why;
    ASSERT_TRUE(tone_.Open(&why)) << why;
    ASSERT_TRUE(flash_.Open(xvfb_.Display()));
  }

  XServer xvfb_;
  PulseServer pulse_;
  TonePlayer tone_;
  Flasher flash_;
};

TEST_F(SoundSync, FlashesAndTonesStayTogetherThroughAPause) {
  struct Case {
    const char* name;
    int32_t compression, codec;
    bool onTheFly;
  } cases[] = {{"WAV", 1, 1, false}, {"MP3 made at the stop", 2, 3, false}, {"MP3 on the fly", 2, 2, true}};
  constexpr int kMarks = 6, kPauseBefore = 3;
  const uint32_t colours[kMarks] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string movie = TestPath(std::string("sync-") + std::to_string(k.compression) + "-" +
                                       std::to_string(k.codec) + ".qxr");
    flash_.Flash(0x808080);
    ZoCapturer c;
    ASSERT_TRUE(c.Init());
    // How far each tone was heard after its flash when they were made.
    std::vector<double> madeMs(kMarks, 0);
    std::thread script([&] {
      auto onLoop = [&](std::function<void()> fn) {
        std::promise<void> done;
        c.Post([&] {
          fn();
          done.set_value();
        });
        done.get_future().wait_for(std::chrono::seconds(30));
      };
      WaitUntil([&] { return c.Started(); }, 60000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the movie runs
      for (int i = 0; i < kMarks; ++i) {
        if (i == kPauseBefore) {
          onLoop([&] { (void)c.Pause(); });  // the sync checked below tells a missed pause
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
          onLoop([&] { (void)c.Continue(); });
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const int64_t heard = tone_.Beep();
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(heard)));
        const int64_t shown = flash_.Flash(colours[i]);
        madeMs[i] = double(heard - shown) / 1e6;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      c.Post([&] { c.Stop(true); });
    });
    c.Start({.movieName = movie,
             .messagePump = [] {},
             .gzMode = "wb4f",
             .removeDuplicates = true,
             .recordSound = true,
             .soundFormat = 0x40,
             .soundCompression = k.compression,
             .mp3CodecId = k.codec,
             .onTheFlyEncoding = k.onTheFly});
    script.join();
    c.Done();
    ASSERT_EQ(c.LastError().Message(), "");

    MovieParts m = ReadMovie(movie);
    ASSERT_TRUE(m.ok) << m.why;
    std::vector<double> flashes(kMarks, -1);
    std::string sound;
    uint64_t t = 0;
    for (const auto& a : m.actions) {
      t += a.Delay() > 4000000000u ? 0 : a.Delay();
      if (a.Type() == qx::engine::kRectangle)
        for (int i = 0; i < kMarks; ++i)
          if (flashes[i] < 0 && U32(a.b, 40) == ColourRef(colours[i])) flashes[i] = double(t);
      if (a.Type() == qx::engine::kMainSoundTrack && uint64_t(U32(a.b, 40)) + U32(a.b, 48) <= m.bdm.size())
        sound = m.bdm.substr(U32(a.b, 40), U32(a.b, 48));
    }
    ASSERT_FALSE(sound.empty()) << "the movie has no sound";
    const std::string soundFile = movie + (k.compression == 1 ? ".wav" : ".mp3");
    ASSERT_TRUE(WriteFile(soundFile, sound));
    qx::Error err;
    auto dec = k.compression == 1 ? qx::audio::OpenWavDecoder(soundFile, &err) : qx::audio::OpenMp3Decoder(soundFile, &err);
    ASSERT_TRUE(dec) << err.Message();
    std::vector<int16_t> pcm;
    std::vector<int16_t> buf(4096 * dec->Channels());
    for (int64_t n; (n = dec->Read(buf.data(), 4096)) > 0;) pcm.insert(pcm.end(), buf.begin(), buf.begin() + n * dec->Channels());
    const std::vector<double> tones = Onsets(pcm, dec->Rate(), dec->Channels());
    ASSERT_EQ(tones.size(), size_t(kMarks)) << "tones found in the movie's sound";
    std::string seen;
    for (int i = 0; i < kMarks; ++i) {
      ASSERT_GE(flashes[i], 0) << "flash " << i << " is not in the movie";
      const double off = tones[i] * 1000 - flashes[i] - madeMs[i];
      seen += " " + std::to_string(std::lround(off));
      EXPECT_LE(std::fabs(off), 40) << "mark " << i << ": flash at " << flashes[i] << " ms, tone at " << tones[i] * 1000
                                     << " ms, made " << madeMs[i] << " ms apart";
    }
    std::printf("%s: tone against flash, ms:%s\n", k.name, seen.c_str());
  }
}

}  // namespace
