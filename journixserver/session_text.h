#pragma once
// The text forms of session files: escaping of values, file-name parts
// made from client strings, and the readers' attribute look-up.
#include <string>
#include <string_view>

namespace jx {

// The five entities; tab, line feed and carriage return as character
// references; other control characters and bytes that are not UTF-8 as
// U+FFFD. The result is always well-formed XML character data.
std::string XmlEscape(std::string_view text);
// The entity text of one character, or null when it needs none.
const char* XmlEscapeChar(char c);
// Undoes XmlEscape (the five entities and numeric references).
std::string XmlUnescape(std::string_view text);

// An attribute name a client chose, made a valid XML name that none of
// `reserved` (space-separated) takes.
std::string XmlAttributeName(std::string_view name, std::string_view reserved);

// A part of a file name taken from a client string: no '/', '\', NUL,
// control or glob characters, no leading dots, at most 100 bytes.
std::string SafeFileNamePart(std::string_view s);

// Attribute `name` of one line (whole names only), unescaped. False when
// the line has no such attribute.
bool GetAttributeValue(std::string_view line, std::string_view name, std::string& value);

}  // namespace jx
