#!/usr/bin/env bash
# Times building the slice list of a large stack in each mode: every image
# is opened once for its header, then the list is sorted.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
cmake --build build -j 8 >/dev/null
tool=build/tools/slicelist
count=${1:-20000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# One 1 x 1 unsigned 16-bit TIFF header, copied under every name.
printf 'II*\0\010\0\0\0\003\0\0\001\004\0\001\0\0\0\001\0\0\0\001\001\004\0\001\0\0\0\001\0\0\0\002\001\003\0\001\0\0\0\020\0\0\0\0\0\0\0' >"$dir/proto"
mkdir "$dir/stack"
for ((i = 0; i < count; i++)); do echo "img-$i.tif"; done >"$dir/names"
(cd "$dir/stack" && xargs -a ../names -n 1000 sh -c 'for f; do cp ../proto "$f"; done' sh)

run() {
    local start end
    start=$(date +%s.%N)
    "$tool" "$dir/stack" "$1" >/dev/null
    end=$(date +%s.%N)
    printf '%-10s %6d images  %.3f s\n' "${2:-$1}" "$count" "$(echo "$end - $start" | bc)"
    measure CheckSliceImages_Float "$count headers, NF ${2:-$1}" "$count" images "$tool" "$dir/stack" "$1"
}
run -
run --r
run --n
run --rn
run "$dir/names" "name file"
