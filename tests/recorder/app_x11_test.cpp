// The recorder as a real program on its own Xvfb with a tray host: the
// command line, the single instance, the player's messages and the record
// hot key, recording from the scripted capture device.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>
#include <zlib.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/format/actions.h"
#include "engine/sound/soundconvert.h"
#include "platform/input/hotkey.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"
#include "recorder/app/mainform.h"
#include "recorder/app/options.h"
#include "recorder/app/recmain.h"
#include "recorder/core/recovery.h"
#include "tests/recorder/randr_wait.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/recorder/quiet_recorder.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"
// Last: the session library defines Status and Bool (both int) as macros.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#undef Status
#undef Bool

namespace qx::recorder {
namespace {

using test::ReadFile;
using test::RunCapture;
using test::TestPath;

// One offscreen QApplication for the in-process start-ups.
[[maybe_unused]] ::testing::Environment* const g_app =
    test::AddQtApp({.name = "recorder_app_x11_tests", .serveSynchronize = false});

// What a gzip member that is still being written (no end yet) gives so far.
std::string InflatedOnDisk(const std::string& file) {
  std::string in = ReadFile(file), out;
  if (in.empty()) return out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_SYNC_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  return out;
}

// Complete records of an action stream that is still being written;
// *dataEnd: how far into the movie's data part their pictures reach.
size_t RecordsOnDisk(const std::string& tsc, uint64_t* dataEnd = nullptr) {
  const std::string out = InflatedOnDisk(tsc);
  size_t n = 0;
  if (dataEnd) *dataEnd = 0;
  for (size_t p = 0; p + 8 <= out.size(); ++n) {
    const uint32_t size = test::U32(out, p);
    if (size < 40 || p + size > out.size()) break;
    if (dataEnd && test::U32(out, p + 4) == 3 && size >= 60)  // a picture: its data offset and size
      *dataEnd = std::max<uint64_t>(*dataEnd, uint64_t(test::U32(out, p + 52)) + test::U32(out, p + 56));
    p += size;
  }
  return n;
}

std::string RegistryFiles() {
  reg::Key k;
  std::string files;
  if (reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, false) == reg::Status::Ok) k.GetString("Files", files);
  return files;
}

// Without a usable X display the program says why and ends with an error
// status (instead of aborting inside Qt).
TEST(RecorderStart, NoXDisplayIsSaid) {
  struct Case {
    const char* env;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"env -u DISPLAY -u WAYLAND_DISPLAY", "No X display could be opened: DISPLAY is not set."},
      {"env -u WAYLAND_DISPLAY DISPLAY=:987", "No X display could be opened: \":987\"."},
      {"env -u DISPLAY WAYLAND_DISPLAY=wayland-7",
       "This is a Wayland session without an X server. Recording needs an X11 session (or XWayland, which records "
       "only X programs)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    std::string out;
    RunCapture(std::string(c.env) + " QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 '" QX_RECORDER_EXE
                                    "' 2>&1; echo rc=$?",
               &out);
    EXPECT_EQ(out, "Quellix Recorder: " + c.out + "\nrc=1\n");
  }
}

// An X server without DAMAGE: the start fails with the capture's message
// and, on a line of its own, the missing extension. (Xvfb without XFIXES
// aborts once a client leaves, which would end this program's X
// connections too; the capture's own test names that one.)
TEST(RecorderStart, MissingExtensionIsNamed) {
  for (const std::string ext : {"DAMAGE"}) {
    SCOPED_TRACE(ext);
    test::XServer x({.width = 640, .height = 480, .noReset = true, .withoutExtensions = {ext}, .setDisplay = true});
    ASSERT_TRUE(x.Ok()) << x.Error();
    setenv("QX_AUDIO_CAPTURE", "none", 1);
    setenv("QX_RECORDER_MODE", "support", 1);
    unsetenv("QX_ZOCAP");
    RecorderOptions o;
    o.ShowTrayReminder = false;
    o.RecordFileName = TestPath("movies/Untitled.qxr");
    ASSERT_TRUE(StoreToRegistry(o, nullptr));
    {
      test::MessageCapture boxes;
      TMainForm f;
      // What is on the screen beside the box: no "Please wait..." banner.
      std::vector<bool> banner;
      ui::SetMessageBoxHandler([&](const ui::MessageBoxRequest& r) {
        banner.push_back(f.InitialisingForm()->isVisible());
        EXPECT_EQ(r.text, "Can't get display settings.\nThe X server has no " + ext + " extension.");
        EXPECT_EQ(r.caption, "Error");
        return ui::Answer::Ok;
      });
      f.FMovieFileName = TestPath("movies/ext.qxr");
      f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
      EXPECT_EQ(banner, std::vector<bool>{false});
      EXPECT_FALSE(f.FRecording);
      // Nor an empty movie file.
      EXPECT_FALSE(std::filesystem::exists(f.FMovieFileName));
    }
  }
}

// "-r" tells a script that nothing was recorded: after the box that says
// why, the program ends with status 1.
TEST(RecorderStart, RecordingThatCannotStartEndsWithFailure) {
  test::XServer x({.width = 640, .height = 480, .noReset = true, .withoutExtensions = {"DAMAGE"}});
  ASSERT_TRUE(x.Ok()) << x.Error();
  RecorderOptions o;
  o.ShowTrayReminder = false;
  o.RecordFileName = TestPath("movies/Untitled.qxr");
  ASSERT_TRUE(StoreToRegistry(o, nullptr));
  const pid_t p = process::Start({QX_RECORDER_EXE, "-r"}, {{}, test::RecorderProgramEnv(x.Display(), "x11", "support")});
  ASSERT_GT(p, 0);
  std::optional<int> status;
  // The box is answered as a user does, again until it has taken the key.
  test::WaitUntil([&] {
    const auto boxes = test::FindWindows(x.Display(), {.name = "^Error$", .onlyVisible = true});
    if (!boxes.empty()) x.Run("xdotool windowfocus --sync " + boxes[0].Id() + " key Return");
    status = process::Wait(p, 500);
    return status.has_value();
  }, 60000);
  if (!status) kill(p, SIGKILL);
  EXPECT_EQ(status, std::optional<int>(1));
  EXPECT_FALSE(std::filesystem::exists(TestPath("movies/Untitled.qxr")));
}

// A session manager of the test's own, over libSM's XSMP: the program
// started with Address() in SESSION_MANAGER registers with it, and
// EndSession() does what a logout does: every client is asked to save
// itself for a shutdown, and once it is done, to die.
class SessionManager {
 public:
  ~SessionManager() {
    if (thread_.joinable()) {
      stop_ = true;
      Wake();
      thread_.join();
    }
    for (IceConn c : conns_) IceCloseConnection(c);
    if (listen_) IceFreeListenObjs(count_, listen_);
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }
  bool Start() {
    // A client that goes away is an error to the library, which would
    // end this program: here it only closes that connection.
    IceSetIOErrorHandler([](IceConn) {});
    char error[256] = "";
    if (!SmsInitialize("qx-test", "1", &SessionManager::NewClient, this, &Allow, sizeof error, error) ||
        !IceListenForConnections(&count_, &listen_, sizeof error, error) || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      return false;
    for (int i = 0; i < count_; ++i) IceSetHostBasedAuthProc(listen_[i], &Allow);
    // Only the local socket is handed out.
    char* ids = IceComposeNetworkIdList(count_, listen_);
    for (std::string all = ids; !all.empty();) {
      const std::string id = all.substr(0, all.find(','));
      all = all.find(',') == std::string::npos ? "" : all.substr(all.find(',') + 1);
      if (id.rfind("local/", 0) == 0) address_ = id;
    }
    free(ids);
    thread_ = std::thread([this] { Run(); });
    return !address_.empty();
  }
  const std::string& Address() const { return address_; }
  int Registered() const { return registered_.load(); }
  void EndSession() {
    end_ = true;
    Wake();
  }
  // A save of the session that goes on (a checkpoint): no client dies.
  void Checkpoint() {
    checkpoint_ = true;
    Wake();
  }
  int Saved() const { return saved_.load(); }

 private:
  static int Allow(char*) { return True; }
  static int NewClient(SmsConn, SmPointer data, unsigned long* mask, SmsCallbacks* cb, char**) {
    std::memset(cb, 0, sizeof *cb);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    cb->register_client.callback = [](SmsConn c, SmPointer d, char*) -> int {
      char* id = SmsGenerateClientID(c);
      SmsRegisterClientReply(c, id);
      free(id);
      auto* self = static_cast<SessionManager*>(d);
      self->clients_.push_back(c);
      ++self->registered_;
      return 1;
    };
    cb->register_client.manager_data = data;
    cb->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
    cb->interact_done.callback = [](SmsConn, SmPointer, int) {};
    cb->save_yourself_request.callback = [](SmsConn, SmPointer, int, int, int, int, int) {};
    cb->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); };
    cb->save_yourself_done.callback = [](SmsConn c, SmPointer d, int) {
      auto* self = static_cast<SessionManager*>(d);
      ++self->saved_;
      if (self->ending_) SmsDie(c);
      else SmsSaveComplete(c);
    };
    cb->save_yourself_done.manager_data = data;
    cb->close_connection.callback = [](SmsConn c, SmPointer d, int n, char** reasons) {
      auto* self = static_cast<SessionManager*>(d);
      self->clients_.erase(std::remove(self->clients_.begin(), self->clients_.end(), c), self->clients_.end());
      SmFreeReasons(n, reasons);
      SmsCleanUp(c);
    };
    cb->close_connection.manager_data = data;
    cb->set_properties.callback = [](SmsConn, SmPointer, int n, SmProp** props) {
      for (int i = 0; i < n; ++i) SmFreeProperty(props[i]);
      free(props);
    };
    cb->delete_properties.callback = [](SmsConn, SmPointer, int n, char** names) {
      for (int i = 0; i < n; ++i) free(names[i]);
      free(names);
    };
    cb->get_properties.callback = [](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); };
    return 1;
  }
  void Wake() {
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
  }
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
      for (int i = 0; i < count_; ++i) fds.push_back({IceGetListenConnectionNumber(listen_[i]), POLLIN, 0});
      for (IceConn c : conns_) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char b[16];
        while (read(wake_[0], b, sizeof b) > 0) {
        }
        if (checkpoint_.exchange(false))
          for (SmsConn c : clients_) SmsSaveYourself(c, SmSaveLocal, False, SmInteractStyleNone, False);
        if (end_.exchange(false)) {
          ending_ = true;
          for (SmsConn c : clients_) SmsSaveYourself(c, SmSaveBoth, True, SmInteractStyleAny, False);
        }
      }
      for (int i = 0; i < count_; ++i)
        if (fds[1 + i].revents) {
          IceAcceptStatus st;
          IceConn c = IceAcceptConnection(listen_[i], &st);
          if (!c) continue;
          IceConnectStatus cs;
          while ((cs = IceConnectionStatus(c)) == IceConnectPending)
            if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) break;
          if (IceConnectionStatus(c) == IceConnectAccepted) conns_.push_back(c);
          else IceCloseConnection(c);
        }
      std::vector<IceConn> gone;
      for (size_t i = 0; i < fds.size() - 1 - count_; ++i)
        if (fds[1 + count_ + i].revents && IceProcessMessages(conns_[i], nullptr, nullptr) != IceProcessMessagesSuccess)
          gone.push_back(conns_[i]);
      for (IceConn c : gone) {
        conns_.erase(std::remove(conns_.begin(), conns_.end(), c), conns_.end());
        IceSetShutdownNegotiation(c, False);
        IceCloseConnection(c);
      }
    }
  }

  int count_ = 0;
  IceListenObj* listen_ = nullptr;
  int wake_[2] = {-1, -1};
  std::string address_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, end_{false}, checkpoint_{false};
  std::atomic<int> registered_{0}, saved_{0};
  bool ending_ = false;  // session manager's thread
  // session manager's thread
  std::vector<IceConn> conns_;
  std::vector<SmsConn> clients_;
};

