#!/usr/bin/env bash
# Builds the tool chain and runs it on a synthetic scan: frames to
# intensity and centroid stacks, to a projection stack and sinograms, to
# an attenuation and a phase slice, each compared with its phantom.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
bash tests/chain/chain.sh build 96 120 demo-out
