// A time server's reply as the time sync reads it. The request's transmit
// time is the reply's originate field when the first byte is even (an
// answer to this very request), else another; a taken reply gives an
// offset as the stamps say, and every stamp converts both ways.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "journixserver/timesync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CNtpTimestamp sent{0xEC000000u, 0x12345678u};
  if (size >= 32 && !(data[0] & 1)) sent = CNtpTimestamp::Load(data + 24);
  const int64_t arrival = sent.ToUnixNs() + 1000000;
  NtpServerResponse out;
  if (ParseSntpReply(data, size, sent, arrival, out)) {
    if (out.originate.Packed() != sent.Packed() || out.transmit.IsZero() || out.stratum < 1 || out.stratum > 15 ||
        !std::isfinite(out.offsetSeconds))
      __builtin_trap();
    for (const CNtpTimestamp& t : {out.receive, out.transmit}) {
      const CNtpTimestamp back = CNtpTimestamp::FromUnixNs(t.ToUnixNs());
      if (back.seconds != t.seconds || back.fraction > t.fraction || t.fraction - back.fraction > 5) __builtin_trap();
    }
  }
  return 0;
}
