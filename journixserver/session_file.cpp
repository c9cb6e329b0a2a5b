/*
 * Writes and reads the session file's lines. Writers build a start tag from the element table,
 * pairing values with the fixed attribute names by position and escaping each; an optional extra
 * attribute gets a sanitized name that none of the written fields takes, and the line is ended by
 * its table form. Readers find a line's element by its tag prefix, walk its name="value" pairs
 * with AttributeCursor, and unescape values with AppendUnescaped. XmlEscape and AppendUnescaped
 * are a pair: the first turns any bytes into well-formed character data, the second undoes its
 * entities and numeric references.
 */
#include "journixserver/session_file.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/common/text.h"

namespace jx {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  // Takes the payload bits of the lead byte, then six bits from each continuation byte. Example:
  // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, a valid length of 2; C0 80 decodes to 0, an overlong
  // form, and gives 0.
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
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
  // A sequence cut off by the end of the text is invalid.
  if (i + n > s.size()) return 0;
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

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// An ASCII-only subset of XML name characters; every other byte is replaced by XmlAttributeName.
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

// Entities are tested first, so tab, LF and CR become references before the other control
// characters become U+FFFD. An invalid byte is replaced alone and the scan resumes at the next
// byte, so one bad byte never swallows a valid sequence after it.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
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
    if (u < 0x80) {
      out += c;
      ++i;
      continue;
    }
    const size_t n = Utf8Length(text, i);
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

void AppendUnescaped(std::string& out, std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      // Plain runs in one append.
      const size_t amp = t.find('&', i);
      const size_t stop = amp == std::string_view::npos ? t.size() : amp;
      out.append(t.substr(i, stop - i));
      i = stop;
      continue;
    }
    const size_t semi = t.find(';', i);
    // With no ';' within ten characters the '&' is kept as text.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += t[i++];
      continue;
    }
    const std::string_view ent = t.substr(i + 1, semi - i - 1);
    std::string rep;  // at most four bytes: no allocation
    if (ent == "lt") rep = '<';
    else if (ent == "gt") rep = '>';
    else if (ent == "amp") rep = '&';
    else if (ent == "apos") rep = '\'';
    else if (ent == "quot") rep = '"';
    else if (ent.size() > 1 && ent[0] == '#') {
      // Example: "#x41" reads the hex digits "41" as 0x41 and appends "A"; "#65" gives the same.
      // The entity limit keeps the digits under the 16-byte buffer.
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      const std::string_view digits = ent.substr(hex ? 2 : 1);
      // strtoul's reading, as the files were always read (the entity is
      // at most ten characters long).
      char digitsZ[16];
      digits.copy(digitsZ, sizeof digitsZ - 1);
      digitsZ[std::min(digits.size(), sizeof digitsZ - 1)] = 0;
      char* end = nullptr;
      const unsigned long cp = std::strtoul(digitsZ, &end, hex ? 16 : 10);
      // All digits must be consumed; zero and values past U+10FFFF are left as text.
      const bool ok = !digits.empty() && end && *end == 0;
      if (ok && cp > 0 && cp <= 0x10FFFF) qx::AppendUtf8(rep, static_cast<uint32_t>(cp));
    }
    // An unknown or rejected entity keeps its '&' as text and the scan goes on from the next
    // character.
    if (rep.empty()) {
      out += t[i++];
      continue;
    }
    out += rep;
    i = semi + 1;
  }
}

std::string XmlUnescape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  AppendUnescaped(out, t);
  return out;
}

