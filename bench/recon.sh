#!/usr/bin/env bash
# Slice reconstruction.
#
# 1. cbpslice_chesler of this tree against the same program built from
#    BASE, the tree before the back-projection walked image rows in vector
#    lanes (default: the parent of the commit that brought that walk),
#    on sinograms of two discs (one off the axis) at N = 1024, M = 1609 and
#    N = 2048, M = 3217. The two programs run in turn, RUNS times each
#    (default 3); the figures are medians: wall time, peak memory, pixel-view
#    updates of the back-projection per second of the whole run (so a lower
#    bound), and the ratio of the wall times. Their tomograms must be
#    byte-identical.
# 2. Many slices: SLICES layers (default 30) of a stack of 1024-wide
#    images, each layer through sinoatten_refmean | cbpslice_chesler, by
#    xargs with 1 and with JOBS processes (default 12).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
RUNS=${RUNS:-3} SLICES=${SLICES:-30} JOBS=${JOBS:-12}

base=${BASE:-$(git log --reverse --format=%H -S AddRowPair -- recon/cbp.cpp | awk "NR == 1")^}
mkdir "$work/base"
git archive "$base" | tar -x -C "$work/base"
cmake -S "$work/base" -B "$work/base/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/base/build" -j8 --target cbpslice_chesler >/dev/null
old=$work/base/build/bin/cbpslice_chesler new=build/bin/cbpslice_chesler
label=$(git rev-parse --short "$base")

# Sinogram of a centred disc of radius 0.4 N and a denser disc of radius
# 0.1 N at (0.2 N, 0.1 N): chord lengths in samples.
make_sinogram() {
    python3 - "$1" "$2" "$3" <<'PY'
import array, math, sys
n, m, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
g = (n - 1) / 2
discs = [(0.0, 0.0, 0.4 * n, 1.0), (0.2 * n, 0.1 * n, 0.1 * n, 2.0)]
with open(path, 'wb') as f:
    f.write(b'%d\t%d\n' % (n, m))
    for j in range(m):
        c, s = math.cos(j * math.pi / m), math.sin(j * math.pi / m)
        row = [0.0] * n
        for x0, y0, rad, mu in discs:
            centre = g + x0 * c + y0 * s
            for k in range(max(0, int(centre - rad)), min(n, int(centre + rad) + 2)):
                row[k] += mu * 2 * math.sqrt(max(rad * rad - (k - centre) ** 2, 0.0))
        a = array.array('d', row)
        if sys.byteorder != 'little':
            a.byteswap()
        a.tofile(f)
PY
}

# Pixel-view updates: V view rows times the pixels inside the circle.
updates() {
    python3 - "$1" "$2" <<'PY'
import math, sys
n, m = int(sys.argv[1]), int(sys.argv[2])
g = (n - 1) * 0.5
R = g - abs(-g + g)
nint = math.ceil(R * math.pi / m)
pixels = 0
for i in range(math.ceil(g - R), math.floor(g + R) + 1):
    t = g - i
    v = math.sqrt(R * R - t * t)
    pixels += max(math.floor(g + v) - math.ceil(g - v) + 1, 0)
print(nint * m * pixels)
PY
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for size in "1024 1609" "2048 3217"; do
    set -- $size
    n=$1 m=$2
    make_sinogram "$n" "$m" "$work/sg.bin"
    offset=$(python3 -c "print(-($n - 1) / 2)")
    u=$(updates "$n" "$m")
    : >"$work/old.times"
    : >"$work/new.times"
    for _ in $(seq "$RUNS"); do
        for which in old new; do
            /usr/bin/time -f '%e %M' -a -o "$work/$which.times" \
                "${!which}" "$work/sg.bin" 1 "$offset" 0 "$work/$which.tif" >/dev/null
        done
    done
    cmp -s "$work/old.tif" "$work/new.tif" && same=identical || same=DIFFERENT
    for which in old new; do
        cut -d' ' -f1 "$work/$which.times" | median >"$work/$which.wall"
        cut -d' ' -f2 "$work/$which.times" | median >"$work/$which.kib"
    done
    python3 - "$n" "$m" "$u" "$label" "$same" "$(cat "$work/old.wall" "$work/old.kib" "$work/new.wall" "$work/new.kib")" <<'PY'
import sys
n, m, u, label, same = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
old_wall, old_kib, new_wall, new_kib = map(float, sys.argv[6].split())
print('N %d, M %d: %.3g updates; %s %.2f s, %.4g updates/s; now %.2f s, %.4g updates/s; '
      'speed-up %.2fx; tomograms %s' % (n, m, u, label, old_wall, u / old_wall, new_wall, u / new_wall,
                                         old_wall / new_wall, same))
for name, wall, kib in (('cbpslice_chesler (%s)' % label, old_wall, old_kib),
                        ('cbpslice_chesler', new_wall, new_kib)):
    print('row\t%s\tN %d, M %d\t%.2f\t%.4g updates/s\t%.1f' % (name, n, m, wall, u / wall, kib / 1024))
PY
done

# A stack of V + 1 intensity images, 1024 x (8 + SLICES): 8 blank rows
# above, then the same row of a centred absorbing disc in every layer.
W=1024 V=720
mkdir "$work/RI" "$work/slices"
python3 - $W $((8 + SLICES)) $V <<'PY' | build/bin/fromdoubles - "$work/RI/%04d.tif" >/dev/null
import array, math, sys
w, h, v = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
out = sys.stdout.buffer
out.write(b'%d\t%d\t%d\n' % (w, h, v + 1))
blank = [1000.0 + 0.05 * x for x in range(w)]
g, rad = (w - 1) / 2, 0.3 * w
row = [b * math.exp(-0.004 * 2 * math.sqrt(max(rad * rad - (x - g) ** 2, 0.0))) for x, b in enumerate(blank)]
top, body = array.array('d', blank), array.array('d', row)
if sys.byteorder != 'little':
    top.byteswap()
    body.byteswap()
for _ in range(v + 1):
    out.write(top.tobytes() * 8 + body.tobytes() * (h - 8))
PY
cat "$work"/RI/* >/dev/null
offset=$(python3 -c "print(-($W - 1) / 2)")
slice_all() { # jobs
    seq 8 $((7 + SLICES)) | xargs -P "$1" -I{} sh -c \
        "build/bin/sinoatten_refmean '$work/RI' - 8 100 100 {} - |
         build/bin/cbpslice_chesler - 1 '$offset' 0 '$work/slices/{}.tif' >/dev/null"
}
for jobs in 1 "$JOBS"; do
    start=$(date +%s.%N)
    slice_all "$jobs"
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    echo "$wall" >"$work/wall.$jobs"
    printf '%d slices of %dx%d, %d views, %2d processes: %6.2f s\n' "$SLICES" $W $W $V "$jobs" "$wall"
    printf 'row\tsinoatten_refmean | cbpslice_chesler\t%d slices, xargs -P %d\t%.2f\t%.3g slices/s\t-\n' \
        "$SLICES" "$jobs" "$wall" "$(echo "$SLICES / $wall" | bc -l)"
done
printf 'scaling on %d processes: %.1fx\n' "$JOBS" "$(echo "$(cat "$work/wall.1") / $(cat "$work/wall.$JOBS")" | bc -l)"
