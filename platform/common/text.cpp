/*
 * Converts between Windows-1252 bytes and UTF-8, and also provides small string helpers: printf
 * into std::string, ASCII case folding, trimming, FNV-1a hashing, and percent and HTML escaping.
 * Both conversions share the kHigh table for bytes 0x80..0x9F; every other Windows-1252 byte is
 * its own code point. DecodeUtf8 serves both Utf8ToCp1252 and FirstNotCp1252, so the two always
 * agree on which characters cannot be kept.
 */
#include "platform/common/text.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace qx {
namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Picks the shortest form by code point range. For example, U+20AC is below 0x10000, so it becomes
// the three bytes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : c;  // unassigned map to C1
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {

// The Windows-1252 byte of a code point, or -1 when it has none. The C1
// controls of the five unassigned bytes map to themselves, as they are read.
int Cp1252Byte(uint32_t cp) {
  // ASCII and 0xA0..0xFF are the same in both encodings, so only the 32 middle bytes need the
  // table search. A code point equal to an unassigned byte maps back to that byte, so Cp1252ToUtf8
  // output round-trips.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] ? kHigh[k] == cp : cp == 0x80u + static_cast<uint32_t>(k)) return 0x80 + k;
  return -1;
}

// Decodes the UTF-8 character at s[i]: its code point and length in bytes;
// false (length 1) for a byte that starts no well-formed character.
bool DecodeUtf8(std::string_view s, size_t i, uint32_t& cp, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  cp = c;
  if (c < 0x80) return true;
  size_t n;
  uint32_t v, least;
  // A lead byte of 110xxxxx starts 2 bytes, 1110xxxx starts 3, and 11110xxx starts 4; a
  // continuation byte or 0xF8..0xFF starts nothing.
  if ((c & 0xE0) == 0xC0) { v = c & 0x1F; n = 2; least = 0x80; }
  else if ((c & 0xF0) == 0xE0) { v = c & 0x0F; n = 3; least = 0x800; }
  else if ((c & 0xF8) == 0xF0) { v = c & 0x07; n = 4; least = 0x10000; }
  else return false;
  // A sequence cut off by the end of the text is malformed. Only its lead byte is consumed, so the
  // next byte is tried on its own.
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    v = (v << 6) | (d & 0x3F);
  }
  if (v < least) return false;  // an overlong form hides another character
  cp = v;
  len = n;
  return true;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t len;
    const bool ok = DecodeUtf8(s, i, cp, len);
    // A malformed byte and an unmappable character each become a single '?'. A malformed byte
    // advances by 1, while a well-formed character advances by its full length.
    const int b = ok ? Cp1252Byte(cp) : -1;
    out += b < 0 ? '?' : static_cast<char>(b);
    i += len;
  }
  return out;
}

std::optional<Utf8Char> FirstNotCp1252(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp;
    size_t len;
    // For a malformed sequence the reported code point is the lead byte, because DecodeUtf8 leaves
    // cp at that byte when it fails.
    if (!DecodeUtf8(utf8, i, cp, len) || Cp1252Byte(cp) < 0) return Utf8Char{i, len, cp};
    i += len;
  }
  return std::nullopt;
}

// Tries the stack buffer first. vsnprintf returns the full length needed, so a longer result is
// formatted again into a heap buffer of exact size. The first pass uses a copy of ap because a
// va_list cannot be read twice; the second pass uses the original.
std::string FormatV(size_t maxLen, const char* fmt, va_list ap) {
  char buf[1100];
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap2);
  va_end(ap2);
  // A negative return means vsnprintf failed; the result is then empty.
  if (n < 0) return {};
  std::string out;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  // Cuts by bytes, so the cut can split a UTF-8 character.
  if (out.size() > maxLen) out.resize(maxLen);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // size_t(-1) is the largest size, so Format never cuts its result.
  std::string s = FormatV(static_cast<size_t>(-1), fmt, ap);
  va_end(ap);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A..Z are folded. Bytes above 0x7F compare exactly, so non-ASCII letters that differ
    // only in case are unequal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

uint64_t Fnv1a(std::string_view s) {
  // These are the 64-bit FNV offset basis and prime; XOR before multiply is the FNV-1a order.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Each refused byte takes three output bytes; for example, a refused space becomes %20.
std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char)) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Empty or all-blank input gives an empty string before e is ever used.
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace qx
