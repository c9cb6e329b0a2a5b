#!/bin/sh
# Log lines take their function's name from QX_FUNC: a function name typed
# by hand into a log call, passed as a name argument or kept in a constant
# is reported here with its file and line. $1: the source tree.
cd "$1" || exit 2
name='"[A-Z][A-Za-z0-9_]*::~?[A-Za-z_][A-Za-z0-9_]*'
found=$(grep -rnE --include='*.cpp' --include='*.h' \
  -e "(Log(Info|Warning|Error|ThreadName)|JX_[A-Z]+|UM_[A-Z]+|ZOCL_[A-Z]+)\\( *$name[ :\"]" \
  -e "(^|[(,]) *$name\" *([,)]|\$)" \
  -e "const char *\\* *(const +)?[A-Za-z_][A-Za-z0-9_]* *= *$name\" *;" \
  $(ls -d */ | grep -vE '^(build|tests|docs|cmake|scripts)' ) | grep -vE '^[^:]+:[0-9]+: *//')
if [ -n "$found" ]; then
  echo "function names typed by hand (use QX_FUNC):"
  echo "$found"
  exit 1
fi
