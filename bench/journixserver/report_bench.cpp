// Two report steps beside their references, in the same run:
//  - ZipFilesToTemp of 20 MB of session files beside `zip -q -6` of the
//    same files (time and size ratios);
//  - GenerateMachineXML with 300 extra processes beside `ps -eo pid,comm`
//    plus reading every /proc/*/maps (time ratio; target: under 1 s).
//
// usage: report_bench [repeats, default 3]
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/must.h"
#include "journixserver/zocl.h"
#include "platform/process/process.h"

extern "C" const bool qx_log_client_at_first_call = true;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Gives the time from a to b in seconds as a double; callers pass the earlier point first, so the
// result is positive.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Session-file-like text: CR LF lines with changing numbers and words.
void MakeSessionFiles(const std::string& dir, int files, size_t bytesEach, std::vector<std::string>& out) {
  // A fixed seed makes every run write the same bytes, so the sizes of both zips can be compared
  // from one run to the next.
  std::mt19937 rng(42);
  const char* words[] = {"Enter", "Exit", "Painting frame", "Buffer refilled", "Opening movie", "Saved",
                         "Thread started", "Decoder ready", "Cache miss", "Key frame"};
  for (int f = 0; f < files; ++f) {
    const std::string p = dir + "/Session_" + std::to_string(f) + ".txt";
    std::ofstream o(p, std::ios::binary);
    size_t n = 0;
    char line[256];
    // The loop stops at the first line that reaches bytesEach, so each file ends up slightly
    // larger than asked, by less than one line.
    while (n < bytesEach) {
      int len = std::snprintf(line, sizeof line,
                              "<msg th=\"0x%04x\" md=\"quellix-player\" ty=\"info\" ti=\"%u.%06u\">%s %u</msg>\r\n",
                              static_cast<unsigned>(rng() % 16), static_cast<unsigned>(rng() % 100000),
                              static_cast<unsigned>(rng() % 1000000), words[rng() % 10],
                              static_cast<unsigned>(rng() % 5000));
      // Binary mode writes the CR LF endings as they are, with no conversion.
      o.write(line, len);
      n += static_cast<size_t>(len);
    }
    out.push_back(p);
  }
}

double RunZip(const std::vector<std::string>& files, const std::string& out) {
  // The old archive is removed because zip adds to an archive that already exists instead of
  // writing a new one.
  fs::remove(out);
  // The -j option stores bare file names without their folders.
  std::vector<std::string> argv{"zip", "-q", "-6", "-j", out};
  argv.insert(argv.end(), files.begin(), files.end());
  const auto t0 = Clock::now();
  const pid_t pid = qx::process::Start(argv);
  // A start that failed, a nonzero exit, or a wait that gave no status (value_or turns that into
  // 1) all count as a failed zip.
  qx::bench::Must(pid > 0 && qx::process::Wait(pid, -1).value_or(1) == 0, "zip");
  return Seconds(t0, Clock::now());
}

void ReadAllMaps() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    // Only entries whose names begin with a digit are process folders; entries such as cpuinfo are
    // skipped. A process that has ended gives a stream that reads nothing.
    if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    std::ifstream in(e.path() / "maps");
    std::string line;
    while (std::getline(in, line)) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A count that is missing, zero or not a number still runs once.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/reportbench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  setenv("TMPDIR", root.c_str(), 1);
  fs::create_directories(root + "/sessions");
  std::vector<std::string> files;
  // 20 files of 1 << 20 = 1,048,576 bytes each, about 20 MB in all.
  MakeSessionFiles(root + "/sessions", 20, 1 << 20, files);

  // Both times start high so the first min takes the first measurement; the best of the repeats is
  // kept, and the sizes come from the last repeat.
  double ours = 1e9, ref = 1e9;
  uintmax_t oursSize = 0, refSize = 0;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    const std::string z = ZoCL::ZipFilesToTemp("LogFiles.zip", files);
    ours = std::min(ours, Seconds(t0, Clock::now()));
    oursSize = fs::file_size(z);
    ref = std::min(ref, RunZip(files, root + "/ref.zip"));
    refSize = fs::file_size(root + "/ref.zip");
  }
  std::printf("ZipFilesToTemp 20 MB: %.3f s, %ju bytes; zip -q -6: %.3f s, %ju bytes; time ratio %.2f, size ratio %.3f\n",
              ours, oursSize, ref, refSize, ours / ref, double(oursSize) / double(refSize));

  std::vector<pid_t> sleepers;
  // Each `sleep 120` adds a process for both measures to walk, and it lasts longer than a few
  // repeats take.
  for (int i = 0; i < 300; ++i) sleepers.push_back(qx::process::Start({"sleep", "120"}));
  double gen = 1e9, refPs = 1e9;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    qx::bench::Must(ZoCL::GenerateMachineXML(root + "/pc.xml", "/usr/bin/true", "Bench"), "GenerateMachineXML");
    gen = std::min(gen, Seconds(t0, Clock::now()));
    const auto t1 = Clock::now();
    // The output goes to /dev/null so only the listing is measured; the shell's own start is
    // counted as part of the reference.
    const pid_t ps = qx::process::Start({"sh", "-c", "ps -eo pid,comm > /dev/null"});
    qx::bench::Must(ps > 0 && qx::process::Wait(ps, -1).value_or(1) == 0, "ps -eo pid,comm");
    ReadAllMaps();
    // The reference time covers ps and reading every maps file together.
    refPs = std::min(refPs, Seconds(t1, Clock::now()));
  }
  size_t processes = 0;
  {
    std::ifstream in(root + "/pc.xml");
    std::string line;
    // Counts the processes that the last generated pc.xml listed, one per line containing
    // "<Process ".
    while (std::getline(in, line))
      if (line.find("<Process ") != std::string::npos) ++processes;
  }
  for (pid_t p : sleepers) {
    kill(p, SIGTERM);
    // Reaped only; a sleeper ended by the signal is what was asked.
    static_cast<void>(qx::process::Wait(p, -1));
  }
  std::printf("GenerateMachineXML with 300 more processes (%zu listed): %.3f s (target < 1 s); ps -eo pid,comm + "
              "every /proc/*/maps: %.3f s; ratio %.2f\n",
              processes, gen, refPs, gen / refPs);
  fs::remove_all(root);
  return 0;
}
