#!/usr/bin/env bash
# Small inputs whose header declares far more than they hold: every program
# should end at once with its own message (shown), taking memory only for
# the few bytes that arrive. One line per input: its size, the program's
# message, the wall time and the peak resident memory.
# The first size of each program fits the fuzz build's 2 GiB allocation
# cap; the others need a machine of 24 GiB.
#
#   bash bench/declared.sh [BIN_DIR]   (default: the Release build's bin)
#
# For the fuzz figures: ASAN_OPTIONS=allocator_may_return_null=1:\
# detect_leaks=0:max_allocation_size_mb=2048 bash bench/declared.sh build-san/bin
set -uo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
[ -n "${1:-}" ] || cmake --build build -j8 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A frame header of W x H pixels opening a block of 3 frames.
his() {
    printf 'IM\0\0'
    printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"
    printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8)))"
    printf '\0\0\0\0\2\0\3\0\0\0\0\0'
    head -c 44 /dev/zero
    printf '\1\0\2\0'
}

declared() {
    local program=$1 label=$2 file=$3
    shift 3
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin/$program" "$@" >/dev/null 2>"$work/err"
    read -r wall kib < <(tail -n 1 "$work/time")
    printf '%-17s %-20s %3d B  %-34s %6.2f s %8.1f MiB\n' "$program" "$label" \
        "$(wc -c <"$file")" "$(tail -n 1 "$work/err")" "$wall" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
}

for h in '1\t250000000' '1\t1000000000'; do
    printf "$h\\n" >"$work/in"
    head -c 16 /dev/zero >>"$work/in"
    declared fromdoubles "${h/\\t/ x }" "$work/in" "$work/in" "$work/o%d.tif"
    printf "$h\\n1 2\\n" >"$work/in"
    declared fromtext "${h/\\t/ x }" "$work/in" "$work/in" "$work/o%d.tif"
done
for h in '2\t80000000' '10\t100000000' '30000\t2'; do
    printf "$h\\n" >"$work/in"
    head -c 8 /dev/zero >>"$work/in"
    for program in cbpslice_chesler cbpslice_dpcr; do
        declared "$program" "${h/\\t/ x }" "$work/in" "$work/in" 1 -0.5 0 "$work/o.tif"
    done
done
for size in 16000 40000; do
    his "$size" "$size" >"$work/in"
    declared framemoments "frame $size x $size" "$work/in" "$work/in" 3 2 1 "$work" "$work"
done
