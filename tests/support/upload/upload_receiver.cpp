/*
 * Runs a local upload-receiving server for one test as a python3 child process, and talks to it
 * only through files in a state directory of this instance. SetStatus writes a status file for
 * each path segment. Paths and Field read the request log and the field files of each request.
 * With TLS, no SSL_CERT_FILE is set.
 */
#include "tests/support/upload/upload_receiver.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "tests/support/test_env.h"

namespace qx::test {

UploadReceiver::UploadReceiver(bool tls) : tls_(tls) {
  static int n = 0;
  // Each instance of the process gets its own directory: upload-1, upload-2, and so on.
  state_ = TestPath("upload-" + std::to_string(++n));
  ::mkdir(state_.c_str(), 0700);
  std::vector<std::string> argv = {"/usr/bin/python3", QX_UPLOAD_RECEIVER, state_};
  if (tls) {
    std::string cert, key;
    // Without a certificate no server starts: port_ stays 0, so Running() is false, and pid_ stays
    // -1.
    if (!MakeLocalCertificate(state_, &cert, &key)) return;
    argv.push_back(cert);
    argv.push_back(key);
  }
  pid_ = StartLocalServer(argv, state_, &port_);
}

UploadReceiver::~UploadReceiver() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)process::Wait(pid_, 20000);  // reaps the killed child; its status tells nothing
  }
}

std::string UploadReceiver::Url(const std::string& segment) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + segment + "/";
}

void UploadReceiver::SetStatus(const std::string& segment, const std::string& status) {
  WriteFile(state_ + "/status-" + segment, status);
}

std::vector<std::string> UploadReceiver::Paths() const {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(state_ + "/requests"));
  // Each line of the requests file becomes one entry, and an empty file gives an empty vector.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string UploadReceiver::FieldPath(int n, const std::string& name) const {
  // For example, FieldPath(2, "file") is <state>/req-2/file.
  return state_ + "/req-" + std::to_string(n) + "/" + name;
}

std::string UploadReceiver::Field(int n, const std::string& name) const { return ReadFile(FieldPath(n, name)); }

}  // namespace qx::test
