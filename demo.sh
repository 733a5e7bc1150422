#!/usr/bin/env bash
# Builds the tool chain and runs it on a synthetic scan: frames to
# intensity and centroid stacks, to a projection stack and sinograms, to
# an attenuation and a phase slice, each compared with its phantom.
set -euo pipefail
cd "$(dirname "$0")"

echo "== Building every program into build/bin/ (Release; about 20 s the first time)"
if ! built=$( (cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build -j "$(nproc)") 2>&1); then
    printf '%s\n' "$built"
    exit 1
fi

bash tests/chain/chain.sh build 96 120 demo-out

cat <<'EOF'
slices:  demo-out/slices/mu_stack.tif and mu.tif (attenuation), phi.tif (phase),
         96 x 96 pixels, 32-bit float TIFFs, row 0 at the top
phantom: demo-out/phantom/mu.tif and phi.tif, laid out alike
log:     demo-out/run.log, each command as it ran and what it printed
to look: any viewer of 32-bit float TIFFs (Fiji or ImageJ, for example); a
         slice's value range is its TIFF description and its line in the log
next:    docs/reference.md has every program, with examples to run in demo-out/
EOF
