#!/usr/bin/env bash
# ./suite run ended before its program starts: SIGINT, SIGTERM, SIGHUP or SIGQUIT to the script alone or to
# its process group (as a terminal's Ctrl+C, Ctrl+\ or closing sends them), a second signal once ./suite is
# ending on the first, or SIGKILL to its group (timeout -s KILL), while it checks an existing build
# (cmake --build) or configures a new one (cmake --preset). A stand-in cmake runs a "compile" in a process
# group of its own, as ninja runs each compiler, that sleeps and takes 0.3 s to end on SIGTERM (3 s where
# a second signal is to come while ./suite ends, or ignores it). Each case must end with its code before the
# compile would have ended by itself, start no program, print nothing but its own lines, and leave nothing of
# the build running: its whole session gone and its lock free, so a second ./suite builds without waiting.
#   suite_interrupt_test.sh SOURCE_DIR GROUP     (GROUP: the cases' group below; CMake runs each as a test)
set -u
set -m  # jobs started here take SIGINT as a foreground program would (no inherited "ignore")
src=$1
group=${2:-}
# Without its own folder the stand-ins and copies below would land in "/bin" and "/": stop instead.
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-interrupt.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset PC_OPTIONS PC_CONFIG SUITE_PRESET SUITE_JOBS

# A checkout of one program: the script, a CMakeLists that declares the program, and stand-ins on PATH: a
# package query that finds every package, and a cmake that waits for its compile, which records its pid.
# (perl, which every Debian system has, makes the process group.)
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
perl -e '
  setpgrp(0, 0);
  $SIG{TERM} = $ARGV[2] eq "ignores" ? "IGNORE"
             : sub { select(undef, undef, undef, $ARGV[2] eq "outlasts" ? 3 : 0.3); exit 1 };
  open(my $f, ">", $ARGV[0]) or die; print $f "$$"; close $f;
  sleep $ARGV[1];
  open($f, ">", $ARGV[3]) or die; close $f' \
  "$STANDIN/compile.pid" "${STANDIN_SLEEP:-30}" "${STANDIN_TERM:-}" "$STANDIN/compile.done"
STUB
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH STANDIN=$work

