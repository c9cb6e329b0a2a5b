#pragma once
// Recordings for the capture engine's tests: a script for the scripted
// capture device, one recording run on this thread, and the movie file
// read back with zlib (not through the code under test), then loaded and
// rendered by the engine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/format/qxrfile.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/render/zoframerenderer.h"
#include "platform/gdi/image32.h"
#include "recorder/core/zocapturer.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::test {

inline uint32_t U32(const std::string& b, size_t off) {
  uint32_t v = 0;
  if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
  return v;
}
inline int64_t I64(const std::string& b, size_t off) {
  int64_t v = 0;
  if (off + 8 <= b.size()) std::memcpy(&v, b.data() + off, 8);
  return v;
}

// Inflates gzip members one after another; false on corrupt data.
inline bool Gunzip(const std::string& in, std::string& out) {
  out.clear();
  size_t pos = 0;
  while (pos < in.size()) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    z.avail_in = static_cast<uInt>(in.size() - pos);
    char buf[65536];
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        inflateEnd(&z);
        return false;
      }
      out.append(buf, sizeof buf - z.avail_out);
    } while (rc != Z_STREAM_END);
    pos = in.size() - z.avail_in;
    inflateEnd(&z);
  }
  return true;
}

struct Action {
  std::string b;
  int32_t Type() const { return static_cast<int32_t>(U32(b, 4)); }
  uint32_t Delay() const { return U32(b, 8); }
  int32_t Tag() const { return static_cast<int32_t>(U32(b, 16)); }
  int64_t Time() const { return I64(b, 24); }
  int32_t I(size_t off) const { return static_cast<int32_t>(U32(b, off)); }
};

// A movie file taken apart.
struct MovieParts {
  bool ok = false;
  std::string why;
  uint64_t length = 0;
  uint32_t bdmLength = 0, actionOffset = 0, actionLength = 0;
  std::string bdm, actionPart, actionStream;
  std::vector<Action> actions;
  uint64_t DelaySum() const {
    uint64_t s = 0;
    for (auto& a : actions) s += a.Delay() > 4000000000u ? 0 : a.Delay();
    return s;
  }
  std::vector<int32_t> Types(size_t from = 0) const {
    std::vector<int32_t> t;
    for (size_t i = from; i < actions.size(); ++i) t.push_back(actions[i].Type());
    return t;
  }
};

inline MovieParts ReadMovie(const std::string& file) {
  MovieParts m;
  std::string all = ReadFile(file);
  if (all.size() < 32 || all.compare(all.size() - 4, 4, "ELZO") != 0) {
    m.why = "no tail";
    return m;
  }
  std::string tail = all.substr(all.size() - 32);
  std::memcpy(&m.length, tail.data(), 8);
  m.bdmLength = U32(tail, 12);
  m.actionOffset = U32(tail, 20);
  m.actionLength = U32(tail, 24);
  if (tail.compare(8, 4, "MDZO") || tail.compare(16, 4, "BUSB") ||
      uint64_t(m.actionOffset) + m.actionLength + 32 != all.size()) {
    m.why = "tail does not fit the file";
    return m;
  }
  m.actionPart = all.substr(m.actionOffset, m.actionLength);
  if (!Gunzip(all.substr(0, m.actionOffset), m.bdm) || !Gunzip(m.actionPart, m.actionStream)) {
    m.why = "corrupt gzip";
    return m;
  }
  for (size_t p = 0; p + 8 <= m.actionStream.size();) {
    uint32_t n = U32(m.actionStream, p);
    if (n < 40 || p + n > m.actionStream.size()) {
      m.why = "bad record at " + std::to_string(p);
      return m;
    }
    m.actions.push_back({m.actionStream.substr(p, n)});
    p += n;
  }
  m.ok = true;
  return m;
}

// The engine's pictures of the movie's frames (no cursor), each as
// 0x00RRGGBB top-down rows, handed to `each` in order; false when the
// movie cannot be read or has no frame.
inline bool RenderFrames(const std::string& movie,
                         const std::function<void(int frame, int w, int h, const std::vector<uint32_t>& px)>& each,
                         bool lastOnly = false) {
  std::string bdm = movie + ".bdm";
  if (!engine::DecompressQXRFile(movie, bdm)) return false;
  engine::ZoMovie m;
  bool seq = false;
  if (m.LoadMovie(bdm, bdm + ".tse", &seq) != 0) return false;
  engine::ZoFrameManager frames(&m);
  frames.PrepareSequence();
  const int n = frames.GetNumFrames();
  if (n <= 0) return false;
  engine::ZoFrameRenderer renderer(&frames);
  gdi::Image32 s;
  std::vector<uint32_t> px;
  for (int i = lastOnly ? n - 1 : 0; i < n; ++i) {
    renderer.DrawFrame(s, nullptr, nullptr, nullptr, i, false);
    px.resize(size_t(s.width()) * s.height());
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x) px[size_t(y) * s.width() + x] = s.pixel(x, y) & 0xFFFFFFu;
    each(i, s.width(), s.height(), px);
  }
  return true;
}

