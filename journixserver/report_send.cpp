/*
 * Builds a problem report, tries to upload it, and falls back to e-mail when the upload fails.
 * ReportSender runs SendProblemReportAttempts on a thread of its own. That thread first probes the
 * default upload host, then builds the zip (PC information, message XML, report files) in the
 * private temporary folder and posts it with SendFile to each report URL and then the default one.
 * If the upload fails and the send was not stopped, it tries the mail route when a mail program
 * exists. The thread shares Wizard(), ZoCL::LastMapiResult, UploadActive and the atomics abort_
 * and running_ with the page's thread. A stop sets abort_, which SendFile tests between polls of
 * at most 50 ms and OnTransfer tests on each progress call.
 */
#include "journixserver/report_send.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "diagnostics/update/curl_util.h"
#include "journixserver/report_model.h"
#include "journixserver/settings.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/mail/mail.h"
#include "platform/ui/ui.h"

namespace jx {

// Raised at the start of SendReportUsingWinINet and lowered by its finish lambda, which every
// return path of that method goes through.
std::atomic<bool> UploadActive{false};

namespace {

// Caps how many bytes of the server's answer are kept for the log lines. Bytes beyond the cap are
// read and dropped.
constexpr size_t kResponseCap = 4096;

// Adds a trailing slash so that file names can be appended directly. An empty result is passed
// through, and BuildReportZip takes it as having no folder.
[[nodiscard]] std::string TempDir(qx::Error* err) {
  std::string d = qx::paths::PrivateTempDir(err);
  if (!d.empty() && d.back() != '/') d += '/';
  return d;
}

// Returns the last path component, e.g. "/tmp/a/log.txt" gives "log.txt". A path with no slash
// comes back whole.
std::string FileOf(const std::string& path) {
  const auto s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// Returns the full length even when the answer is cut, because libcurl fails the transfer with a
// write error when a callback returns less. Example: with 4000 bytes kept, a 200-byte chunk
// appends only 96.
size_t WriteResponse(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t len = size * n;
  if (out->size() < kResponseCap) out->append(data, std::min(len, kResponseCap - out->size()));
  return len;
}

// Given to libcurl as the transfer-info user pointer. It points at SendFile's callback and abort
// flag, which outlive the transfer.
struct Progress {
  const SendFileCallback* cb;
  const std::atomic<bool>* abort;
};

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK. State 7 is
// upload progress, and the callback's own return value is ignored.
int OnTransfer(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(user);
  if (p->abort->load()) return 1;
  if (*p->cb) (*p->cb)(7, ultotal, ulnow, "");
  return 0;
}

// Adds `file` under its name alone; a name already in the archive gets " (2)", " (3)" ...
bool AddUnique(zip_t* z, const std::string& file, std::map<std::string, int>& used) {
  const std::string entry = FileOf(file);
  std::string unique = entry;
  // Takes the first free number. With "log.txt" and "log (2).txt" already used, n=2 is taken, so
  // the result is "log (3).txt". A name with no dot, or only a leading dot such as ".cfg", gets
  // the suffix at its end.
  for (int n = 2; used.count(unique); ++n) {
    const auto dot = entry.find_last_of('.');
    unique = dot != std::string::npos && dot > 0 ? entry.substr(0, dot) + " (" + std::to_string(n) + ")" + entry.substr(dot)
                                                 : entry + " (" + std::to_string(n) + ")";
  }
  // Only regular files go in. A missing file or a folder returns false without recording the name,
  // and callers ignore the result, so that file is simply left out.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Offsets 0 and -1 take the whole file. The data is read when the archive is written at
  // zip_close, so the file must still be there then.
  zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
  if (!src) return false;
  const zip_int64_t index = zip_file_add(z, unique.c_str(), src, ZIP_FL_ENC_UTF_8);
  // The source is still ours when the add fails, so it is freed here. Once added, the archive owns
  // it.
  if (index < 0) {
    zip_source_free(src);
    return false;
  }
  zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  used[unique] = 1;
  return true;
}

}  // namespace

std::string UrlForLog(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string::npos) return url;
  return url.substr(0, start) + url.substr(start + at + 1);
}

std::string UploadUrl(const std::string& base) {
  std::string u = base.substr(0, 2048);
  if (u.empty() || u.back() != '/') u += '/';
  return u + "JournixUploadCenter.dll";
}

// CURLE_OK together with a nonzero status means the server answered but refused the report.
// `detail` is libcurl's error buffer; when it is empty, curl_easy_strerror gives the text.
std::string UploadCause(CURLcode code, long osErrno, long status, const char* detail) {
  const std::string d = detail && *detail ? detail : curl_easy_strerror(code);
  if (code == CURLE_OK && status) return "The upload server refused the report (HTTP " + std::to_string(status) + ").";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "No network connection: " + d + ".";
    case CURLE_COULDNT_CONNECT:
      // A refused connect means the host was reached but took no connection, which is worded apart
      // from having no network.
      if (osErrno == ECONNREFUSED) return "The upload server refused the connection: " + d + ".";
      return "No network connection: " + d + ".";
    case CURLE_OPERATION_TIMEDOUT:
      return "No answer from the upload server: " + d + ".";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return "The secure connection to the upload server failed (TLS): " + d + ".";
    default:
      return "The upload failed: " + d + ".";
  }
}

