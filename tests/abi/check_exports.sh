#!/bin/sh
# The shared library's dynamic symbol table holds the three functions and
# nothing else.
set -eu
exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
expected=$(printf '%s\n' roVI3D_Apply roVI3D_ApplyBegin roVI3D_ApplyEnd)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols:"
  echo "$exported"
  exit 1
fi
