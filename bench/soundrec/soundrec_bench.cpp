// 1. WAVE to MP3 with codec 3 (libmp3lame, 128 kbit/s CBR stereo, quality 3)
//    of a 10-minute 44.1 kHz stereo file, beside the lame command line with
//    the same settings.
// 2. CPU time per minute of recording MP3 on the fly (codec 2) from a
//    PulseAudio null sink's monitor, beside parecord | lame on the same
//    source. Needs sox, lame, pulseaudio, paplay, parecord.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/support/best_of.h"
#include "bench/support/child.h"
#include "engine/sound/soundconvert.h"
#include "engine/sound/soundplayer.h"
#include "engine/sound/soundrecorder.h"
#include "platform/process/process.h"

namespace {

using qx::bench::CpuSeconds;

// Set by main from mkdtemp before Encode and Record use it.
std::string dir;

// std::system returns the wait status, which is 0 only when the shell exited 0.
bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

void Encode() {
  const std::string in = dir + "/in.wav";
  // 600 s of pink noise plus a 440 Hz sine at 44.1 kHz stereo 16-bit; the bench stops if sox
  // fails.
  if (!Run("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 600 pinknoise sine 440 remix 1 2 vol 0.5"))
    std::exit(1);
  // The machine is shared: processor time is the steadier measure; wall
  // time is printed beside it.
  double oursCpu = 1e30, lameCpu = 1e30;
  // BestSeconds keeps the fastest wall time, while oursCpu keeps the lowest CPU separately, so the
  // two minima may come from different runs.
  double ours = qx::bench::BestSeconds(3, [&] {
    // RUSAGE_SELF sums all threads of this process, so encoder threads count too.
    double c0 = CpuSeconds(RUSAGE_SELF);
    bool ok = qx::sound::TSoundPlayer::ConvertWaveToMP3(in, dir + "/ours.mp3", qx::sound::kCodecLameLib);
    oursCpu = std::min(oursCpu, CpuSeconds(RUSAGE_SELF) - c0);
    return ok;
  });
  double lame = qx::bench::BestSeconds(3, [&] {
    // RUSAGE_CHILDREN grows only by children that have been waited for. std::system waits for the
    // shell, which waited for lame, so lame's CPU is in once Run returns.
    double c0 = CpuSeconds(RUSAGE_CHILDREN);
    bool ok = Run("lame --quiet -b 128 --cbr -q 3 -m s --strictly-enforce-ISO '" + in + "' '" +
                  dir + "/lame.mp3'");
    lameCpu = std::min(lameCpu, CpuSeconds(RUSAGE_CHILDREN) - c0);
    return ok;
  });
  std::printf("WAV->MP3 10 min 44.1 kHz stereo, 128 kbit/s CBR q3: CPU ours %.2f s, lame %.2f s, "
              "ratio %.2fx; wall ours %.2f s, lame %.2f s\n",
              oursCpu, lameCpu, oursCpu / lameCpu, ours, lame);
  // Zeroed, so a failed stat prints 0 bytes.
  struct stat a {}, b {};
  stat((dir + "/ours.mp3").c_str(), &a);
  stat((dir + "/lame.mp3").c_str(), &b);
  std::printf("  sizes: ours %lld bytes, lame %lld bytes\n", static_cast<long long>(a.st_size),
              static_cast<long long>(b.st_size));
}

// Starts a private 44.1 kHz daemon, makes its monitor the default source and plays 60 s of sound
// into the sink. It then compares the CPU of 20 s of recording by TSoundRecorder with that of
// parecord piped into lame.
void Record() {
  const std::string pulse = dir + "/pulse";
  mkdir(pulse.c_str(), 0700);
  mkdir((pulse + "/home").c_str(), 0700);
  qx::process::StartOptions o;
  // These variables go to the daemon only; this process gets PULSE_SERVER below.
  o.extraEnv = {"HOME=" + pulse + "/home", "XDG_RUNTIME_DIR=" + pulse, "PULSE_RUNTIME_PATH=" + pulse,
                "XDG_CONFIG_HOME=" + pulse + "/home/.config"};
  pid_t pa = qx::process::Start(
      {"/usr/bin/pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
       "--use-pid-file=no", "--log-target=file:" + pulse + "/log.txt",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + pulse + "/native",
       "--load=module-null-sink sink_name=test_sink rate=44100 channels=2", "--load=module-always-sink"},
      o);
  setenv("PULSE_SERVER", ("unix:" + pulse + "/native").c_str(), 1);
  // Up to 300 tries 20 ms apart, about 6 s.
  for (int i = 0; i < 300 && !Run("pactl info >/dev/null 2>&1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // With this default, the recorder and parecord, which is given no device, read the sink's
  // monitor.
  Run("pactl set-default-source test_sink.monitor");
  const std::string music = dir + "/music.wav";
  Run("sox -n -r 44100 -c 2 -b 16 '" + music + "' synth 60 pinknoise sine 440 remix 1 2 vol 0.5");
  // The 60 s of music outlasts both 20 s recordings together, so both capture sound and not
  // silence.
  pid_t player = qx::process::Start({"/usr/bin/paplay", "--latency-msec=20", "-d", "test_sink", music});
  const int seconds = 20;

  double c0 = CpuSeconds(RUSAGE_SELF);
  {
    qx::sound::TSoundRecorder r;
    r.Format = 0x800;
    if (!r.StartRecordingAsMP3File(dir + "/rec.mp3", qx::sound::kCodecLameFilter, false)) std::exit(1);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The recorder's destructor also runs before CPU is read again, so teardown is counted.
    r.Stop();
  }
  // Scaled to a minute: 0.5 s of CPU over 20 s gives 0.5 / 20 × 60 = 1.5 s.
  double ours = (CpuSeconds(RUSAGE_SELF) - c0) / seconds * 60;

  c0 = CpuSeconds(RUSAGE_CHILDREN);
  // timeout sends SIGINT to parecord after 20 s; lame then sees the end of its input and finishes
  // ref.mp3.
  Run("timeout -s INT " + std::to_string(seconds) +
      " parecord --latency-msec=20 --rate=44100 --channels=2 --format=s16le --raw | lame --quiet -r -s 44.1 "
      "--bitwidth 16 -b 128 --cbr -q 3 -m s - '" + dir + "/ref.mp3'");
  double ref = (CpuSeconds(RUSAGE_CHILDREN) - c0) / seconds * 60;
  std::printf("CPU per minute of MP3 recording (44.1 kHz stereo, 128 kbit/s): ours %.2f s, "
              "parecord | lame %.2f s, ratio %.2fx\n", ours, ref, ours / ref);
  // Reaped only: both were ended on purpose.
  kill(player, SIGTERM);
  static_cast<void>(qx::process::Wait(player, 5000));
  kill(pa, SIGTERM);
  static_cast<void>(qx::process::Wait(pa, 5000));
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/soundrec-bench-XXXXXX";
  // mkdtemp fills in tmpl in place; dir copies the result.
  if (!mkdtemp(tmpl)) return 1;
  dir = tmpl;
  Encode();
  Record();
  Run("rm -rf '" + dir + "'");
  return 0;
}