// Returns 1 or 0. The probe is a plain TCP connect (CONNECT_ONLY) to the URL's host and port, with
// no TLS. When no URL handle can be made, it returns 0 without setting `cause`.
int CheckOffline(const std::string& url, qx::Error* cause) {
  // Only whether the host takes a connection: the TLS check belongs to the upload.
  CURLU* u = curl_url();
  if (!u) return 0;
  char* host = nullptr;
  char* port = nullptr;
  int online = 0;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL gives none, e.g. 443 for an https
  // URL without a port.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    qx::update::CurlHandle h;
    if (h) {
      const std::string probe = std::string("http://") + host + ":" + port + "/";
      char error[CURL_ERROR_SIZE] = {};
      curl_easy_setopt(h.get(), CURLOPT_URL, probe.c_str());
      curl_easy_setopt(h.get(), CURLOPT_CONNECT_ONLY, 1L);
      curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 15L);
      curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
      const CURLcode r = curl_easy_perform(h.get());
      online = r == CURLE_OK ? 1 : 0;
      if (!online && cause) {
        long os = 0;
        curl_easy_getinfo(h.get(), CURLINFO_OS_ERRNO, &os);
        qx::SetError(cause, UploadCause(r, os, 0, error));
      }
    }
  } else {
    // Reached when the URL does not parse or has no host or port part.
    qx::SetError(cause, "The upload address " + UrlForLog(url) + " is not a valid address.");
  }
  // curl_free does nothing with a null pointer, so these calls are fine after a failed parse.
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return online;
}

