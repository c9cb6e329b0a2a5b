// The edges of a recording's sound. A tone that plays before Record is
// pressed is in the movie from its first moment, also in the part that
// follows a size-limit rotation (our own PulseAudio server, whose record
// streams start late as a desktop's do). A disk that fills during the
// recording keeps the sound recorded until then, whatever the sound
// settings, and no box holds the movie's end back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "engine/format/qxrfile.h"
#include "platform/ui/ui.h"
#include "tests/engine/soundrec/soundrec_support.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/audio/pulse_server.h"

extern char** environ;

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using recorder::RecordingOptions;
using recorder::ZoCapturer;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 22050;  // the recordings' format 0x40: 22050 Hz mono

// A program of the test, ended by its pid.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { End(); }
  // out: a pipe to read its standard output from (may be null).
  bool Start(std::vector<std::string> args, int* out = nullptr) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) {
      if (pipe2(fds, O_CLOEXEC) != 0) return false;
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
      close(fds[1]);
      *out = fds[0];
    }
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The sound of a movie's main track as 16-bit mono samples at kRate,
// decoded by ffmpeg; empty when the movie has none.
std::vector<int16_t> MainTrack(const std::string& movie, int32_t* format = nullptr) {
  MovieParts m = ReadMovie(movie);
  EXPECT_TRUE(m.ok) << movie << ": " << m.why;
  std::string sound;
  for (const auto& a : m.actions)
    if (a.Type() == engine::kMainSoundTrack && uint64_t(a.I(40)) + a.I(48) <= m.bdm.size()) {
      sound = m.bdm.substr(a.I(40), a.I(48));
      if (format) *format = a.I(44);
    }
  if (sound.empty()) return {};
  const std::string in = movie + ".track", out = movie + ".raw";
  EXPECT_TRUE(WriteFile(in, sound));
  EXPECT_EQ(RunCapture("ffmpeg -v error -y -i '" + in + "' -ac 1 -ar " + std::to_string(kRate) + " -f s16le '" + out + "'"),
            0);
  const std::string raw = ReadFile(out);
  if (raw.size() < 2) return {};
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

double Dbfs(int peak) { return 20 * std::log10(std::max(peak, 1) / 32768.0); }

// The peak of each window of ms milliseconds, in dBFS.
std::vector<double> WindowPeaks(const std::vector<int16_t>& s, int ms) {
  const size_t n = size_t(kRate) * ms / 1000;
  std::vector<double> peaks;
  for (size_t i = 0; i + n <= s.size(); i += n) {
    int p = 0;
    for (size_t j = i; j < i + n; ++j) p = std::max(p, std::abs(int(s[j])));
    peaks.push_back(Dbfs(p));
  }
  return peaks;
}

// Where the first 10 ms window above -40 dBFS starts, in ms; -1 when none.
int FirstSoundMs(const std::vector<int16_t>& s) {
  const std::vector<double> w = WindowPeaks(s, 10);
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i] > -40) return int(i) * 10;
  return -1;
}

struct SoundCase {
  const char* name;
  int32_t compression, codec;
  bool onTheFly;
};
const SoundCase kSoundCases[] = {
    {"WAV", 1, 1, false}, {"MP3 made at the stop", 2, 3, false}, {"MP3 on the fly", 2, 2, true}};

void SetSound(RecordingOptions& o, const SoundCase& k) {
  o.recordSound = true;
  o.soundFormat = 0x40;
  o.soundCompression = k.compression;
  o.mp3CodecId = k.codec;
  o.onTheFlyEncoding = k.onTheFly;
}

// How long parec waits on the server until its first sound, in ms.
int ParecFirstSoundMs() {
  Child parec;
  int out = -1;
  const auto t0 = Clock::now();
  if (!parec.Start({"parec", "--raw", "--latency-msec=20", "-d", "test_sink.monitor"}, &out)) return -1;
  pollfd p{out, POLLIN, 0};
  int ms = -1;
  char b;
  if (poll(&p, 1, 10000) == 1 && read(out, &b, 1) == 1)
    ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  close(out);
  return ms;
}

