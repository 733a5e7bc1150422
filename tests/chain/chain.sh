#!/usr/bin/env bash
# Runs the tool chain on a synthetic scan and prints, for every slice, its
# correlation with the phantom.
#
#   chain.sh BUILD N M OUT
#
# BUILD is a build folder (its bin/ and tools/ are used), N the detector
# samples, M the views over 180 degrees, OUT a folder to create. Each step
# prints a heading; the programs run inside OUT, as a user would type them
# there with BUILD/bin on the PATH, and what they print goes to OUT/run.log
# under the command line. The slices land in OUT/slices; the last lines
# read "<slice> correlation <r>  <what it was made from>".
set -euo pipefail
build=$(cd "$1" && pwd) N=$2 M=$3 out=$4
tools=$build/tools
PATH=$build/bin:$PATH

# Layout of the synthetic scan (see tests/tools/scanmaker.cpp).
darks=2 top=3 layer=5 margin=6
offset=$(awk -v n="$N" 'BEGIN { print -(n - 1) / 2 }')

rm -rf "$out"
mkdir -p "$out"
cd "$out"
mkdir RI RR XP slices phantom
log=run.log
: >"$log"

step() { printf '== %s\n' "$*"; }
# Writes a command line into the log, then runs it with its standard
# output going to the log; a message on standard error still shows.
logged() {
    printf '\n$ %s\n' "$1" >>"$log"
    bash -o pipefail -c "$1" >>"$log"
}

step "Making a synthetic scan of a known phantom: $N detector samples, $((M + 1)) views over 180 degrees"
"$tools/scanmaker" "$N" "$M" phantom | "$tools/hiswrite" scan.his
printf '   %s/scan.his (%s bytes); the phantom'"'"'s slices in %s/phantom/\n' \
    "$out" "$(wc -c <scan.his | tr -d ' ')" "$out"

step "framemoments: intensity stack RI/ and centroid stack RR/, $((M + 1)) images of $N x 8"
logged "framemoments scan.his $((N + 1)) $((M + 1)) $darks RI RR"

step "atten_reffit: projection stack XP/, blank from the top $top rows and $margin columns at each side"
logged "atten_reffit RI - $top $margin $margin XP"

step "sinocopy | cbpslice_chesler: attenuation slice from row $layer of XP/"
logged "sinocopy XP - $layer - | cbpslice_chesler - 1 $offset 0 slices/mu_stack.tif"

step "sinoatten_reffit | cbpslice_chesler: attenuation slice from row $layer of RI/"
logged "sinoatten_reffit RI - $top $margin $margin $layer - | cbpslice_chesler - 1 $offset 0 slices/mu.tif"

step "sinoshift_sides | cbpslice_dpcr: phase slice from row $layer of RR/"
logged "sinoshift_sides RR - $margin $margin $layer - | cbpslice_dpcr - 1 $offset 0 slices/phi.tif"

step "Summary"
echo "correlation of each slice with its phantom, 1 for a perfect match:"
for s in mu_stack mu phi; do
    case $s in
    mu_stack) from="attenuation, through the projection stack XP/" phantom=mu ;;
    mu) from="attenuation, straight from RI/" phantom=mu ;;
    phi) from="phase, from RR/" phantom=phi ;;
    esac
    printf '  %-8s correlation %s  %s\n' "$s" "$("$tools/correlate" "slices/$s.tif" "phantom/$phantom.tif")" "$from"
done
