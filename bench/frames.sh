#!/usr/bin/env bash
# Frame import speed: framemoments on a frame file of 2 darks and 50 views
# of 65 frames of 1024 x 256 pixels (every row a peak on a background),
# against reading the same file with cat. The file is read from the page
# cache in both cases; each time is the best of three runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
cmake --build build -j8 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/RI" "$work/RR"
his=$work/scan.his

# One data frame: row z peaks at column 400 + z, 20 columns wide.
peak=$(awk 'BEGIN {
    for (z = 0; z < 256; z++)
        for (k = 0; k < 1024; k++) {
            x = (k - 400 - z) / 20
            printf " %d", 1000 + int(3000 * exp(-x * x))
        }
}')
echo "size 1024 256 fill 2 100 frame $peak again $((50 * 65 - 1))" |
    build/tools/hiswrite "$his"

best() {
    local best=
    for _ in 1 2 3; do
        local t0 t1 t
        t0=$(date +%s.%N)
        "$@" >/dev/null
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    printf '%.3f' "$best"
}

cat "$his" >/dev/null
size=$(stat -c %s "$his")
read_s=$(best cat "$his")
plain_s=$(best build/bin/framemoments "$his" 65 50 2 "$work/RI" "$work/RR")
fit_s=$(best build/bin/framemoments "$his" 65 50 2 5 10 "$work/RI" "$work/RR")

printf 'frame file                      %d bytes\n' "$size"
printf 'cat FILE > /dev/null            %s s\n' "$read_s"
printf 'framemoments (6 arguments)      %s s   ratio %.2f\n' "$plain_s" "$(echo "$plain_s / $read_s" | bc -l)"
printf 'framemoments Wm 5 Ws 10         %s s   ratio %.2f\n' "$fit_s" "$(echo "$fit_s / $read_s" | bc -l)"
measure cat "frame file, $((size / 1000000)) MB" $((size / 1000000)) MB cat "$his"
measure framemoments "frame file, $((size / 1000000)) MB" $((size / 1000000)) MB \
    build/bin/framemoments "$his" 65 50 2 "$work/RI" "$work/RR"
measure framemoments "same, Wm 5 Ws 10" $((size / 1000000)) MB \
    build/bin/framemoments "$his" 65 50 2 5 10 "$work/RI" "$work/RR"
