#!/usr/bin/env bash
# Sinogram tools: one layer of a stack of 900 float32 images of 2048 x 64
# (a blank with an absorbing disc that moves across the views), written to
# a file by sinocopy and two blank-model programs, then reconstructed by
# cbpslice_chesler from the file and through a pipe. Wall time and peak
# resident memory of each stage; the stack is read from the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/RI"

W=2048 H=64 V=900 layer=32
t0=$(date +%s.%N)
python3 - "$work/RI" $W $H $V <<'PY'
import array, math, struct, sys
out, W, H, V = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

def tiff(rows):
    data = b''.join(rows)
    tags = [(256, 4, W), (257, 4, H), (258, 3, 32), (259, 3, 1), (262, 3, 1),
            (273, 4, 8), (277, 3, 1), (278, 4, H), (279, 4, len(data)), (339, 3, 3)]
    ifd = struct.pack('<H', len(tags))
    for tag, typ, value in tags:
        ifd += struct.pack('<HHI', tag, typ, 1)
        ifd += struct.pack('<HH', value, 0) if typ == 3 else struct.pack('<I', value)
    return b'II*\0' + struct.pack('<I', 8 + len(data)) + data + ifd + b'\0\0\0\0'

def row(values):
    a = array.array('f', values)
    if sys.byteorder != 'little':
        a.byteswap()
    return a.tobytes()

blank = [1000.0 + 0.05 * x for x in range(W)]
top = row(blank)
radius = 300.0
# V views plus the closing image, which is listed but never read.
for k in range(V + 1):
    centre = W / 2 + 500 * math.sin(2 * math.pi * k / V)
    view = [b * math.exp(-0.004 * 2 * math.sqrt(max(radius * radius - (x - centre) ** 2, 0.0)))
            for x, b in enumerate(blank)]
    with open('%s/%04d.tif' % (out, k), 'wb') as f:
        f.write(tiff([top] * 8 + [row(view)] * (H - 8)))
PY

stage() { # label, command...: wall seconds and peak MiB of the command
    local label=$1
    shift
    /usr/bin/time -f '%e %M' -o "$work/time" "$@"
    read -r wall kib <"$work/time"
    printf '%-44s %8.2f s %8.1f MiB\n' "$label" "$wall" "$(echo "$kib / 1024" | bc -l)"
    awk -v l="$label" -v t="$wall" -v k="$kib" -v v=$V -v w=$W -v h=$H 'BEGIN {
        printf "row\t%s\t%d views of %dx%d\t%.2f\t%.4g views/s\t%.1f\n", l, v, w, h, t, v / t, k / 1024 }'
}

printf '%-44s %8.2f s\n' "writing the stack (python)" "$(echo "$(date +%s.%N) - $t0" | bc -l)"
cat "$work"/RI/* >/dev/null
offset=$(echo "-($W - 1) / 2" | bc -l)
printf 'stack: %d images of %d x %d float32, %d MiB\n' $((V + 1)) $W $H $(du -sm "$work/RI" | cut -f1)
stage "sinocopy -> file" build/bin/sinocopy "$work/RI" - $layer "$work/copy.sg"
stage "sinoatten_toprows -> file" build/bin/sinoatten_toprows "$work/RI" - 8 $layer "$work/top.sg"
stage "sinoatten_reffit -> file" build/bin/sinoatten_reffit "$work/RI" - 8 200 200 $layer "$work/fit.sg"
stage "cbpslice_chesler file -> tomogram" sh -c \
    "build/bin/cbpslice_chesler '$work/fit.sg' 1 '$offset' 0 '$work/file.tif' >/dev/null"
stage "sinoatten_reffit | cbpslice_chesler" sh -c \
    "build/bin/sinoatten_reffit '$work/RI' - 8 200 200 $layer - |
     build/bin/cbpslice_chesler - 1 '$offset' 0 '$work/pipe.tif' >/dev/null"
cmp -s "$work/file.tif" "$work/pipe.tif" && echo "pipe and file tomograms identical" ||
    echo "pipe and file tomograms DIFFER"
