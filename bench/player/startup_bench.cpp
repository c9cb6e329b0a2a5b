// Time from process start to the first frame on the screen, and the memory
// (RSS) then: quellix-player on the example (the recording the build copies
// to share/quellix/example.qxr) and on a 1080p movie of 100,000 actions, beside mpv showing the same first frame encoded losslessly
// (FFV1), in the same run on a private Xvfb. The screen is read through
// MIT-SHM every millisecond or so until the picture's top-left block is
// there (exact for ours; within a small tolerance for mpv, whose colour
// conversion may move a channel by one or two).
//
//   startup_bench [runs] [example.qxr]
//
// Each program starts in a fresh process for every run; the figures are
// min / median / max over the runs. The resident memory is read when the
// picture is on the screen, as a user meets it. For ours it is also given
// as the player's own mark "picture painted" reports it, a moment earlier,
// before the frame buffer and the key-frame cache start filling (the
// player runs with QX_STARTUP_TRACE set, its marks going to a file of
// their own); that figure is the program's, not the user's.
// With QX_STARTUP_TRACE set, the launch and the picture's arrival are
// printed on the clock of the player's own start-up marks.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child.h"
#include "bench/support/ratio.h"
#include "engine/format/qxrfile.h"
#include "engine/playback/zoplayer.h"
#include "platform/common/paths.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/x11/x_server.h"

// X11 last: its macros (Status, Bool) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

using namespace qx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kScreenW = 2560, kScreenH = 1600;
constexpr int kBlock = 16;

struct Shot {
  Display* dpy = nullptr;
  XImage* img = nullptr;
  XShmSegmentInfo shm{};
  bool Open(const std::string& display) {
    // A loaded server may not take the connection at once.
    for (int i = 0; i < 100 && !dpy; ++i) {
      dpy = XOpenDisplay(display.c_str());
      if (!dpy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!dpy) {
      std::fprintf(stderr, "no connection to %s\n", display.c_str());
      return false;
    }
    int scr = DefaultScreen(dpy);
    img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, nullptr, &shm, kScreenW,
                          kScreenH);
    if (!img) {
      std::fprintf(stderr, "no shared-memory image\n");
      return false;
    }
    shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    return true;
  }
  bool Grab() { return XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, 0, AllPlanes); }
  uint32_t Px(int x, int y) const {
    return *reinterpret_cast<const uint32_t*>(img->data + size_t(y) * img->bytes_per_line + size_t(x) * 4) & 0xFFFFFF;
  }
  ~Shot() {
    if (dpy) {
      XShmDetach(dpy, &shm);
      if (img) XDestroyImage(img);
      shmdt(shm.shmaddr);
      XCloseDisplay(dpy);
    }
  }
};

bool Near(uint32_t a, uint32_t b, int tol) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tol) return false;
  return true;
}

// Whether the picture's top-left block is on the screen.
bool Found(const Shot& s, const QImage& pic, int tol) {
  const uint32_t p0 = pic.pixel(0, 0) & 0xFFFFFF;
  for (int y = 0; y + kBlock <= kScreenH; ++y)
    for (int x = 0; x + kBlock <= kScreenW; ++x) {
      if (!Near(s.Px(x, y), p0, tol)) continue;
      bool ok = true;
      for (int k = 0; k < kBlock * kBlock && ok; k += 7)
        ok = Near(s.Px(x + k % kBlock, y + k / kBlock), pic.pixel(k % kBlock, k / kBlock) & 0xFFFFFF, tol);
      if (ok) return true;
    }
  return false;
}

