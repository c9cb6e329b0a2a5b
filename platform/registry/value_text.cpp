// Registry values as text: the one form the registry-value log records and
// the PC information share.
#include <cstdio>
#include <cstdlib>

#include "platform/registry/registry.h"

namespace qx::reg {
namespace {

// Cap on the text that environment expansion and REG_MULTI_SZ output produce.
constexpr size_t kMaxText = 30000;

std::string ExpandEnvironment(const std::string& s) {
  // %NAME% as the stored values write it; unknown names stay.
  std::string out;
  size_t i = 0;
  while (i < s.size() && out.size() < kMaxText) {
    if (s[i] == '%') {
      const size_t j = s.find('%', i + 1);
      // An empty name ("%%") does not count, so both percent signs are copied one at a time; an
      // unset name also leaves its text and percent signs as they are.
      if (j != std::string::npos && j > i + 1) {
        if (const char* v = std::getenv(s.substr(i + 1, j - i - 1).c_str())) {
          out += v;
          i = j + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  // The loop only stops once the cap is reached, and one appended variable can overshoot it, so
  // the result is cut back here.
  if (out.size() > kMaxText) out.resize(kMaxText);
  return out;
}

}  // namespace

const char* TypeName(uint32_t type) {
  switch (type) {
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 7: return "REG_MULTI_SZ";
    case 8: return "REG_RESOURCE_LIST";
    case 11: return "REG_QWORD";
    default: return "Unknown registry value type";
  }
}

std::string ValueText(const Value& v) {
  const auto& d = v.data;
  // Stops at the first NUL, so the stored terminator never shows; data without a NUL is taken
  // whole.
  auto cstr = [&] {
    std::string s(d.begin(), d.end());
    auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  };
  // Bytes past the end of the data count as zero, so short data still yields a number.
  auto le = [&](size_t n) {
    uint64_t x = 0;
    for (size_t i = 0; i < n && i < d.size(); ++i) x |= uint64_t(d[i]) << (8 * i);
    return x;
  };
  switch (v.type) {
    case 1: return cstr();
    case 2: return ExpandEnvironment(cstr());
    case 3: {
      std::string out;
      char buf[4];
      for (size_t i = 0; i < d.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        if (i) out += ',';
        out += buf;
      }
      return out;
    }
    // For example, ff ff ff ff gives 4294967295, which the int32 cast turns into -1.
    case 4: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(le(4))));
    case 5: {
      // Big-endian, as the type says.
      uint32_t x = 0;
      // For example, 00 00 01 02 gives 258.
      for (size_t i = 0; i < 4; ++i) x = (x << 8) | (i < d.size() ? d[i] : 0);
      return std::to_string(static_cast<int32_t>(x));
    }
    case 7: {
      std::string out;
      size_t i = 0;
      while (i < d.size()) {
        size_t j = i;
        while (j < d.size() && d[j]) ++j;
        // An item without a trailing NUL still runs to the end of the data.
        if (j == i) break;  // the final empty string ends the list
        if (i > 0) out += ' ';
        out.append(reinterpret_cast<const char*>(d.data() + i), j - i);
        i = j + 1;
      }
      if (out.size() > kMaxText) out.resize(kMaxText);
      return out;
    }
    case 11: {
      char buf[32];
      // Lowercase hex with no prefix: 255 prints as "ff".
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(le(8)));
      return buf;
    }
    default: return {};
  }
}

}  // namespace qx::reg
