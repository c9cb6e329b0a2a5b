// Mixing four 10-minute WAV files with TWaveEditor::MixFiles beside
// `sox -m` of the same inputs, and indexing a one-hour CBR MP3 with
// TMP3Editor beside `ffprobe -count_packets` less ffprobe's own start
// (`ffprobe -version`). Inputs are made in a private
// temporary folder that is removed at the end. Each side runs three times;
// the best time counts.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/best_of.h"
#include "bench/support/ratio.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/waveeditor.h"

extern char** environ;

namespace {

using qx::sound::SoundMixItem;
using qx::sound::TMP3Editor;
using qx::sound::TWaveEditor;

// Runs a program (no shell); stdout to `out` when given.
bool RunProgram(std::vector<std::string> args, const char* out = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

using qx::bench::BestSeconds;

}  // namespace

int main() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-sound-bench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  auto path = [&](const std::string& n) { return dir + "/" + n; };

  // Four different 10-minute stereo tones.
  std::vector<std::string> inputs;
  const char* freqs[] = {"220", "330", "440", "550"};
  for (int i = 0; i < 4; ++i) {
    inputs.push_back(path("in" + std::to_string(i) + ".wav"));
    if (!RunProgram({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wavpcm",
                     inputs.back(), "synth", "600", "sine", freqs[i], "vol", "0.5"})) {
      std::fprintf(stderr, "sox could not make the inputs\n");
      return 1;
    }
  }
  const int32_t lengthMs = 600000;
  std::vector<SoundMixItem> items;
  for (auto& in : inputs) items.push_back({in, 0, 0, lengthMs, 100});
  const std::string ours = path("mix-ours.wav"), theirs = path("mix-sox.wav");
  double tOurs = BestSeconds(3, [&] {
    std::filesystem::remove(ours);
    return TWaveEditor::MixFiles(ours, items, 0, lengthMs);
  });
  double tSox = BestSeconds(3, [&] {
    // -D: no dither, as ours adds none; the same work sample for sample.
    std::vector<std::string> args = {"sox", "-D", "-m"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back(theirs);
    return RunProgram(args);
  });
  std::printf("mix 4 x 10 min 44.1 kHz stereo: MixFiles %.3f s, sox -D -m %.3f s, sox/ours %.2f\n",
              tOurs, tSox, tSox / tOurs);
  qx::bench::PrintRatio("mix 4 WAV files (MixFiles)", "sox -D -m", tOurs, tSox, 1.0);

  // One hour of 128 kbit/s CBR MP3: one minute encoded, then repeated.
  const std::string minute = path("minute.mp3"), hour = path("hour.mp3");
  if (!RunProgram({"sh", "-c", "sox -n -r 44100 -c 2 -t wav - synth 60 sine 440 | lame --quiet -b 128 --cbr - '" + minute + "'"}) ||
      !RunProgram({"ffmpeg", "-v", "error", "-y", "-stream_loop", "59", "-i", minute, "-c", "copy",
                   hour})) {
    std::fprintf(stderr, "could not make the MP3 input\n");
    return 1;
  }
  int32_t frames = 0;
  double tParse = BestSeconds(3, [&] {
    TMP3Editor ed(hour);
    return ed.IsLoaded() && ed.GetFrameCount(&frames);
  });
  // Counting packets walks the same frame headers without printing each.
  const std::string packets = path("packets.txt");
  double tProbe = BestSeconds(3, [&] {
    return RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0", "-show_entries",
                       "stream=nb_read_packets", "-of", "csv=p=0", hour},
                      packets.c_str());
  });
  // ffprobe's own start (libraries loaded, nothing read) is not indexing:
  // it is taken off its time.
  const std::string version = path("version.txt");
  double tStart = BestSeconds(3, [&] { return RunProgram({"ffprobe", "-version"}, version.c_str()); });
  const double tIndex = std::max(tProbe - tStart, 1e-6);
  std::printf("index 1 h CBR MP3 (%d frames): ParseFile %.4f s, ffprobe -count_packets %.3f s of which its start "
              "(ffprobe -version) %.3f s, indexing %.3f s; ffprobe's indexing/ours %.1f\n",
              frames, tParse, tProbe, tStart, tIndex, tIndex / tParse);
  qx::bench::PrintRatio("index a 1 h MP3 (TMP3Editor)", "ffprobe -count_packets less its start", tParse, tIndex,
                        1.0);

  std::filesystem::remove_all(dir);
  return 0;
}