double Ms(Clock::time_point t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

struct Result {
  double seconds = 0;
  long rssKb = 0;
  long paintedKb = -1;  // at the player's "picture painted" mark
};

// The resident memory at the first "picture painted" mark of a trace: the
// first picture of the movie on the panel, before the X server shows it.
// The ring and the key-frame cache start filling right after it, so the
// screen's reading, a moment later, counts their pictures too.
long PaintedKb(const std::string& traceFile) {
  std::ifstream f(traceFile);
  std::string line;
  while (std::getline(f, line)) {
    double ms = 0;
    long rss = 0;
    if (line.find("picture painted") != std::string::npos &&
        std::sscanf(line.c_str(), "startup %lf ms %ld kB", &ms, &rss) == 2)
      return rss;
  }
  return -1;
}

// Starts the program and waits until the picture is on the screen.
bool TimeToPicture(const std::vector<std::string>& argv, const std::string& display, const QImage& pic, int tol,
                   Result& r, const std::string& traceFile = "") {
  Shot shot;
  if (!shot.Open(display)) {
    std::fprintf(stderr, "cannot read the screen of %s\n", display.c_str());
    return false;
  }
  shot.Grab();
  if (Found(shot, pic, tol)) {
    std::fprintf(stderr, "the picture is on the screen before the program starts\n");
    return false;
  }
  // With QX_STARTUP_TRACE set the program prints its own marks on the same clock.
  const bool trace = std::getenv("QX_STARTUP_TRACE") != nullptr;
  const auto t0 = Clock::now();
  if (trace) std::fprintf(stderr, "startup %.3f ms launch %s\n", Ms(t0), argv[0].c_str());
  std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
  // The marks go to the file: the child's standard error is the file while it starts.
  int savedErr = -1;
  if (!traceFile.empty()) {
    std::fflush(stderr);
    const int fd = ::open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    savedErr = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
    if (!trace) env.push_back("QX_STARTUP_TRACE=1");
  }
  pid_t pid = process::Start(argv, {{}, env});
  if (savedErr >= 0) {
    ::dup2(savedErr, 2);
    ::close(savedErr);
  }
  if (pid <= 0) return false;
  bool ok = false;
  while (Clock::now() - t0 < std::chrono::seconds(60)) {
    if (!shot.Grab()) break;
    if (Found(shot, pic, tol)) {
      r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      r.rssKb = qx::bench::StatusKB("VmRSS", pid);
      if (trace) std::fprintf(stderr, "startup %.3f ms %ld kB on the screen\n", Ms(Clock::now()), r.rssKb);
      ok = true;
      break;
    }
    if (!process::IsAlive(pid)) break;
  }
  if (!ok) std::fprintf(stderr, "%s: no picture (%s)\n", argv[0].c_str(), process::IsAlive(pid) ? "time-out" : "ended");
  kill(pid, SIGTERM);
  if (!process::Wait(pid, 5000)) {
    kill(pid, SIGKILL);
    static_cast<void>(process::Wait(pid, 5000));  // reaped only
  }
  // Let the screen clear before the next run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (ok && !traceFile.empty()) r.paintedKb = PaintedKb(traceFile);
  return ok;
}

// The private X server; a failed run must not leave it behind.
qx::test::XServer g_xvfb;

void StopXvfb() { g_xvfb.Stop(); }

std::vector<Result> Runs(int runs, const std::function<bool(Result&)>& fn) {
  std::vector<Result> all;
  for (int i = 0; i < runs; ++i) {
    Result r;
    if (!fn(r)) {
      std::fprintf(stderr, "run failed\n");
      StopXvfb();
      std::exit(1);
    }
    all.push_back(r);
  }
  return all;
}

// min / median / max of one figure of the runs.
qx::bench::Spread SpreadOf(const std::vector<Result>& runs, const std::function<double(const Result&)>& figure) {
  std::vector<double> v;
  for (const Result& r : runs) v.push_back(figure(r));
  return qx::bench::SpreadOf(v);
}
using qx::bench::Text;

test::MovieBuilder BigMovie() {
  using namespace test;
  MovieBuilder b;
  const int w = 1920, h = 1080;
  b.Add(rec::MovieDescription(w, h));
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = (y / 40 % 2) ? 0xFFF0F0F0u : 0xFFFFFFFFu;
      if (x < 240) v = 0xFF203050u + uint32_t(y % 256);
      if ((x / 8 + y / 16) % 11 == 0 && x > 300) v = 0xFF000000u + uint32_t((x * 7) & 0xFF) * 0x010101u;
      img.px[size_t(h - 1 - y) * w + x] = v;
    }
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  uint32_t seed = 1;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i % 3 == 0) {
      Rec r = rec::Rectangle(seed & 0xFFFFFF, 20 + seed % 60, 10 + seed % 30, int(seed >> 8) % 1800, int(seed >> 16) % 1000);
      r.Delay(seed % 40);
      b.Add(r);
    } else {
      Rec r = rec::CursorPosition(int(seed >> 4) % w, int(seed >> 12) % h);
      r.Delay(seed % 20);
      b.Add(r);
    }
  }
  return b;
}