// Cut to 100 bytes, other characters become '_', and a '_' goes in front when the name is empty,
// starts with a digit, '-' or '.', or starts with "xml" in any case.
std::string XmlAttributeName(std::string_view name, std::string_view reserved) {
  std::string out;
  for (char c : name.substr(0, 100)) out += NameChar(c) ? c : '_';
  if (out.empty() || !NameStart(out[0])) out.insert(out.begin(), '_');
  // "xml..." names are reserved by XML itself.
  if (out.size() >= 3 && (out[0] | 0x20) == 'x' && (out[1] | 0x20) == 'm' && (out[2] | 0x20) == 'l') out.insert(out.begin(), '_');
  // Each clash with a reserved name adds one more '_' in front, e.g. "th" against "th md" gives
  // "_th". The scan ends once p passes the end, so an empty list reserves nothing.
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
    // Only dots at the start are dropped, so "..a" gives "a".
    if (out.empty() && c == '.') continue;
    out += c;
  }
  if (out.size() > 100) out.resize(100);
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// Def indexes this table by the enum's value, so its rows must stay in the order of Element, with
// Other last as the fallback.
constexpr ElementDef kElements[] = {
    {Element::LogSession, "logsession", LineForm::StartOnly, "", "ver"},
    {Element::Size, "size", LineForm::Empty, "", "msgs errs"},
    {Element::TimeZone, "timezone", LineForm::Empty, "", "id bias stname stdate stbias dlname dldate dlbias"},
    {Element::TimeOffset, "timeoffset", LineForm::Empty, "", "offset"},
    {Element::Header, "header", LineForm::Empty, "", "app dir id start desc tname mname pname"},
    {Element::Thread, "thread", LineForm::Empty, "", "id name"},
    {Element::Module, "module", LineForm::Empty, "", "handle size name dir"},
    {Element::Function, "funct", LineForm::Empty, "", "id name"},
    {Element::Process, "process", LineForm::Empty, "", "id"},
    {Element::Msg, "msg", LineForm::WithContent, "msg", "th md ty ti"},
    // A function's entry or exit ends as a message does.
    {Element::NetMsg, "netmsg", LineForm::WithContent, "msg", "th md fn ind ty ti"},
    {Element::Exception, "exception", LineForm::WithContent, "exception", "th md ti ec ef ea avw ava"},
    {Element::Other, "", LineForm::Empty, "", ""},
};

// The i-th field name of a blank-separated list.
std::string_view FieldAt(std::string_view fields, size_t index) {
  // An index past the last field gives an empty name. Example: index 2 of "th md ty ti" gives
  // "ty".
  size_t p = 0;
  for (size_t k = 0; k < index && p <= fields.size(); ++k) {
    const size_t q = fields.find(' ', p);
    if (q == std::string_view::npos) return {};
    p = q + 1;
  }
  const size_t q = fields.find(' ', p);
  return fields.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
}

// The names of the first n fields, blank-separated.
std::string_view LeadingFields(std::string_view fields, size_t n) {
  // Example: n 2 of "th md ty ti" gives "th md"; n 0 gives ""; n past the field count gives the
  // whole list.
  size_t p = 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t q = fields.find(' ', p);
    if (q == std::string_view::npos) return fields;
    p = q + 1;
  }
  return fields.substr(0, p == 0 ? 0 : p - 1);
}

// The k-th value gets the k-th field name; no value is skipped, so the values must be a leading
// run of the fields.
void AppendStart(std::string& out, const ElementDef& d, std::initializer_list<std::string_view> values) {
  out += '<';
  out += d.tag;
  size_t k = 0;
  for (std::string_view v : values) {
    out += ' ';
    out += FieldAt(d.fields, k++);
    out += "=\"";
    out += XmlEscape(v);
    out += '"';
  }
}

std::string Finish(std::string& out, const ElementDef& d, const std::string_view* content) {
  // A WithContent element without content falls through to the empty form " />".
  if (d.form == LineForm::WithContent && content) {
    out += '>';
    out += XmlEscape(*content);
    out += "</";
    out += d.endTag;
    out += '>';
  } else if (d.form == LineForm::StartOnly) {
    out += '>';
  } else {
    out += " />";
  }
  out += kLineEnd;
  return std::move(out);
}

// Everything but the tag's delimiters counts, so the reader accepts any name the writer could
// produce.
bool IsNameChar(char c) { return c != ' ' && c != '=' && c != '>' && c != '/' && c != '"' && c != '\t'; }

}  // namespace

const ElementDef& Def(Element e) {
  const auto i = static_cast<size_t>(e);
  // An out-of-range value maps to the Other row.
  return kElements[i < std::size(kElements) ? i : std::size(kElements) - 1];
}

bool IsField(Element e, std::string_view name) {
  const std::string_view f = Def(e).fields;
  for (size_t p = 0; p <= f.size();) {
    size_t q = f.find(' ', p);
    if (q == std::string_view::npos) q = f.size();
    if (f.substr(p, q - p) == name) return true;
    p = q + 1;
  }
  return false;
}

std::string ElementLine(Element e, std::initializer_list<std::string_view> values) {
  std::string out;
  const ElementDef& d = Def(e);
  AppendStart(out, d, values);
  return Finish(out, d, nullptr);
}

std::string ElementLine(Element e, std::initializer_list<std::string_view> values, std::string_view content) {
  std::string out;
  const ElementDef& d = Def(e);
  AppendStart(out, d, values);
  return Finish(out, d, &content);
}

