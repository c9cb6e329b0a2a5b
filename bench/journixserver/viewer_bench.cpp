// The log viewer's reading beside grep and lnav, on one generated session
// file of about the given size (MB, default 100): the time until the
// viewer window has painted its first rows, the time of the whole read,
// two filters (on the type and on the text) with their counts beside
// grep -c, and peak memory, for each with the ratios.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/child.h"
#include "journixserver/logview.h"
#include "journixserver/ui/logviewer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

using qx::bench::CpuSeconds;

double g_peerCpu = 0;  // of the last peer

// Runs a shell command of the benchmark; its time, peak RSS (KB) and what
// it printed (first line).
bool RunPeer(const std::string& cmd, double& seconds, long& rssKb, std::string* out = nullptr) {
  char outPath[] = "/tmp/viewer_bench_out-XXXXXX";
  const int fd = mkstemp(outPath);
  if (fd < 0) return false;
  close(fd);
  const std::string full = cmd + " > '" + outPath + "'";
  const auto t0 = Clock::now();
  // Spawned, not forked: a forked copy would count our own pages.
  pid_t pid = 0;
  const char* args[] = {"sh", "-c", full.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return false;
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  seconds = Seconds(t0);
  rssKb = ru.ru_maxrss;
  g_peerCpu = CpuSeconds(ru);
  if (out) {
    std::ifstream f(outPath);
    std::getline(f, *out);
  }
  std::remove(outPath);
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

// Notes the first paint of the list's rows.
class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 100;
  // "--viewer-only": no peers, for profiling the viewer.
  const bool peers = !(argc > 2 && std::string(argv[2]) == "--viewer-only");
  char dir[] = "/tmp/viewer_bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  // The viewer keeps its place and widths in the registry: a private one.
  setenv("HOME", dir, 1);
  setenv("XDG_CONFIG_HOME", dir, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string path = std::string(dir) + "/Session.txt";
  const long long fileBytes = [&] {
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
      // One line in ten a warning, one in a hundred an error.
      const char* ty = i % 100 == 99 ? "error" : i % 10 == 9 ? "warning" : "info";
      const int n = std::snprintf(line, sizeof line,
                                  "<msg th=\"0x00000001\" md=\"0x00400000\" ty=\"%s\" ti=\"%ld:%02ld:%02ld.%06ld000\">"
                                  "Painting frame %ld of the movie &amp; its cursor</msg>\r\n",
                                  ty, i / 3600000000L, (i / 60000000L) % 60, (i / 1000000L) % 60, i % 1000000L, i);
      f.write(line, n);
      written += n;
    }
    f << "</logsession>\r\n";
    return written;
  }();
  const double fileMb = static_cast<double>(fileBytes) / (1024.0 * 1024.0);

  // The peers first: a child's peak memory figure starts from ours.
  double grepS = 0, lnavS = 0, grepErrS = 0, grepTextS = 0;
  long grepRss = 0, lnavRss = 0, rss = 0;
  std::string grepErr, grepText;
  const bool grep = peers && RunPeer("grep -c '<msg' '" + path + "'", grepS, grepRss);
  const double grepCpu = g_peerCpu;
  if (peers) {
    RunPeer("grep -c 'ty=\"error\"' '" + path + "'", grepErrS, rss, &grepErr);
    RunPeer("grep -ic 'frame 4242' '" + path + "'", grepTextS, rss, &grepText);
  }
  const bool lnav =
      peers && RunPeer("command -v lnav >/dev/null && TERM=dumb lnav -n '" + path + "' 2>&1", lnavS, lnavRss);

  int qargc = 1;
  char name[] = "viewer_bench";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  const long baseKb = std::max(0L, qx::bench::StatusKB("VmRSS"));

  // The window as Sessions > View opens it, until its rows are painted.
  const auto t0 = Clock::now();
  double firstRows = 0;
  size_t windowRows = 0;
  {
    auto* viewer = jx::ui::TViewerDlg::OpenSessionsViewer(nullptr, {path});
    if (!viewer) return 1;
    if (getenv("VB_DEBUG")) {
      rusage ru{};
      getrusage(RUSAGE_SELF, &ru);
      std::printf("opened after %.3f s; user %.3f sys %.3f (process totals)\n", Seconds(t0),
                  ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6);
    }
    FirstPaint paint;
    viewer->List()->viewport()->installEventFilter(&paint);
    while (!paint.painted && Seconds(t0) < 120) app.processEvents(QEventLoop::AllEvents, 10);
    firstRows = Seconds(t0);
    windowRows = viewer->Model().DisplayedRows();
    // VB_SHOT=<png>: the window as it first showed, to look at.
    if (const char* shot = getenv("VB_SHOT")) viewer->grab().save(shot);
    viewer->List()->viewport()->removeEventFilter(&paint);
    viewer->done(0);
    delete viewer;
  }

  // The model alone: the whole read, then the filters.
  const auto t1 = Clock::now();
  const double c1 = CpuSeconds(RUSAGE_SELF);
  jx::CLogViewList v({path});
  v.ReloadView();
  const double read = Seconds(t1), readCpu = CpuSeconds(RUSAGE_SELF) - c1;
  if (getenv("VB_DEBUG")) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("after read: user %.3f sys %.3f (process totals)\n", ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
                ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6);
  }
  const size_t rows = v.DisplayedRows();
  const std::string last = v.CellText(rows - 1, jx::kColText);
  const auto t2 = Clock::now();
  v.ApplyFilter({jx::kColType, false, jx::FilterOp::Equal, "error"});
  const double filterType = Seconds(t2);
  const size_t errors = v.DisplayedRows();
  const auto t3 = Clock::now();
  v.ApplyFilter({jx::kColText, false, jx::FilterOp::Contains, "frame 4242"});
  const double filterText = Seconds(t3);
  const size_t texts = v.DisplayedRows();

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double peakMb = self.ru_maxrss / 1024.0, growMb = (self.ru_maxrss - baseKb) / 1024.0;
  std::printf("file: %.1f MB, %zu rows (window %zu), last row \"%s\"\n", fileMb, rows, windowRows, last.c_str());
  std::printf("viewer window, first rows painted: %.3f s\n", firstRows);
  std::printf("viewer whole read: %.3f s, CPU %.3f s", read, readCpu);
  if (grep) std::printf(" (%.1f x grep -c's time, %.1f x its CPU)", read / grepS, readCpu / grepCpu);
  std::printf("\nviewer filter Type = error: %.3f s, %zu rows; grep -c 'ty=\"error\"': %.3f s, %s\n", filterType,
              errors, grepErrS, grepErr.c_str());
  std::printf("viewer filter Text contains \"frame 4242\": %.3f s, %zu rows; grep -ic: %.3f s, %s\n", filterText,
              texts, grepTextS, grepText.c_str());
  std::printf("viewer peak RSS %.1f MB, %.1f MB above the process before the viewer opened (%.2f x the file)\n",
              peakMb, growMb, growMb / fileMb);
  if (grep) std::printf("grep -c '<msg': %.3f s, CPU %.3f s, peak RSS %.1f MB\n", grepS, grepCpu, grepRss / 1024.0);
  if (lnav)
    std::printf("lnav -n: %.2f s, peak RSS %.1f MB; viewer read / lnav time %.3f\n", lnavS, lnavRss / 1024.0,
                read / lnavS);
  else
    std::printf("lnav: not installed\n");
  std::remove(path.c_str());
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return 0;
}