QImage FirstFrame(const std::string& movie, const std::string& dir) {
  std::string bdm = movie;
  if (engine::IsGzipFile(movie)) {
    bdm = dir + "/ref.bdm";
    if (!engine::DecompressQXRFile(movie, bdm)) return {};
  }
  engine::ZoPlayer p(nullptr, nullptr);
  bool seq = false;
  if (p.LoadMovie(bdm, dir + "/ref.tse", &seq) != 0) return {};
  p.SetFramesPerSec(25);
  p.SetCurrentFrame(0);
  bool changed = false;
  engine::ZoDrawPicture pic = p.GetDrawItem(changed);
  if (!pic.item) return {};
  const gdi::Image32& s = pic.item->surface;
  QImage img(s.width(), s.height(), QImage::Format_RGB32);
  for (int y = 0; y < s.height(); ++y) std::memcpy(img.scanLine(y), s.row(y), size_t(s.width()) * 4);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string dir = paths::PrivateTempDir();
  const std::string example = argc > 2 ? argv[2] : QX_EXAMPLE;

  // A player "already runs": the players measured show no splash window.
  auto running = kernel::NamedMutex::Create("Quellix Player Running");
  // A private X server.
  if (!g_xvfb.Start({.width = kScreenW, .height = kScreenH})) {
    std::fprintf(stderr, "no Xvfb: %s\n", g_xvfb.Error().c_str());
    return 1;
  }
  const std::string display = g_xvfb.Display();

  struct Movie {
    std::string name, file;
  };
  std::vector<Movie> movies;
  if (access(example.c_str(), R_OK) == 0) movies.push_back({"the example (" + example.substr(example.rfind('/') + 1) + ")", example});
  else std::fprintf(stderr, "no example at %s: skipped\n", example.c_str());
  const std::string big = dir + "/big.qxr";
  if (!BigMovie().WriteQXR(big)) {
    StopXvfb();
    return 1;
  }
  movies.push_back({"1920x1080, 100,000 actions", big});

  std::printf("%d runs each, min / median / max; load %.1f\n", runs, qx::bench::LoadAverage());
  std::printf("| movie | quellix-player | RSS with the picture on the screen | mpv --frames=1 (FFV1) "
              "| RSS with the picture on the screen | time ratio (medians) | RSS ratio (medians) "
              "| ours at its own \"picture painted\" mark |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Movie& m : movies) {
    const QImage pic = FirstFrame(m.file, dir);
    if (pic.isNull()) {
      std::fprintf(stderr, "no first frame of %s\n", m.file.c_str());
      StopXvfb();
      return 1;
    }
    const std::string png = dir + "/frame0.png", mkv = dir + "/frame0.mkv";
    pic.save(QString::fromStdString(png));
    pid_t ff = process::Start({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", png, "-c:v", "ffv1",
                               "-pix_fmt", "bgr0", mkv});
    if (ff <= 0 || process::Wait(ff, 120000).value_or(1) != 0) {
      StopXvfb();
      return 1;
    }
    const std::string traceFile = dir + "/trace.txt";
    const std::vector<Result> ours = Runs(
        runs, [&](Result& r) { return TimeToPicture({QX_PLAYER_EXE, m.file}, display, pic, 0, r, traceFile); });
    const std::vector<Result> peer = Runs(runs, [&](Result& r) {
      return TimeToPicture({"/usr/bin/mpv", "--no-config", "--frames=1", "--keep-open=yes", "--no-audio",
                            "--osc=no", "--geometry=+0+0", "--vo=x11", mkv},
                           display, pic, 3, r);
    });
    auto seconds = [](const Result& r) { return r.seconds; };
    auto rss = [](const Result& r) { return double(r.rssKb) / 1024; };
    auto painted = [](const Result& r) { return double(r.paintedKb) / 1024; };
    const double ratio = SpreadOf(ours, seconds).median / SpreadOf(peer, seconds).median;
    const double rssRatio = SpreadOf(ours, rss).median / SpreadOf(peer, rss).median;
    std::printf("| %s | %s s | %s MB | %s s | %s MB | %.2f | %.2f | %s MB |\n", m.name.c_str(),
                Text(SpreadOf(ours, seconds), "%.3f").c_str(), Text(SpreadOf(ours, rss), "%.0f").c_str(),
                Text(SpreadOf(peer, seconds), "%.3f").c_str(), Text(SpreadOf(peer, rss), "%.0f").c_str(), ratio,
                rssRatio, Text(SpreadOf(ours, painted), "%.0f").c_str());
    qx::bench::PrintRatio(("start-up to the first frame, " + m.name).c_str(), "mpv --frames=1",
                          SpreadOf(ours, seconds).median, SpreadOf(peer, seconds).median, 1.0);
    qx::bench::PrintRatio(("start-up memory (MB) with the picture on the screen, " + m.name).c_str(),
                          "mpv --frames=1", SpreadOf(ours, rss).median, SpreadOf(peer, rss).median, 0);
    std::fflush(stdout);
  }
  StopXvfb();
  return 0;
}