namespace {
std::string AttrLine(Element e, std::initializer_list<std::string_view> values, std::string_view name,
                     std::string_view value, const std::string_view* content) {
  std::string out;
  const ElementDef& d = Def(e);
  AppendStart(out, d, values);
  out += ' ';
  // Only the names of the values actually written are reserved. Example: a message with two values
  // reserves "th md", so a client attribute "ty" is written as it stands.
  out += XmlAttributeName(name, LeadingFields(d.fields, values.size()));
  out += "=\"";
  out += XmlEscape(value);
  out += '"';
  return Finish(out, d, content);
}
}  // namespace

std::string AttributeLine(Element e, std::initializer_list<std::string_view> values, std::string_view name,
                          std::string_view value) {
  return AttrLine(e, values, name, value, nullptr);
}

std::string AttributeLine(Element e, std::initializer_list<std::string_view> values, std::string_view name,
                          std::string_view value, std::string_view content) {
  return AttrLine(e, values, name, value, &content);
}

// Ten zero-padded digits hold any uint32_t, so the line keeps one length and OpenSession accepts
// only ten-digit counts.
std::string SizeLine(uint32_t msgs, uint32_t errs) {
  char m[16], n[16];
  std::snprintf(m, sizeof m, "%010u", msgs);
  std::snprintf(n, sizeof n, "%010u", errs);
  return ElementLine(Element::Size, {m, n});
}

Element ElementOfLine(std::string_view line) {
  // Matching is by prefix, so the first tag in this order that the line starts with wins.
  if (line.empty() || line[0] != '<') return Element::Other;
  const std::string_view rest = line.substr(1);
  // Messages first: nearly every line is one.
  for (Element e : {Element::Msg, Element::NetMsg, Element::Exception, Element::Header, Element::TimeZone,
                    Element::Thread, Element::Module, Element::Process, Element::Function, Element::Size,
                    Element::TimeOffset, Element::LogSession}) {
    const std::string_view tag = Def(e).tag;
    if (rest.substr(0, tag.size()) == tag) return e;
  }
  return Element::Other;
}

// Twelve characters are exactly "</logsession", so the line end need not be present.
bool IsClosingLine(std::string_view line) { return line.substr(0, 12) == "</logsession"; }

// i_ starts after the '<' and skips the tag name.
AttributeCursor::AttributeCursor(std::string_view line) : line_(line), i_(1) {
  while (i_ < line_.size() && IsNameChar(line_[i_])) ++i_;  // the element name
}

bool AttributeCursor::Next(std::string_view& name, std::string_view& rawValue) {
  if (done_) return false;
  const std::string_view l = line_;
  size_t i = i_;
  while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
  const size_t nameStart = i;
  while (i < l.size() && IsNameChar(l[i])) ++i;
  // The value must follow the name as =" with no blanks; anything else ends the walk for good.
  if (i == nameStart || i + 1 >= l.size() || l[i] != '=' || l[i + 1] != '"') {
    done_ = true;
    return false;
  }
  // Escaped values hold no raw '"', so the next quote closes the value.
  const size_t close = l.find('"', i + 2);
  if (close == std::string_view::npos) {
    done_ = true;
    return false;
  }
  name = l.substr(nameStart, i - nameStart);
  rawValue = l.substr(i + 2, close - i - 2);
  i_ = close + 1;
  // Example: in <msg th="1" md="2">x</msg> the '>' after "2" ends the walk once md has been
  // returned.
  if (i_ < l.size() && l[i_] != ' ' && l[i_] != '\t') done_ = true;  // ">" or "/>"
  return true;
}

// A missing attribute and an empty value both give an empty view.
std::string_view RawAttribute(std::string_view line, std::string_view name) {
  AttributeCursor c(line);
  std::string_view n, v;
  while (c.Next(n, v))
    if (n == name) return v;
  return {};
}

bool GetAttributeValue(std::string_view line, std::string_view name, std::string& value) {
  AttributeCursor c(line);
  std::string_view n, v;
  while (c.Next(n, v))
    if (n == name) {
      value = XmlUnescape(v);
      return true;
    }
  return false;
}

// Quotes are toggled so a '>' inside a value is not taken as the tag's end. Empty or start-only
// lines end in '>' with nothing after it, so they give empty content.
std::string_view RawContent(std::string_view line) {
  size_t i = line.find(' ');
  if (i == std::string_view::npos) i = 0;
  // Skip the attributes (values are escaped, so no '>' or '"' inside them).
  bool inValue = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '"') inValue = !inValue;
    else if (!inValue && line[i] == '>') break;
  }
  if (i >= line.size()) return {};
  const size_t end = line.find('<', i + 1);
  return line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1);
}

}  // namespace jx
