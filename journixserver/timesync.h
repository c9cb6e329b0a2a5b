#pragma once
// Time synchronisation over SNTP: CSNTPClient asks one time server,
// CTimesyncServer runs the requests on a worker thread and either records
// the PC clock's offset or sets the PC clock (through the platform's wall
// clock). Results are posted to the notification window as message 1027.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/error.h"
#include "platform/winmsg/winmsg.h"

constexpr uint32_t WM_ZOLOGSERVER_TIMESYNC = 1027;

// NTP time stamp: seconds since 1900-01-01 UTC and a binary fraction.
struct CNtpTimestamp {
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  bool IsZero() const { return seconds == 0 && fraction == 0; }
  uint64_t Packed() const { return (uint64_t(seconds) << 32) | fraction; }
  // Unix nanoseconds; seconds with the top bit clear belong to era 1
  // (from 2036-02-07 on).
  int64_t ToUnixNs() const;
  static CNtpTimestamp FromUnixNs(int64_t ns);
  static CNtpTimestamp Load(const uint8_t* p);  // big-endian
  void Store(uint8_t* p) const;
};

struct NtpServerResponse {
  CNtpTimestamp originate, receive, transmit, destination;  // T1..T4
  double offsetSeconds = 0;
  int stratum = 0;
};

enum TimesyncError {
  kTsOk = 0,
  kTsNetwork = 1,
  kTsSocket = 3,
  kTsConnect = 4,
  kTsExchange = 5,
  kTsSetClock = 6,
  kTsNoServer = 7,
};

// Checks a reply of n bytes to the request sent with transmit time `sent`
// and, when it is a well-formed server answer to it, fills `out` (t4ns: its
// arrival, Unix ns). False for anything else.
[[nodiscard]] bool ParseSntpReply(const uint8_t* reply, size_t n, const CNtpTimestamp& sent, int64_t t4ns, NtpServerResponse& out);

class CSNTPClient {
 public:
  // `server` is a host name or address, optionally ":port" (else `port`).
  // kTsOk with `out` filled, or the step that failed (kTsConnect,
  // kTsSocket, kTsExchange; a refused reply is kTsExchange) with the text
  // the server reports in *err and the system's errno.
  [[nodiscard]] TimesyncError GetServerTime(const std::string& server, NtpServerResponse& out, uint16_t port = 123,
                                            qx::Error* err = nullptr);
  uint32_t timeoutMs = 5000;
};

class CTimesyncServer {
 public:
  CTimesyncServer();
  ~CTimesyncServer();
  CTimesyncServer(const CTimesyncServer&) = delete;
  CTimesyncServer& operator=(const CTimesyncServer&) = delete;

  void Connect();
  void Resync();
  [[nodiscard]] bool GetTimeOffset(int64_t& offsetUs);
  [[nodiscard]] int WaitSyncResult();

  void AddTimeServer(const std::string& name);
  void LoadDefaultTimeServers();
  std::vector<std::string> Servers() const;
  int Index() const { return index_.load(); }
  void SetIndex(int i) { index_ = i; }
  void SetFlags(bool important, bool correctClock) {
    important_ = important;
    correctClock_ = correctClock;
  }
  void SetNotifyWindow(const qx::winmsg::WindowRef& w);

  std::string ErrorText() const;
  bool TimeGot() const { return timeGot_.load(); }
  int RequestCount() const { return requests_.load(); }
  // Local time text of a sync time: "dd.mm.yyyy hh:mm:ss".
  static std::string FormatSyncTime(int64_t utcNs);

  void DoSNTPRequest();

 private:
  void Worker();
  void Finish(bool ok, int error, const std::string& text);
  void SetTimeGot(bool signalled);

  mutable std::mutex mu_;  // error text, server list, window
  std::string errorText_;
  std::atomic<int> error_{0};
  std::vector<std::string> servers_;
  std::atomic<int> index_{0};
  std::atomic<bool> timeGot_{false};
  std::atomic<int64_t> offsetUs_{0};
  std::atomic<int64_t> lastSyncNs_{0};
  std::atomic<bool> important_{false}, correctClock_{false};
  std::optional<qx::winmsg::WindowRef> window_;
  std::atomic<int> requests_{0};

  std::thread worker_;
  std::mutex evMu_;
  std::condition_variable evCv_;
  bool wake_ = false;          // auto-reset
  bool gotSignalled_ = true;   // manual reset, created signalled
  bool terminate_ = false;
};

namespace jx {
// A failed synchronisation as the server's window reports it: always in the
// logs; as a balloon (unless "Timesync Silent") at most once a day, the day
// kept in the registry, since every program start may start a new server.
// True when the balloon was shown.
bool ReportTimesyncFailure(const std::string& text, bool silent);  // result optional: whether a balloon was shown
}  // namespace jx