// A test picture that keeps changing for 20 s.
std::string ChangingPictureScript() {
  std::string script = "screen 320 240\n";
  for (int i = 0; i < 400; ++i) script += "noise 0 0 160 120 " + std::to_string(i + 1) + "\nwait 50\n";
  return script;
}

class RecorderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Start({.width = 800, .height = 600, .noReset = true, .trayHost = true})) << x_.Error();
    display_ = x_.Display();
    // Holding the player's mutex skips the splash.
    player_ = kernel::NamedMutex::Create("Quellix Player Running");
    test::StoreQuietRecorderOptions({.plainWallpaper = true});
    test::WriteFile(TestPath("capture.script"),
                    "screen 320 240\ndraw 0 0 320 240 FFFFFF\nwait 100\nfill 10 10 60 60 FF0000\n");
  }
  void TearDown() override {
    for (pid_t p : pids_)
      if (process::IsAlive(p)) {
        kill(p, SIGKILL);
        (void)process::Wait(p, 10000);  // reaps the killed child
      }
    x_.Stop();
  }
  int X(const std::string& cmd, std::string* out = nullptr) { return x_.Run(cmd, out); }
  // Whether the recorder's icon sits in the tray host.
  bool Docked() {
    std::string out;
    X("xwininfo -root -tree", &out);
    // The lines under the tray host's panel, indented deeper than it.
    size_t pos = out.find("\"panel\"");
    if (pos == std::string::npos) return false;
    const size_t lineStart = out.rfind('\n', pos) + 1;
    const size_t depth = out.find_first_not_of(' ', lineStart) - lineStart;
    for (pos = out.find('\n', pos); pos != std::string::npos && pos + 1 < out.size(); pos = out.find('\n', pos + 1)) {
      const std::string line = out.substr(pos + 1, out.find('\n', pos + 1) - pos - 1);
      const size_t indent = line.find_first_not_of(' ');
      if (indent == std::string::npos) continue;
      if (indent <= depth) break;
      if (line.find("quellix-recorder") != std::string::npos) return true;
    }
    return false;
  }
  // The visible windows of a title (an extended regular expression).
  std::vector<test::FoundWindow> Shown(const std::string& title) {
    return test::FindWindows(display_, {.name = title, .onlyVisible = true});
  }
  // The controls window ("Recording '<movie>'"); "" when there is none.
  std::string ControlsWindow() {
    const auto w = test::FindWindows(display_, {.name = "^Recording '"});
    return w.empty() ? "" : w[0].Id();
  }
  // Focuses the first visible window of that title and presses the keys;
  // false when there is none or xdotool failed.
  bool KeysTo(const std::string& title, const std::string& keys, std::string* out = nullptr) {
    const auto w = Shown(title);
    if (w.empty()) return false;
    return test::RunXdotool([this](const std::string& c, std::string* o) { return X(c, o); },
                            "xdotool windowfocus --sync " + w[0].Id() + " key " + keys, out) == 0;
  }
  // Escape closes the controls window the way a user does, and the
  // recording continues.
  void CloseControlsWindow(const std::string& id) {
    ASSERT_TRUE(test::WaitUntil([&] {
      X("xdotool windowfocus --sync " + id + " key Escape");
      return test::WaitUntil([&] { return ControlsWindow().empty(); }, 2000);
    }));
  }

  pid_t Start(const std::vector<std::string>& args, const std::string& mode = "standard", std::string zocap = "",
              const std::string& sessionManager = "") {
    if (zocap.empty()) zocap = "script:" + TestPath("capture.script");
    std::vector<std::string> argv{QX_RECORDER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = test::RecorderProgramEnv(display_, zocap, mode);
    if (!sessionManager.empty()) env.push_back("SESSION_MANAGER=" + sessionManager);
    // A test's own settings (its sound device, for one) replace these.
    for (const std::string& e : env_) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    const pid_t p = process::Start(argv, {{}, env});
    EXPECT_GT(p, 0);
    pids_.push_back(p);
    return p;
  }
  // The main window of that process, once it takes messages.
  std::optional<winmsg::WindowRef> WindowOf(pid_t p) {
    std::optional<winmsg::WindowRef> w;
    test::WaitUntil([&] {
      for (auto& r : winmsg::EnumWindows(kMainFormClass, kMainFormTitle))
        if (r.pid == p) w = r;
      return w.has_value();
    });
    return w;
  }
  intptr_t Send(const winmsg::WindowRef& w, uint32_t msg) {
    return winmsg::SendMessage(w, msg, 0, 0, 20000).value_or(-1);
  }
  bool OptionsShown() {
    return !Shown("^Quellix Recorder Options$").empty();
  }
  std::vector<std::string> Movies() {
    std::vector<std::string> m;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(TestPath("movies"), ec))
      if (e.path().extension() == ".qxr") m.push_back(e.path().string());
    return m;
  }
  // Starts the recorder in support mode, has it record, and kills it (-9)
  // once its one movie's actions hold `records` records on disk; the killed
  // process and its movie.
  void RecordThenKill(size_t records, pid_t& p, std::string& movie) {
    p = Start({}, "support");
    auto w = WindowOf(p);
    ASSERT_TRUE(w);
    EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
    ASSERT_TRUE(test::WaitUntil([&] {
      auto m = Movies();
      if (m.size() != 1) return false;
      movie = m[0];
      return RecordsOnDisk(movie + ".tsc") >= records;
    }));
    kill(p, SIGKILL);
    (void)process::Wait(p, 10000);  // reaps the killed child
  }
  // Starts the recorder in support mode and has it record; the process and
  // its main window, once the recording runs.
  void StartRecording(pid_t& p, std::optional<winmsg::WindowRef>& w) {
    p = Start({}, "support");
    w = WindowOf(p);
    ASSERT_TRUE(w);
    EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 1; }));
  }
  // The same with Ctrl+Alt+R as the record hot key.
  void RecordWithHotKey(std::optional<winmsg::WindowRef>& w) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
    k.SetDword("RecordHotKey", 0x652);  // Ctrl+Alt+R
    pid_t p = -1;
    StartRecording(p, w);
  }
  // Stops the recording, waits until the program has finished the movie,
  // and reads its one movie.
  void StopAndReadMovie(const winmsg::WindowRef& w, std::string& movie, test::MovieParts& m) {
    EXPECT_EQ(Send(w, WM_RECORDER_STARTSTOP), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return Send(w, WM_RECORDER_QUERY_OPTIONS) == 0; }));
    auto movies = Movies();
    ASSERT_EQ(movies.size(), 1u);
    movie = movies[0];
    m = test::ReadMovie(movie);
    ASSERT_TRUE(m.ok) << m.why;
  }
  // The one movie after the program ended: it reads, its side file is
  // gone and it is in the recent list.
  void ExpectFinishedAndListed(std::string& movie) {
    auto movies = Movies();
    ASSERT_EQ(movies.size(), 1u);
    movie = movies[0];
    test::MovieParts m = test::ReadMovie(movie);
    EXPECT_TRUE(m.ok) << m.why;
    EXPECT_FALSE(std::filesystem::exists(movie + ".tsc"));
    EXPECT_NE(RegistryFiles().find(movie + "\r\n"), std::string::npos) << RegistryFiles();
  }
  // This process as the recorder's next start in `mode`, on the server
  // and without sound capture.
  void AsNextStart(const std::string& mode) {
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QX_AUDIO_CAPTURE", "none", 1);
    setenv("QX_RECORDER_MODE", mode.c_str(), 1);
  }

  // The recorder's docked tray icon: its window id, size and place on the
  // screen ("" while there is none).
  std::string TrayIcon(int& ix, int& iy, int& iw, int& ih) {
    std::string tree;
    X("xwininfo -root -tree", &tree);
    for (size_t pos = 0; pos < tree.size();) {
      const size_t nl = tree.find('\n', pos);
      const std::string line = tree.substr(pos, nl - pos);
      pos = nl == std::string::npos ? tree.size() : nl + 1;
      if (line.find("(\"quellix-recorder\"") == std::string::npos) continue;
      // Docked: its place in its parent is not its place on the screen.
      int rx, ry;
      char id[32];
      const size_t g = line.find(")  ");
      if (g != std::string::npos && sscanf(line.c_str(), " %31s", id) == 1 &&
          sscanf(line.c_str() + g + 3, "%dx%d+%d+%d +%d+%d", &iw, &ih, &rx, &ry, &ix, &iy) == 6 &&
          (rx != ix || ry != iy))
        return id;
    }
    return "";
  }
  // Opens the controls window with the record hot key (Ctrl+Alt+R), pressed
  // again until the device runs and takes it; its window ids.
  std::string OpenControlsWindow() {
    std::string id;
    EXPECT_TRUE(test::WaitUntil([&] {
      EXPECT_EQ(X("xdotool key ctrl+alt+r"), 0);
      return test::WaitUntil([&] { return !(id = ControlsWindow()).empty(); }, 2000);
    }));
    return id;
  }

  test::XServer x_;
  std::string display_;
  std::vector<std::string> env_;
  std::vector<pid_t> pids_;
  std::unique_ptr<kernel::NamedMutex> player_;
};

