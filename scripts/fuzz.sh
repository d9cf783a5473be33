#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, ASan + UBSan) in ${BUILD_DIR:-build-fuzz} and
# runs each for SECONDS (default 30) from seeds made of the project's own files. Fails on the
# first crash, sanitizer report, leak, hang or out-of-memory; the input that caused it is kept
# in ${BUILD_DIR}/crashes/.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]     e.g. scripts/fuzz.sh 600 sidecar_crc_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(definition_fuzz preset_fuzz sidecar_fuzz sidecar_crc_fuzz analysis_cache_fuzz image_fuzz)

LUMIVANE_FUZZ=1 scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMIVANE_FUZZ=ON -DLUMIVANE_TESTS=OFF -DLUMIVANE_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target lumivane_fuzzers

# Seeds: the definitions and presets of the tree; the sidecar sample and images in every format,
# written by the project's own encoders.
seeds="$BUILD_DIR/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/definition" "$seeds/preset" "$BUILD_DIR/crashes"
cp effects/*.xml tests/effects/*.xml "$seeds/definition/"
cp effects/presets/*.xml "$seeds/preset/"
"$BUILD_DIR/fuzz/make_seeds" fuzz/seeds/analysis.json "$seeds"
seeds_of() {
  case "$1" in
    definition_fuzz) echo "$seeds/definition" ;;
    preset_fuzz) echo "$seeds/preset" ;;
    sidecar_fuzz|sidecar_crc_fuzz|analysis_cache_fuzz) echo "$seeds/sidecar" ;;
    image_fuzz) echo "$seeds/image" ;;
    *) echo "unknown harness $1" >&2; return 1 ;;
  esac
}

failed=0
for h in "${harnesses[@]}"; do
  corpus="$BUILD_DIR/corpus/$h"
  mkdir -p "$corpus"
  log="$BUILD_DIR/$h.log"
  # OpenImageIO is not instrumented: leaks inside it are matched by their full stacks (the slow
  # unwinder) against the suppressions the sanitizer test run uses.
  asan=""
  [ "$h" = image_fuzz ] && asan="fast_unwind_on_malloc=0"
  # A frame the image layer accepts may take up to 16384x16384 RGBA floats (4 GiB).
  if ASAN_OPTIONS="$asan" LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
     "$BUILD_DIR/fuzz/$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=6144 -malloc_limit_mb=6144 \
       -artifact_prefix="$BUILD_DIR/crashes/$h-" "$corpus" "$(seeds_of "$h")" >"$log" 2>&1; then
    echo "fuzz: $h: $(grep -o 'Done [0-9]* runs' "$log" | tail -1 || echo done) in ${seconds} s, no crash"
  else
    failed=$((failed + 1))
    echo "fuzz: $h FAILED (log $log; input in $BUILD_DIR/crashes/):"
    tail -40 "$log"
  fi
done
echo "fuzz: $((${#harnesses[@]} - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
