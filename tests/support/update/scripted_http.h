#pragma once
// Starts tests/support/update/scripted_http.py on a free port of 127.0.0.1
// for one test and stops it at the end. Files to serve go into Files().
#include <sys/types.h>

#include <string>

namespace qx::test {

// The update service's SOAP answer to CheckForUpdate around `result` (the
// inside of CheckForUpdateResult).
inline std::string UpdateAnswer(const std::string& result) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<CheckForUpdateResponse xmlns=\"http://update.corvane.com/UpdateServer/\"><CheckForUpdateResult>" +
         result + "</CheckForUpdateResult></CheckForUpdateResponse></soap:Body></soap:Envelope>";
}

class ScriptedHttp {
 public:
  // Waits (20 s at most) until the server listens. tls: https with a
  // certificate for 127.0.0.1 made for the test, which SSL_CERT_FILE then
  // names so that our client trusts it.
  explicit ScriptedHttp(bool tls = false);
  ~ScriptedHttp();
  ScriptedHttp(const ScriptedHttp&) = delete;
  ScriptedHttp& operator=(const ScriptedHttp&) = delete;

  bool Running() const { return port_ > 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;  // path starts with '/'
  const std::string& State() const { return state_; }
  std::string Files() const { return state_ + "/files"; }
  // The SOAP answer of /soap/<name>, with its HTTP status.
  void SetSoap(const std::string& name, const std::string& body, int status = 200);
  std::string LastHeaders() const;
  std::string LastBody() const;
  // Every request so far, a line each: method and path.
  std::string Requests() const;

 private:
  std::string state_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace qx::test
