#!/usr/bin/env bash
# Program and library code reaches the host only through the virtual PC: no host stdio, allocation,
# randomness, time, threads, files, environment, process control or host headers outside platform/ and tools/.
set -euo pipefail
root=${SOURCE_RULES_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
# tools/ holds programs only: nothing outside it includes from it, so the arrows run one way.
up=$(find . \( -path ./build -o -path ./tools -o -path ./.git \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print0 |
     xargs -0 -r grep -nHE '^\s*#\s*include\s*[<"]tools/' || true)
if [ -n "$up" ]; then
  echo "source rules: files outside tools/ include from tools/ (move what they need below the libraries):"
  echo "$up"
  exit 1
fi
dirs=()
for d in vrek orvane sound common dravik dravik2 farsel demos zephrin setup; do
  [ -d "$d" ] && dirs+=("$d")
done
[ ${#dirs[@]} -eq 0 ] && { echo "source rules: no program folders yet"; exit 0; }
# Host tools that live inside a library folder (vrek/tools/...), tests, benchmarks and fuzz targets may use
# the host freely.
files=$(find "${dirs[@]}" -name '*.cpp' -o -name '*.h' | grep -v '/tools/' | grep -v '/testing/' |
        grep -vE '_(test|bench|fuzz)\.cpp$' || true)
[ -z "$files" ] && { echo "source rules: nothing to check"; exit 0; }
bad=$(grep -nE '(^|[^_a-zA-Z0-9.>])(printf|fprintf|sprintf|puts|fopen|fclose|fread|fwrite|rand|srand|time|clock|exit|system|getenv|malloc|calloc|realloc|free)[[:space:]]*\(' $files |
      grep -vE '(dos::|pc::)(printf|fprintf|sprintf|puts|fopen|fclose|fread|fwrite|rand|srand|time|clock|exit|system|getenv|malloc|calloc|realloc|free)\b' | grep -vE '^\S+:[0-9]+:\s*//' || true)
hdr=$(grep -nE '#include\s*[<"](SDL|unistd\.h|sys/|stdlib\.h|ctime|time\.h|chrono|thread|fstream|filesystem)[>"]' $files || true)
# Host files, threads and clocks by name, whatever header brought them in.
use=$(grep -nE 'std::(filesystem|ifstream|ofstream|fstream|thread|jthread|chrono|this_thread)\b' $files |
      grep -vE '^\S+:[0-9]+:\s*//' || true)
if [ -n "$bad$hdr$use" ]; then
  echo "source rules: host calls or headers outside platform/ (use pc:: and dos::):"
  [ -n "$bad" ] && echo "$bad"
  [ -n "$hdr" ] && echo "$hdr"
  [ -n "$use" ] && echo "$use"
  exit 1
fi
echo "source rules: $(echo "$files" | wc -l) files clean"