TEST(SoundEdges, ToneBeforeTheStartIsHeardFromTheFirstMoment) {
  for (const char* p : {"pulseaudio", "pactl", "paplay", "parec", "sox", "ffmpeg"})
    if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
  sound::testing::ScopedEnv src("QX_AUDIO_CAPTURE", nullptr);
  PulseServer pulse;
  // The sink renders in the large blocks the tone's default latency asks
  // for: a new record stream waits for the next one, as on a desktop.
  ASSERT_TRUE(pulse.Start(false)) << "the test's sound server did not start";
  const std::string tone = TestPath("tone.wav");
  ASSERT_EQ(RunCapture("sox -n -r 48000 -c 1 -b 16 '" + tone + "' synth 20 sine 1000 gain -6"), 0);
  // Plays the tone from now on, once the server has its stream.
  auto play = [&](Child& player) {
    ASSERT_TRUE(player.Start({"paplay", "-d", "test_sink", tone}));
    ASSERT_TRUE(WaitUntil([] {
      std::string o;
      return RunCapture("pactl list short sink-inputs", &o) == 0 && std::count(o.begin(), o.end(), '\n') >= 1;
    }, 20000));
  };
  std::string figures;
  {
    Child player;
    play(player);
    figures = "parec's first sound after " + std::to_string(ParecFirstSoundMs()) + " ms;";
  }

  for (bool rotate : {false, true})
    for (const SoundCase& k : kSoundCases) {
      SCOPED_TRACE(std::string(k.name) + (rotate ? ", after a rotation" : ""));
      Child player;
      play(player);
      ScriptRun run;
      run.movie = TestPath(std::string("first-") + std::to_string(k.codec) + (rotate ? "-r" : "") + ".qxr");
      run.setup = [&](RecordingOptions& o) {
        SetSound(o, k);
        o.redrawDelay = 0;  // nothing gives the server time before the first picture
        o.limitTo = rotate;
        o.limit = 1;  // MB
      };
      // Stopped 1.5 s after the start, or after the last rotation.
      Clock::time_point from{};
      int rotations = 0;
      run.during = [&](ZoCapturer& c) {
        if (rotate && c.Rotations() == 0) return;
        if (from == Clock::time_point{} || c.Rotations() != rotations) from = Clock::now();
        rotations = c.Rotations();
        if (Clock::now() - from > std::chrono::milliseconds(1500)) c.Stop(true);
      };
      // Noise fills a megabyte within a few seconds, then the screen rests.
      ASSERT_TRUE(run.Run(NoiseScript(rotate ? 4 : 0)));
      ASSERT_EQ(run.lastError, "");
      std::vector<std::string> parts = {run.movie};
      if (rotate) parts.push_back(TestPath(fs::path(run.movie).stem().string() + "_prev.qxr"));
      for (const std::string& part : parts) {
        const std::vector<int16_t> s = MainTrack(part);
        ASSERT_FALSE(s.empty()) << part << " has no sound";
        const int first = FirstSoundMs(s);
        EXPECT_GE(first, 0) << part << ": the tone is not in the sound";
        EXPECT_LT(first, 300) << part << ": the tone starts late";
        figures += " " + std::string(k.name) + (part == run.movie ? "" : " (first part)") + (rotate ? " rotated" : "") +
                   " " + std::to_string(first) + " ms;";
      }
    }
  std::printf("%s\n", figures.c_str());
}

