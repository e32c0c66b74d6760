#!/usr/bin/env bash
# scripts/fuzz.sh replay          replays every fuzz target's corpus for a few seconds each
# scripts/fuzz.sh run NAME [SEC]  fuzzes one target (default 600 s), growing its corpus
# Targets are built into build-fuzz/ by scripts/build.sh fuzz.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build-fuzz/bin"
corpus="$top/tests/fuzz/corpus"
mode=${1:-replay}
case "$mode" in
  replay)
    shopt -s nullglob
    status=0; count=0
    for f in "$bin"/fuzz_*; do
      [ -x "$f" ] || continue
      name=$(basename "$f")
      mkdir -p "$corpus/$name"
      work=$(mktemp -d)
      # New inputs go to a scratch folder; the committed corpus is only read.
      if "$f" -max_total_time="${FUZZ_REPLAY_SECONDS:-5}" -timeout=10 -rss_limit_mb=2048 \
           "$work" "$corpus/$name" >"$work.log" 2>&1; then
        echo "fuzz $name: ok"
      else
        echo "fuzz $name: FAILED"; tail -n 40 "$work.log"; status=1
      fi
      rm -rf "$work" "$work.log"; count=$((count + 1))
    done
    echo "fuzz: $count targets replayed"
    exit $status ;;
  run)
    name=$2; secs=${3:-600}
    mkdir -p "$corpus/$name"
    exec "$bin/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$corpus/$name" ;;
  *) echo "usage: $0 replay | run NAME [SECONDS]" >&2; exit 2 ;;
esac
