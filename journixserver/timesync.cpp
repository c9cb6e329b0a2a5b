/*
 * Asks an SNTP time server for the time over UDP, turns the reply into a clock offset, and runs
 * such requests on a worker thread for the server program. GetServerTime sends one 48-byte request
 * stamped with its send time, waits for one reply from the same address and hands it to
 * ParseSntpReply, which checks it and computes the offset. CTimesyncServer's worker sleeps on a
 * condition variable until Connect wakes it, or until a ten-minute time-out when the important
 * flag is set. DoSNTPRequest then asks the selected server and either keeps the offset or sets the
 * PC clock. Finish records the result, signals the flag that GetTimeOffset and WaitSyncResult wait
 * on, and posts the result to the notification window; ReportTimesyncFailure decides how a failure
 * is shown.
 */
#include "journixserver/timesync.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/event_log.h"
#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/settings.h"
#include "platform/registry/registry.h"
#include "platform/timer/wallclock.h"

namespace {

constexpr int64_t kNtpToUnix = 2'208'988'800;  // seconds from 1900 to 1970
constexpr int64_t kNs = 1'000'000'000;

// Only the entry picked by the index given to SetIndex is asked, so after LoadDefaultTimeServers
// the order of this list decides which host is used.
const char* const kDefaultServers[] = {
    "pool.ntp.org",         "0.pool.ntp.org",      "1.pool.ntp.org",      "2.pool.ntp.org",
    "3.pool.ntp.org",       "europe.pool.ntp.org", "asia.pool.ntp.org",   "north-america.pool.ntp.org",
    "oceania.pool.ntp.org", "south-america.pool.ntp.org", "africa.pool.ntp.org", "time.nist.gov",
    "time.google.com",      "time.cloudflare.com", "ntp.ubuntu.com",      "0.debian.pool.ntp.org",
    "1.debian.pool.ntp.org", "ptbtime1.ptb.de",    "ntp1.fau.de",         "time.windows.com",
};

// Splits "host:port"; a plain name keeps the default port.
bool SplitServer(const std::string& s, std::string& host, uint16_t& port) {
  // A string with no colon or with more than one colon (rfind and find disagree) is taken whole as
  // the host, and port is then left as the caller passed it.
  const auto colon = s.rfind(':');
  if (colon == std::string::npos || s.find(':') != colon) {
    host = s;
    return !host.empty();
  }
  host = s.substr(0, colon);
  const std::string p = s.substr(colon + 1);
  // The port must be 1 to 5 digits and within 1..65535: "host:123" gives 123, while "host:0",
  // "host:70000", "host:" and "host:12a" all fail.
  if (host.empty() || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const long v = std::strtol(p.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// Adds 2^32 seconds for era 1 and scales the fraction by 1e9/2^32. For example, seconds
// 2,208,988,800 (top bit set, so era 0) with fraction 0x80000000 give 0 s plus 500,000,000 ns,
// half a second after the Unix epoch.
int64_t CNtpTimestamp::ToUnixNs() const {
  int64_t secs = static_cast<int64_t>(seconds);
  if (!(seconds & 0x80000000u)) secs += int64_t(1) << 32;  // era 1
  const int64_t frac = static_cast<int64_t>((static_cast<uint64_t>(fraction) * kNs) >> 32);
  return (secs - kNtpToUnix) * kNs + frac;
}

// Uses floor division so the remainder is never negative: -1 ns becomes second -1 plus 999,999,999
// ns. Truncating the seconds to 32 bits maps times from 2036 on into era 1, as ToUnixNs expects.
CNtpTimestamp CNtpTimestamp::FromUnixNs(int64_t ns) {
  int64_t secs = ns / kNs, rest = ns % kNs;
  if (rest < 0) {
    rest += kNs;
    --secs;
  }
  CNtpTimestamp t;
  t.seconds = static_cast<uint32_t>(static_cast<uint64_t>(secs + kNtpToUnix));  // era wraps by itself
  t.fraction = static_cast<uint32_t>((static_cast<uint64_t>(rest) << 32) / kNs);
  return t;
}

// Reads two big-endian 32-bit words from 8 bytes; Store writes them in the same order, so storing
// and loading returns the same stamp.
CNtpTimestamp CNtpTimestamp::Load(const uint8_t* p) {
  CNtpTimestamp t;
  t.seconds = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  t.fraction = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
  return t;
}

void CNtpTimestamp::Store(uint8_t* p) const {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    p[4 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
  }
}

TimesyncError CSNTPClient::GetServerTime(const std::string& server, NtpServerResponse& out, uint16_t port,
                                         qx::Error* err) {
  std::string host;
  // Maps the failing step to the message kept in *err, together with the errno that explains it,
  // and returns the same code.
  auto failed = [&](TimesyncError code, int sysErrno) {
    if (code == kTsSocket)
      qx::SetError(err, "Timesync server: Error occured when creating socket", sysErrno);
    else if (code == kTsConnect)
      qx::SetError(err, "Timesync server: Unable to connect SNTP server \"" + server + "\"", sysErrno);
    else
      qx::SetError(err, "Timesync server: Error occured during connection with server \"" + server + "\"", sysErrno);
    return code;
  };
  // A malformed server string fails as a connect error with EINVAL before any socket exists.
  if (!SplitServer(server, host, port)) return failed(kTsConnect, EINVAL);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(kTsSocket, errno);
  // Used once the socket is open: errno is saved first because close may overwrite it, and the
  // descriptor is closed on every failure path.
  auto fail = [&](TimesyncError code) {
    const int e = errno;
    close(fd);
    return failed(code, e);
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // A dotted IPv4 address is used as it is; anything else is resolved, and the first IPv4 address
  // getaddrinfo returns is taken.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return fail(kTsConnect);
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  // Connecting the UDP socket fixes the peer, so send needs no address.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(kTsConnect);

  uint8_t req[48] = {};
  req[0] = 0x1B;  // LI 0, version 3, mode 3 (client)
  const CNtpTimestamp t1 = CNtpTimestamp::FromUnixNs(qx::timer::GetWallClock().NowUtcNs());
  // Writes the send time T1 into the transmit field (bytes 40..47); a valid reply must echo it in
  // its originate field, which is how ParseSntpReply ties the reply to this request.
  t1.Store(req + 40);
  // MSG_NOSIGNAL keeps a send error from raising SIGPIPE; a short send counts as a failure.
  if (send(fd, req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) return fail(kTsExchange);

  pollfd pfd{fd, POLLIN, 0};
  int r;
  // Waits at most timeoutMs (5000 ms by default) and restarts after a signal interruption; a
  // time-out reports ETIMEDOUT.
  do {
    r = poll(&pfd, 1, static_cast<int>(timeoutMs));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    if (r == 0) errno = ETIMEDOUT;
    return fail(kTsExchange);
  }
  // The arrival time T4 is taken as soon as poll reports data, before the read.
  const int64_t t4ns = qx::timer::GetWallClock().NowUtcNs();
  // The buffer is larger than the 48-byte minimum so that a longer reply is still read; only its
  // first 48 bytes are parsed.
  uint8_t reply[68] = {};
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n <= 0) return fail(kTsExchange);
  // A datagram from any other address or port is refused, logged and reported as EPROTO.
  const bool fromServer = fromLen >= sizeof(sockaddr_in) && from.sin_family == AF_INET &&
                          from.sin_addr.s_addr == addr.sin_addr.s_addr && from.sin_port == addr.sin_port;
  if (!fromServer) JX_WARNING("Refused SNTP reply: %d bytes from another address", static_cast<int>(n));
  if (!fromServer || !ParseSntpReply(reply, static_cast<size_t>(n), t1, t4ns, out)) {
    errno = EPROTO;
    return fail(kTsExchange);
  }
  close(fd);
  return kTsOk;
}

bool ParseSntpReply(const uint8_t* reply, size_t n, const CNtpTimestamp& sent, int64_t t4ns, NtpServerResponse& out) {
  if (n < 48) {
    JX_WARNING("Refused SNTP reply: %d bytes", static_cast<int>(n));
    return false;
  }
  // Only a well-formed server answer to this very request is taken.
  const int li = reply[0] >> 6, version = (reply[0] >> 3) & 7, mode = reply[0] & 7, stratum = reply[1];
  // Originate, receive and transmit are copied into out before the checks, so out holds them even
  // when the reply is refused.
  out.originate = CNtpTimestamp::Load(reply + 24);
  out.receive = CNtpTimestamp::Load(reply + 32);
  out.transmit = CNtpTimestamp::Load(reply + 40);
  // Refuses anything but a server-mode reply of version 3 or 4 with leap indicator other than 3,
  // stratum 1..15, an originate equal bit for bit to the sent stamp, and a transmit time that is
  // set.
  if (mode != 4 || (version != 3 && version != 4) || li == 3 || stratum < 1 || stratum > 15 ||
      out.originate.Packed() != sent.Packed() || out.transmit.IsZero()) {
    JX_WARNING("Refused SNTP reply: %d bytes, LI %d, version %d, mode %d, stratum %d", static_cast<int>(n), li, version,
               mode, stratum);
    return false;
  }
  out.destination = CNtpTimestamp::FromUnixNs(t4ns);
  out.stratum = stratum;
  const int64_t T1 = sent.ToUnixNs(), T2 = out.receive.ToUnixNs(), T3 = out.transmit.ToUnixNs(), T4 = t4ns;
  // Offset = ((T2-T1)+(T3-T4))/2. With T1 0 s, T2 1.5 s, T3 1.6 s and T4 0.1 s it is (1.5 + 1.5)/2
  // = 1.5 s, meaning the PC clock is that far behind the server.
  out.offsetSeconds = (static_cast<double>(T2 - T1) + static_cast<double>(T3 - T4)) / 2.0 / 1e9;
  return true;
}

// ---------------------------------------------------------------------------

CTimesyncServer::CTimesyncServer() {
  JX_INFO("Enter");
  JX_INFO("Exit");
}

CTimesyncServer::~CTimesyncServer() {
  JX_INFO("Enter");
  // terminate_ and wake_ are set under evMu_ so the worker sees them whether it is waiting or
  // between requests.
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(evMu_);
      terminate_ = true;
      wake_ = true;
      evCv_.notify_all();
    }
    // A request in hand ends within its 5000 ms time-out.
    worker_.join();
  }
  JX_INFO("Exit");
}

// Starts the worker only on first use, then clears gotSignalled_ and wakes the worker, so waiters
// block until this request's Finish signals again.
void CTimesyncServer::Connect() {
  std::lock_guard<std::mutex> lock(evMu_);
  if (!worker_.joinable()) {
    terminate_ = false;
    worker_ = std::thread([this] { Worker(); });
  }
  gotSignalled_ = false;
  wake_ = true;
  evCv_.notify_all();
}

// Holds evMu_ except during a request, so Connect and the destructor can change the flags
// meanwhile. With important_ set, wait_for returns after 600,000 ms (ten minutes) without a
// wake-up and a request runs anyway; otherwise only Connect or termination wakes it. wake_ is
// cleared before the request, so a Connect during the request causes one more.
void CTimesyncServer::Worker() {
  std::unique_lock<std::mutex> lock(evMu_);
  while (!terminate_) {
    auto woken = [&] { return wake_ || terminate_; };
    if (important_)
      evCv_.wait_for(lock, std::chrono::milliseconds(600000), woken);
    else
      evCv_.wait(lock, woken);
    if (terminate_) break;
    wake_ = false;
    lock.unlock();
    DoSNTPRequest();
    lock.lock();
  }
}

void CTimesyncServer::SetTimeGot(bool signalled) {
  std::lock_guard<std::mutex> lock(evMu_);
  gotSignalled_ = signalled;
  evCv_.notify_all();
}

// Does nothing until a sync has succeeded. After that, a new request starts when the clock is not
// being set, when the wall clock is now earlier than the last sync, or when at least kNs (one
// second) has passed since it. timeGot_ is cleared first so that GetTimeOffset waits for the new
// result.
void CTimesyncServer::Resync() {
  if (!timeGot_) {
    JX_INFO("Exit, !bTimeGot");
    return;
  }
  const int64_t now = qx::timer::GetWallClock().NowUtcNs();
  const int64_t last = lastSyncNs_.load();
  if (!correctClock_ || now < last || now - last >= kNs) {
    timeGot_ = false;
    Connect();
  }
}

// Returns the stored offset at once after a success and false at once after a recorded failure; it
// waits, up to 5000 ms for Finish, only while neither is known.
bool CTimesyncServer::GetTimeOffset(int64_t& offsetUs) {
  if (timeGot_) {
    offsetUs = offsetUs_;
    return true;
  }
  if (error_ != kTsOk) return false;
  // Waits for the request in hand, if any. The event is left as it is: a
  // result that came in just before the wait would be lost to a reset here,
  // and the wait would last its whole time-out.
  std::unique_lock<std::mutex> lock(evMu_);
  evCv_.wait_for(lock, std::chrono::milliseconds(5000), [&] { return gotSignalled_ || timeGot_.load(); });
  lock.unlock();
  if (!timeGot_) return false;
  offsetUs = offsetUs_;
  return true;
}

// Blocks without a time-out until Finish signals. gotSignalled_ starts true, so before any Connect
// it returns the current error_ at once.
int CTimesyncServer::WaitSyncResult() {
  std::unique_lock<std::mutex> lock(evMu_);
  evCv_.wait(lock, [&] { return gotSignalled_; });
  return error_;
}

// Empty names are ignored and longer names are cut to 127 characters.
void CTimesyncServer::AddTimeServer(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  servers_.push_back(name.substr(0, 127));
}

// The lock is released before the loop because AddTimeServer takes mu_ itself.
void CTimesyncServer::LoadDefaultTimeServers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    servers_.clear();
  }
  for (const char* s : kDefaultServers) AddTimeServer(s);
}

std::vector<std::string> CTimesyncServer::Servers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return servers_;
}

