// The update client's two heavy loops beside peers nobody here wrote, in
// the same run: DownloadUrlToFile of a large file from a local nginx beside
// `curl -s -o`, and the file check sum beside `cksum` over one file (both
// read it from the page cache after a warm-up read). Prints the times and
// the ratios (best of three runs each).
//
// usage: update_bench [download MB (200)] [check sum MB (1024)]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "diagnostics/update/checksum.h"
#include "diagnostics/update/download.h"

namespace {

using Clock = std::chrono::steady_clock;

// fn runs first and a failure is folded into *ok, so one false stays false while every later run
// still happens.
double Seconds(const std::function<bool()>& fn, bool* ok) {
  const auto t0 = Clock::now();
  *ok = fn() && *ok;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Fastest of `runs` runs; a failed run does not stop the loop.
double Best(int runs, const std::function<bool()>& fn, bool* ok) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(fn, ok));
  return best;
}

// Binding port 0 on loopback lets the kernel pick an unused port. The socket is closed at once, so
// the port is only known to be free at that moment, before nginx binds it.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Writes mb blocks of 1 MiB from one pseudo-random block. Block i first flips the bit 0 of byte i
// % 1 MiB, so consecutive blocks differ: mb = 3 flips bytes 0, 1 and 2. mb = 0 gives an empty
// file.
bool MakeFile(const std::string& path, size_t mb) {
  std::ofstream f(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t x = 12345;
  // The unsigned state wraps modulo 2^32, and >> 24 keeps its top byte.
  for (char& c : block) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  for (size_t i = 0; i < mb; ++i) {
    block[i % block.size()] ^= 1;
    f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // False if any write or the open failed.
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-number argument gives 0 MB.
  const size_t downloadMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const size_t sumMb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp rewrites the trailing XXXXXX inside dir's own buffer.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-update-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string www = dir + "/www";
  // www is nginx's root for pack.zip; tmp takes nginx's temporary paths.
  std::system(("mkdir -p " + www + " " + dir + "/tmp").c_str());
  bool ok = MakeFile(www + "/pack.zip", downloadMb);

  const int port = FreePort();
  {
    std::ofstream conf(dir + "/nginx.conf");
    // nginx runs in the foreground so its pid can be ended, with one worker and every path under
    // dir, listening on loopback only.
    conf << "daemon off;\nuser root;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
         << "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n sendfile on;\n"
         << " client_body_temp_path " << dir << "/tmp;\n proxy_temp_path " << dir << "/tmp;\n"
         << " fastcgi_temp_path " << dir << "/tmp;\n uwsgi_temp_path " << dir << "/tmp;\n scgi_temp_path " << dir
         << "/tmp;\n server { listen 127.0.0.1:" << port << "; root " << www << "; }\n}\n";
  }
  // The child becomes nginx and exits with 127 if exec fails.
  const pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-e", (dir + "/error.log").c_str(), "-p", dir.c_str(), "-c",
             (dir + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/pack.zip";
  // Until nginx answers.
  for (int i = 0; i < 200 && std::system(("curl -s -o /dev/null " + url).c_str()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string out = dir + "/out.zip";
  // A download counts as done only when DownloadUrlToFile returns 0; both tools overwrite out.zip
  // on each run.
  const double ours = Best(3, [&] { return qx::update::DownloadUrlToFile(url, out, nullptr, nullptr, nullptr) == 0; }, &ok);
  // This time includes starting a shell and curl.
  const double curl = Best(3, [&] { return std::system(("curl -s -o " + out + " " + url).c_str()) == 0; }, &ok);
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  // A ratio above 1 means DownloadUrlToFile was slower.
  std::printf("download %zu MB: DownloadUrlToFile %.3f s, curl -s -o %.3f s, ratio %.2f (target <= 1.10)\n",
              downloadMb, ours, curl, ours / curl);
  qx::bench::PrintRatio("download (DownloadUrlToFile)", "curl -s -o", ours, curl, 1.10);

  const std::string big = dir + "/sum.bin";
  ok = MakeFile(big, sumMb) && ok;
  uint64_t v = 0;
  // The warm-up read puts the file in the page cache for both timed runs.
  std::system(("cat " + big + " > /dev/null").c_str());
  const double sum = Best(3, [&] { return qx::update::FileCheckSum(big, &v); }, &ok);
  // cksum's output is thrown away; the time includes starting a shell.
  const double cks = Best(3, [&] { return std::system(("cksum " + big + " > /dev/null").c_str()) == 0; }, &ok);
  std::printf("check sum %zu MB: FileCheckSum %.3f s (%.0f MB/s), cksum %.3f s, ratio %.2f\n", sumMb, sum,
              static_cast<double>(sumMb) / sum, cks, sum / cks);
  std::system(("rm -rf " + dir).c_str());
  if (!ok) std::printf("a run failed\n");
  // Exits 1 if any setup step or timed run failed, after all figures are printed.
  return ok ? 0 : 1;
}
