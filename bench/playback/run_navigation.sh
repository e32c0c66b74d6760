#!/usr/bin/env bash
# bench/playback/run_navigation.sh [BUILD] [MEDIA]: makes the navigation recordings (kept in
# MEDIA, default $TMPDIR/quillon-bench-navigation/media), builds the benchmarks in BUILD
# (default build/) and runs bench_navigation against mpv, then bench_first_picture against
# ffmpeg. mpv comes from scripts/setup.sh (Debian's package).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
media=${2:-${TMPDIR:-/tmp}/quillon-bench-navigation/media}
if ! command -v mpv >/dev/null; then
  bash "$top/scripts/setup.sh"
fi
python3 "$top/bench/playback/make_navigation_media.py" "$media" >/dev/null
cmake --build "$build" -j "${QUILLON_JOBS:-2}" --target bench_navigation bench_first_picture Lumetra
"$build/bin/bench_navigation" "$media"
"$build/bin/bench_first_picture"