// Sends the zip as the "file" part plus six text fields, drives the easy handle through a multi
// handle so that `abort` is tested between polls, and maps the outcome to 0, an HTTP status or
// kTransportFailure.
int SendFile(const ReportForm& form, const std::string& url, const SendFileCallback& progress,
             std::string& response, const std::atomic<bool>& abort, qx::Error* cause) {
  response.clear();
  qx::update::CurlHandle h;
  if (!h || !qx::update::ConfigureCommon(h.get(), url)) {
    qx::SetError(cause, "The upload address " + UrlForLog(url) + " is not an http or https address.");
    return kTransportFailure;
  }
  CURL* c = h.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_mime* mime = curl_mime_init(c);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "file");
  if (curl_mime_filedata(part, form.zip.c_str()) != CURLE_OK) {
    curl_mime_free(mime);
    return kTransportFailure;
  }
  // Pointers into `form`; curl_mime_data copies the bytes, so `form` only has to live through this
  // loop.
  const std::pair<const char*, const std::string*> fields[] = {
      {"user", &form.user}, {"recipient", &form.recipient}, {"originator", &form.originator},
      {"subject", &form.subject}, {"body", &form.body}, {"program", &form.program}};
  for (const auto& [name, value] : fields) {
    part = curl_mime_addpart(mime);
    curl_mime_name(part, name);
    curl_mime_data(part, value->data(), value->size());
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteResponse);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  Progress p{&progress, &abort};
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &p);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Larger writes than the 64 KB default: a report zip can be tens of MB.
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  // A multi handle so that a stop is seen between short polls, also while
  // the peer sends nothing.
  CURLM* m = curl_multi_init();
  curl_multi_add_handle(m, c);
  // Starts as aborted, so a stop or a multi-handle error that leaves no DONE message counts as a
  // transport failure.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  int running = 1;
  while (!abort.load()) {
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    if (!running) {
      int left = 0;
      // Drains every queued message; the DONE message of the one easy handle gives the result.
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    curl_multi_poll(m, nullptr, 0, 50, nullptr);
  }
  long status = 0;
  // The status is read only after a completed transfer. Otherwise it stays 0, which the check
  // below never takes as success.
  if (result == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(m, c);
  curl_multi_cleanup(m);
  curl_mime_free(mime);
  // `abort` is tested again because a stop can arrive just after the transfer ends. The send then
  // still counts as broken off.
  if (result != CURLE_OK || abort.load()) {
    if (response.empty()) response = curl_easy_strerror(result);
    if (cause) {
      long os = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os);
      qx::SetError(cause, UploadCause(result, os, 0, error));
    }
    return kTransportFailure;
  }
  // Any status outside 200..299 is returned as it is, e.g. 404 returns 404 and sets "refused the
  // report (HTTP 404)".
  if (cause && !(status >= 200 && status < 300)) qx::SetError(cause, UploadCause(CURLE_OK, 0, status, nullptr));
  return status >= 200 && status < 300 ? 0 : static_cast<int>(status);
}

// Writes the recipient, the sender, the subject and the body as CDATA into one XML file. An empty
// path returns without writing anything.
void GenerateMessageXML(const std::string& path, const ZoCL::BugReportSettings& r) {
  UM_INFO("Enter");
  if (path.empty()) return;
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto report = doc.append_child("Report");
  auto rec = report.append_child("Recipient");
  rec.append_attribute("Address") = r.EMailAddress.c_str();
  rec.append_attribute("Name") = r.EMailAddress.c_str();
  auto sender = report.append_child("Sender");
  sender.append_attribute("ReplyTo") = r.Originator.c_str();
  sender.append_attribute("Name") = r.Originator.c_str();
  report.append_child("Subject").text() = r.Subject.c_str();
  // A "]]>" inside the body is split over two sections by the writer.
  report.append_child("MessageBody").append_child(pugi::node_cdata).set_value(r.Body.c_str());
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();
  qx::Error err;
  // A failed write is only logged. The caller adds the file anyway, and AddUnique then skips it if
  // it does not exist.
  if (!qx::ReplaceFileContents(path, text.data(), text.size(), qx::FileMode::kKeepOrUmask, &err))
    UM_ERROR("Error whilst write Message Information xml-file: %s", err.Message().c_str());
  UM_INFO("Exit");
}

// Returns the zip's path, or "" when there is no temporary folder or the archive cannot be created
// or written.
std::string BuildReportZip() {
  UM_INFO("Enter");
  ReportWizardState& w = Wizard();
  qx::Error dirErr;
  const std::string dir = TempDir(&dirErr);
  if (dir.empty()) {
    UM_ERROR("No temporary folder for the report: %s", dirErr.Message().c_str());
    return {};
  }
  // Names from the registry and the system: no folder parts in the file name.
  std::string name = w.displayName + " from " + w.userName + ".zip";
  // Example: display name "a/b" and user "c" give "a_b from c.zip".
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string path = dir + name;
  int err = 0;
  // ZIP_TRUNCATE replaces a zip left by an earlier attempt under the same name.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    UM_ERROR("Cannot create <%s>: %s", path.c_str(), ZoCL::ZipErrorText(err).c_str());
    return {};
  }
  // One map for all entries, so a report file named like one of the two XML files gets a number
  // instead of replacing it.
  std::map<std::string, int> used;
  if (!Settings().dontAttachPcInfo) {
    const std::string pc = dir + "Information about this PC.xml";
    // The PC file is added only when GenerateMachineXML reports success.
    if (ZoCL::GenerateMachineXML(pc, GetApplicationPath(nullptr, true), w.displayName)) AddUnique(z, pc, used);
  }
  const std::string msg = dir + "MessageInformation.xml";
  GenerateMessageXML(msg, w.settings);
  AddUnique(z, msg, used);
  for (const auto& f : w.reportFiles) AddUnique(z, f, used);
  if (zip_close(z) != 0) {
    UM_ERROR("Cannot write <%s>: %s", path.c_str(), zip_strerror(z));
    // After a failed close, zip_discard frees the archive without writing it.
    zip_discard(z);
    return {};
  }
  UM_INFO("Exit");
  return path;
}

