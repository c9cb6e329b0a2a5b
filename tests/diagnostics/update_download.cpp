#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "diagnostics/update/curl_util.h"
#include "diagnostics/update/download.h"
#include "tests/support/test_env.h"
#include "tests/support/update/scripted_http.h"

using namespace qx::update;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

std::string RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct Reports {
  std::vector<int> steps;
  std::vector<std::pair<int, int>> chunks;  // (total, done) of step 6
  int stopAtChunk = 0;                      // 1: stop at the first chunk
};

int Progress(int step, int total, int done, const char*, void* user) {
  auto* r = static_cast<Reports*>(user);
  r->steps.push_back(step);
  if (step == 6) {
    r->chunks.emplace_back(total, done);
    if (r->stopAtChunk && static_cast<int>(r->chunks.size()) >= r->stopAtChunk) return 0;
  }
  return 1;
}

}  // namespace

TEST(UpdateDownload, Outcomes) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  const std::string data = RandomBytes(100000);
  ASSERT_TRUE(WriteFile(http.Files() + "/pack.zip", data));
  ASSERT_TRUE(WriteFile(http.Files() + "/empty.zip", ""));

  struct Case {
    std::string path;
    int result;
    int second;          // -1: not checked
    std::string onDisk;  // the target afterwards
  } cases[] = {
      {"/file/pack.zip", 0, 0, data},
      {"/file/empty.zip", 0, 0, ""},
      {"/status/404", kHttpStatus, 404, ""},
      {"/status/500", kHttpStatus, 500, ""},
      {"/chunked/pack.zip", kNoContentLength, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string target = TestPath("out.zip");
    WriteFile(target, "old content");
    Reports r;
    int second = -7;
    EXPECT_EQ(DownloadUrlToFile(http.Url(c.path), target, Progress, &r, &second), c.result) << c.path;
    EXPECT_EQ(second, c.second) << c.path;
    EXPECT_EQ(ReadFile(target), c.onDisk) << c.path;
    ASSERT_GE(r.steps.size(), 4u);
    EXPECT_EQ(std::vector<int>(r.steps.begin(), r.steps.begin() + 4), (std::vector<int>{1, 2, 3, 4})) << c.path;
  }
}

// A length no package reaches is refused at the headers, before a byte is
// written; one the server does not keep to stops at the announced length.
TEST(UpdateDownload, SizeLimits) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  ASSERT_TRUE(WriteFile(http.Files() + "/pack.zip", RandomBytes(200000)));
  const std::string huge = std::to_string(kMaxPackageBytes + 1);
  struct Case {
    std::string path;
    std::string reason;
    int result;
    int64_t atMost;  // bytes on disk afterwards
  } cases[] = {
      {"/huge/" + huge,
       "The package is too large (" + huge + " bytes; at most " + std::to_string(kMaxPackageBytes) +
           " are accepted).",
       kIncomplete, 0},
      {"/huge/8000000000",
       "The package is too large (8000000000 bytes; at most " + std::to_string(kMaxPackageBytes) + " are accepted).",
       kIncomplete, 0},
      // Never more than announced reaches the file.
      {"/overrun/pack.zip", "", 0, 100000},
  };
  for (const Case& c : cases) {
    const std::string target = TestPath("out.zip");
    int second = 0;
    qx::Error reason{"stale"};
    EXPECT_EQ(DownloadUrlToFile(http.Url(c.path), target, nullptr, nullptr, &second, nullptr, &reason), c.result)
        << c.path;
    EXPECT_EQ(reason.Message(), c.reason) << c.path;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_LE(st.st_size, c.atMost) << c.path;
  }
}

TEST(UpdateDownload, ProgressEveryChunkAndNoHeaderLeftBehind) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  const std::string data = RandomBytes(50000);
  ASSERT_TRUE(WriteFile(http.Files() + "/p.zip", data));
  Reports r;
  ASSERT_EQ(DownloadUrlToFile(http.Url("/slow/p.zip"), TestPath("o"), Progress, &r, nullptr), 0);
  ASSERT_FALSE(r.chunks.empty());
  int last = 0;
  for (auto [total, done] : r.chunks) {
    EXPECT_EQ(total, 50000);
    EXPECT_GT(done, last);
    EXPECT_LE(done - last, kDownloadChunk);
    last = done;
  }
  EXPECT_EQ(last, 50000);
  const std::string headers = http.LastHeaders();
  EXPECT_NE(headers.find("Cache-Control: no-cache"), std::string::npos) << headers;
}

TEST(UpdateDownload, StopAtFirstChunkKeepsThatChunk) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  const std::string data = RandomBytes(200000);
  ASSERT_TRUE(WriteFile(http.Files() + "/p.zip", data));
  Reports r;
  r.stopAtChunk = 1;
  int second = 0;
  EXPECT_EQ(DownloadUrlToFile(http.Url("/slow/p.zip"), TestPath("o"), Progress, &r, &second), kIncomplete);
  EXPECT_NE(second, 0);
  ASSERT_EQ(r.chunks.size(), 1u);
  const std::string got = ReadFile(TestPath("o"));
  EXPECT_EQ(static_cast<int>(got.size()), r.chunks[0].second);
  EXPECT_EQ(got, data.substr(0, got.size()));
}

