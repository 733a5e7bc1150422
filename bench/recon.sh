#!/usr/bin/env bash
# Slice reconstruction: wall time, peak memory and back-projection
# throughput of cbpslice_chesler on synthetic sinograms (a centred disc,
# axis at the detector centre). The throughput is the pixel-view updates
# of the back-projection over the whole run's wall time, so a lower bound.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sinogram of a disc of radius 0.4 N: chord lengths, in samples.
make_sinogram() {
    python3 - "$1" "$2" "$3" <<'PY'
import array, math, sys
n, m, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
g, rad = (n - 1) / 2, 0.4 * n
row = array.array('d', (2 * math.sqrt(max(rad * rad - (k - g) ** 2, 0.0)) for k in range(n)))
if sys.byteorder != 'little':
    row.byteswap()
with open(path, 'wb') as f:
    f.write(b'%d\t%d\n' % (n, m))
    for _ in range(m):
        row.tofile(f)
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

printf '%-6s %-5s %10s %12s %14s %16s\n' N M wall_s peak_MiB updates updates_per_s
for size in "1024 720" "2048 900"; do
    set -- $size
    n=$1 m=$2
    make_sinogram "$n" "$m" "$work/sg.bin"
    offset=$(python3 -c "print(-($n - 1) / 2)")
    /usr/bin/time -f '%e %M' -o "$work/time" \
        build/bin/cbpslice_chesler "$work/sg.bin" 1 "$offset" 0 "$work/tg.tif" >/dev/null
    read -r wall kib <"$work/time"
    u=$(updates "$n" "$m")
    python3 -c "
n, m, wall, kib, u = $n, $m, $wall, $kib, $u
print('%-6d %-5d %10.2f %12.1f %14d %16.3g' % (n, m, wall, kib / 1024, u, u / wall))
print('row\tcbpslice_chesler\tN %d, M %d\t%.2f\t%.4g updates/s\t%.1f' % (n, m, wall, u / wall, kib / 1024))"
done
