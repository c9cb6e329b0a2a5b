#pragma once
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// Windows-1252 <-> UTF-8. Movie records and other stored 8-bit texts are
// Windows-1252; convert only at the user-interface edge.
std::string Cp1252ToUtf8(std::string_view s);
// Characters with no Windows-1252 form become '?'.
std::string Utf8ToCp1252(std::string_view s);
// One character of a UTF-8 text: where it starts and its length, in bytes.
struct Utf8Char {
  size_t offset = 0;
  size_t size = 0;
  uint32_t codePoint = 0;  // the lead byte for a malformed sequence
};
// The first character of a UTF-8 text that Utf8ToCp1252 could not keep (no
// Windows-1252 form, or not well-formed UTF-8); nullopt when all of it keeps.
// Every text typed for a movie record is checked with this before it is taken.
[[nodiscard]] std::optional<Utf8Char> FirstNotCp1252(std::string_view utf8);
// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// printf into a std::string; the result is cut to at most maxLen bytes.
std::string FormatV(size_t maxLen, const char* fmt, va_list ap);
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Case-insensitive (ASCII) comparison, as Windows names compare.
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);

// The text without the blanks, tabs and line ends around it.
std::string TrimBlanks(std::string_view s);

// 64-bit FNV-1a of the bytes: the short stand-in for a cut-off name.
[[nodiscard]] uint64_t Fnv1a(std::string_view s);
// Every byte `keep` refuses as %XX (upper-case hex).
std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char));
// Text for an HTML page: & < > " and ' as character references.
std::string HtmlEscape(std::string_view s);

}  // namespace qx
