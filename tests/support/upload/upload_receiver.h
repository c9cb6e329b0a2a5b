#pragma once
// Starts tests/support/upload/upload_receiver.py on a free port of
// 127.0.0.1 for one test and stops it at the end.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::test {

class UploadReceiver {
 public:
  // tls: https with a self-signed certificate that nothing trusts.
  explicit UploadReceiver(bool tls = false);
  ~UploadReceiver();
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  bool Running() const { return port_ > 0; }
  // "http://127.0.0.1:<port>/<segment>/"
  std::string Url(const std::string& segment) const;
  // The status for paths under /<segment>/ ("default": all others); "stall" never answers.
  void SetStatus(const std::string& segment, const std::string& status);
  // Paths of the POSTs so far, in order.
  std::vector<std::string> Paths() const;
  // A form field of request n (from 1); the uploaded zip is "file".
  std::string Field(int n, const std::string& name) const;
  std::string FieldPath(int n, const std::string& name) const;

 private:
  std::string state_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace qx::test
