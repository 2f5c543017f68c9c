#!/usr/bin/env bash
# `./suite run install` as a new user meets it: a data folder that does not exist yet, the answer `c` at the
# drive prompt. The run profile maps the distribution disk read-only as D: and a fresh folder below the suite's
# data folder as C:; afterwards C:\DRAVIKO holds what the generated installed state holds, and nothing else
# changed: not the checkout, not <build>/data, not the rest of the data folder. The optional arguments run
# another installer the same way: its program and target names, a script file with its answers, the
# installed state's folder below <build>/data, the directory it installs on C: and its closing line.
#   install_run_test.sh SOURCE_DIR BUILD_DIR [PROGRAM TARGET SCRIPT_FILE INSTALLED_STATE DIRECTORY CLOSING_LINE]
set -euo pipefail
src=$1
build=$2
program=${3:-install}
target=${4:-install-program}
answers=${5:-}
installed=${6:-dravik-hd/draviko}
dir=${7:-DRAVIKO}
closing=${8:-The installation is complete.}
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every file below a folder as "name-in-lower-case sha256", sorted: two trees compare equal without case.
tree_without_case() {
  (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum |
    awk '{ h = $1; $1 = ""; sub(/^ +\.\//, ""); print tolower($0), h }' | LC_ALL=C sort)
}
tree() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }

# The program's build depends on the data, so the first run generates it before the program starts.
node=$(ninja -C "$build" -t inputs "$target" | grep -E '(^|/)suite_data$' | head -n 1 || true)
[ -n "$node" ] || fail "the $program program does not depend on suite_data"
# grep reads the whole query (no -q): with pipefail, ninja cut off by an early exit would fail the pipe.
ninja -C "$build" -t query "$node" | grep -x ' *data/\.stamp' >/dev/null || fail "suite_data does not make data/.stamp"

data=$build/data
[ -f "$build/bin/$program.pcfg" ] || fail "no run profile $build/bin/$program.pcfg"
[ -d "$data/$installed" ] || fail "no generated data in $data"
data_before=$(tree "$data")
git_before=$(git -C "$src" status --porcelain --untracked-files=all)
touch "$tmp/start"
sleep 1  # file times have whole-second steps on some file systems

export XDG_DATA_HOME=$tmp/data-home  # does not exist yet
unset PC_CONFIG
if [ -n "$answers" ]; then cp "$answers" "$tmp/answer.scr"; else printf 'wait key c\nlimit 120s\n' > "$tmp/answer.scr"; fi
export PC_OPTIONS="frontend=headless;script=$tmp/answer.scr;capture.dir=$tmp/pc-out;capture.console=on"
status=0
(cd "$tmp" && "$src/suite" run "$program" </dev/null >"$tmp/stdout.txt" 2>"$tmp/stderr.txt") || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/stderr.txt" >&2; fail "exit status $status"; }
grep -qF "$closing" "$tmp/pc-out/console.txt" || fail "no completion line: $(cat "$tmp/pc-out/console.txt")"

c=$XDG_DATA_HOME/kvx-suite/run/$program/C
[ -d "$c/$dir" ] || fail "no $c/$dir"
diff <(tree_without_case "$data/$installed") <(tree_without_case "$c/$dir") ||
  fail "C:\\$dir differs from $installed"

# Everything the run wrote below the data folder lies below run/PROGRAM/C, with no seed records: C: has no seed.
others=$(cd "$XDG_DATA_HOME" && find . -mindepth 1 | grep -v -e '^\./kvx-suite$' -e '^\./kvx-suite/run$' \
  -e "^\./kvx-suite/run/$program\$" -e "^\./kvx-suite/run/$program/C\$" -e "^\./kvx-suite/run/$program/C/" || true)
[ -z "$others" ] || fail "written outside run/$program/C: $others"

[ "$(tree "$data")" = "$data_before" ] || fail "<build>/data changed (D: or another set)"
[ "$(git -C "$src" status --porcelain --untracked-files=all)" = "$git_before" ] || fail "the checkout's status changed"
changed=$(find "$src" \( -path "$src/.git" -o -path "$src/build" \) -prune -o -newer "$tmp/start" -print)
[ -z "$changed" ] || fail "written into the checkout: $changed"
echo "$program ran from its profile; C:\\$dir equals the installed state"
