// The function names log lines carry, cut from both compilers' spellings.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/log.h"

namespace {

// FunctionNameSpan returns begin and end indices into the pretty string, and the name is the text
// between them.
std::string Cut(std::string_view pretty) {
  const auto s = qx::log_detail::FunctionNameSpan(pretty);
  return std::string(pretty.substr(s.begin, s.end - s.begin));
}

// Each expected name drops the return type, the outer qx:: or jx:: namespace, the parameter list
// and any trailing [with ...] clause, but keeps class qualifiers, template arguments such as
// Ring<T> and operator symbols. A name in an anonymous namespace keeps none of that namespace, and
// a lambda gives the name of the function around it.
TEST(FunctionName, CutsTheQualifiedNameOfEachSpelling) {
  const struct {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"bool qx::ZoPlayer::ExportToAVI(const std::string&, const qx::AviExportOptions&, qx::Error*)",
       "ZoPlayer::ExportToAVI"},
      {"qx::MkPlayer::MkPlayer(qx::MkPlayerHost*)", "MkPlayer::MkPlayer"},
      {"qx::MkPlayer::~MkPlayer()", "MkPlayer::~MkPlayer"},
      {"int main()", "main"},
      {"void jx::FreeFn()", "FreeFn"},
      // Anonymous namespaces as GCC and clang write them.
      {"{anonymous}::R qx::{anonymous}::Helper(int)", "Helper"},
      {"(anonymous namespace)::R qx::(anonymous namespace)::Helper(int)", "Helper"},
      // A lambda names the function around it.
      {"qx::ZoPlayer::Seek(int32_t)::<lambda()>", "ZoPlayer::Seek"},
      {"auto qx::ZoPlayer::Seek(int32_t)::(anonymous class)::operator()() const", "ZoPlayer::Seek"},
      // Return types with parentheses or templates, templates, operators.
      {"std::function<void(int)> qx::Panel::Handler() const", "Panel::Handler"},
      {"std::pair<int, int> qx::ZoPlayer::Inner::Go()", "ZoPlayer::Inner::Go"},
      {"void qx::Ring<T>::Push(T) [with T = int]", "Ring<T>::Push"},
      {"bool qx::ZoPlayer::operator==(const qx::ZoPlayer &) const", "ZoPlayer::operator=="},
  };
  // The input string is streamed into the failure message, so a failing row can be told apart from
  // the others.
  for (const auto& c : cases) EXPECT_EQ(Cut(c.pretty), c.name) << c.pretty;
}

// Probe lives in an anonymous namespace, yet the expected results carry no namespace prefix at
// all.
struct Probe {
  std::string Method() const { return QX_FUNC; }
  std::string InLambda() const {
    return [] { return std::string(QX_FUNC); }();
  }
};

// InLambda expects the enclosing method's name, not a lambda spelling, matching the lambda rows of
// the table above.
TEST(FunctionName, MacroNamesTheCallingFunction) {
  EXPECT_EQ(Probe().Method(), "Probe::Method");
  EXPECT_EQ(Probe().InLambda(), "Probe::InLambda");
}

}  // namespace