// With `reporter` set, only the settings bits are used, plus kSendToReporter when the reporter is
// installed. Otherwise the settings bits are OR'ed into `baseMode`. The wizard's mail route passes
// false and 0, so only the settings bits apply.
void SendModifiedReport(void* owner, ZoCL::BugReportSettings& r, const std::vector<std::string>& files, bool reporter,
                        uint32_t baseMode) {
  UM_INFO("Enter");
  try {
    for (const auto& f : files)
      if (!f.empty()) ZoCL::AddFileToSettings(r, f);
    const ServerSettings& s = Settings();
    uint32_t bits = 0;
    if (s.zipLogSessionFiles) bits |= ZoCL::kZipAttachments;
    if (s.dontAttachPcInfo) bits |= ZoCL::kNoPCInfo;
    if (s.showMessageBeforeSend) bits |= ZoCL::kShowBeforeSend;
    const uint32_t mode = reporter ? bits | (ZoCL::IsZoBRInstalled() ? ZoCL::kSendToReporter : 0u) : baseMode | bits;
    (void)ZoCL::SendBugReport(owner, r, mode);  // the caller shows the failure from LastMapiResult
  } catch (const std::exception&) {
    qx::ui::MessageBox("Whilst sending the report an error occurred.", "Send Report", qx::ui::Icon::Error);
    UM_ERROR("Error occured during sending a report");
  }
  UM_INFO("Exit");
}

ReportSender::ReportSender(SendPage* page) : page_(page) {}

// Setting abort_ makes a running transfer end within one poll, so the join does not wait for the
// whole upload.
ReportSender::~ReportSender() {
  abort_ = true;
  if (thread_.joinable()) thread_.join();
}

bool ReportSender::Start() {
  // One thread per sender. While a finished thread is still unjoined, Start refuses; after
  // StopSendProblemReportAttempts joins it, Start works again.
  if (thread_.joinable()) return false;
  // Set before the thread starts so that Running() is true at once, with no gap after Start
  // returns.
  running_ = true;
  try {
    thread_ = std::thread([this] { SendProblemReportAttempts(); });
  } catch (const std::system_error&) {
    running_ = false;
    return false;
  }
  return true;
}

void ReportSender::SendProblemReportAttempts() {
  UM_INFO("Enter");
  // Preset to nonzero so that a path which sends nothing, such as offline with no mail program,
  // reads as a failure below.
  ZoCL::LastMapiResult = 1;
  ReportWizardState& w = Wizard();
  w.reportPackage.clear();
  w.mailTried = false;
  w.failureCause.clear();
  w.reportAddress = w.settings.EMailAddress;
  // Disables Next and Back for the whole send and leaves Cancel as it is.
  page_->EnableButtons(0, 0, -1);
  if (!SendReportUsingWinINet() && !abort_) {
    page_->SetSendStatus(3, 3, "Failed");
    // Only a mail program takes the mail: a web browser that takes
    // mailto: would drop the report.
    qx::Error noMailErr;
    if (qx::mail::MailProgramInstalled(nullptr, &noMailErr)) {
      w.mailTried = true;
      (void)SendReportUsingMAPI();  // shown on the page; LastMapiResult is tested below
    } else {
      page_->ShowSeparator();
      const std::string noMail = noMailErr.Message();
      const std::string cause = uploadCause_.Message();
      page_->SetSendStatus(4, 3, cause.empty() ? noMail : noMail + "\n" + cause);
      page_->SetSendStatus(5, 3, "Failed");
      UM_INFO("Report not sent by e-mail: %s", noMail.c_str());
    }
    // The zip is reused when the upload built one. The offline path never built it, so it is built
    // here.
    if (ZoCL::LastMapiResult != 0 && !abort_) {
      w.failureCause = uploadCause_.Message();
      // Kept for the user to save: a report not sent is not thrown away.
      if (w.reportPackage.empty()) w.reportPackage = BuildReportZip();
      UM_INFO("Report kept in <%s>", w.reportPackage.c_str());
    }
  }
  UM_INFO("Exit");
  // Not running any more once the page can see the end: Next then finds nothing to stop.
  const bool stopped = abort_;
  running_ = false;
  if (!stopped) page_->EnableButtons(1, 0, 0);
}

