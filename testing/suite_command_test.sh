#!/usr/bin/env bash
# Drives ./suite as a user does, from a folder outside the checkout, over the programs already built, in one
# of six parts (CMake runs each as a test of its own, side by side): the help lists what `run` takes,
# `run PROGRAM --help` prints that program's line alone and starts nothing, relative paths resolve in the
# caller's folder, signals end a run with the shell's codes and finished captures, bad capture folders and
# option files are refused at start-up. Each part then checks that nothing was written into the checkout.
#   suite_command_test.sh SOURCE_DIR BUILD_DIR PART     (BUILD_DIR is SOURCE_DIR/build/PRESET)
set -u
set -m  # jobs started here take SIGINT as a foreground program would (no inherited "ignore")
src=$1
build=$2
part=${3:-}
preset=$(basename "$build")
if [ "$build" != "$src/build/$preset" ]; then
  echo "FAIL: the build folder must be $src/build/PRESET for ./suite run to find it, not $build"
  exit 1
fi
export SUITE_PRESET=$preset
# The programs are built already (./suite test builds before it tests); should one be out of date, its
# rebuild stays small beside the tests running alongside.
export SUITE_JOBS=${SUITE_JOBS:-2}
unset PC_OPTIONS PC_CONFIG DISPLAY WAYLAND_DISPLAY CI

# Without its own folder the stand-ins and copies below would land in "/bin" and "/": stop instead.
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-command.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME" c
touch "$work/.start"
git_before=$(git -C "$src" status --porcelain 2>/dev/null)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what=$1; shift
  "$@" || fail "$what"
}
suite() { "$src/suite" "$@"; }

# A RIFF/WAVE file whose chunk sizes add up to the file's size, with a data chunk holding samples.
wav_ok() {
  local f=$1 size riff off id len data=0
  [ -f "$f" ] || { echo "no $f"; return 1; }
  size=$(stat -c %s "$f")
  [ "$(head -c 4 "$f")" = RIFF ] && [ "$(dd if="$f" bs=1 skip=8 count=4 2>/dev/null)" = WAVE ] || { echo "$f: not RIFF/WAVE"; return 1; }
  riff=$(od -An -tu4 -j4 -N4 "$f" | tr -d ' ')
  [ "$riff" -eq $((size - 8)) ] || { echo "$f: RIFF size $riff, file $size bytes"; return 1; }
  off=12
  while [ $((off + 8)) -le "$size" ]; do
    id=$(dd if="$f" bs=1 skip="$off" count=4 2>/dev/null)
    len=$(od -An -tu4 -j$((off + 4)) -N4 "$f" | tr -d ' ')
    [ "$id" = data ] && data=$len
    off=$((off + 8 + len + (len & 1)))
  done
  [ "$off" -eq "$size" ] || { echo "$f: chunks end at $off, file $size bytes"; return 1; }
  [ "$data" -gt 0 ] || { echo "$f: no samples"; return 1; }
}

# ---- Help: every program `run` takes, and only those ----------------------------------------------------
help_lists_every_program() {
  help=$(suite --help) || fail "./suite --help exits 0"
  listed=$(printf '%s\n' "$help" | sed -n '/^programs/,$p' | awk 'NR > 1 && NF { print $1 }' | sort)
  built=$(sort "$build/programs.txt")
  [ -n "$built" ] && [ "$listed" = "$built" ] || fail "./suite --help lists [$(echo $listed)], the build has [$(echo $built)]"
  for cmd in run test fuzz; do
    printf '%s\n' "$help" | grep -q "^  $cmd " || fail "./suite --help names the command $cmd"
  done
  for how in "" "run"; do
    out=$(suite $how 2>&1); rc=$?
    [ $rc -eq 2 ] && printf '%s\n' "$out" | grep -q "pc-hello" || fail "'./suite $how' exits 2 listing the programs (rc $rc)"
  done
  for name in all nosuch; do
    out=$(suite run "$name" 2>&1); rc=$?
    [ $rc -eq 2 ] && printf '%s\n' "$out" | grep -q "no program '$name'; the programs are: .*ov-scene" ||
      fail "./suite run $name: exit 2 naming the programs (rc $rc: $out)"
  done
  # --help later in the line, or to the executable itself, is the program's: mkdrvimg answers with its usage.
  out=$(suite run mkdrvimg sblaster.dig --help 2>&1); rc=$?
  [ $rc -eq 0 ] && printf '%s\n' "$out" | grep -q "usage: mkdrvimg" || fail "./suite run mkdrvimg FILE --help reaches the program (rc $rc: $out)"
}

