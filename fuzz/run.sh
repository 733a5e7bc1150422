#!/usr/bin/env bash
# Fuzzes every reader of outside input with AFL++ on the real programs,
# built with AddressSanitizer and UndefinedBehaviorSanitizer in build-afl/.
# Each target (fuzz/targets) runs until it has made EXECS executions or
# SECONDS seconds have passed, at most JOBS fuzzers at a time; then one
# table of executions and findings is printed.
#
#   fuzz/run.sh [SECONDS [TARGET ...]]
#
# Environment: EXECS (default 1000000), JOBS (default 6), FUZZ_WORK (the
# scratch directory for findings and program output, default
# /tmp/ctchain-fuzz; never inside the repository).
set -euo pipefail
source "$(dirname "$0")/common.sh"
seconds=${1:-3600}
shift $(($# > 0 ? 1 : 0))
execs=${EXECS:-1000000}
jobs=${JOBS:-6}

build_afl
mkdir -p "$work"
names=()

# Starts the fuzzer of one target in the background, once a place is free.
start() {
    local name=$1 how=$2 program=$3
    shift 3
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
        wait -n || true
    done
    rm -rf "${work:?}/$name" "$work/$name.scratch"
    mkdir -p "$work/$name.scratch/RI" "$work/$name.scratch/RR"
    echo "fuzzing $name: $program $*"
    afl-fuzz -i "$here/corpus/$name" -o "$work/$name" -E "$execs" -V "$seconds" \
        -t 1000 -m none -- "$bin/$program" "$@" </dev/null >"$work/$name.log" 2>&1 &
    names+=("$name")
}

each_target start "$@"
wait || true

stat() {
    sed -n "s/^$2 *: *//p" "$work/$1/default/fuzzer_stats" 2>/dev/null || echo '?'
}
printf '%-14s %10s %8s %8s %6s\n' target executions seconds crashes hangs
for name in "${names[@]}"; do
    printf '%-14s %10s %8s %8s %6s\n' "$name" "$(stat "$name" execs_done)" \
        "$(stat "$name" run_time)" "$(stat "$name" saved_crashes)" "$(stat "$name" saved_hangs)"
done
echo "findings: $work/<target>/default/crashes and hangs"