int ReportSender::Callback(int state, int64_t max, int64_t current, const std::string& status) {
  // Example: max 2,000,000 and current 500,000 give 25. With an unknown total (max 0) it shows 0.
  const int percent = max > 0 ? static_cast<int>(current * 100 / max) : 0;
  // Only changes are shown: the transfer reports far more often than that.
  if (state == 7 && percent == lastPercent_) return 1;
  // Any other state resets the last value to -1, so the next progress call is always shown.
  lastPercent_ = state == 7 ? percent : -1;
  UM_INFO("State=%d, Max=%d, Current=%d, Status=%s", state, static_cast<int>(max), static_cast<int>(current),
          status.c_str());
  page_->SetSendStatus(1, 1, "Connecting to Internet");
  char text[64];
  std::snprintf(text, sizeof text, "Sending Report files (%d%%)", percent);
  page_->SetSendStatus(2, 2, state == 7 ? std::string(text) : status);
  return 1;
}

bool ReportSender::SendReportUsingWinINet() {
  UM_INFO("Enter");
  ReportWizardState& w = Wizard();
  const std::string savedUser = w.userName;
  // "Nobody" stands in for an empty user name in the zip name and the form. The finish lambda puts
  // the saved name back.
  if (w.userName.empty()) w.userName = "Nobody";
  const std::string originator = w.settings.Originator.empty() ? kDefaultOriginator : w.settings.Originator;
  UM_INFO("Originator's name is <%s>", originator.c_str());
  page_->SetSendStatus(1, 2, "Connecting to Internet");
  UM_INFO("Dll <%s> has version %s", "libcurl", curl_version_info(CURLVERSION_NOW)->version);
  UploadActive = true;
  auto finish = [&](bool result) {
    w.userName = savedUser;
    UploadActive = false;
    UM_INFO("Exit");
    return result;
  };
  const std::string defaultUrl = UploadUrl(Settings().uploadUrl);
  UM_INFO("Upload URL <%s>", UrlForLog(defaultUrl).c_str());
  uploadCause_ = {};
  // Only the default URL is probed. When its host is offline, no report URL is tried either.
  const int online = CheckOffline(defaultUrl, &uploadCause_);
  UM_INFO("CheckOffline returned %d for url=%s", online, UrlForLog(defaultUrl).c_str());
  if (online == 0) {
    page_->SetSendStatus(1, 3, "Internet connection is offline...");
    UM_INFO("Internet connection is offline...");
    return finish(false);
  }
  UM_INFO("Internet connection is online...");
  const std::string zip = BuildReportZip();
  // Stored so that the failure path in SendProblemReportAttempts keeps this zip instead of
  // building a second one.
  w.reportPackage = zip;
  std::string response;
  UM_INFO("Zip file <%s> for user %s is prepared. Trying to upload...", zip.c_str(), w.userName.c_str());
  auto cb = [this](int state, int64_t max, int64_t current, const std::string& status) {
    return Callback(state, max, current, status);
  };
  const ReportForm form{.zip = zip,
                        .user = w.userName,
                        .recipient = w.settings.EMailAddress,
                        .originator = originator,
                        .subject = w.settings.Subject,
                        .body = w.settings.Body,
                        .program = w.displayName};
  auto send = [&](const std::string& url) {
    // Reset per attempt so that the first progress of each URL is shown. uploadCause_ is
    // overwritten by each failed attempt, so it ends up holding the last one's cause.
    lastPercent_ = -1;
    return SendFile(form, url, cb, response, abort_, &uploadCause_);
  };
  int code = kTransportFailure;
  bool sent = false;
  for (const auto& entry : w.settings.ReportURLs) {
    // After a stop the remaining entries are skipped; empty entries are skipped as well.
    if (abort_ || entry.empty()) continue;
    const std::string url = UploadUrl(entry);
    code = send(url);
    if (code == 0) {
      sent = true;
      break;
    }
    UM_INFO("Upload to URL <%s> failed with code=%d and response %s...", UrlForLog(url).c_str(), code, response.c_str());
  }
  if (!sent && !abort_) {
    code = send(defaultUrl);
    sent = code == 0;
    if (!sent) {
      UM_INFO("Upload to default URL <%s> failed with code=%d and response %s...", UrlForLog(defaultUrl).c_str(), code,
              response.c_str());
      UM_INFO("Upload failed with code=%d and response %s...", code, response.c_str());
    }
  }
  // No rows are written on a stop: StopSendProblemReportAttempts writes them after its join.
  if (abort_) return finish(false);
  if (sent) {
    page_->SetSendStatus(2, 1, "Problem Report files sent successfully");
    page_->SetSendStatus(3, 1, "Completed");
    UM_INFO("Upload succeeded...");
  } else {
    page_->SetSendStatus(1, 3, kKeepText);
    page_->SetSendStatus(2, 3, kKeepText);
    page_->SetSendStatus(3, 3, "Failed...");
  }
  // Holds the upload's result (0, an HTTP status or -2), which SendProblemReportAttempts tests
  // when no mail was tried.
  ZoCL::LastMapiResult = code;
  return finish(sent);
}