TEST(UpdateDownload, StalledServerIsGivenUp) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  ASSERT_TRUE(WriteFile(http.Files() + "/p.zip", RandomBytes(100000)));
  SetStallSecondsForTest(2);
  int second = 0;
  const int result = DownloadUrlToFile(http.Url("/stall/p.zip"), TestPath("o"), nullptr, nullptr, &second);
  SetStallSecondsForTest(0);
  EXPECT_EQ(result, kIncomplete);
  EXPECT_EQ(second, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(ReadFile(TestPath("o")).size(), 50000u);
}

TEST(UpdateDownload, CancelFlagStopsAStalledTransfer) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  ASSERT_TRUE(WriteFile(http.Files() + "/p.zip", RandomBytes(100000)));
  std::atomic<bool> cancel{false};
  int calls = 0;
  struct U {
    std::atomic<bool>* cancel;
    int* calls;
  } u{&cancel, &calls};
  // The user stops while the server sends nothing more.
  auto progress = +[](int step, int, int, const char*, void* p) -> int {
    auto* x = static_cast<U*>(p);
    if (step == 6 && ++*x->calls == 1) x->cancel->store(true);
    return 1;
  };
  int second = 0;
  EXPECT_EQ(DownloadUrlToFile(http.Url("/stall/p.zip"), TestPath("o"), progress, &u, &second, &cancel), kIncomplete);
  EXPECT_EQ(second, CURLE_ABORTED_BY_CALLBACK);
}

TEST(UpdateDownload, CredentialsOfTheUrlArePassed) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  ASSERT_TRUE(WriteFile(http.Files() + "/p.zip", "x"));
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(http.Port()) + "/file/p.zip";
  EXPECT_EQ(DownloadUrlToFile(url, TestPath("o"), nullptr, nullptr, nullptr), 0);
  // "user:secret" in Basic form.
  EXPECT_NE(http.LastHeaders().find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos) << http.LastHeaders();
}

TEST(UpdateDownload, EarlyFailures) {
  int second = 0;
  EXPECT_EQ(DownloadUrlToFile("http://127.0.0.1:1/x", TestPath("nofolder/o"), nullptr, nullptr, &second), kCreateFailed);
  EXPECT_EQ(DownloadUrlToFile("ftp://127.0.0.1/x", TestPath("o"), nullptr, nullptr, &second), kBadUrl);
  EXPECT_EQ(DownloadUrlToFile("http://[bad", TestPath("o"), nullptr, nullptr, &second), kBadUrl);
  EXPECT_EQ(DownloadUrlToFile("http://127.0.0.1:1/x", TestPath("o"), nullptr, nullptr, &second), kConnectFailed);
}

namespace {

// nginx serving a folder on 127.0.0.1; its pid, logs and temporary files in
// the test's folder.
class Nginx {
 public:
  explicit Nginx(const std::string& www) {
    const std::string dir = TestPath("nginx");
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/tmp").c_str(), 0700);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      std::ofstream conf(dir + "/nginx.conf");
      conf << "daemon off;\n" << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\npid " << dir
           << "/nginx.pid;\nerror_log " << dir << "/error.log;\nevents { worker_connections 16; }\nhttp {\n"
           << " access_log off;\n client_body_temp_path " << dir << "/tmp;\n proxy_temp_path " << dir << "/tmp;\n"
           << " fastcgi_temp_path " << dir << "/tmp;\n uwsgi_temp_path " << dir << "/tmp;\n scgi_temp_path " << dir
           << "/tmp;\n server { listen 127.0.0.1:" << port_ << "; root " << www << "; }\n}\n";
      conf.close();
      const pid_t p = ::fork();
      if (p == 0) {
        ::execlp("nginx", "nginx", "-e", (dir + "/error.log").c_str(), "-p", dir.c_str(), "-c",
                 (dir + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // Until it accepts, or it ended (the port was taken meanwhile).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(p, nullptr, WNOHANG) == p) break;
        if (Accepts()) {
          pid_ = p;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ <= 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static int FreePort() {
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
  bool Accepts() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(UpdateDownload, FromNginx) {
  if (!qx::test::HaveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
  const std::string www = TestPath("www");
  ::mkdir(www.c_str(), 0700);
  const std::string body = RandomBytes(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(WriteFile(www + "/pack.zip", body));
  Nginx nginx(www);
  ASSERT_TRUE(nginx.Running());
  Reports r;
  int second = -1;
  EXPECT_EQ(DownloadUrlToFile(nginx.Url("/pack.zip"), TestPath("whole.zip"), Progress, &r, &second), 0);
  EXPECT_TRUE(ReadFile(TestPath("whole.zip")) == body);
  ASSERT_FALSE(r.chunks.empty());
  EXPECT_EQ(r.chunks.back(), std::make_pair(static_cast<int>(body.size()), static_cast<int>(body.size())));
  // nginx's own error page is no update package.
  EXPECT_EQ(DownloadUrlToFile(nginx.Url("/missing.zip"), TestPath("missing.zip"), nullptr, nullptr, &second), kHttpStatus);
  EXPECT_EQ(second, 404);
}
