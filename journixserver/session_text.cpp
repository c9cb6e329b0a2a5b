/*
 * Turns arbitrary client bytes into text that can sit inside the double-quoted attributes of a
 * session file line, and reads it back. XmlEscape works byte by byte: it first maps markup and
 * whitespace characters to entities, then replaces other control bytes and any byte that does not
 * start a valid UTF-8 sequence with U+FFFD. XmlUnescape reverses the entity forms, and
 * GetAttributeValue finds one name="value" pair in a line and unescapes it. XmlAttributeName and
 * SafeFileNamePart shape client strings into XML names and file-name parts.
 */
#include "journixserver/session_text.h"

#include <cstdint>
#include <cstdlib>

namespace jx {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  // ASCII is one byte. Otherwise the lead byte's high bits fix the length n and its low bits start
  // the code point, e.g. 0xE2 gives n = 3 and cp = 0x2.
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the string counts as invalid.
  if (i + n > s.size()) return 0;
  // Each continuation byte must be 10xxxxxx and adds six bits: "\xC3\xA9" gives (0x03 << 6) | 0x29
  // = 0xE9.
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // No overlong forms, surrogates, values past U+10FFFF, nor U+FFFE/FFFF.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
    return 0;
  return n;
}

// The UTF-8 bytes of U+FFFD, written once for each rejected byte.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

const char* XmlEscapeChar(char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Entities are checked first, so tab, line feed and carriage return become character
    // references instead of falling into the control-byte case below.
    if (const char* e = XmlEscapeChar(c)) {
      out += e;
      ++i;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      out += kReplacement;
      ++i;
      continue;
    }
    const size_t n = Utf8Length(text, i);
    // An invalid sequence costs only its first byte, and the next byte is tried as a fresh start,
    // so "\xC3A" becomes U+FFFD followed by "A".
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string XmlUnescape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      out += t[i++];
      continue;
    }
    const size_t semi = t.find(';', i);
    // An ampersand with no semicolon within the next ten bytes is kept as a literal character,
    // which bounds an entity name to nine bytes.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += t[i++];
      continue;
    }
    const std::string_view ent = t.substr(i + 1, semi - i - 1);
    std::string rep;
    if (ent == "lt") rep = "<";
    else if (ent == "gt") rep = ">";
    else if (ent == "amp") rep = "&";
    else if (ent == "apos") rep = "'";
    else if (ent == "quot") rep = "\"";
    else if (ent.size() > 1 && ent[0] == '#') {
      // Numeric references: "&#65;" and "&#x41;" both give cp 0x41 and the byte "A". Zero, values
      // past U+10FFFF and digits followed by other characters leave rep empty.
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      const std::string digits(ent.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (!digits.empty() && end && *end == 0 && cp > 0 && cp <= 0x10FFFF) {
        if (cp < 0x80) {
          rep = static_cast<char>(cp);
        } else if (cp < 0x800) {
          rep = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        } else if (cp < 0x10000) {
          rep = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
        } else {
          rep = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        }
      }
    }
    // For anything unrecognised only the '&' is copied and scanning resumes at the next byte, so
    // "&foo;" comes through unchanged.
    if (rep.empty()) {
      out += t[i++];
      continue;
    }
    out += rep;
    i = semi + 1;
  }
  return out;
}

std::string XmlAttributeName(std::string_view name, std::string_view reserved) {
  std::string out;
  // Only the first 100 bytes are kept, and each byte that is not a letter, digit, '_', '-' or '.'
  // becomes '_'. A result that is empty or starts with a digit, '-' or '.' gets a leading '_'.
  for (char c : name.substr(0, 100)) out += NameChar(c) ? c : '_';
  if (out.empty() || !NameStart(out[0])) out.insert(out.begin(), '_');
  // "xml..." names are reserved by XML itself.
  if (out.size() >= 3 && (out[0] | 0x20) == 'x' && (out[1] | 0x20) == 'm' && (out[2] | 0x20) == 'l') out.insert(out.begin(), '_');
  // Each pass compares the whole name with every space-separated word of reserved and prepends
  // another '_' while one matches: with reserved "id app", "id" becomes "_id", and with "id _id"
  // it becomes "__id".
  for (;;) {
    bool taken = false;
    size_t p = 0;
    while (p <= reserved.size()) {
      size_t q = reserved.find(' ', p);
      if (q == std::string_view::npos) q = reserved.size();
      if (reserved.substr(p, q - p) == out) taken = true;
      p = q + 1;
    }
    if (!taken) return out;
    out.insert(out.begin(), '_');
  }
}

std::string SafeFileNamePart(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F || c == '*' || c == '?' || c == '[' || c == ']') continue;
    // Only dots at the very start of the filtered result are dropped, so "..a.b" gives "a.b" while
    // "a..b" is kept.
    if (out.empty() && c == '.') continue;
    out += c;
  }
  if (out.size() > 100) out.resize(100);
  return out;
}

bool GetAttributeValue(std::string_view line, std::string_view name, std::string& value) {
  // Walk the attributes in order: name="value" pairs after the element name.
  size_t i = line.find(' ');
  while (i != std::string_view::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t eq = line.find('=', i);
    if (eq == std::string_view::npos || eq + 1 >= line.size() || line[eq + 1] != '"') return false;
    const std::string_view attr = line.substr(i, eq - i);
    const size_t close = line.find('"', eq + 2);
    if (close == std::string_view::npos) return false;
    // Names compare whole, so asking for "dir" does not match "dirx". For <e a="1" b="2"/>, asking
    // for "b" steps over a, then reads b.
    if (attr == name) {
      value = XmlUnescape(line.substr(eq + 2, close - eq - 2));
      return true;
    }
    i = close + 1;
    if (i < line.size() && line[i] != ' ') return false;  // "/>" or ">" ends the attributes
  }
  return false;
}

}  // namespace jx
