#!/usr/bin/env bash
# TIFF reader throughput on one core: 2048 x 2048 images read many times
# through ReadImageFile_Float, in decoded megabytes per second (float32
# pixel bytes; uint16 sample bytes). LZW and PackBits copies are made with
# libtiff's tiffcp when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
cmake --build build -j8 --target tiffbench >/dev/null
bench=build/benchbin/tiffbench
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# read NAME READS BYTES_PER_SAMPLE: the reader's own figure and a row.
read_file() {
    "$bench" read "$dir/$1.tif" "$2"
    measure ReadImageFile_Float "2048x2048 $1 x$2" $((2048 * 2048 * $3 * $2 / 1000000)) MB \
        "$bench" read "$dir/$1.tif" "$2"
}

"$bench" make "$dir"
read_file f32 30 4
read_file u16 30 2
if command -v tiffcp >/dev/null; then
    tiffcp -r 64 -c lzw "$dir/u16.tif" "$dir/u16_lzw.tif"
    tiffcp -r 64 -c lzw:2 "$dir/u16.tif" "$dir/u16_lzw_pred.tif"
    tiffcp -r 64 -c packbits "$dir/u16.tif" "$dir/u16_packbits.tif"
    read_file u16_lzw 20 2
    read_file u16_lzw_pred 20 2
    read_file u16_packbits 20 2
    ls -l "$dir"/*.tif | awk '{print $5, $NF}'
else
    echo "tiffcp not installed: no LZW or PackBits figures"
fi