# The processes of session $1 that have not ended (a zombie has), one pid a line.
in_session() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2> /dev/null < "$stat" || continue
    # shellcheck disable=SC2206  # state, parent, process group, session, ...: a letter and numbers
    fields=(${line##*) })
    [ "${fields[3]}" = "$1" ] && [ "${fields[0]}" != Z ] && echo "${line%% *}"
  done
}
session_of() {
  local line f
  # shellcheck disable=SC2206  # as above
  read -r line 2> /dev/null < "/proc/$1/stat" && f=(${line##*) }) && echo "${f[3]}"
}
# What is left of the build: its session's processes, but only the compile should that session be this
# test's own (where it must not be).
mine=$(session_of $$)
build_left() {
  if [ "$session" != "$mine" ]; then in_session "$session"; else in_session "$session" | grep -x "$compile"; fi
}

# Whether ./suite ($1) is ending on a signal: its trap's first step ignores every signal it traps, SIGINT
# among them, and it then waits for its build to end. Until then a second signal may come before the first
# one's trap runs, and bash runs the pending traps lowest signal first, whatever the order they came in.
int_bit=$((1 << ($(kill -l INT) - 1)))
ending() {
  local line
  while read -r line; do
    case "$line" in SigIgn:*) [ $((16#${line##*[[:space:]]} & int_bit)) -ne 0 ]; return ;; esac
  done < "/proc/$1/status" 2> /dev/null
  return 1
}

# case: the group (a test of its own, run alongside the others: CMakeLists.txt names each) | the build
# folder's state | the signals, the second once ./suite is ending on the first | to whom (script, group) | the
# exit code | the compile on SIGTERM (ends 0.3 s later, outlasts it by 3 s so that ./suite is still ending when
# the second signal comes, or ignores it)
cases=(
  "IntOrTermToTheScriptOnABuiltFolder|built|INT|script|130"
  "IntOrTermToTheScriptOnABuiltFolder|built|TERM|script|143"
  "IntOrTermToTheScriptOnANewFolder|new|INT|script|130" "IntOrTermToTheScriptOnANewFolder|new|TERM|script|143"
  "IntToTheGroup|built|INT|group|130" "IntToTheGroup|new|INT|group|130"
  "Hup|built|HUP|script|129" "Hup|new|HUP|group|129"
  "Quit|built|QUIT|script|131" "Quit|new|QUIT|group|131"
  "Kill|built|KILL|group|137" "Kill|new|KILL|group|137"
  "ASecondSignalToTheScript|built|TERM,INT|script|143|outlasts"
  "ASecondSignalToTheGroup|new|INT,TERM|group|130|outlasts" "ASecondSignalToTheGroup|built|QUIT,HUP|group|131|outlasts"
  "ACompileThatIgnoresTerm|built|TERM|script|143|ignores" "ACompileThatIgnoresTerm|new|KILL|group|137|ignores"
)
rows=()
for row in "${cases[@]}"; do [ "${row%%|*}" != "$group" ] || rows+=("${row#*|}"); done
[ ${#rows[@]} -gt 0 ] || { echo "FAIL: no cases in the group '$group'"; exit 1; }
for row in "${rows[@]}"; do
  IFS='|' read -r state sigs whom want term <<<"$row"
  what="$sigs to the $whom while cmake runs on a $state build folder${term:+ (the compile $term SIGTERM)}"
  rm -rf "$checkout/build" "$work/compile.pid" "$work/compile.done" "$work/started"
  bin=$checkout/build/release/bin
  mkdir -p "$bin"
  printf '#!/bin/sh\ntouch "%s/started"\n' "$work" > "$bin/probe"
  chmod +x "$bin/probe"
  if [ "$state" = built ]; then touch "$checkout/build/release/CMakeCache.txt" "$checkout/build/release/build.ninja"; fi
  STANDIN_TERM=$term "$checkout/suite" run probe > "$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -s "$work/compile.pid" ] && break; sleep 0.1; done
  compile=$(cat "$work/compile.pid" 2> /dev/null)
  session=$(session_of "$compile")
  [ -n "$session" ] || { fail "$what: the stand-in never compiled: $(cat "$work/out")"; kill -KILL "$pid"; wait "$pid"; continue; }
  [ "$session" != "$mine" ] || fail "$what: the build runs in the session of ./suite's caller"
  {  # (without this shell's word on how the job ended)
    for sig in ${sigs//,/ }; do
      if [ "$sig" != "${sigs%%,*}" ]; then
        until=$((SECONDS + 30))
        until ending "$pid" || [ $SECONDS -ge $until ]; do sleep 0.01; done
        ending "$pid" || fail "$what: ./suite was not seen ending on the first signal, ignoring others"
      fi
      if [ "$whom" = group ]; then kill -s "$sig" -- "-$pid"; else kill -s "$sig" "$pid"; fi
    done
    wait "$pid"
  } 2> /dev/null
  rc=$?
  [ "$rc" -eq "$want" ] || fail "$what: exit $want, not $rc: $(cat "$work/out")"
  [ ! -e "$work/compile.done" ] || fail "$what: ./suite waited for the build to end by itself"
  [ ! -e "$work/started" ] || fail "$what: the program started"
  # Only ./suite's own lines: no word from bash on how the build ended ("Terminated").
  ! grep -qv '^suite: ' "$work/out" || fail "$what: a stray line: $(cat "$work/out")"
  # ./suite ends once its build has; a SIGKILL leaves that to the build's session, at once too.
  if [ "$sigs" = KILL ]; then
    for _ in $(seq 300); do [ -z "$(build_left)" ] && break; sleep 0.1; done
  fi
  left=$(build_left)
  [ -z "$left" ] || fail "$what: the build goes on after ./suite ended: $(ps -o pid,pgid,args -p "$(echo $left | tr ' ' ,)" 2> /dev/null)"
  # The lock is free: a second ./suite builds (a stand-in compile that ends at once) and runs the program.
  STANDIN_SLEEP=0 timeout 60 "$checkout/suite" run probe > "$work/out2" 2>&1; rc=$?
  [ "$rc" -eq 0 ] && [ -e "$work/started" ] && ! grep -q "waiting for another" "$work/out2" ||
    fail "$what: a second ./suite after it waits or fails (rc $rc): $(cat "$work/out2")"
  [ -z "$left" ] || kill -KILL $left 2> /dev/null
done

[ $failures -eq 0 ] && echo "suite interrupted before its program ($group): all ${#rows[@]} cases pass"
exit $((failures > 0))
