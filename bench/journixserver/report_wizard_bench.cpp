// The report wizard's two heavy steps beside their references, in the same run:
//  - the four interval size estimates of the log-file page (each zips the
//    interval's files to measure them) over 200 session files of 100 KB,
//    beside one `zip -q` of the same files (ratio);
//  - uploading a 50 MB zip with SendFile beside `curl -F` to the same
//    receiver (overhead ratio; target 1.2 or less).
//
// usage: report_wizard_bench [repeats, default 3]
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journixserver/report_model.h"
#include "journixserver/report_send.h"
#include "journixserver/server_channel.h"
#include "journixserver/settings.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

extern "C" const bool qx_log_client_at_first_call = true;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The six-digit field is milliseconds * 1000 + micro; for example, 123 ms and 456 µs give 123456.
std::string StartText(int64_t ft) {
  const MicroTime t = FromFileTime(ft);
  char s[64];
  std::snprintf(s, sizeof s, "%02d.%02d.%04d %02d:%02d:%02d.%06d", t.time.day, t.time.month, t.time.year, t.time.hour,
                t.time.minute, t.time.second, t.time.milliseconds * 1000 + static_cast<int>(t.micro));
  return s;
}

void MakeSessions(const std::string& dir, int files, size_t bytesEach, std::vector<std::string>& out) {
  std::mt19937 rng(42);
  const char* words[] = {"Enter", "Exit", "Painting frame", "Buffer refilled", "Opening movie", "Saved"};
  // File times count in units of 100 ns, so one second is 10,000,000.
  const int64_t now = jx::LocalFileTimeNow();
  for (int f = 0; f < files; ++f) {
    const std::string p = dir + "/Session_" + std::to_string(f) + ".txt";
    std::ofstream o(p, std::ios::binary);
    // Spread over the week: some in each interval.
    const int64_t start = now - (static_cast<int64_t>(f) * 3000 + 60) * 10'000'000;
    // msgs is always written as 1, whatever the number of lines that follow.
    o << "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000001\" errs=\"0000000000\" />\r\n<header app=\"Tool\" "
         "dir=\"/opt\" id=\"0x00000001\" start=\""
      << StartText(start) << "\" desc=\"\" tname=\"\" mname=\"\" pname=\"\" />\r\n";
    size_t n = 0;
    char line[256];
    while (n < bytesEach) {
      const int len = std::snprintf(line, sizeof line, "<msg th=\"0x%04x\" ty=\"info\" ti=\"%u.%06u\">%s %u</msg>\r\n",
                                    static_cast<unsigned>(rng() % 16), static_cast<unsigned>(rng() % 100000),
                                    static_cast<unsigned>(rng() % 1000000), words[rng() % 6],
                                    static_cast<unsigned>(rng() % 5000));
      o.write(line, len);
      n += static_cast<size_t>(len);
    }
    out.push_back(p);
  }
}

