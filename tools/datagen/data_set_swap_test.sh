#!/usr/bin/env bash
# The data set written again while programs read it: the build's own step writes it over and over (the
# generator writing one small set) while two loops of runs read it, one through the virtual PC's drive D:
# as `./suite run` starts a program, and a watcher looks at it without pause. No run and no look may find
# the set or its files missing, and at the end the set is whole with only the replaced one beside it.
#   data_set_swap_test.sh CMAKE WRITE_DATA_SET_CMAKE DATAGEN SWAP_FOLDERS KVXINF VPC_PROBE
set -u
cmake=$1 script=$2 datagen=$3 swap=$4 kvxinf=$5 probe=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/data-set-swap.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
pids=()
trap 'touch "$work/stop"; for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done; wait; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset PC_OPTIONS PC_CONFIG

# The generator with one small set: the demonstration's disk, a few files and a kvx.inf.
printf '#!/bin/sh\nexec "%s" "$@" --only mordane\n' "$datagen" > "$work/datagen"
chmod +x "$work/datagen"
out=$work/data
set_dir=$out/mordane-disk
write() { "$cmake" -DDATAGEN="$work/datagen" -DSWAP="$swap" -DOUT="$out" -P "$script" > /dev/null 2>> "$work/write.err"; }
# The build makes the set's folder, empty, before the first write: that is no set to keep beside it.
mkdir "$out"
write || { echo "FAIL: the first write: $(cat "$work/write.err")"; exit 1; }
beside() { (cd "$work" && ls -d data.* 2> /dev/null | paste -sd' '); }
[ -z "$(beside)" ] || fail "beside the first set: [$(beside)], expected nothing"

# A loop of runs until the writes end: kvxinf reads the set's kvx.inf, vpc-probe starts on it as drive D:.
# Each writes "RUNS FAILED" and the first failure's message.
reader() {
  local me=$1 runs=0 failed=0
  mkdir -p "$work/$me"
  cd "$work/$me" || return
  while [ ! -e "$work/stop" ]; do
    if ! "$kvxinf" print "$set_dir/kvx.inf" > /dev/null 2> err ||
       ! XDG_DATA_HOME=$work/$me/home PC_CONFIG=/dev/null PC_OPTIONS="frontend=headless;drive.D=$set_dir,ro" \
         "$probe" > /dev/null 2>> err; then
      failed=$((failed + 1))
      [ -s first-failure ] || cp err first-failure
    fi
    runs=$((runs + 1))
  done
  echo "$runs $failed" > result
}
# Looks at the set's file as fast as the shell can.
watcher() {
  local looks=0 missing=0
  while [ ! -e "$work/stop" ]; do
    [ -f "$set_dir/kvx.inf" ] || missing=$((missing + 1))
    looks=$((looks + 1))
  done
  echo "$looks $missing" > "$work/watch"
}
reader a & pids+=($!)
reader b & pids+=($!)
watcher & pids+=($!)

writes=0
for _ in $(seq 10); do
  write || fail "write $writes: $(tail -n 3 "$work/write.err")"
  writes=$((writes + 1))
done
touch "$work/stop"
wait "${pids[@]}"
pids=()

for me in a b; do
  read -r runs failed < "$work/$me/result" || { fail "reader $me left no result"; continue; }
  [ "$runs" -ge 1 ] || fail "reader $me: no run finished"
  [ "$failed" -eq 0 ] || fail "reader $me: $failed of $runs runs failed, first: $(head -n 3 "$work/$me/first-failure")"
done
read -r looks missing < "$work/watch"
[ "$missing" -eq 0 ] || fail "the watcher found $set_dir/kvx.inf missing $missing times in $looks looks"
(cd "$out" && sha256sum --quiet -c MANIFEST.sha256 > /dev/null 2>&1) || fail "the set in $out does not match its manifest"
[ -f "$out/.stamp" ] || fail "no $out/.stamp"
[ "$(beside)" = "data.old" ] || fail "beside the set: [$(beside)], expected the replaced set data.old alone"
(cd "$work/data.old" && sha256sum --quiet -c MANIFEST.sha256 > /dev/null 2>&1) || fail "the replaced set is not whole"

[ "$failures" -eq 0 ] && echo "data set written $writes times while read: never missing (readers and $looks looks)"
exit $((failures > 0))
