#!/usr/bin/env bash
# scripts/build.sh [normal|asan|tsan|fuzz]: configure and build one configuration into
# build/, build-asan/, build-tsan/ or build-fuzz/ at the top of the checkout.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
jobs=${QUILLON_JOBS:-$(nproc)}
case "$kind" in
  normal) dir=build;      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)   dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=address -DQUILLON_WITH_GUI=OFF) ;;
  tsan)   dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=thread) ;;
  fuzz)   dir=build-fuzz; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON
                               -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [normal|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$top/$dir" -j "$jobs"