// Returns -1 if the start failed or the wait gave no value; otherwise it returns what Wait
// reports.
int Run(const std::vector<std::string>& argv) {
  const pid_t pid = qx::process::Start(argv);
  if (pid <= 0) return -1;
  return qx::process::Wait(pid).value_or(-1);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/report-wizard-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  // Each variable gets its own folder under root, named after the variable, so the registry,
  // state, runtime and temporary files of this run all stay inside root.
  for (const char* v : {"TMPDIR", "QX_REGISTRY_ROOT", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string d = root + "/" + v;
    fs::create_directories(d);
    setenv(v, d.c_str(), 1);
  }
  jx::InitCoreRegistryKeys(nullptr);
  const std::string app = root + "/app";
  fs::create_directories(app);
  std::ofstream(app + "/BugReportInfo.xml") << "<?xml version=\"1.0\"?><BugReportInfo><EMailAddress>a@b.c</EMailAddress>"
                                               "</BugReportInfo>";
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Tool", k, true);
  k.SetString("Application Path", app);
  // GetSessionDir's result is joined directly to "Tool", so it is used as though it ends in a
  // separator.
  const std::string sessions = jx::GetSessionDir() + "Tool";
  fs::create_directories(sessions);
  std::vector<std::string> files;
  MakeSessions(sessions, 200, 100 * 1024, files);
  jx::Settings().zipLogSessionFiles = 1;
  jx::BuildCustomerAppList();
  jx::InitClientLogsList();
  std::printf("page 151 estimates: %zu session files of 100 KB\n", jx::Wizard().logs.size());
  double best4 = 1e9, bestZip = 1e9, first4 = 0;
  for (int r = 0; r < repeats; ++r) {
    auto a = Clock::now();
    for (int i = 0; i < 4; ++i) {
      int count = 0;
      uint32_t kb = 0;
      // Intervals 0 to 3; count and kb are filled for each, and they are printed on the first
      // repeat only.
      jx::CalculateIntervalLogfiles(i, count, kb);
      if (r == 0) std::printf("  interval %d: %d files, %u KB\n", i, count, kb);
    }
    auto b = Clock::now();
    const std::string out = root + "/ref.zip";
    fs::remove(out);
    // Without a level option, zip uses its default compression.
    std::vector<std::string> zargv{"zip", "-q", "-j", out};
    zargv.insert(zargv.end(), files.begin(), files.end());
    Run(zargv);
    auto c = Clock::now();
    if (r == 0) first4 = Seconds(a, b);  // every file compressed once
    best4 = std::min(best4, Seconds(a, b));
    bestZip = std::min(bestZip, Seconds(b, c));
  }
  // The two ratios compare the first and the best estimate times against one zip of all 200 files.
  std::printf("  four estimates: first opening %.3f s, later (sizes remembered) %.3f s; one zip -q %.3f s; ratio %.2f "
              "and %.3f\n",
              first4, best4, bestZip, first4 / bestZip, best4 / bestZip);

  // Upload: a 50 MB zip to the test receiver, ours beside curl -F.
  const std::string state = root + "/receiver";
  fs::create_directories(state);
  const pid_t recv = qx::process::Start({"/usr/bin/python3", QX_UPLOAD_RECEIVER, state});
  std::string port;
  // Polls the receiver's port file up to 2000 times at 10 ms, about 20 s; if no port appears, the
  // URL is built without one.
  for (int i = 0; i < 2000 && port.empty(); ++i) {
    std::ifstream in(state + "/port");
    std::getline(in, port);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string zip = root + "/big.zip";
  {
    std::ofstream o(zip, std::ios::binary);
    // 50 blocks of 1 MiB of seeded random bytes, 52,428,800 bytes in all, which compression can
    // barely shrink.
    std::mt19937 rng(7);
    std::vector<char> buf(1 << 20);
    for (int m = 0; m < 50; ++m) {
      for (auto& c : buf) c = static_cast<char>(rng());
      o.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
  }
  const std::string url = "http://127.0.0.1:" + port + "/up/JournixUploadCenter.dll";
  const jx::ReportForm form{
      .zip = zip, .user = "u", .recipient = "r", .originator = "o", .subject = "s", .body = "b", .program = "p"};
  double bestOurs = 1e9, bestCurl = 1e9;
  // Nothing here sets abort, so no upload is cancelled.
  std::atomic<bool> abort{false};
  std::string response;
  for (int r = 0; r < repeats; ++r) {
    auto a = Clock::now();
    const int code = jx::SendFile(form, url, nullptr, response, abort);
    auto b = Clock::now();
    // curl sends the same file and form fields as the form above, to the same URL.
    const int rc = Run({"curl", "-s", "-o", "/dev/null", "-F", "file=@" + zip, "-F", "user=u", "-F", "recipient=r", "-F",
                        "originator=o", "-F", "subject=s", "-F", "body=b", "-F", "program=p", url});
    auto c = Clock::now();
    // Failures are only printed; their times still take part in the minimums.
    if (code != 0 || rc != 0) std::printf("  upload failed: ours %d, curl %d\n", code, rc);
    bestOurs = std::min(bestOurs, Seconds(a, b));
    bestCurl = std::min(bestCurl, Seconds(b, c));
  }
  std::printf("50 MB upload: SendFile %.3f s, curl -F %.3f s, ratio %.2f (target 1.2 or less)\n", bestOurs, bestCurl,
              bestOurs / bestCurl);
  if (recv > 0) {
    kill(recv, SIGKILL);
    static_cast<void>(qx::process::Wait(recv, 5000));  // reaped only
  }
  fs::remove_all(root);
  return 0;
}
