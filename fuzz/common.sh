# Shared by run.sh and keep.sh: the AFL++ build of the programs, the
# sanitizer settings and the target table. Sourced, not run.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
work=${FUZZ_WORK:-/tmp/ctchain-fuzz}
bin=$root/build-afl/bin

# Installs AFL++ when missing and builds the programs with its compiler
# under AddressSanitizer and UndefinedBehaviorSanitizer.
build_afl() {
    if ! command -v afl-fuzz >/dev/null || ! command -v afl-clang-fast++ >/dev/null; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y afl++
    fi
    CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$root" -B "$root/build-afl" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DBUILD_TESTING=OFF
    AFL_QUIET=1 cmake --build "$root/build-afl" -j 8
}

# A refused allocation fails like malloc does; anything beyond 2 GiB is
# refused, so that a small file cannot take the shared machine's memory.
# Leaks are left to the corpus replay under the sanitizer build: checking
# them at every exit would cost the fuzzer most of its speed.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1

# Calls "$callback name how program args..." for every target of
# fuzz/targets, or only for the names given after the callback; {stack}
# and {out} already replaced ({out} by $work/<name>.scratch).
each_target() {
    local callback=$1 name how program rest word
    shift
    while read -r name how program rest; do
        [[ -z $name || $name == \#* ]] && continue
        [[ $# -gt 0 && " $* " != *" $name "* ]] && continue
        local words=() args=()
        read -ra words <<<"$rest"
        for word in "${words[@]}"; do
            word=${word//\{stack\}/$here/stack}
            args+=("${word//\{out\}/$work/$name.scratch}")
        done
        "$callback" "$name" "$how" "$program" "${args[@]}"
    done <"$here/targets"
}
