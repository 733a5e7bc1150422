#!/usr/bin/env bash
# Runs the tool chain on a synthetic scan and prints, for every slice, its
# correlation with the phantom.
#
#   chain.sh BUILD N M OUT
#
# BUILD is a build folder (its bin/ and tools/ are used), N the detector
# samples, M the views over 180 degrees, OUT a folder to create. The
# slices land in OUT/slices; the last lines read "<slice> correlation <r>".
set -euo pipefail
build=$1 N=$2 M=$3 out=$4
bin=$build/bin
tools=$build/tools

# Layout of the synthetic scan (see tests/tools/scanmaker.cpp).
darks=2 top=3 layer=5 margin=6
offset=$(awk -v n="$N" 'BEGIN { print -(n - 1) / 2 }')

rm -rf "$out"
mkdir -p "$out"/{RI,RR,XP,slices,phantom}

step() { printf '\n== %s\n' "$*"; }

step "scanmaker $N $M | hiswrite: synthetic scan"
"$tools/scanmaker" "$N" "$M" "$out/phantom" | "$tools/hiswrite" "$out/scan.his"
ls -l "$out/scan.his"

step "framemoments: intensity and centroid stacks"
"$bin/framemoments" "$out/scan.his" $((N + 1)) $((M + 1)) $darks "$out/RI" "$out/RR"

step "atten_reffit: projection stack"
"$bin/atten_reffit" "$out/RI" - $top $margin $margin "$out/XP"

step "sinocopy | cbpslice_chesler: attenuation slice from the projection stack"
"$bin/sinocopy" "$out/XP" - $layer - |
    "$bin/cbpslice_chesler" - 1 "$offset" 0 "$out/slices/mu_stack.tif"

step "sinoatten_reffit | cbpslice_chesler: attenuation slice"
"$bin/sinoatten_reffit" "$out/RI" - $top $margin $margin $layer - |
    "$bin/cbpslice_chesler" - 1 "$offset" 0 "$out/slices/mu.tif"

step "sinoshift_sides | cbpslice_dpcr: phase slice"
"$bin/sinoshift_sides" "$out/RR" - $margin $margin $layer - |
    "$bin/cbpslice_dpcr" - 1 "$offset" 0 "$out/slices/phi.tif"

step "slices in $out/slices, compared with the phantom in $out/phantom"
for s in mu_stack mu phi; do
    phantom=${s%_stack}
    printf '%s correlation %s\n' "$s" "$("$tools/correlate" "$out/slices/$s.tif" "$out/phantom/$phantom.tif")"
done
