/*
 * Downloads a URL into a file. DownloadUrlToFile empties the file and configures the handle, and
 * curl_easy_perform then calls Write for each body chunk. On the first chunk, Write checks the
 * status and the announced length. It then appends the chunk, refuses more bytes than announced
 * and reports progress, while XferInfo polls the cancel flag. Transfer is the state shared by the
 * callbacks and the caller. After the transfer, a code set by a callback takes precedence over
 * libcurl's result, which is mapped to a result only when no callback set one.
 */
#include "diagnostics/update/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "diagnostics/log.h"
#include "diagnostics/update/curl_util.h"
#include "platform/common/files.h"

namespace qx::update {
namespace {

constexpr const char* kUserAgent = "Quellix Updater/1.0";

struct Transfer {
  std::string file;
  DownloadProgress progress = nullptr;
  void* user = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;
  bool checked = false;  // status and length looked at
  // A nonzero value makes Write return 0, which libcurl reports as a write error. This stored code
  // is the one returned.
  int result = 0;        // a code set inside a callback
  int second = 0;
  // Stays -1 until CheckHeaders accepts the response.
  curl_off_t length = -1;
  curl_off_t total = 0;
  std::string reason;
};

std::string TooLarge(curl_off_t bytes) {
  return "The package is too large (" + std::to_string(bytes) + " bytes; at most " +
         std::to_string(kMaxPackageBytes) + " are accepted).";
}

// Status first, then the announced length; 0 when the body may follow.
int CheckHeaders(Transfer* t) {
  // Any final status other than 200 gives kHttpStatus with the status as the second code, so 404
  // gives 31/404. A missing length gives kNoContentLength, and a length over 1 GiB gives
  // kIncomplete with a reason for the user.
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t->second = static_cast<int>(status);
    return kHttpStatus;
  }
  curl_off_t len = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  if (len < 0) return kNoContentLength;
  if (len > kMaxPackageBytes) {
    t->reason = TooLarge(len);
    return kIncomplete;
  }
  t->length = len;
  return 0;
}

size_t Write(char* p, size_t sz, size_t n, void* u) {
  auto* t = static_cast<Transfer*>(u);
  const size_t bytes = sz * n;
  // The headers are judged at the first chunk, because by then libcurl knows both the status and
  // the length.
  if (!t->checked) {
    t->checked = true;
    t->result = CheckHeaders(t);
    if (t->result) return 0;
  }
  if (bytes == 0) return 0;
  // Reopened for every chunk, so what arrived is in the file at each report.
  const int fd = ::open(t->file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    t->result = kWriteFailed;
    return 0;
  }
  const bool ok = WriteAll(fd, p, bytes);
  ::close(fd);
  if (!ok) {
    t->result = kWriteFailed;
    return 0;
  }
  t->total += static_cast<curl_off_t>(bytes);
  // Since the length is known to be at least 0 here, an unannounced extra byte stops the transfer.
  if (t->total > t->length) {  // more than announced: not the file we asked for
    t->reason = "The server sent more than the " + std::to_string(t->length) + " bytes it announced.";
    t->result = kIncomplete;
    return 0;
  }
  // Step 6 reports the announced and received byte counts, clamped to int. A return of 0 from the
  // callback stops the transfer as kIncomplete.
  if (t->progress &&
      t->progress(6, static_cast<int>(std::min<curl_off_t>(t->length, INT_MAX)),
                  static_cast<int>(std::min<curl_off_t>(t->total, INT_MAX)), "Downloading file...", t->user) == 0) {
    t->result = kIncomplete;
    return 0;
  }
  return bytes;
}

int XferInfo(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(u);
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which later maps to
  // kIncomplete.
  return t->cancel && t->cancel->load() ? 1 : 0;
}

void Report(const Transfer& t, int step, const char* text) {
  if (t.progress) t.progress(step, 0, 0, text, t.user);
}

}  // namespace

