#!/usr/bin/env bash
# The source rules themselves: an include from tools/ planted in a library folder fails them, naming the file
# and line, and the same tree passes once the include is gone. Runs in the folder it is started in.
set -euo pipefail
rules="$(cd "$(dirname "$0")" && pwd)/check_sources.sh"
rm -rf planted && mkdir -p planted/platform
printf '#include "tools/x/x.h"\n' > planted/platform/a.cpp
if SOURCE_RULES_ROOT=$PWD/planted "$rules" > out.txt; then
  echo "the planted include passed the rules"; exit 1
fi
grep -q 'platform/a.cpp:1' out.txt || { echo "the rules did not name the planted file:"; cat out.txt; exit 1; }
printf '#include "platform/x.h"\n' > planted/platform/a.cpp
SOURCE_RULES_ROOT=$PWD/planted "$rules"