// "-o" / "-O" show the options; a switch followed by a letter is no switch;
// "-r" (support mode: at once) records and the program ends after the stop.
TEST_F(RecorderProgram, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    bool options, records;
  };
  const std::vector<Case> cases = {{{"-o"}, true, false},  {{"-O"}, true, false},     {{"-old", "-o"}, false, false},
                                   {{"-r", "x"}, false, true}, {{"-rx"}, false, false}, {{"-R"}, false, true}};
  for (const auto& c : cases) {
    std::string line;
    for (auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const pid_t p = Start(c.args, "support");
    auto w = WindowOf(p);
    ASSERT_TRUE(w);
    // One round trip: the posted command line has been carried out.
    EXPECT_EQ(Send(*w, 1029), 0);
    if (c.options) EXPECT_TRUE(test::WaitUntil([&] { return OptionsShown(); }));
    else EXPECT_FALSE(OptionsShown());
    if (c.records) {
      EXPECT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 1; }));
      // A stop request before the device took the start is not taken:
      // asked again until the program ends.
      std::optional<int> status;
      test::WaitUntil([&] {
        (void)winmsg::PostMessage(*w, WM_RECORDER_STARTSTOP, 0, 0);  // fails once it is gone
        status = process::Wait(p, 1000);
        return status.has_value();
      });
      EXPECT_EQ(status, std::optional<int>(0));
      auto movies = Movies();
      ASSERT_EQ(movies.size(), 1u);
      EXPECT_TRUE(test::ReadMovie(movies[0]).ok);
      std::filesystem::remove(movies[0]);
    } else if (c.options) {
      // Cancel in the options window ends a program started to show them.
      // The key goes again while the window is not yet focusable.
      std::optional<int> status;
      test::WaitUntil([&] {
        KeysTo("^Quellix Recorder Options$", "Escape");
        status = process::Wait(p, 1000);
        return status.has_value();
      });
      EXPECT_EQ(status, std::optional<int>(0));
    } else {
      EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_OPTIONS), 0);  // not recording
      kill(p, SIGTERM);
      (void)process::Wait(p, 10000);  // reaps it; the test is over
    }
  }
}

