#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   1. the normal build and all its tests (unit, fixtures made with ffmpeg, Qt offscreen, e2e);
#   2. the unit tests labelled "sanitize" under AddressSanitizer+UBSan and under ThreadSanitizer;
#   3. each libFuzzer target replayed over its corpus for a few seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
jobs=${QUILLON_JOBS:-$(nproc)}
failed=0

echo "== normal build"
bash scripts/build.sh normal
(cd build && ctest --output-on-failure -j "$jobs") || failed=1

for kind in asan tsan; do
  echo "== $kind build: sanitizer unit tests"
  bash scripts/build.sh "$kind"
  # ThreadSanitizer cannot map its shadow memory with the kernel's largest address
  # randomisation; run it without randomisation where setarch allows.
  runner=()
  if [ "$kind" = tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    runner=(setarch "$(uname -m)" -R)
  fi
  (cd "build-$kind" && "${runner[@]}" ctest --output-on-failure -j "$jobs" -L sanitize) || failed=1
done

echo "== fuzz targets: corpus replay"
bash scripts/build.sh fuzz
bash scripts/fuzz.sh replay || failed=1

if [ "$failed" -ne 0 ]; then
  echo "test: FAILED"
  exit 1
fi
echo "test: every configuration passed"
