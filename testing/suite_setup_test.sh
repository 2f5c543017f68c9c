#!/usr/bin/env bash
# The package step of ./suite on machines that have none, some or all of its packages, as root and not:
# stand-ins for dpkg-query, apt-get and id on PATH record what would be installed; each case checks the
# exit status, the message and the packages apt-get was asked for. A bad SUITE_JOBS is refused as early.
# The cases run side by side, each in a folder of its own: one after the other they take minutes on a
# loaded machine.
#   suite_setup_test.sh SOURCE_DIR
set -u
src=$1
# Without its own folder the stand-ins and copies below would land in "/bin" and "/": stop instead.
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-setup.XXXXXX") && [ -d "$work" ] || { echo "FAIL: cannot make a work folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
# A case runs in the background and says what failed into its folder's `failed`.
fail() { echo "FAIL: $*" >> "$dir/failed"; }

# The packages the script names, in its order.
read -r -a base <<<"$(sed -n '/^packages=(/,/)/p' "$src/suite" | tr -d '()' | sed 's/^packages=//' | tr '\n' ' ')"
read -r -a fuzz <<<"$(sed -n 's/^fuzz_packages=(\(.*\))$/\1/p' "$src/suite")"
[ ${#base[@]} -ge 10 ] && [ ${#fuzz[@]} -ge 1 ] || { echo "FAIL: cannot read the package lists of $src/suite"; exit 1; }

mkdir -p "$work/bin"
# dpkg-query -W -f=FORMAT PACKAGE...: a line per package it knows (STATUS from the known file, "name status"),
# and like dpkg's own, exit 1 with a message for each it does not.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
declare -A state
while read -r name status; do state[$name]=$status; done < "$STANDIN/known"  # a later line is newer
rc=0
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  if [ -n "${state[$a]+set}" ]; then echo "$a ${state[$a]}"; else echo "dpkg-query: no packages found matching $a" >&2; rc=1; fi
done
exit $rc
STUB
# apt-get: records its arguments; `install` marks its packages installed unless APT_FAIL says otherwise.
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >> "$STANDIN/apt.log"
case "$1" in
  update) [ "${APT_FAIL:-}" = update ] && { echo "E: update failed" >&2; exit 100; }; exit 0 ;;
  install)
    [ "${APT_FAIL:-}" = install ] && { echo "E: Unable to locate package" >&2; exit 100; }
    [ "${APT_FAIL:-}" = nothing ] && exit 0
    for a in "${@:2}"; do
      case "$a" in -*) ;; *) echo "$a install ok installed" >> "$STANDIN/known" ;; esac
    done ;;
esac
STUB
printf '#!/bin/sh\n[ "$1" = -u ] && { echo "$FAKE_UID"; exit 0; }\nexit 1\n' > "$work/bin/id"
# A build must never start after a failed set-up.
printf '#!/bin/sh\necho "$@" >> "$STANDIN/cmake.log"\nexit 1\n' > "$work/bin/cmake"
chmod +x "$work/bin/"*

installed() { for p in "$@"; do echo "$p install ok installed"; done; }
# All but libsdl2-dev and mold; libpng-dev removed with its configuration files kept (dpkg still knows it).
some=()
for p in "${base[@]}"; do case "$p" in libsdl2-dev | mold | libpng-dev) ;; *) some+=("$p") ;; esac; done
some_missing="libpng-dev libsdl2-dev mold"

