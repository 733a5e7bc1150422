#!/usr/bin/env bash
# What checking every image's strips before the output opens costs
# dumpdoubles: stacks of many images of 64 strips each, so that headers and
# strip tables weigh, small (64 x 64) and larger (512 x 512), 32 images of
# 2048 x 2048 in one strip each, and 2000 small images with one of twice
# their size, to which the others are padded.
# Prints the median wall time of RUNS runs writing to /dev/null; with
# BASE_BIN=DIR (another build's bin/) also that build's, in turns, and
# whether the two write the same bytes and messages. Runs are pinned to one core (BENCH_CPU, default 1).
#
#   bench/stripcheck.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
cmake --build build -j 8 >/dev/null
bin=$PWD/build/bin
base=${BASE_BIN:-}
runs=${1:-5}
cpu=${BENCH_CPU:-1}
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# stack DIR COUNT WIDTH HEIGHT ROWS_PER_STRIP: uncompressed uint16 images.
python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]

def tiff(w, h, rps, seed):
    data = bytes((x * 7 + seed) & 255 for x in range(2 * w * h))
    S = (h + rps - 1) // rps
    strip = 2 * w * rps
    offsets = [8 + k * strip for k in range(S)]
    counts = [min(strip, len(data) - k * strip) for k in range(S)]
    tables = 8 + len(data)
    arrays = b''.join(struct.pack('<I', v) for v in offsets + counts)
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, S, offsets[0] if S == 1 else tables), (277, 3, 1, 1), (278, 4, 1, rps),
               (279, 4, S, counts[0] if S == 1 else tables + 4 * S)]
    ifd = struct.pack('<H', len(entries))
    for tag, typ, n, v in entries:
        ifd += struct.pack('<HHI', tag, typ, n) + (struct.pack('<HH', v, 0) if typ == 3 else struct.pack('<I', v))
    ifd += struct.pack('<I', 0)
    return b'II' + struct.pack('<HI', 42, tables + len(arrays)) + data + arrays + ifd

# The mixed stack has one larger image in its middle, which sets the padded
# size and so is read once before the output opens.
for name, count, w, h, rps in [('small', 5000, 64, 64, 1), ('medium', 1000, 512, 512, 8),
                               ('large', 32, 2048, 2048, 2048), ('mixed', 2000, 64, 64, 1)]:
    d = os.path.join(work, name)
    os.makedirs(d)
    for i in range(count):
        with open(os.path.join(d, f'{i:05d}.tif'), 'wb') as f:
            f.write(tiff(2 * w, 2 * h, 2 * rps, i) if name == 'mixed' and i == count // 2
                    else tiff(w, h, rps, i))
PY

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run() {
    local label=$1 stack=$2 amount=$3
    local k t0
    cat "$work/$stack"/* >/dev/null
    : >"$work/new.t" && : >"$work/base.t"
    for ((k = 0; k < runs; k++)); do
        t0=$(now); "${pin[@]}" "$bin/dumpdoubles" "$work/$stack" - /dev/null >/dev/null 2>&1
        echo $(( $(now) - t0 )) >>"$work/new.t"
        if [ -n "$base" ]; then
            t0=$(now); "${pin[@]}" "$base/dumpdoubles" "$work/$stack" - /dev/null >/dev/null 2>&1
            echo $(( $(now) - t0 )) >>"$work/base.t"
        fi
    done
    local tn tb same=-
    tn=$(median <"$work/new.t")
    if [ -n "$base" ]; then
        tb=$(median <"$work/base.t")
        "$bin/dumpdoubles" "$work/$stack" - "$work/new.bin" >"$work/new.out" 2>&1
        "$base/dumpdoubles" "$work/$stack" - "$work/base.bin" >"$work/base.out" 2>&1
        cmp -s "$work/new.bin" "$work/base.bin" && cmp -s "$work/new.out" "$work/base.out" &&
            same=identical || same=DIFFERENT
        printf '%-34s %8.3f s   base %8.3f s   %+.1f%%   outputs %s\n' "$label" \
            "$(awk -v t="$tn" 'BEGIN { print t / 1e9 }')" "$(awk -v t="$tb" 'BEGIN { print t / 1e9 }')" \
            "$(awk -v a="$tn" -v b="$tb" 'BEGIN { print 100 * (a - b) / b }')" "$same"
    else
        printf '%-34s %8.3f s\n' "$label" "$(awk -v t="$tn" 'BEGIN { print t / 1e9 }')"
    fi
    rm -f "$work/new.bin" "$work/base.bin"
    measure "dumpdoubles stack/ - /dev/null" "$label" "$amount" images "$bin/dumpdoubles" "$work/$stack" - /dev/null 2>/dev/null
}

run "5000 x 64x64 uint16, 64 strips" small 5000
run "1000 x 512x512 uint16, 64 strips" medium 1000
run "32 x 2048x2048 uint16, 1 strip" large 32
run "2000 x 64x64 and 1 x 128x128 uint16" mixed 2001
