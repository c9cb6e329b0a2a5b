// The in-place run-length decoder on any run words, and the coder's round trip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/format/rle.h"

using namespace qx::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t decoded;
  std::memcpy(&decoded, data, 4);
  decoded %= 1 << 18;
  data += 4;
  size -= 4;
  // Exactly the decoded size, so any write outside shows.
  std::vector<uint32_t> buf((decoded + 3) / 4);
  size_t coded = std::min<size_t>(size, buf.size() * 4);
  if (coded) std::memcpy(buf.data(), data, coded);
  if (coded <= decoded) {
    if (!DecodeRLEBmp(buf.data(), coded, decoded)) __builtin_trap();
  } else if (DecodeRLEBmp(buf.data(), coded, decoded)) {
    __builtin_trap();
  }
  // Round trip of the input taken as pixels.
  std::vector<uint32_t> px(size / 4);
  if (!px.empty()) std::memcpy(px.data(), data, px.size() * 4);
  std::vector<uint32_t> work = px;
  size_t n = EncodeRLEBmp(work.data(), work.size() * 4);
  if (n > work.size() * 4 || !DecodeRLEBmp(work.data(), n, work.size() * 4)) __builtin_trap();
  for (size_t i = 0; i < px.size(); ++i)
    if ((work[i] ^ px[i]) & 0xFFFFFF) __builtin_trap();
  return 0;
}
