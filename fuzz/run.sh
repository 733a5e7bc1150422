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
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-3600}
shift $(($# > 0 ? 1 : 0))
execs=${EXECS:-1000000}
jobs=${JOBS:-6}
work=${FUZZ_WORK:-/tmp/ctchain-fuzz}

if ! command -v afl-fuzz >/dev/null || ! command -v afl-clang-fast++ >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y afl++
fi

CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$root" -B "$root/build-afl" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DBUILD_TESTING=OFF
AFL_QUIET=1 cmake --build "$root/build-afl" -j 8
bin=$root/build-afl/bin

# A refused allocation fails like malloc does; anything beyond 2 GiB is
# refused, so that a small file cannot take the shared machine's memory.
# Leaks are left to the corpus replay under the sanitizer build: checking
# them at every exit would cost the fuzzer most of its speed.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1

# Starts the fuzzer of one target in the background.
start() {
    local name=$1 how=$2 program=$3
    shift 3
    local out=$work/$name.scratch args=() word
    rm -rf "${work:?}/$name" "$out"
    mkdir -p "$out/RI" "$out/RR"
    for word in "$@"; do
        word=${word//\{stack\}/$here/stack}
        args+=("${word//\{out\}/$out}")
    done
    echo "fuzzing $name: $program ${args[*]}"
    afl-fuzz -i "$here/corpus/$name" -o "$work/$name" -E "$execs" -V "$seconds" \
        -t 1000 -m none -- "$bin/$program" "${args[@]}" >"$work/$name.log" 2>&1 &
}

mkdir -p "$work"
names=()
while read -r name how program rest; do
    [[ -z $name || $name == \#* ]] && continue
    if [[ $# -gt 0 && " $* " != *" $name "* ]]; then
        continue
    fi
    read -ra words <<<"$rest"
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do
        wait -n || true
    done
    start "$name" "$how" "$program" "${words[@]}"
    names+=("$name")
done <"$here/targets"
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