# case: NAME | KNOWN (none, some, all, all+fuzz) | UID | APT_FAIL | COMMAND | EXIT | apt-get install's packages | message
all=${base[*]}
cases=(
  "nothing, root|none|0||__setup-check|0|$all|suite: installing $all"
  "some, root|some|0||__setup-check|0|$some_missing|suite: installing $some_missing"
  "all, root|all|0||__setup-check|0||suite: every package is there"
  "nothing, user|none|1000||__setup-check|2||run as root: apt-get install --no-install-recommends $all"
  "some, user|some|1000||__setup-check|2||run as root: apt-get install --no-install-recommends $some_missing"
  "all, user|all|1000||__setup-check|0||suite: every package is there"
  "some, user, ./suite run|some|1000||run pc-hello|2||run as root: apt-get install --no-install-recommends $some_missing"
  "some, user, ./suite test|some|1000||test|2||run as root: apt-get install --no-install-recommends $some_missing"
  "apt-get install fails|some|0|install|__setup-check|1|$some_missing|apt-get could not install the packages; nothing was built"
  "apt-get fails, ./suite run|some|0|install|run pc-hello|1|$some_missing|apt-get could not install the packages; nothing was built"
  "apt-get installs nothing|some|0|nothing|__setup-check|1|$some_missing|still not installed: $some_missing"
  "apt-get update fails|some|0|update|__setup-check|0|$some_missing|apt-get update failed"
  "fuzz packages, root|all|0||__setup-check fuzz|0|${fuzz[*]}|suite: installing ${fuzz[*]}"
  "fuzz packages, user|all|1000||__setup-check fuzz|2||run as root: apt-get install --no-install-recommends ${fuzz[*]}"
)
check_row() {
  local row=$1 dir=$2 name known uid aptfail command want_rc want_install want_msg out rc asked
  IFS='|' read -r name known uid aptfail command want_rc want_install want_msg <<<"$row"
  case "$known" in
    none) : > "$dir/known" ;;
    some) { installed "${some[@]}"; echo "libpng-dev deinstall ok config-files"; } > "$dir/known" ;;
    all) installed "${base[@]}" > "$dir/known" ;;
  esac
  # shellcheck disable=SC2086  # COMMAND is words
  out=$(cd "$dir" && STANDIN=$dir FAKE_UID=$uid APT_FAIL=$aptfail PATH="$work/bin:$PATH" SUITE_JOBS=1 \
        timeout 240 "$src/suite" $command 2>&1 < /dev/null)
  rc=$?
  [ "$rc" -eq "$want_rc" ] || fail "$name: exit $want_rc, got $rc: $out"
  grep -qF -- "$want_msg" <<<"$out" || fail "$name: the message says '$want_msg': $out"
  asked=$(sed -n 's/^install //p' "$dir/apt.log" 2>/dev/null | tr ' ' '\n' | grep -v '^-' | paste -sd' ')
  [ "$asked" = "$want_install" ] || fail "$name: apt-get install asked for [$want_install], got [$asked]"
  if [ -n "$want_install" ] && ! grep -qx "update -qq" "$dir/apt.log"; then fail "$name: apt-get update runs first"; fi
  [ "$want_rc" -eq 0 ] || [ ! -e "$dir/cmake.log" ] || fail "$name: a failed set-up went on to build: $(cat "$dir/cmake.log")"
  [ "$uid" -eq 0 ] || [ ! -e "$dir/apt.log" ] || fail "$name: apt-get ran without root: $(cat "$dir/apt.log")"
  if [ "$want_rc" -eq 2 ] && [ "$(grep -c . <<<"$out")" -ne 1 ]; then fail "$name: one line of message: $out"; fi
}

n=0
for row in "${cases[@]}"; do
  n=$((n + 1))
  mkdir -p "$work/case-$n"
  check_row "$row" "$work/case-$n" &
done

# SUITE_JOBS that is no whole number from 1 to 9999 (a word, 0, one past the bound, a number of 20 digits that
# cmake would refuse only once the build is under way): run, test and fuzz refuse it with exit 2 and one line
# before they build (every package, the fuzz preset's too, is there, so nothing else stops them first).
check_jobs() {
  local jobs=$1 command=$2 dir=$3 out rc
  installed "${base[@]}" "${fuzz[@]}" > "$dir/known"
  # shellcheck disable=SC2086  # command is words
  out=$(cd "$dir" && STANDIN=$dir FAKE_UID=1000 PATH="$work/bin:$PATH" SUITE_JOBS=$jobs \
        timeout 240 "$src/suite" $command 2>&1 < /dev/null)
  rc=$?
  [ "$rc" -eq 2 ] && [ "$out" = "suite: SUITE_JOBS must be a whole number from 1 to 9999, not '$jobs'" ] ||
    fail "SUITE_JOBS=$jobs ./suite $command: exit 2 and its line, got $rc: $out"
  [ ! -e "$dir/cmake.log" ] || fail "SUITE_JOBS=$jobs ./suite $command went on to build: $(cat "$dir/cmake.log")"
}

for jobs in x 0 10000 99999999999999999999; do
  for command in "run pc-hello" test fuzz; do
    n=$((n + 1))
    mkdir -p "$work/case-$n"
    check_jobs "$jobs" "$command" "$work/case-$n" &
  done
done
wait

failures=0
for ((i = 1; i <= n; i++)); do
  [ -e "$work/case-$i/failed" ] || continue
  cat "$work/case-$i/failed"
  failures=$((failures + 1))
done
[ $failures -eq 0 ] && echo "suite set-up: all $n cases pass"
exit $((failures > 0))