// The disk fills while a tone is recorded. Where the sound is written as a
// WAVE file (WAV, MP3 made at the stop) the sound fills it, with the
// screen nearly still: its write fails first, and the pictures' next. An
// MP3 made on the fly writes little: a busy screen fills the disk. The
// movie that is kept holds the tone until the failure, in the format asked
// for or as the WAVE file recorded; no box names a temporary file, and
// boxes come only once the movie is finished.
TEST(SoundEdges, FullDiskKeepsTheSoundRecordedSoFar) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  sound::testing::ScopedEnv src("QX_AUDIO_CAPTURE", "tone");
  std::string busy = "screen 320 240\n", still = "screen 320 240\n";
  for (int i = 0; i < 2000; ++i) {
    busy += "noise 0 0 160 120 " + std::to_string(i + 1) + "\nwait 40\n";
    still += "noise 0 0 4 4 " + std::to_string(i + 1) + "\nwait 40\n";
  }
  int n = 0;
  for (const char* size : {"4m", "16m"})
    for (const SoundCase& k : kSoundCases) {
      SCOPED_TRACE(std::string(size) + ", " + k.name);
      const SmallDisk disk(TestPath("full" + std::to_string(++n)), size);
      if (!disk.mounted) GTEST_SKIP() << "no small disk can be made here: " << disk.why;
      const bool soundFills = !k.onTheFly;
      ScriptRun run;
      run.movie = disk.dir + "/movie.qxr";
      run.setup = [&](RecordingOptions& o) {
        SetSound(o, k);
        o.soundFormat = 0x800;  // 44.1 kHz stereo: 176 kB/s
      };
      // Once recording, the disk keeps a megabyte free: six seconds of sound.
      bool filled = !soundFills;
      run.during = [&](ZoCapturer&) {
        if (filled) return;
        filled = true;
        const uint64_t free = fs::space(disk.dir).available;
        if (free > (1u << 20)) {
          ASSERT_TRUE(WriteFile(disk.dir + "/filler", std::string(free - (1u << 20), 'x')));
        }
      };
      std::vector<std::string> texts;
      bool finishedFirst = true;
      auto old = ui::SetMessageBoxHandler([&](const ui::MessageBoxRequest& r) {
        texts.push_back(r.text);
        engine::QXRTail tail;
        finishedFirst = finishedFirst && engine::ReadQXRTail(run.movie, tail);
        return ui::Answer::Ok;
      });
      const bool ran = run.Run(soundFills ? still : busy);
      ui::SetMessageBoxHandler(old);
      ASSERT_TRUE(ran);
      ASSERT_NE(run.lastError, "") << "the disk did not fill";
      EXPECT_TRUE(finishedFirst) << "a box was shown before the movie was finished";
      MovieParts m = ReadMovie(run.movie);
      ASSERT_TRUE(m.ok) << m.why;
      int32_t format = 0;
      const std::vector<int16_t> s = MainTrack(run.movie, &format);
      ASSERT_FALSE(s.empty()) << "the movie has no sound; boxes: " << ::testing::PrintToString(texts);
      // The movie's own box says the disk is full; one for the sound, when
      // its write failed first, says what the movie keeps.
      for (const std::string& t : texts) {
        EXPECT_EQ(t.find(".wav"), std::string::npos) << t;
        EXPECT_EQ(t.find(".snd"), std::string::npos) << t;
        if (t.find("sound") != std::string::npos) {
          EXPECT_EQ(t, "The sound could not be recorded to the end (the disk is full): the movie keeps the sound "
                       "recorded until then.");
        }
      }
      // Every 100 ms holds the tone, from the first on, up to the last whole one.
      const std::vector<double> w = WindowPeaks(s, 100);
      ASSERT_GE(w.size(), 5u) << "the sound lasts " << s.size() * 1000 / kRate << " ms";
      int silent = 0;
      for (size_t i = 1; i < w.size(); ++i) silent += w[i] <= -30;
      EXPECT_EQ(silent, 0) << "windows without the tone, of " << w.size();
      // The sound lasts until the failure: the megabyte left (nearly six
      // seconds), or until the pictures filled the disk.
      const int64_t soundMs = int64_t(s.size()) * 1000 / kRate;
      if (soundFills) EXPECT_GE(soundMs, 5000);
      else EXPECT_GE(soundMs + 1000, int64_t(m.length)) << "sound " << soundMs << " ms, movie " << m.length << " ms";
      std::printf("%s, %s: movie %llu ms, sound %zu ms (format %d)\n", size, k.name,
                  static_cast<unsigned long long>(m.length), s.size() * 1000 / kRate, format);
      EXPECT_FALSE(fs::exists(run.movie + ".wav"));
      EXPECT_FALSE(fs::exists(run.movie + ".snd"));
    }
}

}  // namespace
}  // namespace qx::test
