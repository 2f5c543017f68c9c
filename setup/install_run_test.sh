#!/usr/bin/env bash
# `./suite run install` as a new user meets it: a data folder that does not exist yet, the answer `c` at the
# drive prompt. The run profile maps the distribution disk read-only as D: and a fresh folder below the suite's
# data folder as C:; afterwards C:\DRAVIKO holds what the generated installed state holds, and nothing else
# changed: not the checkout, not <build>/data, not the rest of the data folder.
#   install_run_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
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
node=$(ninja -C "$build" -t inputs install-program | grep -E '(^|/)suite_data$' | head -n 1 || true)
[ -n "$node" ] || fail "the install program does not depend on suite_data"
ninja -C "$build" -t query "$node" | grep -qx ' *data/\.stamp' || fail "suite_data does not make data/.stamp"

data=$build/data
[ -f "$build/bin/install.pcfg" ] || fail "no run profile $build/bin/install.pcfg"
[ -d "$data/dravik-cd" ] && [ -d "$data/dravik-hd/draviko" ] || fail "no generated data in $data"
data_before=$(tree "$data")
git_before=$(git -C "$src" status --porcelain --untracked-files=all)
touch "$tmp/start"
sleep 1  # file times have whole-second steps on some file systems

export XDG_DATA_HOME=$tmp/data-home  # does not exist yet
unset PC_CONFIG
printf 'wait key c\nlimit 120s\n' > "$tmp/answer.scr"
export PC_OPTIONS="frontend=headless;script=$tmp/answer.scr;capture.dir=$tmp/pc-out;capture.console=on"
status=0
(cd "$tmp" && "$src/suite" run install </dev/null >"$tmp/stdout.txt" 2>"$tmp/stderr.txt") || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/stderr.txt" >&2; fail "exit status $status"; }
grep -q 'The installation is complete.' "$tmp/pc-out/console.txt" || fail "no completion line: $(cat "$tmp/pc-out/console.txt")"

c=$XDG_DATA_HOME/kvx-suite/run/install/C
[ -d "$c/DRAVIKO" ] || fail "no $c/DRAVIKO"
diff <(tree_without_case "$data/dravik-hd/draviko") <(tree_without_case "$c/DRAVIKO") ||
  fail "C:\\DRAVIKO differs from dravik-hd/draviko"

# Everything the run wrote below the data folder lies below run/install/C, with no seed records: C: has no seed.
others=$(cd "$XDG_DATA_HOME" && find . -mindepth 1 | grep -v -e '^\./kvx-suite$' -e '^\./kvx-suite/run$' \
  -e '^\./kvx-suite/run/install$' -e '^\./kvx-suite/run/install/C$' -e '^\./kvx-suite/run/install/C/' || true)
[ -z "$others" ] || fail "written outside run/install/C: $others"

[ "$(tree "$data")" = "$data_before" ] || fail "<build>/data changed (D: or another set)"
[ "$(git -C "$src" status --porcelain --untracked-files=all)" = "$git_before" ] || fail "the checkout's status changed"
changed=$(find "$src" \( -path "$src/.git" -o -path "$src/build" \) -prune -o -newer "$tmp/start" -print)
[ -z "$changed" ] || fail "written into the checkout: $changed"
echo "install ran from its profile; C:\\DRAVIKO equals the installed state"
