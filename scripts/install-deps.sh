#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests need. Idempotent.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libpugixml-dev nlohmann-json3-dev libtinyexr-dev zlib1g-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libaubio-dev libopenimageio-dev libopenexr-dev
  libgl-dev libosmesa6-dev
)
# Only on request: the fuzz harnesses' compiler and runtimes (scripts/fuzz.sh sets LUMIVANE_FUZZ=1).
if [ "${LUMIVANE_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-dev); fi
# Only on request: the one-node Slurm cluster of the render-farm test (.ci/run sets LUMIVANE_SLURM=1).
if [ "${LUMIVANE_SLURM:-0}" = 1 ]; then packages+=(slurm-wlm munge); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
