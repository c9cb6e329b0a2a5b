// The log viewer's reading beside grep and lnav, on one generated session
// file of about the given size (MB, default 100): the time until the
// viewer window has painted its first rows, the time of the whole read,
// two filters (on the type and on the text) with their counts beside
// grep -c, and peak memory, for each with the ratios.
// "viewer_bench find [rows]": Find from the first row to the text of row
// rows - 999 (default 700,000 rows of 165 bytes, 110 MB) through the Find
// dialog, beside grep -n for the same text, and the window's first rows for
// that file and for one of 100 rows.
// "viewer_bench dblclick [rows]" (needs an X display and xdotool): the
// Sessions window with a 100-row session and one of `rows` rows; each is
// double-clicked with xdotool three times, timed from the double click's
// arrival to the viewer's first painted rows. For the large one also: every
// row read, then Find from the first row to the text of row rows - 999
// through the Find dialog, beside grep -n for the same text in the same
// run, each with the longest time the window's event loop did not run
// (what a click, a repaint or Escape waited at most), and the load.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QPixmap>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/child.h"
#include "bench/support/ratio.h"
#include "journixserver/logview.h"
#include "journixserver/settings.h"
#include "journixserver/ui/logviewer.h"
#include "journixserver/ui/sessionsdlg.h"
#include <QHeaderView>
#include <QTreeWidget>
#include <QLineEdit>
#include <QRadioButton>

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

// A session of `rows` message rows of 165 bytes each (with CR LF).
long long WriteSession(const std::string& path, long rows, const std::string& app = "Editor") {
  std::ofstream f(path, std::ios::binary);
  f << "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000000\" errs=\"0000000000\" />\r\n"
       "<header app=\"" << app << "\" dir=\"/opt/app\" id=\"0x00001234\" start=\"13.12.2026 10:00:00.000000\" "
       "desc=\"bench\" tname=\"\" mname=\"\" pname=\"\" />\r\n"
       "<thread id=\"0x00000001\" name=\"MainThread\" />\r\n"
       "<module handle=\"0x00400000\" size=\"4096\" name=\"Editor\" dir=\"/opt/app\" />\r\n";
  char line[256];
  long long written = 0;
  for (long i = 0; i < rows; ++i) {
    const char* ty = i % 100 == 99 ? "error" : i % 10 == 9 ? "warning" : "info";
    int n = std::snprintf(line, sizeof line,
                          "<msg th=\"0x00000001\" md=\"0x00400000\" ty=\"%s\" ti=\"%ld:%02ld:%02ld.%06ld000\">"
                          "Painting frame %ld of the movie &amp; its cursor",
                          ty, i / 3600000000L, (i / 60000000L) % 60, (i / 1000000L) % 60, i % 1000000L, i);
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%*s</msg>\r\n", std::max(0, 165 - 8 - n), "");
    f.write(line, n);
    written += n;
  }
  f << "</logsession>\r\n";
  return written;
}

// The viewer window until its rows are painted: seconds.
double OpenAndPaint(QApplication& app, const std::string& path, jx::ui::TViewerDlg** keep = nullptr) {
  const auto t0 = Clock::now();
  auto* viewer = jx::ui::TViewerDlg::OpenSessionsViewer(nullptr, {path});
  if (!viewer) return -1;
  FirstPaint paint;
  viewer->List()->viewport()->installEventFilter(&paint);
  while (!paint.painted && Seconds(t0) < 120) app.processEvents(QEventLoop::AllEvents, 10);
  const double s = Seconds(t0);
  viewer->List()->viewport()->removeEventFilter(&paint);
  if (keep) {
    *keep = viewer;
  } else {
    viewer->done(0);
    delete viewer;
  }
  return s;
}

// The text of row rows - 999 (counted from 1) and grep -n for it.
struct FindTarget {
  long row = 0;  // counted from 0
  std::string text, grepOut;
  double grepS = 0, grepCpu = 0;
};
FindTarget GrepForRowNearTheEnd(long rows, const std::string& path) {
  FindTarget t;
  t.row = rows - 1000;
  t.text = "frame " + std::to_string(t.row) + " of";
  long rss = 0;
  RunPeer("grep -n '" + t.text + "' '" + path + "'", t.grepS, rss, &t.grepOut);
  t.grepCpu = g_peerCpu;
  return t;
}

