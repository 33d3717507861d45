#!/usr/bin/env bash
# Builds everything and runs every test suite, on Linux natively and on
# Windows (cross-built, under Wine). Each suite is a script in scripts/suites/,
# run in name order with its output streamed to build/test-logs/<suite>.log.
# Prints one summary line per suite; exits non-zero if any suite failed.
# Every suite is bounded in time by the "# limit: N minutes" line of its
# header (a few times its length on a busy machine): one that runs past it is
# stopped, with every process it started, and fails; its log ends with the
# test that was running.
#   scripts/test.sh          run every suite
#   scripts/test.sh --list   print each suite's limit, run nothing
set -uo pipefail
cd "$(dirname "$0")/.." || exit
root=$(pwd)
source scripts/common.sh.inc

# limit_minutes SUITE_FILE: N of the "# limit: N minutes" line in the
# comments that open the file; nothing when there is none.
limit_minutes() {
  sed -n '/^#/!q; s/^# limit: \([0-9]\+\) minutes\b.*/\1/p' "$1"
}

if [[ ${1:-} == --list ]]; then
  status=0
  for suite in scripts/suites/*.sh; do
    minutes=$(limit_minutes "$suite")
    echo "$(basename "$suite" .sh): ${minutes:-no limit} ${minutes:+minutes}"
    [[ -n $minutes ]] || status=1
  done
  exit $status
fi

# Wine turns Windows file names into Unix ones through the locale's character
# set: without a UTF-8 locale (a bare machine sets none) a name such as "Zoë"
# cannot be created, and the Windows tests fail.
export LC_ALL=C.UTF-8

bash scripts/install-deps.sh test || die "dependencies could not be installed"

# Runs one suite in a session of its own, so that on time-out the whole tree
# it started is stopped (TERM, then KILL), not only its shell.
run_bounded() {
  local seconds=$1 log=$2 pid
  shift 2
  setsid "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  if ! timeout "$seconds" tail --pid="$pid" -f /dev/null; then
    echo "=== stopped after $seconds s: the suite ran past its time limit" >>"$log"
    kill -TERM -- "-$pid" 2>/dev/null
    timeout 20 tail --pid="$pid" -f /dev/null || kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid"
    return 124
  fi
  wait "$pid"
}

logs="$root/build/test-logs"
mkdir -p "$logs"
summary=()
failed=0
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  name=${name#*-}
  start=$SECONDS
  echo "=== $name"
  minutes=$(limit_minutes "$suite")
  if [[ -z $minutes ]]; then
    echo "$suite: no \"# limit: N minutes\" line in its header" | tee "$logs/$name.log"
    summary+=("FAIL  $name  (no time limit; log: build/test-logs/$name.log)")
    failed=1
  elif run_bounded $((minutes * 60)) "$logs/$name.log" bash "$suite"; then
    summary+=("PASS  $name  ($((SECONDS - start)) s)$(tail -n 1 "$logs/$name.log" | grep -o ' -- .*' || true)")
  else
    summary+=("FAIL  $name  ($((SECONDS - start)) s; log: build/test-logs/$name.log)")
    failed=1
    tail -n 80 "$logs/$name.log"
  fi
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $failed
