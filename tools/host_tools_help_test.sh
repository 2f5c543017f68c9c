#!/bin/sh
# Host tools asked for help print their usage on stdout, nothing on stderr, and exit 0; bad usage exits 2
# with the usage on stderr and nothing on stdout.
#   host_tools_help_test.sh TOOL_PATH...
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
out=$(mktemp) && err=$(mktemp) || { echo "FAIL: cannot make temporary files"; exit 1; }
trap 'rm -f "$out" "$err"' EXIT
for tool in "$@"; do
  name=$(basename "$tool")
  for flag in --help -h; do
    "$tool" "$flag" >"$out" 2>"$err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name $flag exits $rc"
    grep -q "^usage: $name " "$out" || fail "$name $flag prints no usage on stdout: $(cat "$out")"
    [ ! -s "$err" ] || fail "$name $flag writes to stderr: $(cat "$err")"
  done
  "$tool" --no-such-option >"$out" 2>"$err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "$name --no-such-option exits $rc"
  grep -q "usage: $name " "$err" || fail "$name --no-such-option prints no usage on stderr: $(cat "$err")"
  [ ! -s "$out" ] || fail "$name --no-such-option writes to stdout: $(cat "$out")"
done
[ "$failures" -eq 0 ] && echo "every tool answers --help and -h, and refuses bad usage"
exit "$failures"