// The engine's picture of the movie's last frame (no cursor), as
// 0x00RRGGBB top-down rows.
inline bool RenderLastFrame(const std::string& movie, int& w, int& h, std::vector<uint32_t>& px) {
  return RenderFrames(
      movie,
      [&](int, int fw, int fh, const std::vector<uint32_t>& p) {
        w = fw;
        h = fh;
        px = p;
      },
      true);
}

// Full-screen noise, each time painted white again, with pauses between:
// a megabyte within a few seconds, for rotations.
inline std::string NoiseScript(int times) {
  std::string s = "screen 640 480\n";
  for (int i = 0; i < times; ++i)
    s += "noise 0 0 640 480 " + std::to_string(i + 1) + "\ndraw 0 0 640 480 FFFFFF\nwait 300\n";
  return s;
}

// Ends the test program, saying what, when it is not dismissed within
// `seconds`: a recording that no longer pumps cannot be stopped any other way.
class HangGuard {
 public:
  HangGuard(std::string what, int seconds) : what_(std::move(what)), t_([this, seconds](std::stop_token st) {
    std::mutex m;
    std::unique_lock l(m);
    std::condition_variable_any cv;
    if (!cv.wait_for(l, st, std::chrono::seconds(seconds), [] { return false; }) && !st.stop_requested()) {
      std::fprintf(stderr, "%s\n", what_.c_str());
      std::abort();
    }
  }) {}

 private:
  std::string what_;
  std::jthread t_;
};

// Runs one recording of the scripted device. `during` is called from the
// recording's loop (again and again) once the driver runs, as the
// recorder's own stop key is, until it calls Stop; after 60 s the run
// stops by itself and the test fails.
struct ScriptRun {
  std::string movie = TestPath("movie.qxr");
  // Sets the recording's options before the device is attached.
  std::function<void(recorder::RecordingOptions&)> setup;
  std::function<void(recorder::ZoCapturer&)> during;
  // The device's screen just before the stop (top-down 0x00RRGGBB).
  int width = 0, height = 0;
  std::vector<uint32_t> screen;

  void Grab(recorder::ZoCapturer& c) {
    width = c.Device()->Width();
    height = c.Device()->Height();
    std::vector<uint32_t> up;
    ASSERT_TRUE(c.Device()->GrabScreen(0, 0, width, height, up));
    screen.resize(up.size());
    for (int y = 0; y < height; ++y)
      std::memcpy(&screen[size_t(y) * width], &up[size_t(height - 1 - y) * width], size_t(width) * 4);
  }

  bool Run(const std::string& script, bool* driverStarted = nullptr) {
    std::string file = TestPath("capture.script");
    WriteFile(file, script);
    setenv("QX_ZOCAP", ("script:" + file).c_str(), 1);
    recorder::ZoCapturer c;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const HangGuard guard("the recording ended neither by the test nor by its deadline", 120);
    bool started = false;
    recorder::RecordingOptions o{.movieName = movie,
                                 .messagePump =
                                     [&] {
                                       if (std::chrono::steady_clock::now() > deadline) {
                                         ADD_FAILURE() << "the recording did not stop";
                                         c.Stop(true);
                                         return;
                                       }
                                       if (c.Started() && started && during) during(c);
                                     },
                                 .gzMode = "wb4f",
                                 .removeDuplicates = true,
                                 .driverStarted = &started};
    if (setup) setup(o);
    if (qx::Error err; !c.Init(&err)) {
      ADD_FAILURE() << err.Message();
      return false;
    }
    c.Start(std::move(o));
    if (driverStarted) *driverStarted = started;
    c.Done();
    lastError = c.LastError().Message();
    return true;
  }
  std::string lastError;
};

// The environment of the recorder program started on a test's X server:
// real windows, no sound capture, capture device `zocap`, the mode given.
inline std::vector<std::string> RecorderProgramEnv(const std::string& display, const std::string& zocap,
                                                   const std::string& mode) {
  return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QX_AUDIO_CAPTURE=none",
          "QX_ZOCAP=" + zocap, "QX_RECORDER_MODE=" + mode, "ASAN_OPTIONS=detect_leaks=0"};
}

// Waits (pumping nothing) until the device has sent n records.
inline bool WaitRecords(recorder::ZoCapturer& c, uint64_t n) {
  return WaitUntil([&] { return c.Device()->RecordsWritten() >= n; });
}

// A small disk of its own (tmpfs, 2 MB unless said) at dir, unmounted when
// it goes; `why` says why none could be made.
struct SmallDisk {
  explicit SmallDisk(std::string d, const std::string& size = "2m") : dir(std::move(d)) {
    std::filesystem::create_directories(dir);
    mounted = RunCapture("mount -t tmpfs -o size=" + size + " tmpfs '" + dir + "' 2>&1", &why) == 0;
  }
  ~SmallDisk() {
    if (mounted) RunCapture("umount -l '" + dir + "'");
  }
  std::string dir, why;
  bool mounted = false;
};

}  // namespace qx::test
