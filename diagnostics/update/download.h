#pragma once
// HTTP download of the update package into a file, chunk by chunk, with
// numbered results the wizard shows to the user.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/common/error.h"

namespace qx::update {

enum DownloadResult {
  kDownloadOk = 0,
  kNoInternet = 3,
  kBadUrl = 6,
  kConnectFailed = 7,
  kRequestFailed = 8,
  kSendFailed = 23,
  kNoContentLength = 24,
  kCreateFailed = 25,
  kWriteFailed = 28,
  kIncomplete = 29,     // second code: libcurl's result
  kTimeoutSetup = 30,
  kHttpStatus = 31,     // second code: the HTTP status
};

inline constexpr int kDownloadChunk = 16384;
// No real package comes near this; a bigger announced or sent length is
// refused (the service's reply says nothing of the size).
inline constexpr int64_t kMaxPackageBytes = int64_t{1} << 30;

// (step, total, done, step text, user) -> 0 asks the download to stop.
using DownloadProgress = int (*)(int step, int total, int done, const char* text, void* user);

// cancel, when given, is looked at while the transfer waits for data too,
// so a stalled server does not hold a stop back until the next chunk.
// err, when given, gets a sentence for the user where the codes alone say
// too little (a package too large); it is emptied otherwise, the code being
// the result.
[[nodiscard]] int DownloadUrlToFile(const std::string& url, const std::string& fileName, DownloadProgress progress,
                                    void* user, int* secondCode, const std::atomic<bool>* cancel = nullptr,
                                    Error* err = nullptr);

// Opens the URL (headers only): true when a server answered.
[[nodiscard]] bool OpenUrl(const std::string& url);

}  // namespace qx::update