int DownloadUrlToFile(const std::string& url, const std::string& fileName, DownloadProgress progress,
                      void* user, int* secondCode, const std::atomic<bool>* cancel, Error* err) {
  LogInfo("%s Enter", QX_FUNC);
  if (secondCode) *secondCode = 0;
  if (err) *err = {};
  Transfer t;
  t.file = fileName;
  t.progress = progress;
  t.user = user;
  t.cancel = cancel;
  Report(t, 1, "Checking parameters...");
  {
    // The file is created or emptied with mode 0600 before any network work, so an unwritable path
    // fails early with kCreateFailed.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kCreateFailed;
    ::close(fd);
  }
  Report(t, 2, "Checking internet connection...");
  CurlHandle h;
  if (!h) return kNoInternet;
  CURL* c = h.get();
  t.curl = c;
  if (curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent) != CURLE_OK) return kNoInternet;
  if (curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallSeconds())) != CURLE_OK)
    return kTimeoutSetup;
  Report(t, 3, "Parsing URL...");
  {
    CURLU* u = curl_url();
    const bool parsed = u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    bool fits = parsed;
    // Limits are 1024 for the host, 100 for the user and password, and 512 for the path. A part
    // the URL lacks passes the check.
    auto part = [&](CURLUPart what, size_t limit) {
      char* v = nullptr;
      if (curl_url_get(u, what, &v, 0) == CURLUE_OK && v) {
        if (std::strlen(v) > limit) fits = false;
        curl_free(v);
      }
    };
    if (parsed) {
      part(CURLUPART_HOST, 1024);
      part(CURLUPART_USER, 100);
      part(CURLUPART_PASSWORD, 100);
      part(CURLUPART_PATH, 512);
    }
    if (u) curl_url_cleanup(u);
    // A URL that cannot be parsed, has an over-long part or is not http or https gives kBadUrl.
    if (!fits || !ConfigureCommon(c, url)) return kBadUrl;
  }
  Report(t, 4, "Connecting to server...");
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadChunk));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress must be enabled, or libcurl never calls XferInfo and the cancel flag is not polled
  // while waiting.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, XferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Always from the server, never from a cache on the way.
  CurlHeaders headers;
  headers.Add("Cache-Control: no-cache");
  headers.Add("Pragma: no-cache");
  // `headers` stays alive until after curl_easy_perform, and it frees the list at the end of its
  // scope.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  const CURLcode rc = curl_easy_perform(c);

  int result = t.result;
  int second = t.second;
  // When the body is empty, Write never runs, so the headers are judged here. A 404 with no body
  // still gives kHttpStatus, and a 200 with length 0 succeeds.
  if (!result && !t.checked && (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE)) {
    // No body arrived: the headers still decide.
    t.checked = true;
    result = CheckHeaders(&t);
    second = t.second;
  }
  if (!result) {
    switch (rc) {
      case CURLE_OK:
        break;
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        result = kBadUrl;
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        result = kConnectFailed;
        second = rc;
        break;
      case CURLE_SEND_ERROR:
        // A send error after the headers were judged counts as an incomplete download; before
        // that, it counts as a failed request.
        result = t.checked ? kIncomplete : kSendFailed;
        second = rc;
        break;
      case CURLE_ABORTED_BY_CALLBACK:
        result = kIncomplete;
        second = rc;
        break;
      case CURLE_OUT_OF_MEMORY:
        result = kRequestFailed;
        break;
      default:
        // A failed read, a stall, the server closing early, a stop.
        if (!t.checked) {
          result = kSendFailed;
        } else {
          result = kIncomplete;
        }
        second = rc;
        break;
    }
  } else if (result == kIncomplete) {
    // A stop decided in a callback carries libcurl's code, for example CURLE_WRITE_ERROR, as the
    // second code.
    second = rc;
  }
  // Catches a transfer that libcurl ended cleanly but short, such as 600 of 1000 announced bytes.
  if (!result && t.total != t.length) {
    result = kIncomplete;
    second = rc;
  }
  if (secondCode) *secondCode = second;
  // Only the oversize cases set a reason; otherwise `err` stays emptied.
  if (!t.reason.empty()) {
    LogWarning("%s: %s", QX_FUNC, t.reason.c_str());
    SetError(err, t.reason);
  }
  LogInfo("%s Exit: %d/%d", QX_FUNC, result, second);
  return result;
}

// The write callback returns 0 at the first body byte, which makes libcurl stop with
// CURLE_WRITE_ERROR. That error, like a clean end with no body, means a server answered, whatever
// its status.
bool OpenUrl(const std::string& url) {
  CurlHandle h;
  if (!h) return false;
  CURL* c = h.get();
  if (!ConfigureCommon(c, url)) return false;
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Journix client");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // The headers are enough: stop at the first byte of the body.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
  const CURLcode rc = curl_easy_perform(c);
  return rc == CURLE_OK || rc == CURLE_WRITE_ERROR;
}

}  // namespace qx::update