// Standard mode: "-r" opens the Record window; cancelling it records
// nothing and ends the program with the status of a cancel (3).
TEST_F(RecorderProgram, RecordWindowCancelledEndsTheRun) {
  const pid_t p = Start({"-r"}, "standard");
  ASSERT_TRUE(WindowOf(p));
  ASSERT_TRUE(test::WaitUntil([&] { return !Shown("^Record$").empty(); }));
  std::string out;
  EXPECT_TRUE(KeysTo("^Record$", "Escape", &out)) << out;
  EXPECT_EQ(process::Wait(p, 30000), std::optional<int>(3));
  EXPECT_TRUE(Movies().empty());
}

// A second recorder says so and ends; "AllowMultipleRun" as an integer lets
// it run, as text it does not.
TEST_F(RecorderProgram, SecondInstance) {
  const pid_t first = Start({});
  ASSERT_TRUE(WindowOf(first));
  {
    test::MessageCapture boxes;
    EXPECT_EQ(WinMain({"quellix-recorder"}), 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Quellix Recorder is already running - it cannot be run twice.");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
  }
  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
  k.SetString("AllowMultipleRun", "1");
  {
    test::MessageCapture boxes;
    EXPECT_EQ(WinMain({"quellix-recorder"}), 0);
    EXPECT_EQ(boxes.Count(), 1u);
  }
  k.SetDword("AllowMultipleRun", 7);
  const pid_t second = Start({});
  EXPECT_TRUE(WindowOf(second));
  EXPECT_EQ(winmsg::EnumWindows(kMainFormClass, kMainFormTitle).size(), 2u);
}

// The player's messages: 1031 starts (support mode) and answers 0, then 1
// while recording; 1027 pauses; 1026 stops; the movie loads. The record
// hot key opens the controls window. The tray icon comes back after the
// tray host restarts.
TEST_F(RecorderProgram, MessagesHotKeyAndTray) {
  std::optional<winmsg::WindowRef> w;
  ASSERT_NO_FATAL_FAILURE(RecordWithHotKey(w));
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 1);
  EXPECT_EQ(Send(*w, WM_RECORDER_PAUSE), 0);
  EXPECT_EQ(Send(*w, WM_RECORDER_PAUSE), 0);

  // The key is taken once the device runs; until then it is pressed again.
  const std::string id = OpenControlsWindow();
  ASSERT_FALSE(id.empty());
  if (const char* keep = getenv("QX_SHOT_DIR")) X("import -window root " + std::string(keep) + "/recorder-controls.png");
  CloseControlsWindow(id);

  // The tray host restarts: the icon is docked again.
  auto docked = [&] { return Docked(); };
  EXPECT_TRUE(test::WaitUntil(docked));
  ASSERT_TRUE(x_.RestartTrayHost());
  EXPECT_TRUE(test::WaitUntil(docked));

  std::string movie;
  test::MovieParts m;
  ASSERT_NO_FATAL_FAILURE(StopAndReadMovie(*w, movie, m));
  EXPECT_EQ(m.DelaySum(), m.length);
  for (size_t i = 0; i < m.actions.size(); ++i)
    EXPECT_LT(m.actions[i].Delay(), 100000u) << "action " << i << " type " << m.actions[i].Type();
  int w2 = 0, h2 = 0;
  std::vector<uint32_t> px;
  EXPECT_TRUE(test::RenderLastFrame(movie, w2, h2, px));
  EXPECT_EQ(w2, 320);
}

// Keys and clicks made in the controls window while the recording is
// paused stay out of the movie, though the recorder handles them only after
// the continue (only the hot key's own key may be in it).
TEST_F(RecorderProgram, KeysAndClicksWhilePausedStayOut) {
  std::optional<winmsg::WindowRef> w;
  ASSERT_NO_FATAL_FAILURE(RecordWithHotKey(w));
  const std::string id = OpenControlsWindow();
  ASSERT_FALSE(id.empty());
  // Typed and clicked (on the status text) in the window; then Escape
  // closes it and the recording continues.
  ASSERT_EQ(X("xdotool windowfocus --sync " + id + " type --delay 20 markerone"), 0);
  ASSERT_EQ(X("xdotool mousemove --window " + id + " 60 14 click 1 sleep 0.1 click 1"), 0);
  if (const char* keep = getenv("QX_SHOT_DIR")) X("import -window root " + std::string(keep) + "/recorder-paused-typing.png");
  CloseControlsWindow(id);
  // One round trip: the continue is done and the hooks' messages handled.
  Send(*w, 1029);
  std::string movie;
  test::MovieParts m;
  ASSERT_NO_FATAL_FAILURE(StopAndReadMovie(*w, movie, m));
  for (const auto& a : m.actions) {
    EXPECT_NE(a.Type(), 23) << "a click at " << a.I(44) << "," << a.I(48);
    if (a.Type() == 29) { EXPECT_EQ(a.I(44), 'R') << "key " << a.I(44); }
  }
}

// With own windows left out, the tray icon, which blinks while recording
// inside the tray host's window, never goes into the movie: after the first
// picture nothing is drawn where it sits, and the first picture shows the
// tray's own background there.
TEST_F(RecorderProgram, TrayIconStaysOutOfTheMovie) {
  const pid_t p = Start({}, "support", "x11");
  auto w = WindowOf(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(test::WaitUntil([&] { return Docked(); }));
  // The icon's window: its size and place on the screen.
  int ix = -1, iy = -1, iw = 0, ih = 0;
  std::string icon;
  ASSERT_TRUE(test::WaitUntil([&] { return !(icon = TrayIcon(ix, iy, iw, ih)).empty(); })) << "no tray icon";
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 1; }));
  // The icon blinks: its picture changes twice while recording.
  std::string last;
  int changes = -1;
  EXPECT_TRUE(test::WaitUntil([&] {
    std::string sum;
    X("import -window " + icon + " rgb:- | md5sum", &sum);
    if (sum != last) ++changes, last = sum;
    return changes >= 2;
  }));
  std::string movie;
  test::MovieParts m;
  ASSERT_NO_FATAL_FAILURE(StopAndReadMovie(*w, movie, m));
  auto overlaps = [&](int l, int t, int r, int b) { return l < ix + iw && r > ix && t < iy + ih && b > iy; };
  bool first = true;
  for (size_t i = 0; i < m.actions.size(); ++i) {
    const auto& a = m.actions[i];
    if (a.Type() == 3) {
      if (first) {
        first = false;
        continue;
      }
      EXPECT_FALSE(overlaps(a.I(60), a.I(64), a.I(60) + a.I(40), a.I(64) + a.I(44))) << "image " << i;
    } else if (a.Type() == 15) {
      EXPECT_FALSE(overlaps(a.I(52), a.I(56), a.I(52) + a.I(44), a.I(56) + a.I(48))) << "fill " << i;
    } else if (a.Type() == 22) {
      EXPECT_FALSE(overlaps(a.I(48), a.I(52), a.I(56), a.I(60))) << "copy " << i;
    }
  }
  int fw = 0, fh = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(test::RenderLastFrame(movie, fw, fh, px));
  ASSERT_GT(ix, 0);
  ASSERT_LE(ix + iw, fw);
  ASSERT_LE(iy + ih, fh);
  size_t shown = 0;
  for (int y = iy; y < iy + ih; ++y)
    for (int x = ix; x < ix + iw; ++x) shown += px[size_t(y) * fw + x] != px[size_t(y) * fw + ix - 1];
  EXPECT_EQ(shown, 0u) << "pixels of the icon in the movie";
}

