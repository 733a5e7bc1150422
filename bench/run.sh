#!/usr/bin/env bash
# Runs every benchmark and prints one table: program, input, wall time,
# throughput and peak memory. Each benchmark's own lines are shown as it
# runs. Builds the Release tree first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for bench in tiff stack stripcheck slicelist normalise sinogram recon frames declared; do
    [ -f "bench/$bench.sh" ] || continue
    printf '\n== bench/%s.sh\n' "$bench"
    bash "bench/$bench.sh" | tee -a "$rows" | grep -v '^row' || true
done

printf '\n'
{
    printf 'program\tinput\ttime_s\tthroughput\tpeak_MiB\n'
    grep '^row' "$rows" | cut -f2-
} | awk -F'\t' '{ printf "%-36s %-30s %8s  %-22s %9s\n", $1, $2, $3, $4, $5 }'
