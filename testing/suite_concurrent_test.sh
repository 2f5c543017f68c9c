#!/usr/bin/env bash
# Two `./suite run dravik` at once in one fresh copy of the sources, three rounds: the first on a build folder
# that does not exist yet (both want to configure, build and write the data set), the others with the data
# set and the runs' own data folder removed. Both runs of each round must end as their script says, the
# data set must match its manifest, and the drive both runs seeded must hold the installed game with its
# records. The compiler cache makes the copy's build mostly cache hits.
#   suite_concurrent_test.sh SOURCE_DIR
set -u
src=$1
# Without its own folder the stand-ins and copies below would land in "/bin" and "/": stop instead.
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-concurrent.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset PC_OPTIONS PC_CONFIG DISPLAY WAYLAND_DISPLAY SUITE_PRESET
export SUITE_JOBS=${SUITE_JOBS:-2}

# The sources as they stand (committed or not), without the build folders.
copy=$work/suite
mkdir -p "$copy"
if git -C "$src" rev-parse --git-dir > /dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2> /dev/null) | tar -C "$copy" -xf -
else  # sources without their history
  tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
fi || { echo "FAIL: cannot copy the sources of $src"; exit 1; }
[ -x "$copy/suite" ] || { echo "FAIL: the copy of $src has no suite"; exit 1; }

printf 'limit 2s\n' > "$work/run.scr"
data=$copy/build/release/data
for round in 1 2 3; do
  if [ "$round" -gt 1 ]; then rm -rf "$data"; fi
  export XDG_DATA_HOME=$work/home-$round
  for who in a b; do
    mkdir -p "$work/$round-$who"
    (cd "$work/$round-$who" &&
       PC_OPTIONS="frontend=headless;script=$work/run.scr" "$copy/suite" run dravik > out 2> err; echo $? > rc) &
  done
  wait
  for who in a b; do
    dir=$work/$round-$who
    rc=$(cat "$dir/rc")
    [ "$rc" -eq 0 ] && grep -q "run ended by the script" "$dir/err" ||
      fail "round $round, run $who: exit 0 when the script's limit ends it (rc $rc): $(tail -n 5 "$dir/err")"
    ! grep -q "premature end of file" "$dir/err" || fail "round $round, run $who: ninja read a log being written"
  done
  # The data set is whole, and nothing is left of its temporary folders.
  (cd "$data" 2> /dev/null && sha256sum --quiet -c MANIFEST.sha256 > /dev/null 2>&1) ||
    fail "round $round: sha256sum -c MANIFEST.sha256 in $data"
  [ -f "$data/.stamp" ] || fail "round $round: no $data/.stamp"
  leftovers=$(ls -d "$data".* 2> /dev/null)
  [ -z "$leftovers" ] || fail "round $round: left beside the data set: $leftovers"
  # The drive C: both runs seeded from the installed game: every file of the seed, byte for byte, and one
  # record for each with its size (the records' other field is a hash of the bytes).
  drive=$XDG_DATA_HOME/kvx-suite/run/dravik/C
  seed=$data/dravik-hd
  diff -r "$seed" "$drive" > /dev/null 2>&1 || fail "round $round: drive C: is not the seed $seed: $(diff -rq "$seed" "$drive" 2>&1 | head -n 3)"
  want=$(cd "$seed" && find . -type f -printf '%s %P\n' | sort)
  got=$(awk '{ print $2, $3 }' "$drive.seed" 2> /dev/null | sort)
  [ -n "$want" ] && [ "$got" = "$want" ] || fail "round $round: $drive.seed records each seed file and its size once"
  [ "$(awk 'length($1) != 16 || $1 !~ /^[0-9a-f]+$/' "$drive.seed" 2> /dev/null | wc -l)" -eq 0 ] || fail "round $round: a record without its hash"
  stray=$(find "$XDG_DATA_HOME/kvx-suite/run/dravik" -name '*.tmp')
  [ -z "$stray" ] || fail "round $round: temporary files left: $stray"
done

[ $failures -eq 0 ] && echo "suite concurrent runs: all rounds pass"
exit $((failures > 0))