// A key another client holds cannot be the record hot key; 0 grabs nothing.
TEST_F(RecorderProgram, HotKeyTakenOrZeroRegistersNothing) {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("QX_AUDIO_CAPTURE", "none", 1);
  {
    input::HotKey other;
    ASSERT_TRUE(other.Register('R', input::kHotControl | input::kHotAlt));
    TMainForm f;
    EXPECT_FALSE(f.SetHotKey(0x652, 1));  // Ctrl+Alt+R, held by the other client
    EXPECT_FALSE(f.SetHotKey(0, 1));
    EXPECT_TRUE(f.SetHotKey(0x653, 1));  // Ctrl+Alt+S is free
    // The key 0 took nothing: another client can still grab a plain key.
    input::HotKey plain;
    EXPECT_TRUE(plain.Register('Q', input::kHotControl));
  }
  unsetenv("DISPLAY");
}

// While recording the app bars reserve their strips; a smaller screen mode
// goes into the movie as one Shift Image and four Rectangles; afterwards
// the struts are gone. "HideIcon" takes the tray icon away while the
// device records and brings it back after. The bars come up before the device starts, and a
// mode change before the start is no change of the movie: the record hot
// key answers only once the device runs, so the test waits on it.
TEST_F(RecorderProgram, DesktopWhileRecording) {
  ASSERT_EQ(X("xrandr --newmode 640x480_60 25.18 640 656 752 800 480 490 492 525"), 0);
  ASSERT_EQ(X("xrandr --addmode screen 640x480_60"), 0);
  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
  k.SetDword("ReszieDesktop", 1);
  k.SetDword("RecordHotKey", 0x652);  // Ctrl+Alt+R
  k.SetDword("HideIcon", 1);
  const pid_t p = Start({}, "support");
  auto w = WindowOf(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(test::WaitUntil([&] { return Docked(); }));
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
  // The struts of the process's windows, as xprop reads them.
  auto struts = [&] {
    std::string all;
    for (const auto& w : test::FindWindows(display_, {.pid = p})) {
      std::string out;
      X("xprop -id " + w.Id() + " _NET_WM_STRUT_PARTIAL", &out);
      if (out.find("CARDINAL") != std::string::npos) all += out;
    }
    return all;
  };
  ASSERT_TRUE(test::WaitUntil([&] {
    const std::string s = struts();
    return s.find("= 0, 0, 26, 0, 0, 0, 0, 0, 0, 799, 0, 0") != std::string::npos &&
           s.find("= 26, 0, 0, 0, 0, 599, 0, 0, 0, 0, 0, 0") != std::string::npos;
  })) << struts();
  const std::string id = OpenControlsWindow();
  ASSERT_FALSE(id.empty());
  CloseControlsWindow(id);
  EXPECT_TRUE(test::WaitUntil([&] { return !Docked(); }));
  // Once the server has sent its change notice, two round trips: the
  // recorder has read it.
  EXPECT_TRUE(test::ChangeModeAndWaitForNotice(display_, [&] { return X("xrandr --output screen --mode 640x480_60") == 0; }));
  Send(*w, 1029);
  Send(*w, 1029);
  // The bars go once the engine has written the movie. (Asking 1030 here
  // would open the options window, which holds the stop until it closes.)
  EXPECT_EQ(Send(*w, WM_RECORDER_STARTSTOP), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return struts().empty(); })) << struts();
  EXPECT_TRUE(test::WaitUntil([&] { return Docked(); }));
  auto movies = Movies();
  ASSERT_EQ(movies.size(), 1u);
  test::MovieParts m = test::ReadMovie(movies[0]);
  ASSERT_TRUE(m.ok) << m.why;
  size_t shift = m.actions.size();
  int shifts = 0;
  for (size_t i = 0; i < m.actions.size(); ++i)
    if (m.actions[i].Type() == 22) {
      ++shifts;
      shift = i;
    }
  EXPECT_EQ(shifts, 1);
  ASSERT_LT(shift + 4, m.actions.size() + 1);
  for (size_t i = shift + 1; i <= shift + 4 && i < m.actions.size(); ++i) EXPECT_EQ(m.actions[i].Type(), 15) << i;
}

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C) and a close
// message (the update wizard's Install) stop the recording as "Stop" does:
// the program ends with 0, the movie is whole and in the recent list.
TEST_F(RecorderProgram, EndSignalsStopTheRecording) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, 0}) {
    SCOPED_TRACE(sig ? strsignal(sig) : "close message");
    pid_t p = -1;
    std::optional<winmsg::WindowRef> w;
    ASSERT_NO_FATAL_FAILURE(StartRecording(p, w));
    if (sig) kill(p, sig);
    else EXPECT_TRUE(winmsg::PostMessage(*w, winmsg::WM_CLOSE, 0, 0));
    EXPECT_EQ(process::Wait(p, 30000), std::optional<int>(0));
    std::string movie;
    ASSERT_NO_FATAL_FAILURE(ExpectFinishedAndListed(movie));
    std::filesystem::remove(movie);
  }
}

// The session manager ends the session (a logout): the recording stops as
// "Stop" does, the program ends with 0, the movie is whole and listed. A
// checkpoint before it changes nothing.
TEST_F(RecorderProgram, SessionEndStopsTheRecording) {
  SessionManager sm;
  ASSERT_TRUE(sm.Start());
  const pid_t p = Start({}, "support", "", sm.Address());
  auto w = WindowOf(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(test::WaitUntil([&] { return sm.Registered() == 1; }));
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 1; }));
  // A checkpoint is no end: the recording goes on.
  sm.Checkpoint();
  ASSERT_TRUE(test::WaitUntil([&] { return sm.Saved() == 1; }));
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_OPTIONS), 1);
  sm.EndSession();
  EXPECT_EQ(process::Wait(p, 30000), std::optional<int>(0));
  std::string movie;
  ASSERT_NO_FATAL_FAILURE(ExpectFinishedAndListed(movie));
}

// The X server goes away while recording: the program ends (the toolkit
// exits), but the movie is finished and listed first.
TEST_F(RecorderProgram, LostXConnectionFinishesTheMovie) {
  pid_t p = -1;
  std::optional<winmsg::WindowRef> w;
  ASSERT_NO_FATAL_FAILURE(StartRecording(p, w));
  // The server alone; the fixture reaps it afterwards.
  kill(x_.ServerPid(), SIGTERM);
  EXPECT_TRUE(process::Wait(p, 30000).has_value());
  auto movies = Movies();
  ASSERT_EQ(movies.size(), 1u);
  test::MovieParts m = test::ReadMovie(movies[0]);
  EXPECT_TRUE(m.ok) << m.why;
  EXPECT_NE(RegistryFiles().find(movies[0] + "\r\n"), std::string::npos) << RegistryFiles();
}

