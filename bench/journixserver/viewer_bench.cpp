// The log viewer's reading beside grep and lnav: one session file of about
// the given size (MB, default 100) is read until its last row can be shown;
// time and peak memory are printed for each, with the ratios.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "journixserver/logview.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs a shell command of the benchmark; its time and peak RSS (KB).
bool RunPeer(const std::string& cmd, double& seconds, long& rssKb) {
  const auto t0 = std::chrono::steady_clock::now();
  // Spawned, not forked: a forked copy would count our own pages.
  pid_t pid = 0;
  const char* args[] = {"sh", "-c", cmd.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return false;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  seconds = Seconds(t0);
  rssKb = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 100;
  char dir[] = "/tmp/viewer_bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/Session.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000000\" errs=\"0000000000\" />\r\n"
         "<header app=\"Editor\" dir=\"/opt/app\" id=\"0x00001234\" start=\"13.12.2026 10:00:00.000000\" "
         "desc=\"bench\" tname=\"\" mname=\"\" pname=\"\" />\r\n"
         "<thread id=\"0x00000001\" name=\"MainThread\" />\r\n"
         "<module handle=\"0x00400000\" size=\"4096\" name=\"Editor\" dir=\"/opt/app\" />\r\n";
    char line[256];
    const long long target = mb * 1024LL * 1024LL;
    long long written = 0;
    for (long i = 0; written < target; ++i) {
      const int n = std::snprintf(line, sizeof line,
                                  "<msg th=\"0x00000001\" md=\"0x00400000\" ty=\"info\" ti=\"%ld:%02ld:%02ld.%06ld000\">"
                                  "Painting frame %ld of the movie &amp; its cursor</msg>\r\n",
                                  i / 3600000000L, (i / 60000000L) % 60, (i / 1000000L) % 60, i % 1000000L, i);
      f.write(line, n);
      written += n;
    }
    f << "</logsession>\r\n";
  }
  // The peers first: a child's peak memory figure starts from ours.
  double grepS = 0, lnavS = 0;
  long grepRss = 0, lnavRss = 0;
  const bool grep = RunPeer("grep -c '<msg' '" + path + "' >/dev/null", grepS, grepRss);
  const bool lnav = RunPeer("command -v lnav >/dev/null && TERM=dumb lnav -n '" + path + "' >/dev/null 2>&1", lnavS, lnavRss);
  const auto t0 = std::chrono::steady_clock::now();
  size_t rows = 0;
  std::string last;
  {
    jx::CLogViewList v({path});
    v.ReloadView();
    rows = v.DisplayedRows();
    last = v.CellText(rows - 1, jx::kColText);
  }
  const double ours = Seconds(t0);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("file: %ld MB, %zu rows, last row \"%s\"\n", mb, rows, last.c_str());
  std::printf("viewer: %.2f s, peak RSS %.1f MB (%.2f x the file)\n", ours, self.ru_maxrss / 1024.0,
              self.ru_maxrss / 1024.0 / static_cast<double>(mb));
  if (grep) std::printf("grep -c: %.2f s, peak RSS %.1f MB; viewer/grep time %.1f\n", grepS, grepRss / 1024.0, ours / grepS);
  if (lnav)
    std::printf("lnav -n: %.2f s, peak RSS %.1f MB; viewer/lnav time %.2f\n", lnavS, lnavRss / 1024.0, ours / lnavS);
  else
    std::printf("lnav: not installed\n");
  std::remove(path.c_str());
  rmdir(dir);
  return 0;
}
