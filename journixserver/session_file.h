#pragma once
// The session file, both ways: one element a line, each ended by CR LF,
// the whole closed by "</logsession>". The table of elements with their
// fixed attributes, the escapes, the lines the collector writes and the
// attribute reading of the viewer, the session lists and the collector
// all live here, so that writer and readers cannot drift apart.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace jx {

enum class Element : uint8_t {
  LogSession, Size, TimeZone, TimeOffset, Header, Thread, Module, Function, Process, Msg, NetMsg, Exception,
  Other
};

// How a line of the element ends.
enum class LineForm : uint8_t {
  StartOnly,    // <tag a="v">
  Empty,        // <tag a="v" />
  WithContent,  // <tag a="v">text</end>
};

struct ElementDef {
  Element element;
  std::string_view tag;     // "<" + tag begins the line
  LineForm form;
  std::string_view endTag;  // of WithContent lines
  std::string_view fields;  // fixed attributes in written order, blank-separated
};
const ElementDef& Def(Element e);
// Whether `name` is one of the element's fixed attributes.
bool IsField(Element e, std::string_view name);

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kClosingLine = "</logsession>\r\n";

// ---------------------------------------------------------------------------
// Writing. Values come in the table's order, a leading part of the fields;
// every value and the content are escaped here.

std::string ElementLine(Element e, std::initializer_list<std::string_view> values);
std::string ElementLine(Element e, std::initializer_list<std::string_view> values, std::string_view content);
// With one attribute a client named after the values: its name made a
// valid XML name that none of the values' names takes.
std::string AttributeLine(Element e, std::initializer_list<std::string_view> values, std::string_view name,
                          std::string_view value);
std::string AttributeLine(Element e, std::initializer_list<std::string_view> values, std::string_view name,
                          std::string_view value, std::string_view content);
// The message and error counts, fixed width so the line is rewritten in place.
std::string SizeLine(uint32_t msgs, uint32_t errs);

// The five entities; tab, line feed and carriage return as character
// references; other control characters and bytes that are not UTF-8 as
// U+FFFD. The result is always well-formed XML character data.
std::string XmlEscape(std::string_view text);
// The entity text of one character, or null when it needs none.
const char* XmlEscapeChar(char c);

// An attribute name a client chose, made a valid XML name that none of
// `reserved` (space-separated) takes.
std::string XmlAttributeName(std::string_view name, std::string_view reserved);

// A part of a file name taken from a client string: no '/', '\', NUL,
// control or glob characters, no leading dots, at most 100 bytes.
std::string SafeFileNamePart(std::string_view s);

// ---------------------------------------------------------------------------
// Reading. Lines are taken without their line end.

// The element a line holds, by the start of its tag ("<msg" begins any
// message line); Other for anything else.
Element ElementOfLine(std::string_view line);
// The closing line: the collector writes new lines over it.
bool IsClosingLine(std::string_view line);

// The name="value" pairs of a line's start tag, in order, values still
// escaped. Stops at the tag's end or at the first thing that is not such a
// pair. Allocates nothing.
class AttributeCursor {
 public:
  explicit AttributeCursor(std::string_view line);
  [[nodiscard]] bool Next(std::string_view& name, std::string_view& rawValue);

 private:
  std::string_view line_;
  size_t i_ = 0;
  bool done_ = false;
};

// Attribute `name` of one line (whole names only), unescaped. False when
// the line has no such attribute.
bool GetAttributeValue(std::string_view line, std::string_view name, std::string& value);
// The same, still escaped; empty when there is none.
std::string_view RawAttribute(std::string_view line, std::string_view name);
// The element's content: from the end of the start tag to the next "<",
// still escaped.
std::string_view RawContent(std::string_view line);

// Undoes XmlEscape (the five entities and numeric references).
std::string XmlUnescape(std::string_view text);
void AppendUnescaped(std::string& out, std::string_view text);

}  // namespace jx