// kill -9 while recording: what reached the disk (a second behind at most)
// is finished at the next start, which lists the movie and says so in one
// message. A second unfinished movie is finished too; one with nothing
// usable is named and left as it is.
TEST_F(RecorderProgram, KilledRecordingIsRecoveredAtTheNextStart) {
  std::string script = "screen 320 240\ndraw 0 0 320 240 FFFFFF\n";
  for (int i = 0; i < 300; ++i)
    script += "fill " + std::to_string(i % 15 * 20) + " " + std::to_string(i / 15 % 12 * 20) + " " +
              std::to_string(i % 15 * 20 + 20) + " " + std::to_string(i / 15 % 12 * 20 + 20) + " " +
              (i % 2 ? "FF0000" : "0000FF") + "\nwait 30\n";
  test::WriteFile(TestPath("capture.script"), script);
  pid_t p = -1;
  std::string movie;
  ASSERT_NO_FATAL_FAILURE(RecordThenKill(30, p, movie));
  ASSERT_FALSE(test::ReadMovie(movie).ok);

  const std::string second = TestPath("movies/second.qxr"), broken = TestPath("movies/broken.qxr");
  std::filesystem::copy_file(movie, second);
  std::filesystem::copy_file(movie + ".tsc", second + ".tsc");
  test::WriteFile(broken, "not a movie");
  {
    reg::Key notes;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kUnfinishedKey, notes, true), reg::Status::Ok);
    notes.SetDword(second, uint32_t(p));
    notes.SetDword(broken, uint32_t(p));
  }

  AsNextStart("support");
  test::MessageCapture boxes;
  std::vector<std::string> listed;
  {
    TMainForm f;
    listed = f.FFiles;
  }
  unsetenv("DISPLAY");

  ASSERT_EQ(boxes.Count(), 1u);
  const std::string text = boxes.Boxes()[0].text;
  EXPECT_EQ(boxes.Boxes()[0].caption, "Quellix Recorder");
  EXPECT_EQ(text.rfind("Quellix Recorder ended while recording.\nThese movies have been recovered:\n", 0), 0u) << text;
  for (const std::string& m : {movie, second}) {
    SCOPED_TRACE(m);
    const test::MovieParts parts = test::ReadMovie(m);
    ASSERT_TRUE(parts.ok) << parts.why;
    EXPECT_EQ(parts.DelaySum(), parts.length);
    EXPECT_GE(parts.actions.size(), 30u);
    EXPECT_GT(parts.length, 0u);
    EXPECT_NE(text.find("\n" + m + " (" + MovieLengthText(parts.length) + ")"), std::string::npos) << text;
    EXPECT_NE(std::find(listed.begin(), listed.end(), m), listed.end());
    EXPECT_FALSE(std::filesystem::exists(m + ".tsc"));
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(test::RenderLastFrame(m, width, height, px));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
  }
  EXPECT_NE(text.find("\nThis movie could not be recovered and has been left as it was:\n" + broken +
                      " (no recorded data could be read)"),
            std::string::npos)
      << text;
  EXPECT_EQ(ReadFile(broken), "not a movie");
  EXPECT_EQ(std::find(listed.begin(), listed.end(), broken), listed.end());
  reg::Key notes;
  std::vector<std::string> left;
  if (reg::Key::Open(reg::Hive::CurrentUser, kUnfinishedKey, notes, false) == reg::Status::Ok) notes.EnumValues(left);
  EXPECT_TRUE(left.empty());
}


// kill -9 of a keep-only-last recording that had moved its first part
// aside: the next start finishes the movie and joins it with that part, as
// a stop does, so the movie holds both and the previous part is gone.
TEST_F(RecorderProgram, KilledKeepOnlyLastRecordingIsJoinedAtTheNextStart) {
  // Noise does not compress: a 1 MB size limit moves the part aside after
  // a few pictures. Five of them move it aside once; the small drawings
  // after them give the new part a length but never fill it, so however
  // late the kill comes it finds the recording in its second part.
  std::string script = "screen 320 240\n";
  for (int i = 0; i < 5; ++i) script += "noise 0 0 320 240 " + std::to_string(i + 1) + "\nwait 100\n";
  for (int i = 0; i < 200; ++i) script += std::string("draw 0 0 8 8 ") + (i % 2 ? "FFFFFF" : "0000FF") + "\nwait 100\n";
  test::WriteFile(TestPath("capture.script"), script);
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
    k.SetDword("KeepOnlyLast", 1);
    k.SetString("LastMinutes", "1");
    k.SetDword("LimitTo", 1);
    k.SetString("Limit", "1");
  }
  std::filesystem::create_directories(TestPath("movies"));
  const pid_t p = Start({}, "standard");
  auto w = WindowOf(p);
  ASSERT_TRUE(w);
  // Record in the Record window; Return again while it is not yet focusable.
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
  const std::string movie = TestPath("movies/Untitled.qxr");
  ASSERT_TRUE(test::WaitUntil([&] {
    KeysTo("^Record$", "Return");
    return test::WaitUntil([&] { return std::filesystem::exists(movie); }, 1000);
  })) << (X("import -window root " + TestPath("shot.png")), "");
  const std::string prev = TestPath("movies/Untitled_prev.qxr");
  // The actions and the pictures reach the disk each on their own: the kill
  // comes once the pictures of eight actions of the second part are there.
  ASSERT_TRUE(test::WaitUntil([&] {
    uint64_t pictures = 0;
    return test::ReadMovie(prev).ok && RecordsOnDisk(movie + ".tsc", &pictures) >= 8 &&
           InflatedOnDisk(movie).size() >= pictures;
  }));
  kill(p, SIGKILL);
  (void)process::Wait(p, 10000);  // reaps the killed child
  const uint64_t prevLength = test::ReadMovie(prev).length;
  ASSERT_GT(prevLength, 0u);

  AsNextStart("standard");
  test::MessageCapture boxes;
  {
    TMainForm f;
  }
  unsetenv("DISPLAY");
  const test::MovieParts m = test::ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_FALSE(std::filesystem::exists(prev));
  EXPECT_GT(m.length, prevLength);
  EXPECT_EQ(m.DelaySum(), m.length);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Quellix Recorder ended while recording.\nThis movie has been recovered:\n" + movie +
                                       " (" + MovieLengthText(m.length) + ")");
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(test::RenderLastFrame(movie, width, height, px));
  EXPECT_EQ(width, 320);
  reg::Key notes;
  std::vector<std::string> left;
  if (reg::Key::Open(reg::Hive::CurrentUser, kRotatedKey, notes, false) == reg::Status::Ok) notes.EnumValues(left);
  EXPECT_TRUE(left.empty());
}

// A stop request (SIGTERM) whatever window is open: the window closes as
// its Cancel would, a recording's movie is finished and listed, the program
// ends, and nothing starts a new recording over the movie. The "-r" whose
// Record window closed so recorded nothing: the status of a cancel.
TEST_F(RecorderProgram, EndRequestClosesOpenWindows) {
  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
  k.SetDword("RecordHotKey", 0x652);  // Ctrl+Alt+R
  struct Case {
    const char* window;
    bool recording;
  };
  for (const Case c : {Case{"controls window, paused", true}, Case{"Record window", false}}) {
    SCOPED_TRACE(c.window);
    pid_t p = -1;
    if (c.recording) {
      p = Start({}, "support");
      auto w = WindowOf(p);
      ASSERT_TRUE(w);
      EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
      ASSERT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 1; }));
      ASSERT_FALSE(OpenControlsWindow().empty());
    } else {
      p = Start({"-r"}, "standard");
      ASSERT_TRUE(WindowOf(p));
      ASSERT_TRUE(test::WaitUntil([&] { return !Shown("^Record$").empty(); }));
    }
    kill(p, SIGTERM);
    EXPECT_EQ(process::Wait(p, 30000), std::optional<int>(c.recording ? 0 : 3));
    auto movies = Movies();
    if (!c.recording) {
      EXPECT_TRUE(movies.empty());
      continue;
    }
    ASSERT_EQ(movies.size(), 1u);
    test::MovieParts m = test::ReadMovie(movies[0]);
    EXPECT_TRUE(m.ok) << m.why;
    for (const char* side : {".tsc", ".rsv"}) EXPECT_FALSE(std::filesystem::exists(movies[0] + side)) << side;
    EXPECT_NE(RegistryFiles().find(movies[0] + "\r\n"), std::string::npos) << RegistryFiles();
    std::filesystem::remove(movies[0]);
  }
}

