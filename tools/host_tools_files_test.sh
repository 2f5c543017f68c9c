#!/bin/sh
# Host tools that cannot read or write a file exit 1 and name the file and the system's reason: a missing
# folder, a full disk (/dev/full, through a link of the work folder so that no tool can remove the device
# itself), a folder where a file was expected.
#   host_tools_files_test.sh KVXINF MKDRVIMG XMIWRITE
kvxinf=$1 mkdrvimg=$2 xmiwrite=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d "${TMPDIR:-/tmp}/host-tools-files.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir adir
printf 'container form\nprogram 0 5\nnote 0 60 100 10\nwait 10\n' > song.txt
[ -c /dev/full ] || { echo "FAIL: no /dev/full on this machine"; exit 1; }
ln -s /dev/full full

# COMMAND | what stderr says
while IFS='|' read -r command message; do
  [ -n "$command" ] || continue
  # shellcheck disable=SC2086  # COMMAND is words
  set -- $command
  tool=$1; shift
  eval "exe=\$$tool"
  "$exe" "$@" > out.txt 2> err.txt
  rc=$?
  [ "$rc" -eq 1 ] || fail "$command: exit 1, got $rc: $(cat err.txt)"
  grep -qxF -- "$message" err.txt || fail "$command: stderr says '$message', got: $(cat err.txt)"
done <<'CASES'
mkdrvimg nodir/x.dig|mkdrvimg: cannot write nodir/x.dig: No such file or directory
mkdrvimg full|mkdrvimg: cannot write full: No space left on device
mkdrvimg adir|mkdrvimg: cannot write adir: Is a directory
xmiwrite song.txt nodir/x.xmi|xmiwrite: cannot write nodir/x.xmi: No such file or directory
xmiwrite song.txt full|xmiwrite: cannot write full: No space left on device
xmiwrite none.txt x.xmi|xmiwrite: cannot read none.txt: No such file or directory
xmiwrite adir x.xmi|xmiwrite: cannot read adir: Is a directory
kvxinf write nodir/k.inf|kvxinf: cannot create nodir/k.inf: No such file or directory
kvxinf write full|kvxinf: cannot write full: No space left on device
kvxinf print adir|kvxinf: adir is a folder, not a setup file
kvxinf print none.inf|kvxinf: cannot open none.inf: No such file or directory
CASES
# A failed write leaves a file that is not its own alone.
[ -L full ] || fail "a failed write removed the link to /dev/full"
[ "$failures" -eq 0 ] && echo "every tool names the file it cannot use and why"
exit "$failures"
