#!/usr/bin/env bash
# Installs what is needed, builds only what the demo uses (the plug-in bundle and lumivane-render,
# Release, no tests or benchmarks) in its own folder, and renders the built-in demo scene through
# the plug-in: demo.png and demo.exr in the repository folder show the edge glow.
# scripts/test.sh is the full build with every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-demo}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DLUMIVANE_TESTS=OFF -DLUMIVANE_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target lumivane_v2_3 lumivane-render
"$BUILD_DIR"/tools/lumivane-render --out demo.png --out demo.exr --timing