// The X server goes away while the screen itself is recorded: the
// capture's own connections break on their threads. No crash: the movie is
// finished, listed, its side files are gone, and the program ends.
TEST_F(RecorderProgram, LostXConnectionWhileCapturingTheScreen) {
  // A crash must not pass for the toolkit's exit status.
  env_ = {"ASAN_OPTIONS=detect_leaks=0:exitcode=86", "UBSAN_OPTIONS=halt_on_error=1:exitcode=86"};
  const pid_t p = Start({}, "support", "x11");
  auto w = WindowOf(p);
  ASSERT_TRUE(w);
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
  std::string movie;
  ASSERT_TRUE(test::WaitUntil([&] {
    auto m = Movies();
    if (m.size() != 1) return false;
    movie = m[0];
    return RecordsOnDisk(movie + ".tsc") >= 3;
  }));
  kill(x_.ServerPid(), SIGKILL);
  const std::optional<int> status = process::Wait(p, 60000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(*status == 0 || *status == 1) << "status " << *status;
  test::MovieParts m = test::ReadMovie(movie);
  EXPECT_TRUE(m.ok) << m.why;
  for (const char* side : {".tsc", ".rsv"}) EXPECT_FALSE(std::filesystem::exists(movie + side)) << side;
  EXPECT_NE(RegistryFiles().find(movie + "\r\n"), std::string::npos) << RegistryFiles();
}

// Where the first gzip member of `b` ends (0: it does not end).
size_t FirstGzipMemberEnd(const std::string& b) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
  z.avail_in = static_cast<uInt>(b.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
  }
  const size_t end = rc == Z_STREAM_END ? z.total_in : 0;
  inflateEnd(&z);
  return end;
}

// kill -9 while recording sound: the next start puts the sound into the
// movie as a stop does (an MP3 made at the stop is made from its WAVE file
// then), inside the data's one gzip member, and the side files go.
TEST_F(RecorderProgram, KilledRecordingWithSoundIsRecoveredAsAStopWouldFinishIt) {
  struct Case {
    const char* name;
    int format, codec;
    bool onTheFly;
  };
  const std::vector<Case> cases = {
      {"MP3 made at the stop (the default)", 2, 3, false}, {"WAVE", 1, 3, false}, {"MP3 made on the fly", 2, 2, true}};
  std::string script = "screen 320 240\ndraw 0 0 320 240 FFFFFF\n";
  for (int i = 0; i < 600; ++i)
    script += "fill " + std::to_string(i % 15 * 20) + " 0 " + std::to_string(i % 15 * 20 + 20) + " 20 " +
              (i % 2 ? "FF0000" : "0000FF") + "\nwait 30\n";
  test::WriteFile(TestPath("capture.script"), script);
  env_ = {"QX_AUDIO_CAPTURE=tone"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!sound::EncoderAvailable(c.codec)) {
      ADD_FAILURE() << "no encoder " << c.codec << " on this machine";
      continue;
    }
    {
      reg::Key k;
      ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
      k.SetDword("SoundRecordingEnabled", 1);
      k.SetDword("SoundCompressFormat", uint32_t(c.format));
      k.SetDword("SoundCompressCodecId", uint32_t(c.codec));
      k.SetDword("SoundCompressOnTheFlyEncoding", c.onTheFly ? 1 : 0);
    }
    // A few seconds of pictures, and of sound.
    pid_t p = -1;
    std::string movie;
    ASSERT_NO_FATAL_FAILURE(RecordThenKill(60, p, movie));

    AsNextStart("support");
    {
      test::MessageCapture boxes;
      TMainForm f;
      EXPECT_EQ(boxes.Count(), 1u);
    }
    unsetenv("DISPLAY");

    const test::MovieParts m = test::ReadMovie(movie);
    ASSERT_TRUE(m.ok) << m.why;
    EXPECT_EQ(FirstGzipMemberEnd(ReadFile(movie).substr(0, m.actionOffset)), m.actionOffset);
    std::vector<test::Action> tracks;
    for (const auto& a : m.actions)
      if (a.Type() == engine::kMainSoundTrack) tracks.push_back(a);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].I(44), c.format);
    const uint32_t off = uint32_t(tracks[0].I(40)), size = uint32_t(tracks[0].I(48));
    ASSERT_LE(uint64_t(off) + size, m.bdm.size());
    const std::string sound = m.bdm.substr(off, size);
    if (c.format == 1) EXPECT_EQ(sound.substr(0, 4), "RIFF");
    else EXPECT_TRUE(sound.rfind("ID3", 0) == 0 || (uint8_t(sound[0]) == 0xFF && (uint8_t(sound[1]) & 0xE0) == 0xE0));
    // As long as the movie, as a peer reads it.
    const std::string file = TestPath(c.format == 1 ? "sound.wav" : "sound.mp3");
    test::WriteFile(file, sound);
    std::string out;
    EXPECT_EQ(RunCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &out), 0);
    const double ms = std::atof(out.c_str()) * 1000;
    EXPECT_LE(ms, double(m.length) + 150) << out;
    EXPECT_GE(ms, double(m.length) / 2) << out;
    for (const char* side : {".tsc", ".rsv", ".snd", ".wav"})
      EXPECT_FALSE(std::filesystem::exists(movie + side)) << side;
    std::filesystem::remove(movie);
  }
}

// A screen on which nothing changes after its first moment: the movie
// lasts until the stop, not until the last change.
TEST_F(RecorderProgram, StillScreenRecordingLastsUntilTheStop) {
  using std::chrono::steady_clock;
  auto ms = [](steady_clock::duration d) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const pid_t p = Start({}, "support");
  auto w = WindowOf(p);
  ASSERT_TRUE(w);
  const auto asked = steady_clock::now();
  EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 1; }));
  const auto recording = steady_clock::now();
  // Ten seconds of a still screen.
  test::WaitUntil([&] { return steady_clock::now() - recording >= std::chrono::seconds(10); }, 20000);
  const auto stopAsked = steady_clock::now();
  EXPECT_EQ(Send(*w, WM_RECORDER_STARTSTOP), 0);
  const auto stopped = steady_clock::now();
  ASSERT_TRUE(test::WaitUntil([&] { return Send(*w, WM_RECORDER_QUERY_OPTIONS) == 0; }));
  auto movies = Movies();
  ASSERT_EQ(movies.size(), 1u);
  const test::MovieParts m = test::ReadMovie(movies[0]);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.DelaySum(), m.length);
  // The device starts a moment after the recorder says it records.
  EXPECT_LE(m.length, ms(stopped - asked));
  EXPECT_GE(m.length + 1000, ms(stopAsked - recording));
  ASSERT_FALSE(m.actions.empty());
  EXPECT_EQ(m.actions.back().Type(), engine::kCursorPosition);
}