bool ReportSender::SendReportUsingMAPI() {
  UM_INFO("Enter");
  page_->ShowSeparator();
  page_->SetSendStatus(4, 0, "Sending problem report by e-mail...");
  // A copy: going back and sending again must not list the files twice.
  ZoCL::BugReportSettings r = Wizard().settings;
  // Files go only into the copy `r`, through AddFileToSettings.
  SendModifiedReport(nullptr, r, Wizard().reportFiles, false, 0);
  const bool ok = ZoCL::LastMapiResult == 0;
  if (!ok) {
    // The mail's own text, and under it why the report could not go at
    // all: the upload's failure (no network, refused, TLS).
    const std::string text = ZoCL::LastMapiErrorText();
    const std::string cause = uploadCause_.Message();
    // Example: mail text "No profile" with cause "No network connection: ..." shows both on row 4,
    // the cause on the second line.
    page_->SetSendStatus(4, 3, cause.empty() ? text : text + "\n" + cause);
    if (!cause.empty()) UM_INFO("Report not sent: %s", cause.c_str());
    page_->SetSendStatus(5, 3, "Failed");
  } else {
    page_->SetSendStatus(4, 1, "Sending problem report by e-mail...");
    page_->SetSendStatus(5, 1, "Completed");
  }
  UM_INFO("Exit");
  return ok;
}

void ReportSender::StopSendProblemReportAttempts() {
  UM_INFO("Enter");
  // Only a running send gets the stop rows and the -1 result. A finished thread is just joined so
  // that Start can run again.
  if (running_) {
    abort_ = true;
    if (thread_.joinable()) thread_.join();
    page_->SetSendStatus(2, 3, kKeepText);
    page_->SetSendStatus(3, 3, "Upload aborted...");
    page_->EnableButtons(1, 1, -1);
    // -1 is a value that neither the upload nor the mail route sets, so it marks a stopped send
    // for later checks.
    ZoCL::LastMapiResult = -1;
  } else if (thread_.joinable()) {
    thread_.join();
  }
  UM_INFO("Exit");
}

}  // namespace jx
