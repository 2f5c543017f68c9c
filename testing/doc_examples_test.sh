#!/usr/bin/env bash
# Runs the shell examples of README.md and platform/SCRIPT.md as a reader would: every ```sh block, each in
# a fresh folder outside the checkout, with `./suite` called by its path. A block runs under `bash -e`; a
# command whose line ends in a comment saying "exits N" must exit N. (```text blocks are not run.)
#   doc_examples_test.sh SOURCE_DIR BUILD_DIR     (BUILD_DIR is SOURCE_DIR/build/PRESET)
set -u
src=$1
build=$2
preset=$(basename "$build")
[ "$build" = "$src/build/$preset" ] || { echo "FAIL: the build folder must be $src/build/PRESET, not $build"; exit 1; }
export SUITE_PRESET=$preset SUITE_JOBS=${SUITE_JOBS:-2}
unset PC_OPTIONS PC_CONFIG DISPLAY WAYLAND_DISPLAY

# Without its own folder the stand-ins and copies below would land in "/bin" and "/": stop instead.
work=$(mktemp -d "${TMPDIR:-/tmp}/doc-examples.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

blocks=0
for doc in README.md platform/SCRIPT.md; do
  # Each ```sh block into its own file, numbered in order, with the line it starts on.
  mkdir -p "$work/${doc//\//_}"
  awk -v out="$work/${doc//\//_}" '
    /^```sh[ \t]*$/ { n++; file = sprintf("%s/%02d-line%d.sh", out, n, NR + 1); inside = 1; next }
    /^```/ { inside = 0; next }
    inside { print > file }' "$src/$doc"
  for block in "$work/${doc//\//_}"/*.sh; do
    [ -f "$block" ] || continue
    blocks=$((blocks + 1))
    where="$doc:$(basename "$block" .sh | sed 's/.*-line//')"
    # `./suite` by its path; a line ending in "# ... exits N" must exit N and the block goes on.
    sed -E -e "s#(^|[^[:alnum:]_./])\./suite([[:space:]])#\1'$src/suite'\2#g" \
           -e 's/^(.*[^[:space:]])[[:space:]]+#([^#]*[^[:alnum:]])?exits ([0-9]+)([^[:alnum:]].*)?$/\1 || __rc=$?; [ "${__rc:-0}" -eq \3 ] || { echo "exit ${__rc:-0}, not \3" >\&2; exit 99; }; unset __rc/' \
           "$block" > "$block.run"
    dir=$work/run-$blocks
    mkdir -p "$dir/home"
    (cd "$dir" && HOME=$dir/home XDG_DATA_HOME=$dir/home/.local/share timeout 600 bash -e "$block.run" \
       > "$dir/out.txt" 2> "$dir/err.txt" < /dev/null)
    rc=$?
    [ $rc -eq 0 ] || fail "the example at $where ends with $rc: $(tail -n 5 "$dir/err.txt")"
  done
done
[ $blocks -ge 5 ] || fail "only $blocks sh examples found in README.md and platform/SCRIPT.md"

[ $failures -eq 0 ] && echo "documentation examples: all $blocks pass"
exit $((failures > 0))