void CTimesyncServer::SetNotifyWindow(const qx::winmsg::WindowRef& w) {
  std::lock_guard<std::mutex> lock(mu_);
  window_ = w;
}

std::string CTimesyncServer::ErrorText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errorText_;
}

std::string CTimesyncServer::FormatSyncTime(int64_t utcNs) {
  time_t secs = static_cast<time_t>(utcNs / kNs);
  tm lt{};
  localtime_r(&secs, &lt);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

void CTimesyncServer::Finish(bool ok, int error, const std::string& text) {
  std::optional<qx::winmsg::WindowRef> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    errorText_ = text;
    error_ = error;
    w = window_;
  }
  // timeGot_ is set before the signal so that a waiter woken by it sees the success.
  if (ok) timeGot_ = true;
  SetTimeGot(true);  // before the window hears of it, so its wait returns at once
  // The result travels by value: wParam 1 and the sync time in lParam. The
  // window is this process's own, so the post cannot fail.
  if (w) (void)qx::winmsg::PostMessage(*w, WM_ZOLOGSERVER_TIMESYNC, ok ? 1 : 0, ok ? static_cast<intptr_t>(lastSyncNs_.load()) : 0);
}

// Resets the error state, asks the single server at index_ on port 123 (a ":port" in the name
// overrides it) and records the outcome through Finish. An index outside the list fails with
// kTsNoServer.
void CTimesyncServer::DoSNTPRequest() {
  JX_INFO("Enter");
  ++requests_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    errorText_.clear();
    error_ = kTsOk;
  }
  // Works on a copy of the list, so the name stays valid if the list changes during the request.
  const auto list = Servers();
  const int index = index_;
  if (index < 0 || index >= static_cast<int>(list.size())) {
    Finish(false, kTsNoServer, "Timesync server: No SNTP server defined");
    JX_INFO("Exit, No SNTP Server defined");
    return;
  }
  const std::string& name = list[static_cast<size_t>(index)];
  CSNTPClient client;
  NtpServerResponse resp;
  qx::Error why;
  if (const TimesyncError e = client.GetServerTime(name, resp, 123, &why); e != kTsOk) {
    // The box shows the text alone; the log has the system's reason too.
    Finish(false, e, why.what);
    JX_INFO("GetServerTime failed: %s", why.Message().c_str());
    return;
  }
  // When the clock is corrected, the offset is applied to the wall clock: an offset of 0.25 s sets
  // it to now + 250,000,000 ns. The stored offset then becomes 0 and the sync time becomes the new
  // clock time.
  if (correctClock_) {
    auto& clock = qx::timer::GetWallClock();
    const int64_t target = clock.NowUtcNs() + static_cast<int64_t>(resp.offsetSeconds * 1e9);
    if (!clock.SetUtcNs(target)) {
      JX_ERROR("Setting the PC clock failed: %s", std::strerror(errno));
      Finish(false, kTsSetClock, "Timesync server: Unable to set the PC clock");
      return;
    }
    lastSyncNs_ = target;
    offsetUs_ = 0;
  } else {
    // Otherwise only the offset is kept, in microseconds: 0.25 s gives 250,000.
    offsetUs_ = static_cast<int64_t>(resp.offsetSeconds * 1'000'000.0);
    lastSyncNs_ = qx::timer::GetWallClock().NowUtcNs();
  }
  Finish(true, kTsOk, "");
  JX_INFO("Exit");
}

