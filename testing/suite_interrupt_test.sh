#!/usr/bin/env bash
# ./suite run interrupted before its program starts: SIGINT or SIGTERM to the script alone, or SIGINT to
# its process group as a terminal's Ctrl+C sends it, while it checks an existing build (cmake --build) or
# configures a new one (cmake --preset). A stand-in cmake sleeps there; each case must end with 130 or 143
# at once, stop the stand-in, and start no program.
#   suite_interrupt_test.sh SOURCE_DIR
set -u
set -m  # jobs started here take SIGINT as a foreground program would (no inherited "ignore")
src=$1
# Without its own folder the stand-ins and copies below would land in "/bin" and "/": stop instead.
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-interrupt.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset PC_OPTIONS PC_CONFIG SUITE_PRESET

# A checkout of one program: the script, a CMakeLists that declares the program, and stand-ins on PATH: a
# package query that finds every package, and a cmake that says it started, then sleeps.
checkout=$work/checkout
mkdir -p "$checkout" "$work/bin"
cp "$src/suite" "$checkout/suite"
echo 'suite_program(probe SUMMARY "a program that records that it started" SOURCES probe.cpp)' > "$checkout/CMakeLists.txt"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for a in "$@"; do case "$a" in -*) ;; *) echo "$a install ok installed" ;; esac; done
STUB
cat > "$work/bin/cmake" <<'STUB'
#!/bin/sh
echo $$ > "$STANDIN/cmake.pid"
sleep 30
STUB
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH STANDIN=$work

alive() { [ -n "$1" ] && kill -0 "$1" 2> /dev/null; }

# case: the build folder's state | the signal | to whom (script, group) | the exit code
cases=(
  "built|INT|script|130" "built|TERM|script|143" "built|INT|group|130"
  "new|INT|script|130" "new|TERM|script|143" "new|INT|group|130"
)
for row in "${cases[@]}"; do
  IFS='|' read -r state sig whom want <<<"$row"
  what="$sig to the $whom while cmake runs on a $state build folder"
  rm -rf "$checkout/build" "$work/cmake.pid" "$work/started"
  bin=$checkout/build/release/bin
  mkdir -p "$bin"
  printf '#!/bin/sh\ntouch "%s/started"\n' "$work" > "$bin/probe"
  chmod +x "$bin/probe"
  if [ "$state" = built ]; then touch "$checkout/build/release/CMakeCache.txt" "$checkout/build/release/build.ninja"; fi
  "$checkout/suite" run probe > "$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do [ -s "$work/cmake.pid" ] && break; sleep 0.1; done
  standin=$(cat "$work/cmake.pid" 2> /dev/null)
  alive "$standin" || { fail "$what: the stand-in cmake never ran: $(cat "$work/out")"; kill -KILL "$pid"; wait "$pid"; continue; }
  if [ "$whom" = group ]; then kill -s "$sig" -- "-$pid"; else kill -s "$sig" "$pid"; fi
  start=$(date +%s)
  wait "$pid"; rc=$?
  [ "$rc" -eq "$want" ] || fail "$what: exit $want, not $rc: $(cat "$work/out")"
  [ $(($(date +%s) - start)) -lt 10 ] || fail "$what: ./suite waited for the build to end by itself"
  [ ! -e "$work/started" ] || fail "$what: the program started"
  for _ in $(seq 50); do alive "$standin" || break; sleep 0.1; done
  if alive "$standin"; then
    fail "$what: the build goes on after ./suite ended"
    kill -KILL "$standin"
  fi
done

[ $failures -eq 0 ] && echo "suite interrupted before its program: all cases pass"
exit $((failures > 0))
