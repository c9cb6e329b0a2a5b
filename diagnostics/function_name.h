#pragma once
// QX_FUNC: the name of the function it stands in, "Class::Method" or
// "Function", for log lines ("%s Enter", QX_FUNC). The compiler's
// __PRETTY_FUNCTION__ cut at compile time to the qualified name before the
// parameter list, less the namespaces in front; in a lambda, the name of
// the function around it. GCC and clang spell the text alike up to that
// point.
#include <cstddef>
#include <string_view>

namespace qx::log_detail {

// Where the name stands in the text: [begin, end).
struct NameSpan {
  std::size_t begin = 0, end = 0;
};

constexpr NameSpan FunctionNameSpan(std::string_view p) {
  std::size_t open = 0;
  int angle = 0;
  for (std::size_t i = 1; i < p.size(); ++i) {
    // The parameter list's parenthesis follows the name; those of a return
    // type's template arguments or of "(anonymous namespace)" do not.
    if (p[i] == '<') ++angle;
    else if (p[i] == '>') --angle;
    else if (p[i] == '(' && angle <= 0 && std::string_view(" (:,*&").find(p[i - 1]) == std::string_view::npos) {
      open = i;
      break;
    }
  }
  if (open == 0) return {0, p.size()};
  std::size_t b = open;
  int depth = 0;
  while (b > 0) {
    const char c = p[b - 1];
    if (c == '>' || c == ')' || c == '}') ++depth;
    else if (c == '<' || c == '(' || c == '{') --depth;
    else if (c == ' ' && depth == 0) break;
    --b;
  }
  // Leading namespaces (lower-case names, anonymous ones) go.
  for (;;) {
    std::size_t sep = std::string_view::npos;
    int d = 0;
    for (std::size_t i = b; i + 1 < open; ++i) {
      const char c = p[i];
      if (c == '<' || c == '(' || c == '{') ++d;
      else if (c == '>' || c == ')' || c == '}') --d;
      else if (c == ':' && p[i + 1] == ':' && d == 0) { sep = i; break; }
    }
    if (sep == std::string_view::npos) break;
    const char first = p[b];
    if (!((first >= 'a' && first <= 'z') || first == '(' || first == '{')) break;
    b = sep + 2;
  }
  return {b, open};
}
template <std::size_t N>
struct FunctionNameText { char text[N] = {}; };
template <std::size_t N>
consteval FunctionNameText<N> FunctionName(const char (&pretty)[N]) {
  FunctionNameText<N> out;
  const NameSpan s = FunctionNameSpan(std::string_view(pretty, N - 1));
  for (std::size_t i = s.begin; i < s.end; ++i) out.text[i - s.begin] = pretty[i];
  return out;
}
}  // namespace qx::log_detail

#define QX_FUNC (::qx::log_detail::FunctionName(__PRETTY_FUNCTION__).text)
