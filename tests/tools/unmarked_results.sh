#!/bin/sh
# A bool or integer result is never dropped unseen: a function declared in a
# header that returns one is [[nodiscard]], unless it only answers a question
# (a const member, a name asking Is/Has/Can..., a one-line getter), is a Qt
# event handler's "handled" flag, or its line says why the result may be left
# ("// result optional: ..."). Prints what breaks the rule. $1: the source tree.
cd "$1" || exit 2
dirs=$(ls -d */ | grep -vE '^(build|tests|docs|cmake|scripts|tools|bench)/')
ask='Is|Asks|Exists|Has|Can|Get|Should|Was|Were|Contains|Equal|Compare|Count|Find|Index|Width|Height|Size|Empty|Same|Valid|Any|Matches|Needs|Uses|Wants|Looks|Fits|Takes|Keeps|Shows|Belongs'
found=$(grep -rnE --include='*.h' \
  '^ *((virtual|static|inline|friend|constexpr) +)*(bool|int|int32_t|int64_t) +[A-Za-z_][A-Za-z0-9_]* *\(' $dirs |
  grep -v 'nodiscard' |
  grep -v '// result optional:' |
  grep -vE "(bool|int|int32_t|int64_t) +($ask)[A-Z(]" |
  grep -vE '\) *const *(override *)?(noexcept *)?(= *0 *)?[;{]' |
  grep -vE '(bool|int) +(eventFilter|event|nativeEvent|rowCount|columnCount|operator[^(]*) *\(' |
  grep -vE '\{ *return [a-zA-Z_]+(_|\.load\([a-z_:]*\)) *; *\}')
if [ -n "$found" ]; then
  echo "bool or integer results that a caller may drop unseen (add [[nodiscard]]):"
  echo "$found"
  exit 1
fi