# ---- Each program's help line: printed alone, nothing built or started -----------------------------------
# help_line_starts_nothing FLAG FIRST: `./suite run PROGRAM FLAG` (--help or -h) prints the program's whole
# line, which ./suite --help starts, and starts nothing: no build (a stand-in cmake on PATH records any call),
# no program (it would make pc-out/ or its drive C:). Every other program of the list from the FIRST (0 or 1):
# the two flags are one case of ./suite, taken after the program's lookup, so each program is asked once.
help_line_starts_nothing() {
  local flag=$1 first=$2 n=0
  help=$(suite --help) || fail "./suite --help exits 0"
  mkdir -p help/bin help/run
  printf '#!/bin/sh\necho "$@" >> "%s/help/cmake-called"\nexit 1\n' "$work" > help/bin/cmake
  chmod +x help/bin/cmake
  while IFS= read -r line; do
    [ $((n++ % 2)) -eq "$first" ] || continue
    name=$(awk '{ print $1 }' <<<"$line")
    summary=$(sed -E 's/^ *[^ ]+ +//' <<<"$line")
    out=$(cd help/run && PATH=$work/help/bin:$PATH XDG_DATA_HOME=$work/help/data "$src/suite" run "$name" $flag 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ "$(grep -c . <<<"$out")" -eq 1 ] && [[ "$out" == "usage: ./suite run $name [ARGS...]: $summary"* ]] ||
      fail "./suite run $name $flag: exit 0 and its one line (rc $rc: $out)"
  done < <(printf '%s\n' "$help" | sed -n '/^programs/,$p' | awk 'NR > 1 && NF')
  check "$flag builds nothing" test ! -e help/cmake-called
  check "$flag starts nothing" test -z "$(ls -A help/run)"
  check "$flag starts nothing (no drive C: made)" test ! -e help/data
}

# ---- The caller's folder: relative arguments, script=, PC_CONFIG, capture.dir and drive.X ------------------
relative_paths_resolve_in_the_callers_folder() {
  printf 'wait type "Ada\\n"\nwait type "blue\\n"\n+1ms capture answered\nlimit 60s\n' > run.scr
  printf 'capture.console = on\n' > opts.cfg
  PC_CONFIG=opts.cfg PC_OPTIONS="frontend=headless;script=run.scr;capture.frames=script;capture.dir=out;drive.C=c" \
    suite run pc-hello > hello.out 2> hello.err; rc=$?
  [ $rc -eq 255 ] || fail "pc-hello under a relative script exits 255 (rc $rc): $(cat hello.err)"
  check "drive.C=c is the caller's c/" test -s c/HELLO.BAK
  check "script capture in the caller's out/" test -s out/answered.png
  check "PC_CONFIG=opts.cfg read from the caller's folder" grep -q "Hello, Ada" out/console.txt
  check "capture.frames=script writes no frame and no last.png" test ! -e out/last.png
  # capture.frames=none writes no picture, the script's captures included; the run's other captures stay.
  PC_OPTIONS="frontend=headless;script=run.scr;capture.frames=none;capture.console=on;capture.dir=none;drive.C=c" \
    suite run pc-hello > /dev/null 2>&1
  check "capture.frames=none: the console is captured" grep -q "Hello, Ada" none/console.txt
  check "capture.frames=none: no picture at all" test -z "$(ls none/*.png 2> /dev/null)"
  # The default capture folder is the caller's pc-out/.
  PC_OPTIONS="frontend=headless;capture.console=on;drive.C=c" suite run pc-hello < <(printf 'Bo\nred\n') > /dev/null 2>&1
  check "the default pc-out/ is in the caller's folder" grep -q "Hello, Bo" pc-out/console.txt
  # Host tools take relative files as given.
  printf 'container form\nprogram 0 5\nnote 0 60 100 10\nwait 10\n' > EVENTS.txt
  suite run xmiwrite EVENTS.txt SONG.xmi 2> /dev/null || fail "xmiwrite EVENTS.txt SONG.xmi exits 0"
  check "xmiwrite writes SONG.xmi in the caller's folder" test -s SONG.xmi
  suite run mkdrvimg sblaster.dig 2> /dev/null || fail "mkdrvimg sblaster.dig exits 0"
  check "mkdrvimg writes sblaster.dig in the caller's folder" test -s sblaster.dig
  # A missing relative script is named by its full path.
  PC_OPTIONS="frontend=headless;script=none.scr" suite run pc-hello > /dev/null 2> missing.err; rc=$?
  [ $rc -eq 125 ] && grep -q "$work/none.scr" missing.err || fail "a missing script: 125 naming $work/none.scr (rc $rc: $(cat missing.err))"
}

