/*
 * Runs a local HTTP or HTTPS server for a test as a python3 child process. The test and the server
 * share only files in a state directory of this instance. SetSoap writes answers there, and
 * LastHeaders, LastBody and Requests read files there. The destructor kills and reaps the child.
 */
#include "tests/support/update/scripted_http.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/process/process.h"
#include "tests/support/test_env.h"

namespace qx::test {

ScriptedHttp::ScriptedHttp(bool tls) : tls_(tls) {
  static int n = 0;
  // The counter numbers the instances of this process: the first gets http-1 and the second
  // http-2, so two servers in one test never share state.
  state_ = TestPath("http-" + std::to_string(++n));
  ::mkdir(state_.c_str(), 0700);
  ::mkdir(Files().c_str(), 0700);
  std::vector<std::string> argv = {"/usr/bin/python3", QX_SCRIPTED_HTTP, state_};
  if (tls) {
    std::string cert, key;
    // When no certificate can be made, the constructor returns before any server starts. port_
    // stays 0, so Running() is false, and pid_ stays -1, so the destructor kills nothing.
    if (!MakeLocalCertificate(state_, &cert, &key)) return;
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    argv.push_back(cert);
    argv.push_back(key);
  }
  pid_ = StartLocalServer(argv, state_, &port_);
}

ScriptedHttp::~ScriptedHttp() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)process::Wait(pid_, 20000);  // reaps the killed child; its status tells nothing
  }
}

std::string ScriptedHttp::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void ScriptedHttp::SetSoap(const std::string& name, const std::string& body, int status) {
  WriteFile(state_ + "/soap-" + name, body);
  WriteFile(state_ + "/soap-" + name + ".status", std::to_string(status));
}

std::string ScriptedHttp::LastHeaders() const { return ReadFile(state_ + "/last-request.headers"); }
std::string ScriptedHttp::LastBody() const { return ReadFile(state_ + "/last-request.body"); }

std::string ScriptedHttp::Requests() const { return ReadFile(state_ + "/requests"); }

}  // namespace qx::test
