#pragma once
// Small owners of libcurl objects and the settings every request shares:
// http and https only (redirects too, and never from https down to http),
// peers verified, a connect time-out and a stall limit.
#include <curl/curl.h>

#include <string>

namespace qx::update {

class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

struct CurlHeaders {
  curl_slist* list = nullptr;
  CurlHeaders() = default;
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  ~CurlHeaders() { curl_slist_free_all(list); }
  void Add(const char* h) { list = curl_slist_append(list, h); }
};

// Seconds below 1 byte/s after which a transfer is given up (60).
[[nodiscard]] int StallSeconds();
// Tests shorten the stall limit; 0 restores the default.
void SetStallSecondsForTest(int s);

// Applies the shared settings and the URL; false when the URL is not an
// http or https address.
[[nodiscard]] bool ConfigureCommon(CURL* c, const std::string& url);
bool IsHttpsUrl(const std::string& url);

}  // namespace qx::update