# ---- Signals: 130 and 143, with the sound captured so far in a valid audio.wav ------------------------------
signals_end_the_run_with_their_codes() {
  for sig in INT TERM; do
    want=$([ $sig = INT ] && echo 130 || echo 143)
    # ./suite itself, not the suite() function: the job is then the one process that becomes the program
    # (./suite execs it), so the signal reaches the program alone and `wait` returns when it has finished its
    # captures. A function would run in a subshell of its own that the signal ends at once. Each run writes
    # files of its own: the job may not have emptied a shared one yet when the wait for the prompt begins.
    PC_OPTIONS="frontend=headless;pace=realtime;capture.audio=on;capture.dir=sig-$sig;drive.C=c" \
      "$src/suite" run pc-hello < /dev/null > "sig-$sig.out" 2> "sig-$sig.err" &
    pid=$!
    for _ in $(seq 600); do grep -q "What is your name?" "sig-$sig.out" 2> /dev/null && break; sleep 0.1; done
    sleep 0.3
    kill -s "$sig" -- "-$pid"  # the job's process group, as a terminal's Ctrl+C signals it
    wait "$pid"; rc=$?
    [ $rc -eq "$want" ] || fail "SIG$sig ends the run with $want (rc $rc: $(cat "sig-$sig.err"))"
    why=$(wav_ok "sig-$sig/audio.wav") || fail "SIG$sig leaves a valid, non-empty audio.wav: $why"
  done

  # `timeout -s INT` signals its child, the program ./suite became, and then the child's process group: the
  # second signal changes nothing while the run ends. (Should the signal come while ./suite still builds, it
  # ends with 130 too, and starts nothing.)
  PC_OPTIONS="frontend=headless;pace=realtime;capture.audio=on;capture.dir=sig-timeout;drive.C=c" \
    timeout --preserve-status -s INT 6 "$src/suite" run pc-hello < /dev/null > sig.out 2> sig.err; rc=$?
  [ $rc -eq 130 ] || fail "timeout -s INT ends the run with 130 (rc $rc: $(cat sig.err))"
  if [ -d sig-timeout ]; then
    why=$(wav_ok sig-timeout/audio.wav) || fail "timeout -s INT leaves a valid, non-empty audio.wav: $why"
  fi
}

# ---- Start-up errors: capture folders that cannot be written, option files that are no files -----------------
bad_files_are_refused_at_start() {
  touch afile
  cases=("afile/sub|Not a directory")
  if [ "$(id -u)" -ne 0 ]; then  # root writes into read-only folders, so this case needs a user
    mkdir ro && chmod 555 ro
    cases+=("ro|Permission denied")
  fi
  for row in "${cases[@]}"; do
    dir=${row%%|*} why=${row#*|}
    PC_OPTIONS="frontend=headless;capture.audio=on;capture.dir=$dir" suite run pc-hello < /dev/null > /dev/null 2> cap.err
    rc=$?
    [ $rc -eq 125 ] && grep -q "$work/$dir" cap.err && grep -q "$why" cap.err ||
      fail "capture.dir=$dir: 125 naming $work/$dir and '$why' (rc $rc: $(cat cap.err))"
  done
  # A soundfont named by midi.soundfont must be there and load.
  echo "a line of text" > notes.txt
  for row in "missing.sf2|no file" "notes.txt|cannot be loaded as a soundfont"; do
    file=${row%%|*} why=${row#*|}
    PC_OPTIONS="frontend=headless;midi.soundfont=$file" suite run pc-hello < /dev/null > /dev/null 2> sf.err
    rc=$?
    [ $rc -eq 125 ] && grep -q "'$work/$file'" sf.err && grep -q "$why" sf.err ||
      fail "midi.soundfont=$file: 125 naming $work/$file and '$why' (rc $rc: $(cat sf.err))"
  done
  [ -d ro ] && chmod 755 ro
  # A device as the option file is refused for what it is, before anything is read from it (else timeout ends
  # the endless read: 124).
  PC_CONFIG=/dev/zero timeout 120 "$src/suite" run pc-hello < /dev/null > /dev/null 2> zero.err; rc=$?
  [ $rc -eq 125 ] && grep -q "'/dev/zero' is not a regular file" zero.err ||
    fail "PC_CONFIG=/dev/zero is refused at once as no regular file (rc $rc: $(cat zero.err))"
}

case "$part" in
  HelpListsEveryProgram) help_lists_every_program ;;
  HelpLineByDoubleDashHelpStartsNothing) help_line_starts_nothing --help 0 ;;
  HelpLineByDashHStartsNothing) help_line_starts_nothing -h 1 ;;
  RelativePathsResolveInTheCallersFolder) relative_paths_resolve_in_the_callers_folder ;;
  SignalsEndTheRunWithTheirCodesAndWholeCaptures) signals_end_the_run_with_their_codes ;;
  BadCaptureFoldersAndOptionFilesAreRefusedAtStart) bad_files_are_refused_at_start ;;
  *) echo "FAIL: no part '$part'"; exit 1 ;;
esac

# ---- Nothing written into the checkout -----------------------------------------------------------------------
git_after=$(git -C "$src" status --porcelain 2>/dev/null)
[ "$git_after" = "$git_before" ] || fail "git status of the checkout changed: $git_after"
written=$(find "$src" \( -path "$src/build" -o -path "$src/.git" \) -prune -o -newer "$work/.start" -type f -print)
[ -z "$written" ] || fail "files written into the checkout: $written"

[ $failures -eq 0 ] && echo "suite command ($part): all cases pass"
exit $((failures > 0))
