#!/usr/bin/env bash
# Every program on valid input, with this build and with the programs of
# another build (BASE_BIN=DIR), each in a folder of its own: the standard
# output, standard error and exit status of every run and every file they
# leave must be the same byte for byte. The normalisation programs run into
# new folders, over outputs of their own and in place; framemoments,
# fromdoubles and fromtext also run a second time over existing files.
#
#   BASE_BIN=DIR bench/samebytes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
against_base
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The runs, in a folder holding the scan; $BIN is the build's bin folder.
runs() {
    local BIN=$1 m k
    mkdir RI RR XP XT XR slices
    run framemoments scan.his 49 61 2 RI RR
    run framemoments scan.his 49 61 2 RI RR
    for k in atten trans shift; do
        for m in refmean refscale refline reffit toprows sides; do
            local margins="3 6 6" in=RI
            [ $m = toprows ] && margins=3
            [ $m = sides ] && margins="6 6"
            [ $k = shift ] && in=RR
            mkdir -p "$k-$m"
            run "${k}_$m" $in - $margins "$k-$m"
            run "${k}_$m" $in - $margins "$k-$m"
            cp -r $in "$k-$m-in"
            run "${k}_$m" "$k-$m-in" --n $margins "$k-$m-in"
        done
    done
    for m in refmean refscale refline reffit toprows sides; do
        local margins="3 6 6"
        [ $m = toprows ] && margins=3
        [ $m = sides ] && margins="6 6"
        run "sinoatten_$m" RI - $margins 5 "sa-$m.sg"
        run "sinoshift_$m" RR - $margins 5 "ss-$m.sg"
    done
    run sinocopy RI - 5 copy.sg
    run cbpslice_chesler sa-reffit.sg 1 -23.5 0 slices/mu.tif
    run cbpslice_dpcr ss-sides.sg 1 -23.5 0 slices/phi.tif
    run dumpdoubles RI - ri.bin
    run dumpdoubles slices/mu.tif mu.bin
    run fromdoubles ri.bin 'back/%03d.tif'
    run fromdoubles ri.bin 'back/%03d.tif'
    printf '3 2\n1 2 3\n4 5 6\n' >t.txt
    run fromtext t.txt t.tif
    run fromtext t.txt t.tif
}

# One run, its streams and status appended to the folder's log.
run() {
    local status=0
    "$BIN/$1" "${@:2}" >>out.log 2>>err.log || status=$?
    echo "$* -> $status" >>status.log
}

for b in base new; do
    mkdir -p "$work/$b/back" "$work/$b/phantom"
    "$tools/scanmaker" 48 60 "$work/$b/phantom" | "$tools/hiswrite" "$work/$b/scan.his"
done
(cd "$work/base" && runs "$base")
(cd "$work/new" && runs "$new")
runsDone=$(wc -l <"$work/new/status.log")
failed=$(grep -vc -- '-> 0$' "$work/new/status.log" || true)
files=$(find "$work/new" -type f | wc -l)
if diff -r "$work/base" "$work/new" >"$work/diff" 2>&1; then
    echo "same: $runsDone runs ($failed ended with another status than 0), $files files," \
        "standard output, standard error and statuses"
else
    head -20 "$work/diff"
    echo "DIFFERENT"
    exit 1
fi
