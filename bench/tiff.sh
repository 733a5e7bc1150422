#!/usr/bin/env bash
# TIFF reader throughput on one core: 2048 x 2048 images read many times
# through ReadImageFile_Float, in decoded megabytes per second (float32
# pixel bytes; uint16 sample bytes). LZW and PackBits copies are made with
# libtiff's tiffcp when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 --target tiffbench >/dev/null
bench=build/benchbin/tiffbench
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$bench" make "$dir"
"$bench" read "$dir/f32.tif" 30
"$bench" read "$dir/u16.tif" 30
if command -v tiffcp >/dev/null; then
    tiffcp -r 64 -c lzw "$dir/u16.tif" "$dir/u16_lzw.tif"
    tiffcp -r 64 -c lzw:2 "$dir/u16.tif" "$dir/u16_lzw_pred.tif"
    tiffcp -r 64 -c packbits "$dir/u16.tif" "$dir/u16_packbits.tif"
    "$bench" read "$dir/u16_lzw.tif" 20
    "$bench" read "$dir/u16_lzw_pred.tif" 20
    "$bench" read "$dir/u16_packbits.tif" 20
    ls -l "$dir"/*.tif | awk '{print $5, $NF}'
else
    echo "tiffcp not installed: no LZW or PackBits figures"
fi