int FindBench(long rows) {
  char dir[] = "/tmp/viewer_bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("HOME", dir, 1);
  setenv("XDG_CONFIG_HOME", dir, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string big = std::string(dir) + "/Big.txt", small = std::string(dir) + "/Small.txt";
  const double mb = static_cast<double>(WriteSession(big, rows)) / (1024.0 * 1024.0);
  WriteSession(small, 100);
  const FindTarget find = GrepForRowNearTheEnd(rows, big);
  const long target = find.row;
  const std::string& text = find.text;
  const double grepS = find.grepS, grepCpu = find.grepCpu;
  const std::string& grepOut = find.grepOut;

  int qargc = 1;
  char name[] = "viewer_bench";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  const double smallOpen = OpenAndPaint(app, small);
  jx::ui::TViewerDlg* viewer = nullptr;
  const double bigOpen = OpenAndPaint(app, big, &viewer);
  if (!viewer) return 1;
  // The rest of a large session is read after its first rows are shown.
  const auto loading = Clock::now();
  while (viewer->Loading() && Seconds(loading) < 120) app.processEvents(QEventLoop::AllEvents, 10);
  const double whole = Seconds(loading) + bigOpen;
  viewer->SelectRow(0);
  double findS = 0, findCpu = 0;
  {
    jx::ui::TFindDlg f(viewer);
    f.text->setText(QString::fromStdString(text));
    f.forward->setChecked(true);
    const double c0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    f.FindNext();
    while (f.Searching()) app.processEvents(QEventLoop::AllEvents, 5);
    findS = Seconds(t0);
    findCpu = CpuSeconds(RUSAGE_SELF) - c0;
    f.done(0);
  }
  const int found = viewer->SelectedRow();
  viewer->done(0);
  delete viewer;
  std::printf("file: %.1f MB, %ld rows; Find \"%s\" from row 1\n", mb, rows, text.c_str());
  std::printf("viewer Find: %.3f s, CPU %.3f s, row %d (%s)\n", findS, findCpu, found + 1,
              found == target ? "right" : "WRONG");
  std::printf("grep -n: %.3f s, CPU %.3f s, line %s\n", grepS, grepCpu,
              grepOut.substr(0, grepOut.find(':')).c_str());
  std::printf("Find / grep -n: %.1f x (goal at most 2 x)\n", findS / grepS);
  qx::bench::PrintRatio("log viewer Find from the first row to a row near the last", "grep -n", findS, grepS, 2);
  std::printf("viewer window, first rows painted: %.3f s (100 rows), %.3f s (%ld rows; all read after %.3f s)\n",
              smallOpen, bigOpen, rows, whole);
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return 0;
}

// Notes when a double click reaches a widget.
class DoubleClick : public QObject {
 public:
  Clock::time_point at{};
  bool seen = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonDblClick) {
      at = Clock::now();
      seen = true;
    }
    return false;
  }
};

// Notes the first paint of a viewer's list.
class ListPaint : public QObject {
 public:
  bool painted = false;
  Clock::time_point at{};
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!painted && e->type() == QEvent::Paint && o->parent() && o->parent()->objectName() == "1033" &&
        o->parent()->parent() && o->parent()->parent()->objectName() == "ViewerDlg") {
      painted = true;
      at = Clock::now();
    }
    return false;
  }
};

// The longest gap between turns of the event loop, from a 5 ms timer.
class LoopGaps {
 public:
  LoopGaps() {
    timer_.setInterval(5);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      worst_ = std::max(worst_, since_.nsecsElapsed() / 1e9);
      since_.restart();
    });
  }
  void Start() {
    worst_ = 0;
    since_.start();
    timer_.start();
  }
  // Seconds; the gap still open counts too.
  double Stop() {
    timer_.stop();
    return std::max(worst_, since_.nsecsElapsed() / 1e9);
  }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  double worst_ = 0;
};

double LoadAverage();

// VB_SHOT=<prefix>: the screen as a child takes it while the window reads
// or searches (<prefix>-<what>.png), to look at; 0 when not asked for.
pid_t ScreenShot(const char* what) {
  const char* prefix = getenv("VB_SHOT");
  if (!prefix) return 0;
  const std::string cmd = "import -window root '" + std::string(prefix) + "-" + what + ".png'";
  pid_t pid = 0;
  const char* args[] = {"sh", "-c", cmd.c_str(), nullptr};
  return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) == 0 ? pid : 0;
}

