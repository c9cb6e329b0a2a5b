/*
 * Owns libcurl easy handles and applies the settings every request shares.
 */
#include "diagnostics/update/curl_util.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/common/text.h"

namespace qx::update {
namespace {
std::atomic<int> g_stallSeconds{0};
std::once_flag g_init;
}  // namespace

CurlHandle::CurlHandle() {
  // Global initialisation runs exactly once, even across threads, before the first easy handle is
  // made.
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  h_ = curl_easy_init();
}
CurlHandle::~CurlHandle() {
  if (h_) curl_easy_cleanup(h_);
}

int StallSeconds() {
  const int s = g_stallSeconds.load();
  // Zero or a negative value means the default of 60 seconds.
  return s > 0 ? s : 60;
}
void SetStallSecondsForTest(int s) { g_stallSeconds.store(s); }

bool IsHttpsUrl(const std::string& url) { return ToLowerAscii(url.substr(0, 8)) == "https://"; }

bool ConfigureCommon(CURL* c, const std::string& url) {
  const std::string lower = ToLowerAscii(url.substr(0, 8));
  const bool https = lower == "https://";
  // The scheme is compared in lower case over the first 8 characters. An https URL limits the
  // transfer and its redirects to https, while an http URL allows both schemes.
  if (!https && lower.rfind("http://", 0) != 0) return false;
  if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The standard variable of OpenSSL programs for another CA bundle.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together with the next line, a transfer slower than 1 byte/s for StallSeconds() seconds is
  // given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(StallSeconds()));
  return true;
}

}  // namespace qx::update
