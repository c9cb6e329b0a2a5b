#pragma once
// Sending a problem report from the wizard: the report zip with its
// message description, the upload (an HTTP multipart POST through libcurl)
// to each report address and then the default one, and the mail fallback
// through the bug-report library. The sending runs on a thread of its own
// and reports to its page through a SendPage, which must hand every call
// over to the main thread itself.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journixserver/zocl.h"
#include "platform/common/error.h"

namespace jx {

// What the sending thread writes on its page. Calls come from the sending
// thread; the page queues them to its own thread.
class SendPage {
 public:
  virtual ~SendPage() = default;
  // Row 1-5, state 0-4 (0, 2, 4 in progress, 1 done, 3 failed). A text
  // beginning with the byte 0xFF leaves the row's text as it is.
  virtual void SetSendStatus(int row, int state, const std::string& text) = 0;
  // -1 leaves a button as it is.
  virtual void EnableButtons(int next, int back, int cancel) = 0;
  virtual void ShowSeparator() = 0;
};
// Keep-the-text marker for SetSendStatus.
inline const std::string kKeepText = "\xff";

// Set while an upload runs (the exit command refuses meanwhile).
extern std::atomic<bool> UploadActive;

// Result of SendFile for a failure below HTTP (no connection, TLS refused,
// time-out, stopped): no HTTP status, 0, -1 or 1 can take it.
constexpr int kTransportFailure = -2;

using SendFileCallback = std::function<int(int state, int64_t max, int64_t current, const std::string& status)>;
// What an upload sends: the zip as the form field file, and the other form
// fields of the same names.
struct ReportForm {
  std::string zip;
  std::string user;
  std::string recipient;
  std::string originator;
  std::string subject;
  std::string body;
  std::string program;
};
// Uploads the form to `url`. 0 for a 2xx answer, the HTTP status for
// another one, kTransportFailure when no answer came. `abort` stops the
// transfer within a moment. The response text (cut) goes to `response`.
// `cause`, when given, gets why a failed upload failed (see UploadCause).
[[nodiscard]] int SendFile(const ReportForm& form, const std::string& url, const SendFileCallback& progress,
                           std::string& response, const std::atomic<bool>& abort, qx::Error* cause = nullptr);
// Nonzero when the upload server's host accepts a connection; else why not
// in `cause`, when given.
[[nodiscard]] int CheckOffline(const std::string& url, qx::Error* cause = nullptr);
// Why an upload failed, as a sentence for the user: no network, the
// server refused the connection or the report, the secure connection failed.
// `osErrno` is the system's error of the connect, `status` the HTTP status.
std::string UploadCause(CURLcode code, long osErrno, long status, const char* detail);
// The URL without user name and password, for log lines.
std::string UrlForLog(const std::string& url);
// Base URL + "/" when missing + "JournixUploadCenter.dll".
std::string UploadUrl(const std::string& base);

// The report zip (temporary folder + display name + " from " + user +
// ".zip"): the PC information unless "Don't attach PC Info", the message
// description and the report files, each under its file name alone.
[[nodiscard]] std::string BuildReportZip();
// "MessageInformation.xml" for the record.
void GenerateMessageXML(const std::string& path, const ZoCL::BugReportSettings& r);

// The default originator when the user gives none.
constexpr const char* kDefaultOriginator = "problem-reports@corvane.com";

// One send: the thread and its stop.
class ReportSender {
 public:
  explicit ReportSender(SendPage* page);
  ~ReportSender();  // stops and joins
  [[nodiscard]] bool Start();  // false when the thread cannot be made
  bool Running() const { return running_.load(); }
  // Stops a running send: the transfer is broken off, the thread joined,
  // rows 2 and 3 say so and the send result becomes -1.
  void StopSendProblemReportAttempts();

 private:
  void SendProblemReportAttempts();
  [[nodiscard]] bool SendReportUsingWinINet();
  [[nodiscard]] bool SendReportUsingMAPI();
  [[nodiscard]] int Callback(int state, int64_t max, int64_t current, const std::string& status);

  SendPage* page_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> abort_{false};
  int lastPercent_ = -1;
  qx::Error uploadCause_;  // why the upload failed, shown under a failed mail's text
};

// Hands the report to the bug-report library's mailer with the wizard's
// mode bits; sets LastMapiResult.
void SendModifiedReport(void* owner, ZoCL::BugReportSettings& r, const std::vector<std::string>& files,
                        bool reporter, uint32_t baseMode);

}  // namespace jx
