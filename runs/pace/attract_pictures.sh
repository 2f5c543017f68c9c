#!/usr/bin/env bash
# How many pictures the fighting game's attract pages present in 30 virtual seconds in a window under Xvfb
# (the real-time pace) and headless (the stepped pace), with the machine's load beside them. Kept out of CI:
# it measures the host. On a machine with a load under 8 the window should show at least 95 % of headless.
#
#   runs/pace/attract_pictures.sh [PAIRS]    # 3 pairs of runs unless given
#
# Each run answers the console questions (y, n, y, Enter) and captures every 25th picture: the count is the
# number of the last one captured, so it is exact to 25 pictures. Exit 0 when every window run showed at
# least 95 % of its headless run, 1 otherwise.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
pairs=${1:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/attract-pictures-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 2; }
printf 'wait key y\nwait key n\nwait key y\nwait key enter\n' > "$work/attract.scr"

# The build and the data set first: a short headless run.
echo "building (./suite run dravik) ..."
(cd "$work" && PC_OPTIONS='frontend=headless;limit=1s' "$root/suite" run dravik </dev/null >/dev/null 2>"$work/build.err")
if ! grep -q 'run ended by the script' "$work/build.err"; then
  cat "$work/build.err"
  exit 1
fi

# The pictures a run presented: the number of its last frame-N.png.
pictures() {
  local last=0 n f
  for f in "$1"/frame-*.png; do
    [ -e "$f" ] || continue
    n=${f##*/frame-}
    n=${n%.png}
    [ "$n" -gt "$last" ] && last=$n
  done
  echo "$last"
}

options="script=$work/attract.scr;limit=30s;capture.frames=every=25"
failed=0
for ((pair = 1; pair <= pairs; ++pair)); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  (cd "$work" && PC_OPTIONS="frontend=headless;$options;capture.dir=$work/headless" \
     "$root/suite" run dravik </dev/null >/dev/null 2>&1)
  (cd "$work" && SDL_AUDIODRIVER=dummy xvfb-run -a -s '-screen 0 1024x768x24' \
     env PC_OPTIONS="frontend=window;$options;capture.dir=$work/window" "$root/suite" run dravik \
     </dev/null >/dev/null 2>&1)
  headless=$(pictures "$work/headless")
  window=$(pictures "$work/window")
  percent=$((headless > 0 ? window * 100 / headless : 0))
  echo "pair $pair (load $load): window $window, headless $headless pictures ($percent %)"
  [ "$percent" -ge 95 ] || failed=1
done
exit "$failed"
