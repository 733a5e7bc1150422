#!/usr/bin/env bash
# Stack tools against a Python TIFF library as a yardstick: stacks of 32
# uncompressed 2048 x 2048 TIFFs (float32 and uint16) in the page cache,
# read by dumpdoubles, sinoatten_reffit and atten_reffit, and by Debian's
# python3-tifffile into float64 arrays. All run pinned to one core, taking
# turns; each figure is the median of the runs, each ratio is against the
# yardstick reading the same stack in the same run.
#
#   bench/stack.sh [RUNS]     BASE_BIN=DIR adds a column against the
#                             programs in DIR (another build's bin/)
#   BENCH_CPU=N picks the core (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 >/dev/null
bin=$PWD/build/bin
runs=${1:-5}
cpu=${BENCH_CPU:-1}
base=${BASE_BIN:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi

# The yardstick: Debian's python with the library, installed when missing
# and possible; without it that column is left out.
py=/usr/bin/python3
has_tifffile() { [ -x "$py" ] && "$py" -c 'import tifffile, numpy' 2>/dev/null; }
if ! has_tifffile && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing python3-tifffile for the yardstick"
    { apt-get install -y python3-tifffile || { apt-get update && apt-get install -y python3-tifffile; }; } \
        >"$work/apt.log" 2>&1 || true
fi
yard=
if has_tifffile; then
    cat >"$work/read.py" <<'PY'
import os, sys, numpy, tifffile
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    tifffile.imread(os.path.join(d, name)).astype(numpy.float64)
PY
    yard="$py $work/read.py"
else
    echo "note: python3-tifffile not available, no ratios against it"
fi

mkdir "$work/f32" "$work/u16" "$work/out"
cmake --build build -j8 --target tiffbench >/dev/null
build/benchbin/tiffbench stack "$work" 32
cat "$work"/f32/* "$work"/u16/* >/dev/null
echo "stack: 32 images of 2048 x 2048, float32 $(du -sm "$work/f32" | cut -f1) MiB," \
     "uint16 $(du -sm "$work/u16" | cut -f1) MiB"

now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare LABEL INPUT COMMAND: the command (with bin/ in front of its
# program), the yardstick on INPUT and the base build's program, in turns.
compare() {
    local label=$1 input=$2 cmd=$3
    local t0 k
    : >"$work/new" && : >"$work/yard" && : >"$work/base"
    for ((k = 0; k < runs; k++)); do
        t0=$(now); "${pin[@]}" $bin/$cmd >/dev/null 2>&1; echo $(( $(now) - t0 )) >>"$work/new"
        if [ -n "$yard" ]; then
            t0=$(now); "${pin[@]}" $yard "$work/$input" >/dev/null 2>&1; echo $(( $(now) - t0 )) >>"$work/yard"
        fi
        if [ -n "$base" ]; then
            t0=$(now); "${pin[@]}" $base/$cmd >/dev/null 2>&1; echo $(( $(now) - t0 )) >>"$work/base"
        fi
    done
    local tn ty tb kib ratio=- speedup=-
    tn=$(median <"$work/new")
    [ -n "$yard" ] && ty=$(median <"$work/yard") && ratio=$(awk -v a="$tn" -v b="$ty" 'BEGIN { printf "%.2f", a / b }')
    [ -n "$base" ] && tb=$(median <"$work/base") && speedup=$(awk -v a="$tb" -v b="$tn" 'BEGIN { printf "%.2f", a / b }')
    /usr/bin/time -f %M -o "$work/peak" "${pin[@]}" $bin/$cmd >/dev/null 2>&1
    kib=$(cat "$work/peak")
    printf '%-30s %-8s %8.3f s   x%-6s of the yardstick (%s s)   %sx faster than base\n' \
        "$label" "$input" "$(awk -v t="$tn" 'BEGIN { print t / 1e9 }')" "$ratio" \
        "$( [ -n "$yard" ] && awk -v t="$ty" 'BEGIN { printf "%.3f", t / 1e9 }' || echo -)" "$speedup"
    awk -v p="$label" -v i="32 x 2048x2048 $input" -v t="$tn" -v r="$ratio" -v k="$kib" 'BEGIN {
        printf "row\t%s\t%s\t%.2f\t%s\t%.1f\n", p, i, t / 1e9, (r == "-" ? "-" : "x" r " tifffile"), k / 1024 }'
}

compare "dumpdoubles stack/ - -" f32 "dumpdoubles $work/f32 - -"
compare "dumpdoubles stack/ - -" u16 "dumpdoubles $work/u16 - -"
compare "sinoatten_reffit" f32 "sinoatten_reffit $work/f32 - 8 100 100 1024 $work/out/sg"
compare "atten_reffit" f32 "atten_reffit $work/f32 - 8 100 100 $work/out"
