#!/usr/bin/env bash
# A stress of one run ending, kept out of CI (it loads the whole machine and takes minutes): the fighting
# game started in the terminal with its sound captured, on a machine loaded well past its cores, and one
# SIGINT (a Ctrl+C) 1.2 to 2.0 s after its music driver started (FN 0305 in midi.log). Every run must end by
# itself within 30 s of the signal, with exit 130 and a whole midi.wav no longer than the run.
#
#   runs/stress/sigint_at_music_start.sh [RUNS]    # 20 runs unless given
#
# STRESS_BUSY sets the busy loops beside the runs (three a core unless set; 0 for none). Exit 0 when every
# run ended so, 1 otherwise; the runs' folders are kept (and named) when one did not.
set -m  # each run a job of its own, in its own process group, as a terminal's Ctrl+C reaches it
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20}
busy=${STRESS_BUSY:-$((3 * $(nproc)))}
work=$(mktemp -d "${TMPDIR:-/tmp}/sigint-stress-XXXXXX")
busy_pids=()
failed=0

stop_busy() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null; done
  busy_pids=()
}
finish() {
  stop_busy
  if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "the runs' folders are in $work"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# The build and the data set first, without the load: a short headless run.
echo "building (./suite run dravik) ..."
if ! (cd "$work" && PC_OPTIONS='frontend=headless;limit=1s' "$root/suite" run dravik </dev/null >/dev/null 2>"$work/build.err"); then
  if ! grep -q 'run ended by the script' "$work/build.err"; then
    cat "$work/build.err"
    failed=1
    exit 1
  fi
fi

for ((i = 0; i < busy; ++i)); do
  (while :; do :; done) &
  busy_pids+=($!)
done
echo "$busy busy loops on $(nproc) cores; $runs runs"
sleep 2

# midi.wav's RIFF size field (its length less 8 when its writer finished it).
riff_size() { od -An -tu4 -j4 -N4 "$1" | tr -d ' '; }

for ((run = 1; run <= runs; ++run)); do
  dir="$work/run-$run"
  mkdir -p "$dir"
  start=$(date +%s%N)
  (cd "$dir" && printf yny | PC_OPTIONS='frontend=terminal;capture.audio=on;capture.console=on' \
     exec "$root/suite" run dravik) >"$dir/out" 2>"$dir/err" &
  job=$!  # the job's process group
  # The music driver's start, within two minutes.
  waited=0
  while kill -0 "$job" 2>/dev/null && ! grep -qs 'FN 0305' "$dir/pc-out/midi.log" && ((waited < 1200)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  if ! grep -qs 'FN 0305' "$dir/pc-out/midi.log"; then
    echo "run $run: no FN 0305 in midi.log (it ended or took over 2 minutes); see $dir/err"
    kill -KILL -- "-$job" 2>/dev/null
    wait "$job" 2>/dev/null
    failed=1
    continue
  fi
  delay_ms=$((1200 + RANDOM % 801))
  sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
  kill -INT -- "-$job" 2>/dev/null
  signalled=$(date +%s%N)
  # 30 s for the run to end by itself.
  for ((t = 0; t < 300; ++t)); do
    kill -0 "$job" 2>/dev/null || break
    sleep 0.1
  done
  hung=0
  if kill -0 "$job" 2>/dev/null; then
    hung=1
    size=$(stat -c %s "$dir/pc-out/midi.wav" 2>/dev/null || echo 0)
    echo "run $run: still running 30 s after the SIGINT (midi.wav $size bytes; $(tail -n 1 "$dir/pc-out/midi.log"))"
    kill -KILL -- "-$job" 2>/dev/null
  fi
  wait "$job" 2>/dev/null
  code=$?
  end=$(date +%s%N)
  # No longer than the run: 44100 frames of 4 bytes a second of it, and the header.
  us=$(((end - start) / 1000))
  bound=$((us * 176400 / 1000000 + 44))
  wav="$dir/pc-out/midi.wav"
  size=$(stat -c %s "$wav" 2>/dev/null || echo 0)
  verdict=ok
  if ((hung)); then
    verdict="HUNG"
  elif ((code != 130)); then
    verdict="exit $code, not 130"
  elif [ ! -f "$wav" ] || [ "$(riff_size "$wav")" != "$((size - 8))" ]; then
    verdict="midi.wav not whole"
  elif ((size > bound)); then
    verdict="midi.wav over its bound"
  fi
  [ "$verdict" = ok ] || failed=1
  printf 'run %2d: SIGINT %d ms after FN 0305, ended %d ms later, exit %d, midi.wav %d bytes (bound %d): %s\n' \
    "$run" "$delay_ms" $(((end - signalled) / 1000000)) "$code" "$size" "$bound" "$verdict"
done

stop_busy
if ((failed)); then
  echo "FAILED"
  exit 1
fi
echo "every run ended by itself, 130, with a whole midi.wav no longer than the run"