// The rest of a large session's first reading, then a Find to a row near
// its end, both from the window already open, beside grep -n.
void BigSessionRun(QApplication& app, jx::ui::TViewerDlg* viewer, Clock::time_point click, long rows,
                   const std::string& path) {
  LoopGaps gaps;
  gaps.Start();
  const pid_t shot = ScreenShot("reading");
  while (viewer->Loading() && Seconds(click) < 300) app.processEvents(QEventLoop::AllEvents, 5);
  const double readAll = Seconds(click), readGap = gaps.Stop();
  std::printf("  every row read %.3f s after the double click (%d rows); event loop waited at most %.3f s; "
              "load %.1f\n", readAll, viewer->List()->model()->rowCount(), readGap, LoadAverage());
  const FindTarget find = GrepForRowNearTheEnd(rows, path);
  const long target = find.row;
  const std::string& text = find.text;
  const double grepS = find.grepS;
  const std::string& grepOut = find.grepOut;
  viewer->SelectRow(0);
  jx::ui::TFindDlg f(viewer);
  f.show();
  f.text->setText(QString::fromStdString(text));
  f.forward->setChecked(true);
  gaps.Start();
  const auto t0 = Clock::now();
  f.FindNext();
  const pid_t findShot = ScreenShot("find");
  while (f.Searching() && Seconds(t0) < 300) app.processEvents(QEventLoop::AllEvents, 5);
  const double findS = Seconds(t0), findGap = gaps.Stop();
  for (pid_t p : {shot, findShot})
    if (p > 0) waitpid(p, nullptr, 0);
  const int found = viewer->SelectedRow();
  f.done(0);
  std::printf("  Find \"%s\" from row 1: %.3f s, row %d (%s); event loop waited at most %.3f s; "
              "grep -n %.3f s (line %s): %.2f x; load %.1f\n",
              text.c_str(), findS, found + 1, found == target ? "right" : "WRONG", findGap, grepS,
              grepOut.substr(0, grepOut.find(':')).c_str(), findS / grepS, LoadAverage());
}

double LoadAverage() {
  double l = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

int DoubleClickBench(long rows) {
  char dir[] = "/tmp/viewer_bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("HOME", dir, 1);
  setenv("XDG_CONFIG_HOME", dir, 1);
  setenv("QX_REGISTRY_ROOT", (std::string(dir) + "/registry").c_str(), 1);
  // Mail goes to a folder: the Sessions window's question for a mail
  // program starts no process, whose wait is not the viewer's.
  setenv("QX_MAIL_DROP", (std::string(dir) + "/mail").c_str(), 1);
  jx::InitCoreRegistryKeys(nullptr);
  const std::string root = jx::GetSessionDir();
  std::system(("mkdir -p '" + root + "Small' '" + root + "Big'").c_str());
  WriteSession(root + "Small/Session.txt", 100, "Small");
  WriteSession(root + "Big/Session.txt", rows, "Big");
  int qargc = 1;
  char name[] = "viewer_bench";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  jx::ui::TSessionsDlg d;
  d.show();
  const auto up = Clock::now();
  while (Seconds(up) < 2) app.processEvents(QEventLoop::AllEvents, 10);
  QTreeWidget* list = d.List();
  DoubleClick click;
  list->viewport()->installEventFilter(&click);
  for (const char* which : {"Small", "Big"}) {
    for (int run = 0; run < 3; ++run) {
      QTreeWidgetItem* item = nullptr;
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == which) item = list->topLevelItem(i);
      if (!item) {
        std::printf("no session row %s among %d\n", which, list->topLevelItemCount());
        return 1;
      }
      const QPoint at = list->viewport()->mapToGlobal(list->visualItemRect(item).center());
      click.seen = false;
      const std::string cmd = "xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                              " click --repeat 2 --delay 80 1";
      pid_t pid = 0;
      const char* args[] = {"sh", "-c", cmd.c_str(), nullptr};
      if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return 1;
      const auto t0 = Clock::now();
      jx::ui::TViewerDlg* viewer = nullptr;
      // Any viewer's rows: the viewer may open and paint within one turn of the loop.
      ListPaint paint;
      app.installEventFilter(&paint);
      while (Seconds(t0) < 60 && !paint.painted) app.processEvents(QEventLoop::AllEvents, 5);
      app.removeEventFilter(&paint);
      const auto open = jx::ui::TViewerDlg::OpenViewers();
      if (!open.empty()) viewer = open[0];
      const auto painted = paint.at;
      waitpid(pid, nullptr, 0);
      if (!viewer || !click.seen) {
        std::printf("the double click %s\n", viewer ? "was not seen" : "opened no viewer");
        return 1;
      }
      const double total = std::chrono::duration<double>(painted - click.at).count();
      std::printf("%s session (%s rows): double click to first rows painted %.3f s\n", which,
                  std::string(which) == "Small" ? "100" : std::to_string(rows).c_str(), total);
      if (std::string(which) == "Big") BigSessionRun(app, viewer, click.at, rows, root + "Big/Session.txt");
      viewer->done(0);
      delete viewer;
      const auto t1 = Clock::now();
      while (Seconds(t1) < 0.5) app.processEvents(QEventLoop::AllEvents, 10);
    }
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
  if (argc > 1 && std::string(argv[1]) == "dblclick") return DoubleClickBench(argc > 2 ? std::atol(argv[2]) : 700000);
  if (argc > 1 && std::string(argv[1]) == "find") return FindBench(argc > 2 ? std::atol(argv[2]) : 700000);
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