// "-r" onto a disk that fills: the movie is finished from what reached the
// disk, and the status tells a script that the recording failed.
TEST_F(RecorderProgram, RecordingThatFailsEndsWithFailure) {
  const test::SmallDisk disk(TestPath("small"));
  if (!disk.mounted) GTEST_SKIP() << "no small disk can be made here: " << disk.why;
  const std::string& small = disk.dir;
  test::WriteFile(TestPath("capture.script"), ChangingPictureScript());
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
    k.SetString("RecordFileName", small + "/Untitled.qxr");
  }
  const std::filesystem::space_info space = std::filesystem::space(small);
  test::WriteFile(small + "/filler", std::string(space.available - 248 * 1024, 'x'));
  const pid_t p = Start({"-r"}, "support");
  // The box that says why, answered; the program then ends.
  std::optional<int> status;
  test::WaitUntil([&] {
    KeysTo("^Quellix Recorder$", "Return");
    status = process::Wait(p, 1000);
    return status.has_value();
  }, 90000);
  EXPECT_EQ(status, std::optional<int>(1));
  std::string movie;
  for (const auto& e : std::filesystem::directory_iterator(small))
    if (e.path().extension() == ".qxr") movie = e.path().string();
  ASSERT_FALSE(movie.empty());
  EXPECT_TRUE(test::ReadMovie(movie).ok);
}

// "-r" with sound onto a 4 MB disk: the room kept for the movie's end
// leaves the recording what it needs, so its sound starts; the pictures
// fill the disk, the recording fails, and the movie is kept with its sound
// up to where the disk filled. (What the boxes say: Capture tests.)
TEST_F(RecorderProgram, SmallDiskKeepsTheMovieWithItsSound) {
  const test::SmallDisk disk(TestPath("small"), "4m");
  if (!disk.mounted) GTEST_SKIP() << "no small disk can be made here: " << disk.why;
  test::WriteFile(TestPath("capture.script"), ChangingPictureScript());
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
    k.SetString("RecordFileName", disk.dir + "/Untitled.qxr");
    k.SetDword("SoundRecordingEnabled", 1);
    k.SetDword("SoundCompressFormat", 1);
  }
  env_ = {"QX_AUDIO_CAPTURE=tone"};
  const pid_t p = Start({"-r"}, "support");
  // Each box is answered as a user does.
  std::optional<int> status;
  test::WaitUntil([&] {
    for (const auto& b : test::FindWindows(display_, {.name = "^(Quellix Recorder|Sound Record)$", .onlyVisible = true}))
      if (b.pid == p) X("xdotool windowfocus --sync " + b.Id() + " key Return");
    status = process::Wait(p, 500);
    return status.has_value();
  }, 120000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status, std::optional<int>(1));
  std::string movie;
  for (const auto& e : std::filesystem::directory_iterator(disk.dir))
    if (e.path().extension() == ".qxr") movie = e.path().string();
  ASSERT_FALSE(movie.empty());
  const test::MovieParts m = test::ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_GT(m.length, 500u);
  std::vector<test::Action> tracks;
  for (const auto& a : m.actions)
    if (a.Type() == engine::kMainSoundTrack) tracks.push_back(a);
  ASSERT_EQ(tracks.size(), 1u) << "the sound is lost";
  const uint32_t off = uint32_t(tracks[0].I(40)), size = uint32_t(tracks[0].I(48));
  ASSERT_LE(uint64_t(off) + size, m.bdm.size());
  const std::string sound = TestPath("sound.wav");
  test::WriteFile(sound, m.bdm.substr(off, size));
  std::string out;
  EXPECT_EQ(RunCapture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + sound + "'", &out), 0);
  const double ms = std::atof(out.c_str()) * 1000;
  EXPECT_LE(ms, double(m.length) + 150) << out;
  EXPECT_GE(ms, double(m.length) / 2) << out;
  for (const char* side : {".tsc", ".rsv", ".snd"}) EXPECT_FALSE(std::filesystem::exists(movie + side)) << side;
}

// A write failure finishes the movie whatever came before it in the same
// settings: a recording ended by SIGTERM, one killed and recovered at the
// next start, then one onto a nearly full disk. While the user reads why,
// the tray icon no longer blinks "recording".
TEST_F(RecorderProgram, FullDiskAfterARecoveredCrashStillFinishesTheMovie) {
  const test::SmallDisk disk(TestPath("small"));
  if (!disk.mounted) GTEST_SKIP() << "no small disk can be made here: " << disk.why;
  const std::string& small = disk.dir;
  test::WriteFile(TestPath("capture.script"), ChangingPictureScript());
  auto recording = [&](pid_t p) {
    auto w = WindowOf(p);
    EXPECT_TRUE(w);
    if (!w) return std::string();
    EXPECT_EQ(Send(*w, WM_RECORDER_QUERY_RECORD), 0);
    std::string movie;
    EXPECT_TRUE(test::WaitUntil([&] {
      for (const auto& m : Movies())
        if (std::filesystem::exists(m + ".tsc")) movie = m;
      return !movie.empty() && RecordsOnDisk(movie + ".tsc") >= 20;
    }));
    return movie;
  };
  // Recorded and ended by SIGTERM.
  pid_t p = Start({}, "support");
  const std::string first = recording(p);
  kill(p, SIGTERM);
  ASSERT_EQ(process::Wait(p, 30000), std::optional<int>(0));
  ASSERT_TRUE(test::ReadMovie(first).ok);
  // Recorded, killed, and recovered at the next start.
  p = Start({}, "support");
  const std::string second = recording(p);
  kill(p, SIGKILL);
  (void)process::Wait(p, 10000);  // reaps the killed child
  AsNextStart("support");
  {
    test::MessageCapture boxes;
    TMainForm f;
    EXPECT_EQ(boxes.Count(), 1u);
  }
  unsetenv("DISPLAY");
  ASSERT_TRUE(test::ReadMovie(second).ok);

  // Onto a disk with 248 KB left.
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
    k.SetString("RecordFileName", small + "/Untitled.qxr");
  }
  const std::filesystem::space_info space = std::filesystem::space(small);
  ASSERT_GT(space.available, 248u * 1024);
  test::WriteFile(small + "/filler", std::string(space.available - 248 * 1024, 'x'));
  p = Start({}, "support");
  ASSERT_TRUE(WindowOf(p));
  Send(*WindowOf(p), WM_RECORDER_QUERY_RECORD);
  ASSERT_TRUE(test::WaitUntil([&] { return !Shown("^Quellix Recorder$").empty(); }, 60000))
      << (X("import -window root " + TestPath("shot.png")), "");
  // The icon keeps one picture while the message is up.
  int ix, iy, iw, ih;
  const std::string icon = TrayIcon(ix, iy, iw, ih);
  ASSERT_FALSE(icon.empty());
  std::vector<std::string> pictures;
  const auto since = std::chrono::steady_clock::now();
  test::WaitUntil([&] {
    std::string sum;
    X("import -window " + icon + " rgb:- | md5sum", &sum);
    pictures.push_back(sum);
    return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(2500);
  }, 10000);
  EXPECT_EQ(std::count(pictures.begin(), pictures.end(), pictures.front()), std::ptrdiff_t(pictures.size()));
  std::string movie;
  for (const auto& e : std::filesystem::directory_iterator(small))
    if (e.path().extension() == ".qxr") movie = e.path().string();
  ASSERT_FALSE(movie.empty());
  const test::MovieParts m = test::ReadMovie(movie);
  EXPECT_TRUE(m.ok) << m.why;
  EXPECT_FALSE(std::filesystem::exists(movie + ".tsc"));
  kill(p, SIGTERM);
  EXPECT_EQ(process::Wait(p, 30000), std::optional<int>(0));
}

}  // namespace
}  // namespace qx::recorder
