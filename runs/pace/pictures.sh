#!/usr/bin/env bash
# How many pictures each program of the suite presents in 30 virtual seconds: headless in the stepped pace,
# headless in the real-time pace, and in a window under Xvfb, with the machine's load beside them. Kept out
# of CI: it measures the host.
#
#   runs/pace/pictures.sh [PROGRAM ...]    # every program that presents pictures unless named
#
# Each program is started as `./suite run PROGRAM` starts it, the fighting game with a script that answers
# its console questions (y, n, y, Enter) so that it shows its attract pages. The captures keep the picture of
# every 25th present (of every present for the self-running show, which shows a few slides): a count is the
# frames kept times 25, the pictures shown to within 25. A present that shows no picture (the black of a
# mode being set, or freshly set, before its first picture; the show presents dozens while it loads) is no
# picture, and how many of those a run makes depends on how long its loading takes. Exit 1 when, on a
# machine with a load under 8, a program's window shows under 95 % of its stepped count; 0 otherwise; 2 when
# Xvfb is missing.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pictures-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 2; }
printf 'wait key y\nwait key n\nwait key y\nwait key enter\n' > "$work/dravik.scr"

programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(dravik dravik2 farsel_m tolvar varnel nubrel pellam zephrin)

# The pictures a run showed: its frame-N.png files times the presents between two (pictures FOLDER EVERY).
pictures() {
  local kept=0 f
  for f in "$1"/frame-*.png; do
    [ -e "$f" ] && kept=$((kept + 1))
  done
  echo $((kept * $2))
}

# One run of a program: run PROGRAM FRONTEND PACE OUT.
run() {
  local prog=$1 frontend=$2 pace=$3 out=$4 options
  local every=25
  # The show's slides present few pictures: count each.
  [ "$prog" = dravik2 ] && every=1
  options="frontend=$frontend;pace=$pace;limit=30s;capture.frames=every=$every;capture.dir=$out"
  [ "$prog" = dravik ] && options="$options;script=$work/dravik.scr"
  rm -rf "$out"
  if [ "$frontend" = window ]; then
    (cd "$work" && SDL_AUDIODRIVER=dummy xvfb-run -a -s '-screen 0 1024x768x24 -noreset' \
       env PC_OPTIONS="$options" "$root/suite" run "$prog" </dev/null >/dev/null 2>"$out.err")
  else
    (cd "$work" && PC_OPTIONS="$options" "$root/suite" run "$prog" </dev/null >/dev/null 2>"$out.err")
  fi
  pictures "$out" "$every"
}

# Builds every program and its data first, so that no run below counts a build.
echo "building ..."
for prog in "${programs[@]}"; do
  (cd "$work" && PC_OPTIONS='frontend=headless;limit=1s' "$root/suite" run "$prog" </dev/null >/dev/null \
     2>"$work/build.err") || true
  if grep -q '^suite:' "$work/build.err" && ! grep -q 'run ended' "$work/build.err"; then
    cat "$work/build.err" >&2
    exit 1
  fi
done

failed=0
printf '%-10s %8s %9s %7s %10s %8s %6s\n' program stepped real-time window real/step win/step load
for prog in "${programs[@]}"; do
  stepped=$(run "$prog" headless stepped "$work/$prog-stepped")
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  realtime=$(run "$prog" headless realtime "$work/$prog-realtime")
  window=$(run "$prog" window realtime "$work/$prog-window")
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  load=$(awk -v a="$load_before" -v b="$load_after" 'BEGIN { printf "%.1f", (a > b ? a : b) }')
  real_pct=$((stepped > 0 ? realtime * 100 / stepped : 0))
  window_pct=$((stepped > 0 ? window * 100 / stepped : 0))
  printf '%-10s %8d %9d %7d %9d%% %7d%% %6s\n' "$prog" "$stepped" "$realtime" "$window" "$real_pct" \
    "$window_pct" "$load"
  if [ "$window_pct" -lt 95 ] && awk -v l="$load" 'BEGIN { exit !(l < 8) }'; then failed=1; fi
done
exit "$failed"