namespace jx {

// Always logs the failure and writes it to the event log, and stops there when silent is set. The
// time of the last balloon is kept as Unix seconds under "Timesync Failure Shown". A stamp less
// than 86,400 seconds old suppresses the balloon, while a stamp in the future does not.
bool ReportTimesyncFailure(const std::string& text, bool silent) {
  JX_WARNING("%s", text.c_str());
  journix::ReportToEventLog("JournixServer.exe", text.c_str(), journix::kEventInformation);
  if (silent) return false;
  constexpr int64_t kDay = 86'400;
  const int64_t now = qx::timer::GetWallClock().NowUtcNs() / kNs;
  qx::reg::Key k;
  uint64_t shown = 0;
  const bool haveKey = qx::reg::Key::Open(qx::reg::Hive::CurrentUser, kServerKey, k, true) == qx::reg::Status::Ok;
  if (haveKey && k.GetQword("Timesync Failure Shown", shown) == qx::reg::Status::Ok) {
    const int64_t last = static_cast<int64_t>(shown);
    // A clock set back is no reason to stay silent for longer than a day.
    if (now >= last && now - last < kDay) {
      JX_INFO("Timesync failure already shown today");
      return false;
    }
  }
  // The stamp is written before the balloon is shown, so a balloon that fails to appear still
  // counts for the day.
  if (haveKey) k.SetQword("Timesync Failure Shown", static_cast<uint64_t>(now));
  // Offline the clock is simply not set: never a box that stops the user.
  (void)ShowBalloon(text, BalloonIcon::Error, 30, false);  // logs its own failure
  return true;
}

}  // namespace jx
