#!/bin/sh
# Log lines take their function's name from QX_FUNC: a function name typed
# by hand into a log call, passed as a name argument or kept in a constant
# is reported here with its file and line. So is a class name leading a log
# line (a free function's line dressed as a member's) and a file name typed
# into a log call or a log macro. $1: the source tree.
cd "$1" || exit 2
dirs=$(ls -d */ | grep -vE '^(build|tests|docs|cmake|scripts)')
call='(Log(Info|Warning|Error|ThreadName)|JX_[A-Z]+|UM_[A-Z]+|ZOCL_[A-Z]+|InternalLog[A-Za-z]*)\('
name='"[A-Z][A-Za-z0-9_]*::~?[A-Za-z_][A-Za-z0-9_]*'
# Class names of the tree in more than one word ("TgzStream", "MkPlayer"):
# one-word names ("Image", "Error") are also plain words that start messages.
classes=$(grep -rhoE --include='*.cpp' --include='*.h' '^ *(class|struct) +[A-Z][A-Za-z0-9_]+' $dirs |
  awk '{print $2}' | grep -E '[a-z0-9][A-Z]' | sort -u | paste -sd'|' -)
found=$(grep -rnE --include='*.cpp' --include='*.h' \
  -e "$call *$name[ :\"]" \
  -e "(^|[(,]) *$name\" *([,)]|\$)" \
  -e "const char *\\* *(const +)?[A-Za-z_][A-Za-z0-9_]* *= *$name\" *;" \
  -e "$call *\"($classes)[ :.]" \
  -e "$call.*\"[A-Za-z0-9_./-]+\\.(cpp|h)\"" \
  $dirs | grep -vE '^[^:]+:[0-9]+: *//')
if [ -n "$found" ]; then
  echo "function, class or file names typed by hand (use QX_FUNC or __FILE__):"
  echo "$found"
  exit 1
fi
